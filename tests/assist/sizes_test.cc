/*
 * Checks the conversion between size texts and 64-bit counts in both directions, by tables of
 * input and expected result. Parsing reports bad input as an empty result, while formatting turns
 * negative input into zero. The failure messages carry the input, so a broken row can be told from
 * its neighbours.
 */
#include "assist/sizes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Sizes, TranslateToInt64) {
  struct Case {
    const char* text;
    bool ok;
    int64_t bytes;
  };
  // Units step by 1024 and ignore case: "10kb" is 10 * 1024 = 10240. 8388608 is 2^23, so with TB
  // (2^40) it gives 2^63, one more than int64_t holds.
  const std::vector<Case> cases = {
      {"10kb", true, 10240},
      {"10KB", true, 10240},
      {"2MB", true, 2097152},
      {"3gB", true, 3221225472},
      {"1TB", true, 1099511627776},
      {"100B", true, 100},
      {"100b", true, 100},
      {"100", true, 100},
      {"-1KB", true, -1024},
      {" 7 ", true, 7},
      {"\t5MB\n", true, 5242880},
      {"8388607TB", true, 8388607 * 1099511627776},
      {"8388608TB", false, 0},  // past the 64-bit range
      {"-8388609TB", false, 0},
      {"10 KB", false, 0},
      {"1.5MB", false, 0},
      {"KB", false, 0},
      {"B", false, 0},
      {"", false, 0},
      {"10BB", false, 0},
      {"10K", false, 0},
  };
  for (const auto& c : cases) {
    auto v = assist::TranslateToInt64(c.text);
    // ASSERT leaves the test on a mismatch, so *v below is read only when a value exists.
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*v, c.bytes) << c.text;
    }
  }
}

TEST(Sizes, NormalizeBytes) {
  // The unit is chosen before rounding: 1048575 is below 1 MB, and 1023.999 KB prints as
  // "1024.00KB".
  const std::vector<std::pair<int64_t, const char*>> cases = {
      {0, "0B"},          {-5, "0B"},           {1, "1B"},
      {1023, "1023B"},    {1024, "1.00KB"},     {1536, "1.50KB"},
      {1048575, "1024.00KB"}, {1048576, "1.00MB"}, {1099511627775, "1024.00GB"},
      {1099511627776, "1.00TB"}, {INT64_MAX, "8388608.00TB"},
  };
  for (auto [n, want] : cases) EXPECT_EQ(assist::NormalizeBytes(n), want) << n;
  EXPECT_EQ(assist::normalizeBytes(2048, "/s"), "2.00K/s");
  EXPECT_EQ(assist::normalizeBytes(0, "/s"), "0/s");
}

TEST(Sizes, NormalizeCount) {
  // Counts step by 1000, not 1024.
  const std::vector<std::pair<int64_t, const char*>> cases = {
      {0, "0"},           {-1, "0"},          {999, "999"},        {1000, "1.00K"},
      {999999, "1000.00K"}, {1000000, "1.00Mln"}, {999999999, "1000.00Mln"}, {1000000000, "1.00Bln"},
  };
  for (auto [n, want] : cases) EXPECT_EQ(assist::NormalizeCount(n, ""), want) << n;
  EXPECT_EQ(assist::NormalizeCount(1500, " items"), "1.50K items");
}

}  // namespace
