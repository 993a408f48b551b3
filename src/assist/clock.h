#pragma once
// The one source of time and sleeping, replaceable by tests (fixed clocks, instant back-off).

#include <chrono>

namespace assist {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time (UTC).
  virtual std::chrono::system_clock::time_point now() const = 0;
  // Monotonic time for intervals and deadlines.
  virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
  // Sleeps for d (tests may return at once).
  virtual void sleepFor(std::chrono::nanoseconds d) = 0;
};

// The process clock; the real one unless a test installed another.
Clock& clock();
// Installs c as the process clock (nullptr restores the real one). Tests only, before threads start.
void setClock(Clock* c);

}  // namespace assist
