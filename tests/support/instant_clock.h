#pragma once
// A clock whose sleeps return at once: the storage client's back-off and the engines' retries
// cost a test no time, while the time read stays real.

#include <chrono>

#include "assist/clock.h"

namespace testsupport {

// Real time, sleeps that return at once.
class InstantSleepClock final : public assist::Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steadyNow() const override { return std::chrono::steady_clock::now(); }
  void sleepFor(std::chrono::nanoseconds) override {}
};

}  // namespace testsupport
