#pragma once
// The randomised back-off between attempts of the storage client and of the metadata provider.

#include <chrono>

namespace fyr {

// The wait after failed attempt n (from 0): r × (n + 2) seconds, r uniform in [0, 1), at most 10 s.
std::chrono::nanoseconds backoffDelay(int attempt);
// Sleeps backoffDelay(attempt) through the process clock (tests make it instant).
void backoffSleep(int attempt);

}  // namespace fyr
