/*
 * Turns a nanosecond count into short text by choosing the unit from its size; withFraction does
 * the decimals in integers, so no rounding occurs.
 */
#include "progressbar/duration.h"

#include <cstdint>

namespace progressbar {
namespace {

// "<v / 10^digits>[.<fraction without trailing zeros>]".
std::string withFraction(uint64_t v, int digits) {
  uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string out = std::to_string(v / scale);
  uint64_t frac = v % scale;
  if (frac == 0) return out;
  std::string f = std::to_string(frac);
  // Restores the leading zeros lost in to_string: 1050000 with 6 digits leaves 50000, padded to
  // "050000" and trimmed to "05", giving "1.05".
  f.insert(0, static_cast<size_t>(digits) - f.size(), '0');
  while (!f.empty() && f.back() == '0') f.pop_back();
  return out + "." + f;
}

}  // namespace

std::string durationText(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  // Adding 1 before negating keeps the smallest int64_t from overflowing.
  uint64_t u = ns < 0 ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  std::string sign = ns < 0 ? "-" : "";
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + withFraction(u, 3) + "µs";
  if (u < 1000000000) return sign + withFraction(u, 6) + "ms";
  uint64_t whole = u / 1000000000;
  // For 65.5 s this is 5.5 s, and the one whole minute makes "1m5.5s".
  std::string seconds = withFraction(u % 1000000000 + (whole % 60) * 1000000000, 9) + "s";
  uint64_t minutes = whole / 60;
  if (minutes == 0) return sign + seconds;
  uint64_t hours = minutes / 60;
  std::string out = std::to_string(minutes % 60) + "m" + seconds;
  if (hours > 0) out = std::to_string(hours) + "h" + out;
  return sign + out;
}

}  // namespace progressbar
