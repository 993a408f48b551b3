#pragma once
// A lock-free token bucket shared by every reader of one transfer (or of one folder's jobs).
// Tokens are bytes; the bucket is refilled by `rate` tokens per second for the time that passed
// (not by whole seconds, which would hold a transfer below its rate and delay its start by up
// to a second) and never holds more than `capacity`. It starts empty.
//
// Two ways to take tokens: Acquire grants a request whole or refuses it with a wait after which
// to ask again; Reserve always takes them, going into debt when the bucket is short, and names
// the wait after which the debt is paid. A refused Acquire may be refused again when others were
// quicker, so readers that share a limiter poll it; with Reserve every caller sleeps once per
// request, for exactly its turn, which is what the transfer readers use.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace ratelimit {

class RateLimiter {
 public:
  // An empty bucket (capacity and rate positive) whose last refill is now.
  RateLimiter(int64_t capacity, int64_t rate);

  // Takes count tokens and returns 0, or takes none and returns the milliseconds (at least 10)
  // to wait before asking again. A count above the capacity is never granted.
  int64_t Acquire(int64_t count);
  // Takes min(count, capacity) tokens at once, going into debt when the bucket holds fewer, and
  // returns the time until the refill has paid that debt (0 when the bucket held them). The
  // caller must wait that long before it uses the tokens.
  std::chrono::nanoseconds Reserve(int64_t count);
  // Puts back count tokens that were taken and not used (never above the capacity).
  void GiveBack(int64_t count);
  // Replaces capacity and rate.
  void SetCapacityAndRate(int64_t capacity, int64_t rate);
  // Replaces the capacity.
  void SetCapacity(int64_t capacity);
  // Replaces the rate.
  void SetRate(int64_t rate);

  int64_t capacity() const { return capacity_.load(std::memory_order_relaxed); }
  int64_t rate() const { return rate_.load(std::memory_order_relaxed); }
  // Tokens held now, negative while a reservation is in debt (not counting the refill of the
  // time since the last request).
  int64_t tokens() const { return tokens_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> capacity_;
  std::atomic<int64_t> rate_;
  std::atomic<int64_t> tokens_{0};
  std::atomic<int64_t> lastCheckpoint_;

  // Moves the checkpoint to now and returns the tokens earned since it.
  int64_t refill(int64_t capacity, int64_t rate);
};

// A shared limiter as RateLimiter's constructor makes it.
std::shared_ptr<RateLimiter> NewRateLimiter(int64_t capacity, int64_t rate);

}  // namespace ratelimit
