#include "ratelimit/rate_limit_reader.h"

#include <algorithm>
#include <chrono>

#include "assist/clock.h"

namespace ratelimit {

assist::Result<size_t> RateLimitReader::read(std::span<char> buf) {
  if (!limiter_ || buf.empty()) return source_->read(buf);
  int64_t want = std::min<int64_t>(static_cast<int64_t>(buf.size()), limiter_->capacity());
  if (want < 1) want = 1;
  for (int64_t wait = limiter_->Acquire(want); wait > 0; wait = limiter_->Acquire(want)) {
    assist::clock().sleepFor(std::chrono::milliseconds(wait));
  }
  return source_->read(buf.first(static_cast<size_t>(want)));
}

assist::Status RateLimitReaderV2::Reset() {
  if (auto* again = dynamic_cast<assist::IRepeatable*>(source_)) return again->Reset();
  return assist::fail(UnsupportResetError);
}

std::unique_ptr<RateLimitReader> NewRateLimitReaderWithLimiter(assist::Reader& source,
                                                               std::shared_ptr<RateLimiter> limiter) {
  return std::make_unique<RateLimitReader>(source, std::move(limiter));
}

std::unique_ptr<RateLimitReaderV2> NewRateLimitReaderWithLimiterV2(assist::Reader& source,
                                                                   std::shared_ptr<RateLimiter> limiter) {
  return std::make_unique<RateLimitReaderV2>(source, std::move(limiter));
}

}  // namespace ratelimit
