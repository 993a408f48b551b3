/*
 * Checks what becomes of counts sent before, during and after a run of the bar channel, which
 * settings reach a running bar, and when a drawing channel is chosen at all. Tests of the output
 * let the channel write one line, at the end, into a StringWriter and compare it exactly. Get
 * tells the phases apart: it gives -1 before Start and again after WaitToFinished.
 */
#include "progress/single_bar_chan.h"

#include <unistd.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "progressbar/string_writer.h"
#include "progressbar/test_clock.h"

namespace progress {
namespace {

using namespace std::chrono_literals;
using bartest::StringWriter;

// A channel drawing into a string, redrawn only at the end.
std::shared_ptr<DefaultSingleBarChan> quietChannel(const std::shared_ptr<StringWriter>& out) {
  auto ch = std::make_shared<DefaultSingleBarChan>(out);
  ch->RefreshRate = 1h;
  ch->Width = 40;
  return ch;
}

TEST(DefaultSingleBarChan, CountsSentBeforeTheStartAreKept) {
  struct Case {
    std::vector<int64_t> before;
    int64_t start;
  } cases[] = {{{5, 7}, 12}, {{-3}, 0}, {{}, 0}, {{10, -4}, 6}};
  for (const auto& c : cases) {
    auto out = std::make_shared<StringWriter>();
    auto ch = quietChannel(out);
    EXPECT_EQ(ch->Get(), -1);
    for (int64_t n : c.before) ch->Send64(n);
    ch->Start();
    // A negative sum from before Start counts as 0, yet a negative count still lowers what came
    // before it: -3 gives 0, while 10 and -4 give 6.
    EXPECT_EQ(ch->Get(), c.start);
    ch->Send(3);
    ch->Start();  // a second Start makes no new bar
    EXPECT_EQ(ch->Get(), c.start + 3);
    ch->WaitToFinished();
  }
}

TEST(DefaultSingleBarChan, FinishesOnceAndDrawsTheFinalLine) {
  auto out = std::make_shared<StringWriter>();
  auto ch = quietChannel(out);
  ch->WaitToFinished();  // never started: nothing
  EXPECT_TRUE(out->writes().empty());
  ch->SetTemplate("{{counters . }}");
  ch->SetTotalCount(10);
  ch->SetTotalCount(-1);  // ignored
  ch->Start();
  ch->Send(4);
  ch->SetBytes(true);  // applies at once to the running bar
  ch->SetTemplate("{{counters . }} done");
  ch->WaitToFinished();
  ch->WaitToFinished();
  // This text needs the total of 10 to survive the -1, and both the byte mode and the second
  // template to reach the running bar. The single entry shows that the second WaitToFinished wrote
  // nothing.
  EXPECT_EQ(out->writes(), (std::vector<std::string>{"4 B / 10 B done"}));
  EXPECT_EQ(ch->Get(), -1);
  ch->Send(5);  // after the end counts wait again
}

TEST(DefaultSingleBarChan, FallbackTemplateAndSet) {
  // The elapsed time is read from a clock that stands still, so a loaded machine cannot round it up.
  bartest::TestClock clock{bartest::unixSecond(1700000000)};
  auto out = std::make_shared<StringWriter>();
  auto ch = quietChannel(out);
  ch->SetTotalCount(100);
  ch->Start();
  // In the 40-cell line the text after the bar takes 16 cells, which leaves 24 for the bar and 22
  // between its borders; half of them, 11, are filled, the last by the head.
  ch->Set(50);
  EXPECT_EQ(ch->Get(), 50);
  ch->WaitToFinished();
  // The final line: a finished bar shows its elapsed time.
  EXPECT_EQ(out->text(), "[" + std::string(10, '-') + ">" + std::string(11, '_') + "] 50.00% ? p/s 0s");
}

TEST(DefaultSingleBarChan, SendsFromManyThreadsAcrossTheStartAreCountedOnce) {
  auto out = std::make_shared<StringWriter>();
  auto ch = quietChannel(out);
  constexpr int kThreads = 8;
  constexpr int kSends = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kSends; ++i) ch->Send(1);
    });
  }
  // Start runs while the threads are sending, so some counts may wait for the bar and others go
  // straight to it; one lost or doubled in the change would miss the total of 160000.
  ch->Start();
  for (auto& t : threads) t.join();
  EXPECT_EQ(ch->Get(), int64_t{kThreads} * kSends);
  ch->WaitToFinished();
}

TEST(NilSingleBarChan, AcceptsEverything) {
  auto nil = NewNilSingleBarChan();
  EXPECT_EQ(nil.get(), NewNilSingleBarChan().get());
  nil->SetTemplate("{{nosuch . }}");
  nil->SetBytes(true);
  nil->SetTotalCount(5);
  nil->Send(3);
  nil->Start();
  nil->WaitToFinished();
}

TEST(NewSingleBarChan, DrawsOnlyWhenAskedAndOnATerminal) {
  for (const char* value : {"false", "", "TRUE", "yes"}) {
    EXPECT_EQ(NewSingleBarChan(value).get(), NewNilSingleBarChan().get()) << value;
  }
  // Even with "true" the result depends on where standard error goes, so the expected value comes
  // from isatty and the test holds on a terminal and in a pipe alike.
  bool drawing = dynamic_cast<DefaultSingleBarChan*>(NewSingleBarChan("true").get()) != nullptr;
  EXPECT_EQ(drawing, ::isatty(STDERR_FILENO) == 1);
}

// From 200 columns on the width is 120; below that it is one less than the columns but at most 79,
// so 199 gives 79 and 79 gives 78.
TEST(BarWidth, FollowsTheTerminalColumns) {
  struct Case {
    int columns, width;
  } cases[] = {{250, 120}, {200, 120}, {199, 79}, {100, 79}, {80, 79}, {79, 78}, {60, 59}};
  for (const auto& c : cases) EXPECT_EQ(barWidthForColumns(c.columns), c.width) << c.columns;
}

}  // namespace
}  // namespace progress
