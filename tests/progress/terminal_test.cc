// The bar channel drawing on a real terminal: this test binary runs itself again on a pseudo
// terminal (as the child's standard error) and reads what the terminal shows.
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "progress/custom_elements.h"
#include "progress/single_bar_chan.h"
#include "progressbar/element.h"
#include "progressbar/progress_bar.h"
#include "progressbar/text.h"

namespace progress {
namespace {

constexpr const char* kChildVariable = "LUMIRAQ_BAR_ON_TERMINAL";

// Renders seen by the child, with the value each one showed.
struct Renders {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int64_t> values;

  void waitFor(int64_t value) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return !values.empty() && values.back() == value; });
  }
};

// The child: a transfer bar on its standard error, redrawn by its own thread.
TEST(BarOnTerminal, Child) {
  if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "runs inside BarOnTerminal.RedrawsOneLineAndEndsIt";
  static Renders renders;
  progressbar::RegisterElement("seen", std::make_shared<progressbar::ElementFunc>([](progressbar::State& s, auto) {
                                 std::lock_guard lock(renders.mu);
                                 renders.values.push_back(s.Value());
                                 renders.cv.notify_all();
                                 return std::string();
                               }),
                               false);
  InitCustomizeElements(false);
  auto ch = NewSingleBarChan("true");
  auto* drawing = dynamic_cast<DefaultSingleBarChan*>(ch.get());
  ASSERT_NE(drawing, nullptr) << "standard error is a terminal";
  drawing->RefreshRate = std::chrono::milliseconds(5);
  ch->SetTemplate("{{bar . | speedBarColor }} {{percent . }} {{counter . \"stream\"}}{{seen . }}");
  ch->SetBytes(true);
  ch->SetTotalCount(1000);
  ch->Start();
  renders.waitFor(0);
  ch->Send(500);
  renders.waitFor(500);
  ch->Send(500);
  renders.waitFor(1000);
  ch->WaitToFinished();
}

TEST(BarOnTerminal, RedrawsOneLineAndEndsIt) {
  struct termios tio {};
  cfmakeraw(&tio);  // no output processing: the child's bytes arrive as written
  struct winsize ws {};
  ws.ws_col = 100;
  ws.ws_row = 24;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, &tio, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Only the bar goes to the terminal: the test framework's own report goes away.
    freopen("/dev/null", "w", stdout);
    setenv(kChildVariable, "1", 1);
    execl("/proc/self/exe", "child", "--gtest_filter=BarOnTerminal.Child", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string shown;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    shown.append(buf, static_cast<size_t>(n));
  }
  ::close(master);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << shown;

  // "\r" before every line, one line feed: after the final line.
  ASSERT_FALSE(shown.empty());
  ASSERT_EQ(shown.front(), '\r') << shown;
  ASSERT_EQ(shown.back(), '\n') << shown;
  EXPECT_EQ(shown.find('\n'), shown.size() - 1) << "one line, redrawn in place";
  std::vector<std::string> lines;
  for (size_t at = 0; at < shown.size();) {
    size_t next = shown.find('\r', at + 1);
    lines.push_back(shown.substr(at + 1, (next == std::string::npos ? shown.size() - 1 : next) - at - 1));
    at = next == std::string::npos ? shown.size() : next;
  }
  ASSERT_GE(lines.size(), 3u) << shown;
  for (const auto& line : lines) EXPECT_EQ(progressbar::CellCount(line), 79) << "a 100-column terminal: " << line;
  std::string half = "[" + std::string(32, '-') + ">" + std::string(32, '_') + "] 50.00% 0B/?";
  std::string full = "[" + std::string(64, '-') + "] 100.00% 0B/?";
  bool sawHalf = false;
  for (const auto& line : lines) sawHalf = sawHalf || line.starts_with(half);
  EXPECT_TRUE(sawHalf) << shown;
  EXPECT_TRUE(lines.back().starts_with(full)) << lines.back();
}

}  // namespace
}  // namespace progress
