#pragma once
// Readers that take their bytes from a shared RateLimiter before reading. A read asks for at
// most the limiter's capacity (a larger request could never be granted) and reads no more than
// it was granted; a refused reader sleeps the limiter's wait on the process clock.

#include <memory>
#include <span>

#include "assist/error.h"
#include "assist/io.h"
#include "ratelimit/rate_limiter.h"

namespace ratelimit {

// The error of a Reset on a source that cannot reset.
inline constexpr assist::Sentinel UnsupportResetError{"UnsupportResetError"};

class RateLimitReader : public assist::Reader {
 public:
  // A reader over source (borrowed) paced by limiter; without a limiter reads pass through.
  RateLimitReader(assist::Reader& source, std::shared_ptr<RateLimiter> limiter)
      : source_(&source), limiter_(std::move(limiter)) {}
  // Waits for min(buf.size(), capacity) tokens, then reads at most that many bytes.
  assist::Result<size_t> read(std::span<char> buf) override;

 protected:
  assist::Reader* source_;

 private:
  std::shared_ptr<RateLimiter> limiter_;
};

// A RateLimitReader that can be rewound when its source can.
class RateLimitReaderV2 final : public RateLimitReader, public assist::IRepeatable {
 public:
  using RateLimitReader::RateLimitReader;
  // The source's Reset, or UnsupportResetError when the source is not re-readable.
  assist::Status Reset() override;
};

// A RateLimitReader over source sharing limiter.
std::unique_ptr<RateLimitReader> NewRateLimitReaderWithLimiter(assist::Reader& source,
                                                               std::shared_ptr<RateLimiter> limiter);
// A RateLimitReaderV2 over source sharing limiter.
std::unique_ptr<RateLimitReaderV2> NewRateLimitReaderWithLimiterV2(assist::Reader& source,
                                                                   std::shared_ptr<RateLimiter> limiter);

}  // namespace ratelimit
