#include "assist/hint.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/testsupport.h"

namespace {

using namespace std::chrono_literals;

// Records every write; tests can wait until a number of lines (writes starting "\r" followed by
// something that is not a blank) have been drawn.
class Recording final : public assist::Writer {
 public:
  assist::Status write(std::span<const char> data) override {
    std::lock_guard lk(m_);
    writes_.emplace_back(data.data(), data.size());
    if (writes_.back().size() > 1 && writes_.back()[0] == '\r' && writes_.back()[1] != ' ') ++drawn_;
    cv_.notify_all();
    return {};
  }
  void waitDrawn(int n) {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return drawn_ >= n; });
  }
  std::vector<std::string> writes() {
    std::lock_guard lk(m_);
    return writes_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> writes_;
  int drawn_ = 0;
};

std::string blanks(size_t n) { return "\r" + std::string(n, ' '); }

std::vector<std::string> prefix(const std::vector<std::string>& v, size_t n) {
  return std::vector<std::string>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size())));
}

TEST(HintV2, RedrawsCycleThroughTheSuffixesAndBlankThePreviousLine) {
  Recording out;
  assist::HintV2 hint;
  hint.Message = "Waiting";
  hint.Interval = 1ms;
  hint.Start({&out});
  out.waitDrawn(4);
  hint.End();
  auto w = out.writes();
  EXPECT_EQ(prefix(w, 7), (std::vector<std::string>{"\rWaiting.", blanks(8), "\rWaiting..", blanks(9), "\rWaiting...",
                                                     blanks(10), "\rWaiting."}));
  EXPECT_EQ(w.back(), "\n\n");
  EXPECT_EQ(std::count(w.begin(), w.end(), "\n\n"), 1);
}

TEST(HintV2, EndWakesTheDrawingThreadAndWritesTheTerminatorOnce) {
  Recording out;
  assist::HintV2 hint;
  hint.Message = "Waiting";
  hint.Interval = std::chrono::hours(1);  // End must not wait for it
  hint.Terminator = "\ndone\n";
  hint.Start({&out});
  out.waitDrawn(1);
  hint.End();
  hint.End();
  EXPECT_EQ(out.writes(), (std::vector<std::string>{"\rWaiting.", "\ndone\n"}));
}

TEST(HintV2, BlankingCoversThePreviousLineInBytes) {
  struct Case {
    std::vector<std::string> texts;  // what MessageFunc returns at each redraw
    std::vector<std::string> expected;
  } cases[] = {
      {{"abcdef", "abcdefg"}, {"\rabcdef.", blanks(7), "\rabcdefg.."}},
      {{"等待", "等待"}, {"\r等待.", blanks(7), "\r等待.."}},  // 6 bytes and a dot
      {{"long text", "x"}, {"\rlong text.", blanks(10), "\rx.."}},
  };
  for (const Case& c : cases) {
    Recording out;
    std::atomic<size_t> calls{0};
    assist::HintV2 hint;
    hint.Message = "unused";
    hint.Interval = 1ms;
    hint.MessageFunc = [&] {
      size_t i = calls.fetch_add(1);
      return c.texts[std::min(i, c.texts.size() - 1)];
    };
    hint.Start({&out});
    out.waitDrawn(2);
    hint.End();
    EXPECT_EQ(prefix(out.writes(), 3), c.expected) << c.texts[0];
  }
}

TEST(HintV2, EveryWriterGetsTheSameSequence) {
  Recording preset, added;
  assist::HintV2 hint;
  hint.Message = "Wait";
  hint.Interval = 1ms;
  hint.Writers = {&preset};
  hint.Start({nullptr, &added});
  preset.waitDrawn(3);
  added.waitDrawn(3);
  hint.End();
  EXPECT_EQ(preset.writes(), added.writes());
  EXPECT_EQ(hint.Writers.size(), 2u);
}

// Without writers the hint goes to standard output, but only when that is a terminal: redrawn
// lines in a file or a pipe (ls > file) would stay there among the output.
TEST(HintV2, WithoutWritersDrawsOnStandardOutputOnlyWhenItIsATerminal) {
  testsupport::TempDir dir;
  const std::string path = dir.file("stdout");
  struct Case {
    const char* what;
    bool terminal;
    std::string shown;
  } cases[] = {
      {"a terminal", true, "\rWaiting.\n\n"},
      {"a file", false, ""},
      {"a pipe", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // out is what standard output becomes, in is where the test reads what was written.
    int out = -1;
    int in = -1;
    if (c.terminal) {
      in = ::posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_GE(in, 0);
      ASSERT_EQ(::grantpt(in), 0);
      ASSERT_EQ(::unlockpt(in), 0);
      out = ::open(::ptsname(in), O_RDWR | O_NOCTTY);
      ASSERT_GE(out, 0);
      termios raw{};
      ASSERT_EQ(::tcgetattr(out, &raw), 0);
      ::cfmakeraw(&raw);  // the bytes as written, no "\r" added before a line feed
      ASSERT_EQ(::tcsetattr(out, TCSANOW, &raw), 0);
    } else if (std::string(c.what) == "a file") {
      out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      in = ::open(path.c_str(), O_RDONLY);
    } else {
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      in = fds[0];
      out = fds[1];
    }
    ASSERT_GE(out, 0);
    ASSERT_GE(in, 0);
    ASSERT_EQ(::fcntl(in, F_SETFL, O_NONBLOCK), 0);
    std::string shown;
    auto readSome = [&] {
      char buf[256];
      for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) shown.append(buf, static_cast<size_t>(n));
    };
    int saved = ::dup(STDOUT_FILENO);
    ::dup2(out, STDOUT_FILENO);
    {
      assist::HintV2 hint;
      hint.Message = "Waiting";
      hint.Interval = std::chrono::hours(1);
      hint.Start();
      // The first line is drawn at once; silence needs no waiting for, since End's terminator
      // would show a hint that was not silent.
      if (c.terminal) {
        for (auto until = std::chrono::steady_clock::now() + 10s;
             shown.empty() && std::chrono::steady_clock::now() < until;) {
          std::this_thread::sleep_for(1ms);
          readSome();
        }
      }
      hint.End();
    }
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // A terminal hands written bytes to its reader a moment later.
    for (auto until = std::chrono::steady_clock::now() + 10s;
         shown.size() < c.shown.size() && std::chrono::steady_clock::now() < until;) {
      readSome();
      std::this_thread::sleep_for(1ms);
    }
    readSome();
    ::close(out);
    ::close(in);
    EXPECT_EQ(shown, c.shown);
  }
}

TEST(HintV2, EndRightAfterStartDrawsAtMostOnce) {
  for (int i = 0; i < 50; ++i) {
    Recording out;
    assist::HintV2 hint;
    hint.Message = "W";
    hint.Interval = std::chrono::hours(1);
    hint.Start({&out});
    hint.End();
    auto w = out.writes();
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.back(), "\n\n");
    EXPECT_LE(w.size(), 2u);
  }
}

}  // namespace
