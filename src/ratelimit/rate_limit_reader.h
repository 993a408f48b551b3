#pragma once
// Readers that take their bytes from a shared RateLimiter before reading. A read asks for at
// most the limiter's capacity (a larger request could never be granted) and reads no more than
// it was granted. Tokens are reserved in blocks and handed out to the reads from the reader's own
// balance: a reader sleeps once per block, for exactly its turn among the readers sharing the
// limiter, instead of polling on every read. A block is 10 ms of the rate (the shortest wait of
// a refused reader), but never more than the reader has passed so far nor beyond its known
// length: tokens reserved and not used would hold the other readers back. What a reader took
// and did not use goes back to the limiter when it ends.

#include <cstdint>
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
  // length: the bytes the reader will pass at most, when known (-1: unknown).
  RateLimitReader(assist::Reader& source, std::shared_ptr<RateLimiter> limiter, int64_t length = -1)
      : source_(&source), limiter_(std::move(limiter)), length_(length) {}
  ~RateLimitReader() override;
  RateLimitReader(const RateLimitReader&) = delete;
  RateLimitReader& operator=(const RateLimitReader&) = delete;
  // Waits for min(buf.size(), capacity) tokens, then reads at most that many bytes.
  assist::Result<size_t> read(std::span<char> buf) override;
  // The source's chunks, each let through once the limiter has granted its bytes.
  assist::Status drainTo(assist::ChunkSink& sink, std::span<char> scratch) override;

 protected:
  // Counts the bytes passed from 0 again (the source starts over).
  void restart() { passed_ = 0; }

  assist::Reader* source_;

 private:
  // Returns once count bytes (at most the capacity) may pass.
  void pass(int64_t count);

  std::shared_ptr<RateLimiter> limiter_;
  int64_t length_;
  int64_t passed_ = 0;   // tokens used so far
  int64_t balance_ = 0;  // tokens taken from the limiter and not used yet
};

// A RateLimitReader that can be rewound when its source can.
class RateLimitReaderV2 final : public RateLimitReader, public assist::IRepeatable {
 public:
  using RateLimitReader::RateLimitReader;
  // The source's Reset, or UnsupportResetError when the source is not re-readable.
  assist::Status Reset() override;
};

// A RateLimitReader over source sharing limiter (length as in the constructor).
std::unique_ptr<RateLimitReader> NewRateLimitReaderWithLimiter(assist::Reader& source,
                                                               std::shared_ptr<RateLimiter> limiter,
                                                               int64_t length = -1);
// A RateLimitReaderV2 over source sharing limiter (length as in the constructor).
std::unique_ptr<RateLimitReaderV2> NewRateLimitReaderWithLimiterV2(assist::Reader& source,
                                                                   std::shared_ptr<RateLimiter> limiter,
                                                                   int64_t length = -1);

}  // namespace ratelimit
