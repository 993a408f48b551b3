/*
 * Reads size texts into byte counts and writes counts in short form. Reading strips a unit, leaves
 * the number to StringToInt64V2 and multiplies with an overflow test; writing picks the unit from
 * the integer count and lets scaled print two decimals.
 */
#include "assist/sizes.h"

#include <array>
#include <cstdio>
#include <limits>
#include <utility>

#include "assist/numbers.h"
#include "assist/strings.h"

namespace assist {
namespace {

const std::array<std::pair<std::string_view, int64_t>, 4> kUnits = {{
    {"KB", int64_t{1} << 10},
    {"MB", int64_t{1} << 20},
    {"GB", int64_t{1} << 30},
    {"TB", int64_t{1} << 40},
}};

std::string scaled(double value, const char* unit, std::string_view suffix) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f%s", value, unit);
  return std::string(buf).append(suffix);
}

}  // namespace

Result<int64_t> TranslateToInt64(std::string_view text) {
  std::string upper = ToUpperAscii(text);
  // t is a view into upper, which must therefore stay alive as a named variable.
  std::string_view t = TrimSpace(upper);
  for (const auto& [unit, bytes] : kUnits) {
    if (t.size() >= unit.size() && t.substr(t.size() - unit.size()) == unit) {
      // Blanks are trimmed outside the text but not before the unit, so "10 MB" leaves "10 " and
      // fails to parse.
      auto n = StringToInt64V2(t.substr(0, t.size() - unit.size()));
      if (!n) return fail(n.error());
      // Dividing the limits avoids the signed overflow that multiplying first could cause; with
      // "TB" the largest number accepted is 8388607.
      if (*n > std::numeric_limits<int64_t>::max() / bytes || *n < std::numeric_limits<int64_t>::min() / bytes) {
        return fail("size [" + std::string(TrimSpace(text)) + "] is out of range");
      }
      return *n * bytes;
    }
  }
  // A lone "B" is tried after the table because "KB" and the others end in it too.
  if (!t.empty() && t.back() == 'B') t.remove_suffix(1);
  return StringToInt64V2(t);
}

std::string normalizeBytes(int64_t count, std::string_view suffix) {
  auto c = static_cast<double>(count);
  // Zero and negative counts both print as "0"; further down, 1536 with suffix "B" becomes
  // "1.50KB".
  if (count < 1) return std::string("0").append(suffix);
  if (count < (int64_t{1} << 10)) return std::to_string(count).append(suffix);
  if (count < (int64_t{1} << 20)) return scaled(c / 1024.0, "K", suffix);
  if (count < (int64_t{1} << 30)) return scaled(c / 1048576.0, "M", suffix);
  if (count < (int64_t{1} << 40)) return scaled(c / 1073741824.0, "G", suffix);
  return scaled(c / 1099511627776.0, "T", suffix);
}

std::string NormalizeBytes(int64_t count) { return normalizeBytes(count, "B"); }

std::string NormalizeCount(int64_t count, std::string_view suffix) {
  auto c = static_cast<double>(count);
  if (count < 1) return std::string("0").append(suffix);
  if (count < 1000) return std::to_string(count).append(suffix);
  if (count < 1000000) return scaled(c / 1000.0, "K", suffix);
  if (count < 1000000000) return scaled(c / 1000000.0, "Mln", suffix);
  return scaled(c / 1000000000.0, "Bln", suffix);
}

}  // namespace assist
