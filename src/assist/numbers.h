#pragma once
// Decimal text to number and back, and two small arithmetic helpers.

#include <cstdint>
#include <string>
#include <string_view>

#include "assist/error.h"

namespace assist {

// text as a signed decimal int (optional sign, no blanks); def when it does not parse or fit.
int StringToInt(std::string_view text, int def);
// text as a signed decimal 64-bit integer; def when it does not parse or fit.
int64_t StringToInt64(std::string_view text, int64_t def);
// text as a signed decimal 64-bit integer, or the parse error.
Result<int64_t> StringToInt64V2(std::string_view text);
// Decimal text of n.
std::string IntToString(int n);
// Decimal text of n.
std::string Int64ToString(int64_t n);
// The larger of a and b.
inline int MaxInt(int a, int b) { return a > b ? a : b; }
// x rounded half away from zero (2.5 -> 3, 2.49 -> 2, -2.5 -> -3).
int64_t Round(double x);

}  // namespace assist
