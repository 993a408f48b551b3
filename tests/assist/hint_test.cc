#include "assist/hint.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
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

TEST(HintV2, WithoutWritersDrawsOnStandardOutput) {
  testsupport::TempDir dir;
  const std::string path = dir.file("stdout");
  int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(file, STDOUT_FILENO);
  auto read = [&] {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  {
    assist::HintV2 hint;
    hint.Message = "Waiting";
    hint.Interval = std::chrono::hours(1);
    hint.Start();
    while (read().empty()) std::this_thread::sleep_for(1ms);
    hint.End();
  }
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(file);
  EXPECT_EQ(read(), "\rWaiting.\n\n");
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
