/*
 * Drives whole bars from template to written line and compares the output exactly: widths,
 * terminal framing, the refresh thread, failures and nesting. Most tests collect the output in a
 * StringWriter, one entry per write, on a clock that stands still, so rates and elapsed times do
 * not vary. Render ids, counted in a bar's State, show how many renders a run made and whether a
 * new run began. Registered elements and the colour switch belong to the whole process, so
 * elements are registered once and a test that turns colours on turns them off at its end.
 */
#include "progressbar/progress_bar.h"

#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "progressbar/bar_template.h"
#include "progressbar/color.h"
#include "progressbar/string_writer.h"
#include "progressbar/terminal.h"
#include "progressbar/test_clock.h"
#include "progressbar/text.h"

namespace progressbar {
namespace {

using namespace std::chrono_literals;
using bartest::StringWriter;

std::string rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Render ids, to follow the State's life.
void registerRenderId() {
  // The initialiser of a local static runs on the first call alone, so the elements are registered
  // once although SetUp calls this before each test.
  static bool done = [] {
    RegisterElement("renderId", std::make_shared<ElementFunc>([](State& s, auto) { return std::to_string(s.Id()); }),
                    false);
    // The return type is spelled out because the body only throws, and without it the lambda would
    // be deduced to return void.
    RegisterElement("explode", std::make_shared<ElementFunc>([](State&, auto) -> std::string {
                      throw std::runtime_error("kaput");
                    }),
                    false);
    return true;
  }();
  (void)done;
}

class ProgressBarTest : public ::testing::Test {
 protected:
  void SetUp() override { registerRenderId(); }
  // Set up before the test body runs, so the bars made there read a fixed time from the start.
  bartest::TestClock clock{bartest::unixSecond(1700000000)};
  std::shared_ptr<StringWriter> out = std::make_shared<StringWriter>();
};

TEST_F(ProgressBarTest, NamesAtFixedWidthsWithColoursStripped) {
  // Colours are allowed here, so a first line without escape sequences shows that the bar itself
  // strips them while ColorOutput is not set.
  setColorsOff(false);
  const std::string tmpl = "{{string . \"prefix\"}} {{bar . | green}} {{percent . }}";
  struct Case {
    std::string name;
    int width;
    std::string want;
  } cases[] = {
      {"report.zip", 30, "report.zip [" + rep("-", 4) + ">" + rep("_", 5) + "] 50.00%"},
      {"报告文件.zip", 30, "报告文件.zip [" + rep("-", 3) + ">" + rep("_", 4) + "] 50.00%"},
      {"report.zip", 100, "report.zip [" + rep("-", 39) + ">" + rep("_", 40) + "] 50.00%"},
      {"报告文件.zip", 100, "报告文件.zip [" + rep("-", 38) + ">" + rep("_", 39) + "] 50.00%"},
      // The fixed part alone is wider than the line: cut to the width (a wide character that
      // does not fit leaves a space).
      {"一个很长很长很长很长的文件名称.zip", 30, "一个很长很长很长很长的文件名称"},
      {"一个很长很长很长很长的文件名称a.zip", 31, "一个很长很长很长很长的文件名称a"},
      {"一个很长很长很长很长的文件名称a.zip", 30, "一个很长很长很长很长的文件名称"},
      {"a一个很长很长很长很长的文件名称.zip", 30, "a一个很长很长很长很长的文件名 "},
  };
  for (const auto& c : cases) {
    // In 30 cells "report.zip" takes 10, the two spaces 2 and the percentage 6, which leaves 12
    // for the bar: 10 between the borders, 5 of them filled, head included. "报告文件.zip" has fewer
    // characters but takes 12 cells, so its bar is 2 cells shorter.
    auto bar = ProgressBarTemplate(tmpl).New(100);
    auto sink = std::make_shared<StringWriter>();
    bar->SetWriter(sink).SetWidth(c.width).SetCurrent(50).Set(std::string("prefix"), c.name);
    bar->Write();
    ASSERT_EQ(sink->writes().size(), 1u) << c.name;
    EXPECT_EQ(sink->writes()[0], c.want) << c.name << " @" << c.width;
    EXPECT_EQ(CellCount(sink->writes()[0]), c.width) << c.name;
    // With colour output the same line carries the bar's colour (unless the bar was cut off).
    bar->Set(ColorOutput, true).Write();
    bool hasBar = c.want.find('[') != std::string::npos;
    EXPECT_EQ(sink->writes()[1].find("\x1b[32m[") != std::string::npos, hasBar) << c.name;
  }
  setColorsOff(true);
}

TEST_F(ProgressBarTest, AdaptiveElementsShareTheFreeWidth) {
  auto bar = ProgressBarTemplate("{{bar . }}" + std::string(40, '.') + "{{bar . }}").New(100);
  bar->SetWidth(100).SetCurrent(50);
  std::string line = bar->String();
  // The 40 dots leave 60 of the 100 cells to the two bars. Of the 28 cells between the borders of
  // each, 14 are filled, the last by the head.
  std::string half = "[" + rep("-", 13) + ">" + rep("_", 14) + "]";
  EXPECT_EQ(line, half + std::string(40, '.') + half);  // each gets 30 cells

  bar->SetWidth(35);  // the fixed part alone fills the line: placeholders go, the line is cut
  EXPECT_EQ(bar->String(), std::string(35, '.'));
}

TEST_F(ProgressBarTest, TerminalLinesArePrefixedPaddedAndTheFinalOneEnds) {
  auto bar = ProgressBarTemplate("{{percent . }}").New(4);
  bar->Set(TerminalOutput, true).SetWriter(out).SetWidth(12).SetCurrent(1);
  bar->Write();
  // The bar was never started, so Finish only marks it as finished and the Write after it draws
  // the line that ends in a line feed.
  bar->Finish().Write();
  // The carriage return makes each line overwrite the one before, and the six spaces fill the 12
  // cells, so nothing of a longer earlier line stays visible.
  EXPECT_EQ(out->writes(), (std::vector<std::string>{"\r25.00%      ", "\r25.00%      \n"}));

  // A line wider than the terminal line is cut, so a redraw never wraps.
  auto wide = ProgressBarTemplate("{{percent . }} of a very long file name.zip").New(4);
  auto sink = std::make_shared<StringWriter>();
  wide->Set(TerminalOutput, true).SetWriter(sink).SetWidth(12).SetCurrent(1);
  wide->Write();
  EXPECT_EQ(sink->text(), "\r25.00% of a ");
}

TEST_F(ProgressBarTest, PlainOutputHasNoPrefixPaddingOrColour) {
  setColorsOff(false);
  auto bar = ProgressBarTemplate("{{percent . | red}}").New(4);
  bar->SetWriter(out).SetWidth(12).SetCurrent(1);
  bar->Write();
  bar->SetCurrent(2).Finish().Write();
  setColorsOff(true);
  // The two writes run together: without TerminalOutput even the line of a finished bar gets no
  // line feed, and the red of the template is stripped although colours are on.
  EXPECT_EQ(out->text(), "25.00%50.00%");
}

TEST_F(ProgressBarTest, RefreshThreadRedrawsAndFinishWaitsForTheFinalLine) {
  auto bar = ProgressBarTemplate("{{renderId . }}").New(10);
  bar->Set(TerminalOutput, true).SetWriter(out).SetWidth(5).SetRefreshRate(1ms);
  bar->Start();
  EXPECT_TRUE(bar->IsStarted());
  out->waitForWrites(3);
  bar->Start();  // running: nothing changes
  // Finish returns after the refresh thread has written the final line, so the copy taken below is
  // complete: at least the three lines waited for and the final one.
  bar->Finish();
  EXPECT_FALSE(bar->IsStarted());
  auto writes = out->writes();
  ASSERT_GE(writes.size(), 4u);
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].substr(0, 1), "\r");
    EXPECT_EQ(writes[i].back() == '\n', i + 1 == writes.size()) << "only the final line ends";
    // Entry i carries render id i + 1, padded to 5 cells, so each render led to exactly one write,
    // in order.
    EXPECT_EQ(writes[i].substr(1, 5), std::to_string(i + 1) + std::string(5 - std::to_string(i + 1).size(), ' '));
  }
  EXPECT_EQ(out->writes().size(), writes.size());  // nothing after Finish

  // Started again: a new State, ids from 1.
  bar->Start();
  out->waitForWrites(writes.size() + 1);
  bar->Finish();
  // The list still has the size of the first run, which is the index of the second run's first
  // line.
  EXPECT_EQ(out->writes()[writes.size()].substr(0, 2), "\r1");
}

// A bar finished from its own refresh thread (here by the writer of a redraw) keeps that thread
// as its own: the next Start and the destructor join it, and the bar can start again.
TEST_F(ProgressBarTest, FinishedFromItsRefreshThreadTheBarStillOwnsIt) {
  struct FinishingWriter final : assist::Writer {
    // The bar holds its writer, so an owning pointer back to the bar would form a cycle and the
    // destructor under test would never run.
    std::weak_ptr<ProgressBar> bar;
    std::atomic<int> writes{0};
    assist::Status write(std::span<const char>) override {
      // Only the first write finishes the bar. It comes from the refresh thread, since the test
      // makes no Write of its own, and the later run of an even round is left for the test to
      // finish.
      if (writes.fetch_add(1) == 0) {
        if (auto b = bar.lock()) b->Finish();
      }
      return {};
    }
  };
  for (int round = 0; round < 20; ++round) {
    auto writer = std::make_shared<FinishingWriter>();
    auto bar = ProgressBarTemplate("{{renderId . }}").New(10);
    writer->bar = bar;
    bar->Set(TerminalOutput, true).SetWriter(writer).SetWidth(5).SetRefreshRate(1ms);
    bar->Start();
    while (bar->IsStarted()) std::this_thread::sleep_for(1ms);
    // Even rounds take the path through a new Start, odd rounds go straight to the destructor, so
    // both places that join the finished thread are exercised.
    if (round % 2 == 0) {
      bar->Start();  // joins the finished thread before a new one starts
      bar->Finish();
    }
    bar.reset();  // the destructor joins whatever thread is left
    EXPECT_GE(writer->writes.load(), 1);
  }
}

TEST_F(ProgressBarTest, LifecycleWithoutRefreshThread) {
  auto bar = ProgressBarTemplate("{{renderId . }}").New(10);
  bar->SetWriter(out).SetWidth(10);
  bar->Finish();  // never started: returns at once, draws nothing
  bar->Finish();
  EXPECT_TRUE(out->writes().empty());

  bar->Set(NoRefresh, true).Start();
  EXPECT_FALSE(bar->IsStarted());
  bar->Write().Write();
  // These are render ids 1 and 2, not a twelve: with NoRefresh, Start launches no thread, each
  // Write renders by hand, and both renders share one State.
  EXPECT_EQ(out->text(), "12");
  bar->Finish();
  EXPECT_EQ(out->text(), "12");
}

TEST_F(ProgressBarTest, WidthWithoutRequest) {
  auto bar = ProgressBarTemplate("{{bar . }}").New(10);
  bar->SetWriter(out);
  EXPECT_EQ(bar->Width(), 100);  // not a terminal
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A pipe is a real descriptor but no terminal, so the width falls back to 100 here too. String
  // only returns the line, so nothing is written to the pipe; a width set by hand then takes
  // precedence.
  bar->SetWriter(std::make_shared<FdWriter>(fds[1]));
  EXPECT_EQ(bar->Width(), 100);
  EXPECT_EQ(CellCount(bar->String()), 100);
  bar->SetWidth(7);
  EXPECT_EQ(bar->Width(), 7);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(ProgressBarTest, TemplateFailures) {
  // Before the first configuration the engine's default template replaces a bad one.
  auto fresh = New64(10);
  fresh->SetTemplateString("{{nosuch . }}");
  ASSERT_TRUE(fresh->Err());
  // By the end of this chain the default template has taken the place of the bad one and the error
  // is gone.
  fresh->SetWriter(out).SetWidth(60).SetCurrent(5);
  EXPECT_FALSE(fresh->Err());
  // Of the 60 cells the counters and their space take 7 and the text after the bar 13, which
  // leaves 40 for the bar: 38 between the borders, 19 of them filled.
  EXPECT_EQ(fresh->String(), "5 / 10 [" + rep("-", 18) + ">" + rep("_", 19) + "] 50.00% ? p/s");

  // After it, a bad template silences the bar until a good one is set.
  auto bar = ProgressBarTemplate("{{percent . }}").New(10);
  bar->SetWriter(out).SetWidth(10).SetCurrent(5);
  bar->Write();
  bar->SetTemplateString("{{nosuch . }}");
  EXPECT_NE(bar->Err()->text().find("not defined"), std::string::npos);
  bar->Write();
  // The Write had no template to render, and its error replaced the one from compiling. It wrote
  // nothing, as the final list of two entries confirms.
  EXPECT_EQ(bar->Err()->text(), "render panic: no template");
  bar->SetTemplateString("{{percent . \"%.0f\"}}").Write();
  EXPECT_EQ(out->writes(), (std::vector<std::string>{"50.00%", "50"}));
}

TEST_F(ProgressBarTest, ExecutionErrorsAndPanicsKeepTheBarSilent) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"{{percent \"no state\"}}", "error calling percent"},
      {"ok {{explode . }}", "render panic: kaput"},
  };
  for (const auto& c : cases) {
    auto sink = std::make_shared<StringWriter>();
    auto bar = ProgressBarTemplate(c.text).New(10);
    bar->SetWriter(sink).SetWidth(10);
    // The second Write checks that the error lasts: the bar stays silent instead of trying its
    // luck again. The "ok " before the failing element is not written either, so a line goes out
    // whole or not at all.
    bar->Write().Write();
    ASSERT_TRUE(bar->Err()) << c.text;
    EXPECT_NE(bar->Err()->text().find(c.error), std::string::npos) << bar->Err()->text();
    EXPECT_TRUE(sink->writes().empty());
    bar->SetTemplateString("{{percent . }}").Write();  // a template that works clears it
    EXPECT_EQ(sink->text(), "0.00%");
  }
  auto bar = ProgressBarTemplate("{{percent . }}").New(10);
  bar->SetWriter(out).SetWidth(10);
  // An error set from outside silences the bar just as a failed render does, until it is cleared
  // with nullopt.
  bar->SetErr(assist::Error::message("held")).Write();
  EXPECT_TRUE(out->writes().empty());
  bar->SetErr(std::nullopt).Write();
  EXPECT_EQ(out->text(), "0.00%");
}

TEST_F(ProgressBarTest, ProxyReaderAdvancesTheBar) {
  class Source final : public assist::ReadCloser {
   public:
    // Gives at most 700 bytes for the 1024 asked for, so the test can tell whether the bar
    // advances by the bytes read or by the size of the buffer.
    assist::Result<size_t> read(std::span<char> buf) override { return std::min<size_t>(buf.size(), 700); }
    void close() override { closed = true; }
    bool closed = false;
  } source;
  auto bar = ProgressBarTemplate("{{counters . }}").New(2048);
  bar->SetWidth(40);
  auto reader = bar->NewProxyReader(source);
  char buf[1024];
  (void)reader->read(buf);
  (void)reader->read(buf);
  EXPECT_EQ(bar->Current(), 1400);
  // 1400 / 1024 is 1.37. The test never sets BytesMode, so the units show that making the proxy
  // reader switched the bar to bytes.
  EXPECT_EQ(bar->String(), "1.37 KiB / 2.00 KiB");
  reader->close();
  EXPECT_TRUE(source.closed);
}

TEST_F(ProgressBarTest, ABarCanBeAnElementOfAnother) {
  auto inner = ProgressBarTemplate("{{bar . }}").New(10);
  inner->SetCurrent(5);
  // Registered with true, the inner bar gets the width the fixed text leaves: 21 - 2 = 19 cells,
  // 17 between its borders. Half is 8.5, rounded up to 9: 8 dashes and the head. The fill follows
  // its own 5 of 10, not the outer bar's unknown total.
  RegisterElement("innerBar", inner, true);
  auto outer = ProgressBarTemplate("<{{innerBar . }}>").New(0);
  outer->SetWidth(21);
  EXPECT_EQ(outer->String(), "<[" + rep("-", 8) + ">" + rep("_", 8) + "]>");
}

}  // namespace
}  // namespace progressbar
