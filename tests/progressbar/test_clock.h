#pragma once
// A process clock for tests: wall time stands still until advanced, and sleeping advances it
// at once, so waits are computed, not waited. Installed for the lifetime of the object.

#include <chrono>
#include <mutex>

#include "assist/clock.h"

namespace bartest {

class TestClock final : public assist::Clock {
 public:
  // Installs a clock showing start.
  explicit TestClock(std::chrono::system_clock::time_point start) : now_(start) { assist::setClock(this); }
  ~TestClock() override { assist::setClock(nullptr); }
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  std::chrono::system_clock::time_point now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  std::chrono::steady_clock::time_point steadyNow() const override {
    std::lock_guard lock(mu_);
    return std::chrono::steady_clock::time_point(now_.time_since_epoch());
  }
  void sleepFor(std::chrono::nanoseconds d) override {
    std::lock_guard lock(mu_);
    now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    slept_ += d;
    ++sleeps_;
  }
  // Moves the time forward by d.
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  }
  // The time asked for by sleepFor so far.
  std::chrono::nanoseconds slept() const {
    std::lock_guard lock(mu_);
    return slept_;
  }
  // The calls of sleepFor so far.
  int64_t sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

 private:
  mutable std::mutex mu_;
  std::chrono::system_clock::time_point now_;
  std::chrono::nanoseconds slept_{0};
  int64_t sleeps_ = 0;
};

// A whole Unix second as a time point.
inline std::chrono::system_clock::time_point unixSecond(int64_t s) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(s));
}

}  // namespace bartest
