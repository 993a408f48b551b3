/*
 * Holds the process-wide time source as one atomic pointer, which starts at a clock built on the
 * standard library and can be swapped by setClock.
 */
#include "assist/clock.h"

#include <atomic>
#include <thread>

namespace assist {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steadyNow() const override { return std::chrono::steady_clock::now(); }
  void sleepFor(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

SystemClock systemClock;
std::atomic<Clock*> current{&systemClock};

}  // namespace

Clock& clock() { return *current.load(std::memory_order_acquire); }

// Pairs with the acquire load in clock(), so a thread that sees c also sees it fully built. The
// caller keeps ownership of c.
void setClock(Clock* c) { current.store(c != nullptr ? c : &systemClock, std::memory_order_release); }

}  // namespace assist
