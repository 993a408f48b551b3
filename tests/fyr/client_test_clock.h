#pragma once
// A process clock for the client tests: wall time fixed (moved by hand), sleeps return at once
// and are summed, so back-off and expiry are tested without waiting.

#include <atomic>
#include <chrono>
#include <mutex>

#include "assist/clock.h"

namespace fyrtest {

class TestClock final : public assist::Clock {
 public:
  explicit TestClock(std::chrono::system_clock::time_point start) : now_(start) {}
  std::chrono::system_clock::time_point now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  std::chrono::steady_clock::time_point steadyNow() const override { return std::chrono::steady_clock::now(); }
  void sleepFor(std::chrono::nanoseconds d) override {
    slept_ += d.count();
    sleeps_ += 1;
  }
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  }
  std::chrono::nanoseconds slept() const { return std::chrono::nanoseconds(slept_.load()); }
  int sleeps() const { return sleeps_.load(); }

 private:
  mutable std::mutex mu_;
  std::chrono::system_clock::time_point now_;
  std::atomic<int64_t> slept_{0};
  std::atomic<int> sleeps_{0};
};

// Installs a clock for the scope of a test.
class ScopedClock {
 public:
  explicit ScopedClock(assist::Clock* c) { assist::setClock(c); }
  ~ScopedClock() { assist::setClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

// 2024-03-05T14:03:09Z, "Tue, 05 Mar 2024 14:03:09 GMT".
inline std::chrono::system_clock::time_point signingTime() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1709647389));
}

}  // namespace fyrtest
