/*
 * Draws a random wait that grows with the attempt number and sleeps it.
 */
#include "fyr/client_backoff.h"

#include <algorithm>
#include <random>

#include "assist/clock.h"

namespace fyr {

std::chrono::nanoseconds backoffDelay(int attempt) {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::uniform_real_distribution<double> r(0.0, 1.0);
  // Attempt 3 with r = 0.5 gives 2.5 s; the cap can first apply at attempt 9.
  double secs = std::min(10.0, r(gen) * (attempt + 2));
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(secs));
}

void backoffSleep(int attempt) { assist::clock().sleepFor(backoffDelay(attempt)); }

}  // namespace fyr
