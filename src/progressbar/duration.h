#pragma once
// The duration text of the time elements: "0s", "250ms", "1.5s", "1m0s", "1h0m5s", "-2s";
// below a second in "ms", "µs" or "ns"; fractions without trailing zeros.

#include <chrono>
#include <string>

namespace progressbar {

// d as duration text.
std::string durationText(std::chrono::nanoseconds d);

}  // namespace progressbar
