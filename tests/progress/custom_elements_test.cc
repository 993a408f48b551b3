/*
 * Renders progress bars to strings and compares the text of the custom template elements for
 * counts, rates, remaining time and colours. The elements read the global counters and a test
 * clock, so a test changes these and then calls String() again. Rates need two renders: the first
 * sets the starting point, and the second measures what was added since. Counters, colour switch
 * and element setup are shared by the process, which is why the fixture puts them in a known state
 * around a test.
 */
#include "progress/custom_elements.h"

#include <gtest/gtest.h>

#include "progress/counters.h"
#include "progressbar/color.h"
#include "progressbar/progress_bar.h"
#include "progressbar/test_clock.h"

namespace progress {
namespace {

using namespace std::chrono_literals;

void zeroCounters() {
  for (auto* c : {&globalCounters.SucceedCount, &globalCounters.FailedCount, &globalCounters.WarningCount,
                  &globalCounters.ResumeCount, &globalCounters.FinishedCount, &globalCounters.FinishedStream,
                  &globalCounters.Transaction, &globalCounters.EffectiveStream, &globalCounters.SucceedStream}) {
    c->store(0);
  }
  // An unknown total is -1, which the counter element prints as a question mark.
  SetTotalCount(-1);
  SetTotalStream(-1);
}

class CustomElements : public ::testing::Test {
 protected:
  void SetUp() override {
    zeroCounters();
    InitCustomizeElements(false);
  }
  // Some tests turn colours on for the whole process; the next one must not inherit that.
  void TearDown() override { progressbar::setColorsOff(true); }

  std::shared_ptr<progressbar::ProgressBar> bar(const std::string& text, int64_t total) {
    auto b = progressbar::New64(total);
    b->SetTemplateString(text).SetWidth(100);
    EXPECT_FALSE(b->Err()) << text;
    return b;
  }

  // text made unique to this run: templates are compiled once per process, against the
  // functions and rate objects of the InitCustomizeElements before them.
  static std::string fresh(const std::string& text) {
    // The added element prints nothing, so the expected text stays the same while the template
    // text differs on each call.
    static int run = 0;
    return text + "{{string . \"run" + std::to_string(++run) + "\"}}";
  }

  bartest::TestClock clock{bartest::unixSecond(1700000000) + 250ms};
};

TEST_F(CustomElements, Counter) {
  // Counts are shortened by thousands and bytes by 1024: 1500 becomes 1.50K, 1572864 becomes
  // 1.50MB.
  struct Case {
    int64_t finished, total, finishedBytes, totalBytes;
    const char* counts;
    const char* bytes;
  } cases[] = {
      {0, -1, 0, -1, "0/?", "0B/?"},
      {12, 40, 1572864, 3145728, "12/40", "1.50MB/3.00MB"},
      {1500, -1, 512, 1024, "1.50K/?", "512B/1.00KB"},
  };
  auto b = bar("{{counter . }} {{counter . \"stream\"}}", 0);
  for (const auto& c : cases) {
    zeroCounters();
    AddFinishedCount(c.finished);
    SetTotalCount(c.total);
    AddFinishedStream(c.finishedBytes);
    SetTotalStream(c.totalBytes);
    EXPECT_EQ(b->String(), std::string(c.counts) + " " + c.bytes);
  }
}

TEST_F(CustomElements, RatesAndRemainingTimes) {
  SetTotalCount(40);
  auto b = bar("{{tps . }} {{cspeed . }} {{crtime . \"stream\"}} {{crtime . }} {{crtime . \"tps\"}}", 3145728);
  EXPECT_EQ(b->String(), "tps:0.00 ?/s ? ? ?");  // the first render has no rate yet
  clock.advance(2s);
  AddTransaction(10);
  AddFinishedCount(12);
  AddEffectiveStream(3145728 / 2);
  b->SetCurrent(3145728 / 2);
  // 5 requests a second; 1.5 MiB in 2 s; half the bar left at the bar's and the byte rate: 2 s;
  // 28 tasks left at 5 a second: 5.6 s, cut to 5 s.
  EXPECT_EQ(b->String(), "tps:5.00 768.00KB/s 2s 2s 5s");
  clock.advance(1s);
  AddEffectiveStream(512);
  auto slow = bar("{{cspeed . }}", 0);
  // Starts the measurement for the new bar; the 512 bytes of the following second then give
  // 512B/s.
  slow->String();
  clock.advance(1s);
  AddEffectiveStream(512);
  EXPECT_EQ(slow->String(), "512B/s");  // a new bar restarts the process rate
}

TEST_F(CustomElements, FinishedBarsShowTheElapsedTime) {
  struct Case {
    std::chrono::milliseconds after;
    const char* text;
  } cases[] = {{61500ms, "1m1.5s"}, {250ms, "250ms"}, {0ms, "0s"}};
  for (const auto& c : cases) {
    auto b = bar("{{crtime . }}|{{crtime . \"stream\"}}", 10);
    b->String();
    clock.advance(c.after);
    b->Finish();
    EXPECT_EQ(b->String(), std::string(c.text) + "|" + c.text);
  }
}

TEST_F(CustomElements, ColoursFollowTheShareDoneAndTheSpeed) {
  progressbar::setColorsOff(false);
  InitCustomizeElements(true);
  // Builds the ANSI sequence: 31 red, 32 green, 33 yellow, 36 cyan, 37 white, then the reset code
  // 0.
  auto colour = [](int code, const std::string& text) { return "\x1b[" + std::to_string(code) + "m" + text + "\x1b[0m"; };
  // Before the process rate was ever measured, the speed colour is white.
  EXPECT_EQ(bar(fresh("{{string . | speedColor}}"), 0)->String(), colour(37, ""));

  // Red at 3 of 10, yellow at 4 and 6, green at 7. A total of 0 counts as done and is green; an
  // unknown total stays red.
  struct Case {
    int64_t finished, total;
    int code;
  } ratios[] = {{0, 0, 32}, {3, 10, 31}, {4, 10, 33}, {6, 10, 33}, {7, 10, 32}, {0, -1, 31}};
  auto tasks = bar(fresh("{{string . | tpsBarColor}}"), 0);
  auto bytes = bar(fresh("{{string . | speedBarColor}}"), 0);
  for (const auto& c : ratios) {
    zeroCounters();
    AddFinishedCount(c.finished);
    SetTotalCount(c.total);
    AddFinishedStream(c.finished);
    SetTotalStream(c.total);
    EXPECT_EQ(tasks->String(), colour(c.code, "")) << c.finished << "/" << c.total;
    EXPECT_EQ(bytes->String(), colour(c.code, "")) << c.finished << "/" << c.total;
  }

  // 1 KB/s is red, 1 MB/s yellow, 2 MB/s cyan and 2 GB/s green. The last value passes the 32-bit
  // range, hence the int64_t before the shift.
  struct Speed {
    int64_t perSecond;
    int code;
  } speeds[] = {{1024, 31}, {1048576, 33}, {2 * 1048576, 36}, {int64_t{2} << 30, 32}};
  for (const auto& s : speeds) {
    auto b = bar(fresh("{{cspeed . | speedColor}}"), 0);
    b->String();
    clock.advance(1s);
    AddEffectiveStream(s.perSecond);
    std::string line = b->String();
    // ESC, [, two digits and m are five characters; the speed text behind them is left unchecked.
    EXPECT_EQ(line.substr(0, 5), "\x1b[" + std::to_string(s.code) + "m") << line;
  }
}

TEST_F(CustomElements, WithoutColourfulProgressEverythingIsWhite) {
  // Colours stay on in the bar library, so the white must come from InitCustomizeElements(false)
  // in SetUp; 1 of 10 would otherwise be red.
  progressbar::setColorsOff(false);
  AddFinishedCount(1);
  SetTotalCount(10);
  auto b = bar("{{string . | tpsBarColor}}{{string . | speedBarColor}}{{string . | speedColor}}", 0);
  EXPECT_EQ(b->String(), "\x1b[37m\x1b[0m\x1b[37m\x1b[0m\x1b[37m\x1b[0m");
}

}  // namespace
}  // namespace progress
