// The built-in elements, rendered through bars at fixed widths on a fixed clock.
#include <gtest/gtest.h>

#include "progressbar/bar_template.h"
#include "progressbar/progress_bar.h"
#include "progressbar/test_clock.h"
#include "progressbar/text.h"

namespace progressbar {
namespace {

using namespace std::chrono_literals;

// A total of 0 means that the size is unknown: percent then shows "?%" and the bar stays without
// fill or head.
struct BarSetup {
  int64_t total;
  int64_t current;
  bool finished = false;
  bool bytes = false;
};

// One render of text on a new bar.
std::string renderOnce(const std::string& text, BarSetup s, int width = 100) {
  auto bar = ProgressBarTemplate(text).New(s.total);
  bar->SetCurrent(s.current).SetWidth(width);
  if (s.bytes) bar->Set(BytesMode, true);
  // Finish comes before the render because the finished state changes the line: a full bar loses
  // its head. The bar was never started, so Finish itself draws nothing.
  if (s.finished) bar->Finish();
  std::string line = bar->String();
  EXPECT_FALSE(bar->Err()) << text << ": " << bar->Err()->text();
  return line;
}

std::string rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Elements, PercentAndCounters) {
  // The first argument of percent is its format, the second the text for an unknown total. An
  // empty second argument counts as given and shows nothing, unlike an empty argument of bar,
  // which falls back to the default.
  struct Case {
    const char* text;
    BarSetup setup;
    std::string want;
  } cases[] = {
      {"{{percent . }}", {200, 50}, "25.00%"},
      {"{{percent . }}", {0, 50}, "?%"},
      {"{{percent . \"a\" \"\"}}", {0, 50}, ""},
      {"{{percent . \"%.0f pct\"}}", {3, 1}, "33 pct"},
      {"{{counters . }}", {10, 5}, "5 / 10"},
      {"{{counters . }}", {0, 5}, "5"},
      {"{{counters . }}", {2048, 1536, false, true}, "1.50 KiB / 2.00 KiB"},
      {"{{counters . \"%s of %s\"}}", {10, 5}, "5 of 10"},
  };
  for (const auto& c : cases) EXPECT_EQ(renderOnce(c.text, c.setup), c.want) << c.text;
}

TEST(Elements, Bar) {
  // The filled part includes the head and is rounded up to whole cells. At width 30 there are 28
  // cells between the borders: half is 14, drawn as 13 dashes and the head, and 1 of 1000 still
  // gets one cell. At width 13 half of 11 cells becomes 6: the head takes one, two wide characters
  // take four, and a space fills the cell where a third does not fit.
  struct Case {
    const char* name;
    const char* text;
    BarSetup setup;
    int width;
    std::string want;
  } cases[] = {
      {"half", "{{bar . }}", {100, 50}, 30, "[" + rep("-", 13) + ">" + rep("_", 14) + "]"},
      {"unknown total", "{{bar . }}", {0, 50}, 30, "[" + rep("_", 28) + "]"},
      {"finished and full: no head", "{{bar . }}", {100, 100, true}, 30, "[" + rep("-", 28) + "]"},
      {"full, not finished", "{{bar . }}", {100, 100}, 30, "[" + rep("-", 27) + ">]"},
      {"value above total", "{{bar . }}", {10, 50}, 30, "[" + rep("-", 27) + ">]"},
      {"one cell filled: head only", "{{bar . }}", {1000, 1}, 30, "[>" + rep("_", 27) + "]"},
      {"width 100", "{{bar . }}", {100, 50}, 100, "[" + rep("-", 48) + ">" + rep("_", 49) + "]"},
      {"own characters, empty falls back", "{{bar . \"<\" \"=\" \"\" \".\" \">\"}}", {100, 50}, 12,
       "<" + rep("=", 4) + ">" + rep(".", 5) + ">"},
      {"a width-less argument becomes a space", "{{bar . \"\\x1b[31m\" }}", {100, 50}, 12,
       " " + rep("-", 4) + ">" + rep("_", 5) + "]"},
      {"wide characters", "{{bar . \"[\" \"文\" \">\" \"_\" \"]\"}}", {100, 50}, 13, "[文文 >_____]"},
      {"borders wider than the line", "{{bar . \"<<<<\" }}", {100, 50}, 3, "<<<"},
  };
  for (const auto& c : cases) {
    std::string line = renderOnce(c.text, c.setup, c.width);
    EXPECT_EQ(line, c.want) << c.name;
    // Width is counted in terminal cells, not bytes: a wide character such as "文" takes two cells
    // but three bytes in UTF-8.
    EXPECT_EQ(CellCount(line), c.width) << c.name;
  }
}

TEST(Elements, SpeedAndRemainingTime) {
  bartest::TestClock clock(bartest::unixSecond(1700000000) + 500ms);
  auto bar = ProgressBarTemplate("{{speed . }} {{rtime . }} {{etime . }}").New(1000);
  bar->SetWidth(100);
  EXPECT_EQ(bar->String(), "? p/s ? 0s");  // first render: no sample yet
  clock.advance(1s);
  bar->SetCurrent(100);
  EXPECT_EQ(bar->String(), "100 p/s 9s 1s");
  clock.advance(200ms);
  bar->SetCurrent(150);  // within 500 ms of the last sample: the average stays
  // With the average kept at 100 per second, the 850 left need 8.5 seconds, shown as 8s. The 50
  // new counts are not lost to the rate: the next sample still starts at 100, so 250 one second
  // later makes 150 per second.
  EXPECT_EQ(bar->String(), "100 p/s 8s 1s");
  clock.advance(800ms);
  bar->SetCurrent(250);
  // 2/31 of the new sample (150 per second) plus 29/31 of the average (100).
  EXPECT_EQ(bar->String(), "103 p/s 7s 2s");
  clock.advance(59500ms);
  // The clock has moved 61.5 seconds in all, and 250 counts over that time give about 4 per
  // second. The remaining time of a finished bar shows the elapsed time instead.
  bar->Finish();
  // Finished: the mean rate since the start, and the elapsed whole seconds.
  EXPECT_EQ(bar->String(), "4 p/s 1m2s 1m2s");

  auto bytes = ProgressBarTemplate("{{speed . }}").New(0);
  bytes->Set(BytesMode, true).SetWidth(100);
  // This render gives the rate its starting point; the next one comes 2 seconds and 3 MiB later,
  // hence 1.50 MiB. No total is needed for a rate.
  bytes->String();
  clock.advance(2s);
  bytes->SetCurrent(3 * 1048576);
  EXPECT_EQ(bytes->String(), "1.50 MiB p/s");
}

TEST(Elements, StringAndCycle) {
  auto bar = ProgressBarTemplate("{{string . \"prefix\"}}|{{string . \"never\"}}|{{cycle . \"a\" \"b\"}}|{{cycle . }}")
                 .New(0);
  bar->Set(std::string("prefix"), std::string("up ")).SetWidth(100);
  EXPECT_EQ(bar->String(), "up ||a|");
  // Each render moves cycle on by one argument and wraps after the last, so the third shows "a"
  // again; without arguments it shows nothing. A key that was never set leaves string empty.
  EXPECT_EQ(bar->String(), "up ||b|");
  bar->Set(std::string("prefix"), 42);
  EXPECT_EQ(bar->String(), "42||a|");
}

}  // namespace
}  // namespace progressbar
