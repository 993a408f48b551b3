/*
 * Converts between decimal text and integers, and rounds doubles into the 64-bit range. Parsing
 * has one strict core, StringToInt64V2, which must consume the whole text; the variants with a
 * default replace its error by that default.
 */
#include "assist/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace assist {

Result<int64_t> StringToInt64V2(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // from_chars takes a leading "-" itself; after "+" only a digit may follow.
  bool shaped = !digits.empty() && (digits.front() != '-' || text.front() != '+');
  int64_t value = 0;
  if (shaped) {
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    if (ec == std::errc::result_out_of_range) {
      return fail("number \"" + std::string(text) + "\" is out of range");
    }
    // from_chars stops at the first non-digit, so "12x" yields 12 with end short of the text and
    // falls through to the error.
    if (ec == std::errc() && end == digits.data() + digits.size()) return value;
  }
  return fail("\"" + std::string(text) + "\" is not a whole decimal number");
}

int64_t StringToInt64(std::string_view text, int64_t def) {
  auto v = StringToInt64V2(text);
  return v ? *v : def;
}

int StringToInt(std::string_view text, int def) {
  auto v = StringToInt64V2(text);
  // 3000000000 parses as 64 bits but does not fit an int, so the range is tested before the cast.
  if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) return def;
  return static_cast<int>(*v);
}

std::string IntToString(int n) { return std::to_string(n); }

std::string Int64ToString(int64_t n) { return std::to_string(n); }

int64_t Round(double x) {
  // Halves go away from zero on both sides (a floor for every negative value would turn -2.4 into -3).
  if (std::isnan(x)) return 0;
  double r = std::round(x);
  // As a double this constant is 2^63, the first value the cast could not hold.
  if (r >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

}  // namespace assist
