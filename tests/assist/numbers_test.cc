/*
 * Checks the helpers that turn text into integers and back, pick the larger of two numbers, and
 * round. Parsing takes the text as a whole or not at all: StringToInt64V2 then has no value, while
 * StringToInt64 and StringToInt return the caller's default.
 */
#include "assist/numbers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Numbers, ParsesSignedDecimalOrGivesDefault) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  const std::vector<Case> cases = {
      {"0", true, 0},
      {"42", true, 42},
      {"+42", true, 42},
      {"-42", true, -42},
      {"007", true, 7},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"+-1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1.5", false, 0},
      {"0x10", false, 0},
      {"12a", false, 0},
  };
  for (const auto& c : cases) {
    auto v = assist::StringToInt64V2(c.text);
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*v, c.value) << c.text;
    }
    // The default -7 is not among the values of the table, so it cannot be mistaken for a parsed
    // number.
    EXPECT_EQ(assist::StringToInt64(c.text, -7), c.ok ? c.value : -7) << c.text;
  }
  // This is the largest int of 32 bits. One more gives the default, not a wrapped or clamped
  // number.
  EXPECT_EQ(assist::StringToInt("2147483647", 1), 2147483647);
  EXPECT_EQ(assist::StringToInt("2147483648", 1), 1);  // does not fit an int
  EXPECT_EQ(assist::StringToInt("-12", 1), -12);
  EXPECT_EQ(assist::StringToInt("x", 5), 5);
}

TEST(Numbers, TextAndMax) {
  EXPECT_EQ(assist::IntToString(-3), "-3");
  EXPECT_EQ(assist::Int64ToString(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(assist::MaxInt(3, -4), 3);
  EXPECT_EQ(assist::MaxInt(-4, 3), 3);
}

TEST(Numbers, RoundsHalvesAwayFromZero) {
  // Both 2.5 and -2.5 move away from zero, to 3 and -3. 1e30 lies far outside the range and is
  // held at INT64_MAX.
  const std::vector<std::pair<double, int64_t>> cases = {
      {2.5, 3}, {2.49, 2}, {-2.5, -3}, {-2.4, -2}, {-2.6, -3}, {0.0, 0}, {0.5, 1}, {-0.49, 0}, {1e30, INT64_MAX}};
  for (auto [x, want] : cases) EXPECT_EQ(assist::Round(x), want) << x;
}

}  // namespace
