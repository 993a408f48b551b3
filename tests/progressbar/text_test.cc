/*
 * Checks the text helpers against tables of input and expected output: terminal cell widths,
 * cutting to a width, rounding, byte counts, durations and printf-like formatting, then the writer
 * that strips escape sequences. The table tests stream the input into the failure message, so a
 * failing row names itself. The tests share no state. The escape filter does carry state from one
 * write to the next, so its test feeds several pieces, in order, to one filter.
 */
#include "progressbar/text.h"

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "progressbar/duration.h"
#include "progressbar/escape_filter.h"
#include "progressbar/format.h"
#include "progressbar/string_writer.h"

namespace progressbar {
namespace {

using namespace std::chrono_literals;

// The literal with \xff is split in two because a hex escape takes in every hex digit after it,
// and the b would be one.
TEST(Text, CellCount) {
  struct Case {
    std::string text;
    int cells;
  } cases[] = {
      {"", 0},
      {"report.zip", 10},
      {"报告.zip", 8},                       // wide characters take two cells
      {"\x1b[31mred\x1b[0m", 3},             // colour sequences take none
      {"\x1b[0;31mx", 7},                    // ";" makes it no colour sequence: "[0;31m" counts
      {"a\xff" "b", 3},                      // an invalid byte counts as U+FFFD, one cell
      {"ｆｕｌｌ", 8},                        // full-width Latin letters
  };
  for (const auto& c : cases) EXPECT_EQ(CellCount(c.text), c.cells) << c.text;
}

TEST(Text, StripString) {
  struct Case {
    std::string text;
    int width;
    std::string want;
  } cases[] = {
      {"short", 10, "short"},                                    // fits: unchanged, not padded
      {"abcdefghi文字", 10, "abcdefghi "},                        // the wide 10th cell is cut and padded
      {"abcdefghijkl", 5, "abcde"},
      {"\x1b[32mabcdef\x1b[0m", 3, "\x1b[32mabc"},                // sequences after the cut are dropped
      {"a\xff" "bcd", 2, "a\xef\xbf\xbd"},                       // invalid bytes become U+FFFD
      {"文字文字", 3, "文 "},
  };
  // In the last row a width of 3 holds one two-cell character; the second would end at cell 4, so
  // a space fills the third cell.
  for (const auto& c : cases) EXPECT_EQ(StripString(c.text, c.width), c.want) << c.text << " @" << c.width;
  std::string buf = "x";
  StripStringToBuffer("ab", 5, buf);
  EXPECT_EQ(buf, "xab   ");  // the buffer form always pads to the width
}

TEST(Text, RoundAndFormatBytes) {
  EXPECT_EQ(round(2.5), 3);
  EXPECT_EQ(round(2.49), 2);
  EXPECT_EQ(round(-1.5), -2);
  EXPECT_EQ(round(-1.2), -2);  // a negative fraction never reaches one half
  struct Case {
    int64_t n;
    const char* text;
  } cases[] = {{1023, "1023 B"},         {1024, "1.00 KiB"},        {1048576, "1.00 MiB"},
               {-5, "-5 B"},             {1536, "1.50 KiB"},        {1073741824, "1.00 GiB"},
               {1099511627776, "1.00 TiB"}, {5 * 1099511627776LL + 549755813888LL, "5.50 TiB"}};
  // 549755813888 is half a TiB, so the last row is 5 + 0.5 and shows as 5.50.
  for (const auto& c : cases) EXPECT_EQ(formatBytes(c.n), c.text) << c.n;
}

TEST(Text, DurationText) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* text;
  } cases[] = {{0s, "0s"},       {59s, "59s"},          {60s, "1m0s"},     {3605s, "1h0m5s"},
               {1500ms, "1.5s"}, {123250ms, "2m3.25s"}, {250ms, "250ms"},  {1500us, "1.5ms"},
               {2us, "2µs"},     {999ns, "999ns"},      {-2s, "-2s"},      {61500ms, "1m1.5s"},
               {62345ms, "1m2.345s"}};
  for (const auto& c : cases) EXPECT_EQ(durationText(c.d), c.text) << c.d.count();
}

TEST(Text, FormatArguments) {
  struct Case {
    const char* format;
    std::vector<FormatArg> args;
    const char* text;
  } cases[] = {
      {"%.02f%%", {25.0}, "25.00%"},
      {"%s / %s", {std::string("5"), std::string("10")}, "5 / 10"},
      {"%[1]s", {std::string("5"), std::string("10")}, "5"},
      {"[%[2]s|%[1]s]", {std::string("a"), std::string("b")}, "[b|a]"},
      {"%5d|%-4s|", {int64_t{42}, std::string("ab")}, "   42|ab  |"},
      {"%s and %s", {std::string("one")}, "one and %!s(MISSING)"},
      {"plain", {}, "plain"},
  };
  // Operands are taken in order unless %[n] picks one, counting from 1. A missing operand prints a
  // marker; a surplus one adds nothing.
  for (const auto& c : cases) EXPECT_EQ(formatText(c.format, c.args), c.text) << c.format;
}

TEST(EscapeFilter, RemovesEscapeSequencesEvenWhenSplit) {
  auto out = std::make_shared<bartest::StringWriter>();
  EscapeFilterWriter filter(out);
  // The second piece ends in a bare ESC that the "c" of the third completes, so only "X|" is left
  // of it. "\x1b[" likewise runs on into "12;1H", and "@" ends the last sequence, which leaves the
  // "!".
  for (std::string part : {"\x1b[31mred\x1b[0m ", "\x1b[2K|\x1b", "cX|\x1b[", "12;1Hend\x1b[@!"}) {
    ASSERT_TRUE(filter.write(part));
  }
  EXPECT_EQ(out->text(), "red |X|end!");
}

}  // namespace
}  // namespace progressbar
