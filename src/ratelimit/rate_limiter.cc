#include "ratelimit/rate_limiter.h"

#include <algorithm>
#include <chrono>

#include "assist/clock.h"

namespace ratelimit {
namespace {

constexpr int64_t kNanos = 1000000000;

int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(assist::clock().now().time_since_epoch()).count();
}

// The tokens rate earns in span nanoseconds, rounded down (rate below 9e9 keeps it in range).
int64_t earned(int64_t rate, int64_t span) { return rate * (span / kNanos) + rate * (span % kNanos) / kNanos; }

// The nanoseconds it takes rate to earn tokens, rounded down.
int64_t spanOf(int64_t rate, int64_t tokens) { return tokens / rate * kNanos + tokens % rate * kNanos / rate; }

}  // namespace

RateLimiter::RateLimiter(int64_t capacity, int64_t rate)
    : capacity_(capacity), rate_(rate), lastCheckpoint_(nowNanos()) {}

std::shared_ptr<RateLimiter> NewRateLimiter(int64_t capacity, int64_t rate) {
  return std::make_shared<RateLimiter>(capacity, rate);
}

int64_t RateLimiter::refill(int64_t capacity, int64_t rate) {
  // Only the caller that moves the checkpoint gets the time that passed, so a refill is never
  // handed out twice. The checkpoint moves by the time the refill stands for, so the fraction of
  // a token left over is earned by the next caller rather than lost.
  int64_t last = lastCheckpoint_.load();
  int64_t refill = 0;
  int64_t next = 0;
  do {
    const int64_t now = nowNanos();
    const int64_t span = now - last;
    // A long idle span cannot overflow: more than the capacity is never earned.
    const int64_t limit = rate > 0 ? (capacity / rate + 1) * kNanos : 0;
    if (span <= 0 || rate <= 0) {
      refill = 0;  // a clock stepping back gives no refill
      next = now;
    } else if (span >= limit) {
      refill = earned(rate, limit);
      next = now;
    } else {
      refill = earned(rate, span);
      next = last + spanOf(rate, refill);
    }
  } while (!lastCheckpoint_.compare_exchange_weak(last, next));
  return refill;
}

int64_t RateLimiter::Acquire(int64_t count) {
  const int64_t capacity = capacity_.load();
  const int64_t rate = rate_.load();
  const int64_t refill = this->refill(capacity, rate);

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
  // The time the missing tokens take, rounded down, plus a millisecond.
  int64_t wait = (rate > 0 ? (count - available) * 1000 / rate : 0) + 1;
  return std::max<int64_t>(wait, 10);
}

std::chrono::nanoseconds RateLimiter::Reserve(int64_t count) {
  const int64_t capacity = capacity_.load();
  const int64_t rate = rate_.load();
  count = std::clamp<int64_t>(count, 0, capacity);
  const int64_t refill = this->refill(capacity, rate);

  int64_t held = tokens_.load();
  int64_t after = 0;
  do {
    after = std::min(held + refill, capacity) - count;
  } while (!tokens_.compare_exchange_weak(held, after));
  if (after >= 0 || rate <= 0) return std::chrono::nanoseconds(0);
  // The debt is paid first by the refill of the time to come, so a later caller waits behind it.
  return std::chrono::nanoseconds(spanOf(rate, -after) + 1);
}

void RateLimiter::GiveBack(int64_t count) {
  if (count <= 0) return;
  const int64_t capacity = capacity_.load();
  int64_t held = tokens_.load();
  while (!tokens_.compare_exchange_weak(held, std::min(held + count, std::max(held, capacity)))) {
  }
}

void RateLimiter::SetCapacityAndRate(int64_t capacity, int64_t rate) {
  capacity_.store(capacity);
  rate_.store(rate);
}

void RateLimiter::SetCapacity(int64_t capacity) { capacity_.store(capacity); }

void RateLimiter::SetRate(int64_t rate) { rate_.store(rate); }

}  // namespace ratelimit
