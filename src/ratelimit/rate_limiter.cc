#include "ratelimit/rate_limiter.h"

#include <algorithm>
#include <chrono>

#include "assist/clock.h"

namespace ratelimit {
namespace {

int64_t unixSecond() {
  return std::chrono::duration_cast<std::chrono::seconds>(assist::clock().now().time_since_epoch()).count();
}

}  // namespace

RateLimiter::RateLimiter(int64_t capacity, int64_t rate)
    : capacity_(capacity), rate_(rate), lastCheckpoint_(unixSecond()) {}

std::shared_ptr<RateLimiter> NewRateLimiter(int64_t capacity, int64_t rate) {
  return std::make_shared<RateLimiter>(capacity, rate);
}

int64_t RateLimiter::Acquire(int64_t count) {
  const int64_t capacity = capacity_.load();
  const int64_t rate = rate_.load();

  // Only the caller that moves the checkpoint gets the seconds that passed, so a refill is
  // never handed out twice.
  int64_t now = unixSecond();
  int64_t last = lastCheckpoint_.load();
  while (!lastCheckpoint_.compare_exchange_weak(last, now)) now = unixSecond();
  // A clock stepping back gives no refill; a long idle span cannot overflow the product.
  int64_t seconds = std::clamp<int64_t>(now - last, 0, rate > 0 ? capacity / rate + 1 : 0);
  const int64_t refill = rate * seconds;

  int64_t held = tokens_.load();
  int64_t available = 0;
  while (true) {
    available = std::min(held + refill, capacity);
    if (count > available) break;
    if (tokens_.compare_exchange_weak(held, available - count)) return 0;
  }
  // Keep the refill for later callers.
  int64_t keep = std::min(refill, capacity - held);
  if (keep > 0) tokens_.fetch_add(keep);
  int64_t wait = (rate > 0 ? (count - available) / rate : 0) * 1000 + 1;
  return std::max<int64_t>(wait, 10);
}

void RateLimiter::SetCapacityAndRate(int64_t capacity, int64_t rate) {
  capacity_.store(capacity);
  rate_.store(rate);
}

void RateLimiter::SetCapacity(int64_t capacity) { capacity_.store(capacity); }

void RateLimiter::SetRate(int64_t rate) { rate_.store(rate); }

}  // namespace ratelimit
