/*
 * Tests the log writer that newLogger returns, from path handling and file modes to batching,
 * rotation and line forms. A test prints lines, closes the writer and compares the files left in a
 * temporary folder. Lines wait in a batch, which is written when a further line meets a full
 * batch, after an idle interval, or at close. A file that has reached its size limit is moved to a
 * numbered backup before the next batch is written. Tests therefore close the writer, or poll with
 * waitForLines, before they read.
 */
#include "assist/log_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

#include "assist/clock.h"
#include "support/testsupport.h"

namespace {

using assist::Level;
using assist::LogWriterTuning;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// No idle flush during a test: batches are written only when full and at close.
constexpr LogWriterTuning kNoIdle{std::chrono::hours(24)};

// Reads the bytes as they are stored. A file that cannot be opened gives empty text, so polling
// may start before anything is there.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(readFile(path));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Waits (up to a generous bound) until the file holds at least n lines.
bool waitForLines(const std::string& path, size_t n) {
  // The bound uses the steady clock, so a change of the system time cannot cut the wait short or
  // stretch it.
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    if (readLines(path).size() >= n) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// The parent folders are made first, since some names, such as sub/sdk.log.7, lie in a folder that
// does not exist yet.
void touch(const std::string& path, const std::string& content = "") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << content;
}

// A wall clock stopped at 2021-03-04T05:06:07Z.
class FixedClock final : public assist::Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1614834367));
  }
  // Only the wall clock stands still. Steady time and sleeping stay real, so that waits still come
  // to an end.
  std::chrono::steady_clock::time_point steadyNow() const override { return std::chrono::steady_clock::now(); }
  void sleepFor(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

class FixedTime : public ::testing::Test {
 protected:
  // The clock is set for the whole process and is a member of this fixture. TearDown runs before
  // the members are destroyed, so no pointer to a dead clock stays behind.
  void SetUp() override { assist::setClock(&clock_); }
  void TearDown() override { assist::setClock(nullptr); }
  FixedClock clock_;
  testsupport::TempDir dir_;
};

TEST(Sprintf, FormatsLongAndShortTexts) {
  EXPECT_EQ(assist::Sprintf("%s:%d|%s", "auth.cc", 12, "m"), "auth.cc:12|m");
  std::string big(1000, 'x');
  // The result has 1002 characters and must come back whole, not cut to some buffer size.
  EXPECT_EQ(assist::Sprintf("<%s>", big.c_str()), "<" + big + ">");
  EXPECT_EQ(assist::Sprintf("100%%"), "100%");
}

TEST(NewLogger, ResolvesThePathAndAppendsTheExtension) {
  testsupport::TempDir dir;
  // The relative paths below resolve against the working folder, which belongs to the whole
  // process, so it is remembered here and put back at the end.
  const fs::path here = fs::current_path();
  fs::current_path(dir.path());
  struct Case {
    std::string given;
    std::string ext;
    std::string opened;  // relative to the folder
  } cases[] = {
      {"  logs/sdk \t", ".log", "logs/sdk.log"},
      {"logs/tool.log", ".log", "logs/tool.log"},
      {"x.LOG", ".log", "x.LOG.log"},
      {"./a/../report", ".txt", "report.txt"},
      {dir.file("abs/r.txt"), ".txt", "abs/r.txt"},
  };
  for (const Case& c : cases) {
    // Blanks around the path are dropped, and the extension is added unless the path already ends
    // in exactly that text: tool.log stays, while x.LOG becomes x.LOG.log because case counts.
    auto w = assist::newLogger(c.given, 100, 10, Level::INFO, 50, c.ext, kNoIdle);
    ASSERT_TRUE(w) << c.given << ": " << w.error().text();
    // The system reports the working folder with links resolved, so the expected path needs
    // canonical to match where the temporary folder lies behind a link.
    EXPECT_EQ((*w)->fullPath(), fs::canonical(dir.path()).string() + "/" + c.opened) << c.given;
    EXPECT_TRUE(fs::is_regular_file((*w)->fullPath())) << c.given;
  }
  fs::current_path(here);
}

TEST(NewLogger, RefusesBlankPathsAndFolders) {
  testsupport::TempDir dir;
  auto blank = assist::newLogger("  \t", 100, 10, Level::INFO, 50, ".log");
  ASSERT_FALSE(blank);
  // The message quotes the path as it was given, with its blanks.
  EXPECT_EQ(blank.error().text(), "The logFullPath [  \t] is not valid");

  // The folder carries the extension because the check looks at the finished path, logs.log, not
  // at logs.
  fs::create_directories(dir.file("logs.log"));
  auto folder = assist::newLogger(dir.file("logs"), 100, 10, Level::INFO, 50, ".log");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "logFullPath:[" + dir.file("logs.log") + "] is a directory");
}

TEST(NewLogger, CreatesFoldersAndFileWithTheirModesAndAppends) {
  testsupport::TempDir dir;
  // Fixed so that the modes do not depend on who runs the test. A mask of 022 would let 0755 and
  // 0644 through, so finding 0750 and 0640 shows that the writer asks for the tighter modes
  // itself.
  mode_t old = ::umask(022);
  const std::string path = dir.file("a/b/tool.log");
  {
    auto w = assist::newLogger(path, 1000, 10, Level::INFO, 50, ".log", kNoIdle);
    ASSERT_TRUE(w);
    (*w)->doPrint("first");
  }  // destroying the writer closes it
  ::umask(old);
  EXPECT_EQ(fs::status(dir.file("a")).permissions(), fs::perms(0750));
  EXPECT_EQ(fs::status(dir.file("a/b")).permissions(), fs::perms(0750));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
  {
    auto w = assist::newLogger(path, 1000, 10, Level::INFO, 50, ".log", kNoIdle);
    ASSERT_TRUE(w);
    (*w)->doPrint("second");
    (*w)->doClose();
  }
  // The first run left 6 bytes, far below the limit of 1000, so the second one appends instead of
  // rotating.
  EXPECT_EQ(readFile(path), "first\nsecond\n");
}

// With cacheCount 1 and a size limit of 1 byte every line after the first flushes the one before
// it, and every flush but the first rotates: line k ends in the k-th backup of the sequence.
struct RotationCase {
  const char* name;
  // The highest backup number allowed; after it the numbering starts again at 1.
  int backups;
  std::vector<std::string> existing;   // backups present before opening, under the log's folder
  int lines;
  std::vector<std::string> expected;   // backup names, in the order the lines reach them
};

// The listed test names show the case by its name, not as a dump of its bytes.
void PrintTo(const RotationCase& c, std::ostream* os) { *os << c.name; }

class Rotation : public ::testing::TestWithParam<RotationCase> {};

TEST_P(Rotation, BackupsAreNumberedAfterTheHighestFoundAndCycle) {
  const RotationCase& c = GetParam();
  testsupport::TempDir dir;
  // Each old file holds its own name, which lets the checks below tell a replaced file from an
  // untouched one.
  for (const std::string& e : c.existing) touch(dir.file(e), "old " + e + "\n");
  const std::string path = dir.file("sdk.log");
  auto w = assist::newLogger(path, 1, c.backups, Level::INFO, 1, ".log", kNoIdle);
  ASSERT_TRUE(w) << w.error().text();
  for (int i = 1; i <= c.lines; ++i) (*w)->doPrint("L" + std::to_string(i));
  (*w)->doClose();

  // The same backup may be reached again later; the last line to reach it stays.
  std::map<std::string, std::string> want;
  // A later line overwrites the entry of an earlier one. With two backups and five lines, L1 to L4
  // go to .1, .2, .1, .2, so .1 must end with L3 and .2 with L4, while L5 stays in sdk.log.
  for (size_t k = 0; k < c.expected.size(); ++k) want[c.expected[k]] = "L" + std::to_string(k + 1) + "\n";
  for (const auto& [name, content] : want) {
    EXPECT_EQ(readFile(dir.file(name)), content) << name;
    // A finished backup can only be read, yet a later round must still be able to replace it, as
    // the case with two backups needs.
    EXPECT_EQ(fs::status(dir.file(name)).permissions(), fs::perms::owner_read) << name;
  }
  EXPECT_EQ(readFile(path), "L" + std::to_string(c.lines) + "\n");
  // Files that the run did not reach, such as sub/sdk.log.7, must keep their old content.
  for (const std::string& e : c.existing) {
    if (!want.contains(e)) {
      EXPECT_EQ(readFile(dir.file(e)), "old " + e + "\n") << e << " is no backup of this run";
    }
  }
}

// In the first case the highest number found is 7, in a subfolder, so numbering goes on with 8, 9
// and 10 and then wraps to 1 and 2; six lines make five rotations. With five backups the 7 is out
// of range and numbering starts at 1, even though sdk.log.3 exists. Suffixes that are not plain
// numbers do not count.
INSTANTIATE_TEST_SUITE_P(
    Numbering, Rotation,
    ::testing::Values(
        RotationCase{"AfterHighestIncludingSubfolders", 10, {"sdk.log.3", "sub/sdk.log.7", "sdk.log.old", "sdk.log.1"},
                     6, {"sdk.log.8", "sdk.log.9", "sdk.log.10", "sdk.log.1", "sdk.log.2"}},
        RotationCase{"NumberAboveBackupsStartsAtOne", 5, {"sdk.log.3", "sub/sdk.log.7"}, 3,
                     {"sdk.log.1", "sdk.log.2"}},
        RotationCase{"TwoBackupsAlternate", 2, {}, 5, {"sdk.log.1", "sdk.log.2", "sdk.log.1", "sdk.log.2"}},
        RotationCase{"OtherFilesAreNoBackups", 10, {"sdk.log.x7", "sdk.logs.9", "other.log.5"}, 2, {"sdk.log.1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RotationAtLimit, FileIsRotatedBeforeTheNextBatchAlsoAtClose) {
  testsupport::TempDir dir;
  const std::string path = dir.file("r.txt");
  // Exactly the limit of 10 used below, so reaching the limit is enough to rotate. The old text
  // has to move away before the pending "new" is written.
  touch(path, "123456789\n");  // 10 bytes
  auto w = assist::newLogger(path, 10, 3, Level::INFO, 50, ".txt", kNoIdle);
  ASSERT_TRUE(w);
  (*w)->doPrint("new");
  (*w)->doClose();
  EXPECT_EQ(readFile(path + ".1"), "123456789\n");
  EXPECT_EQ(readFile(path), "new\n");

  // Nothing pending at close: a full file is still moved away.
  auto again = assist::newLogger(path, 4, 3, Level::INFO, 50, ".txt", kNoIdle);
  ASSERT_TRUE(again);
  (*again)->doClose();
  // "new" and its newline are 4 bytes, which meets the limit of 4. The backup .1 from the first
  // half is found on opening, so this one becomes .2.
  EXPECT_EQ(readFile(path + ".2"), "new\n");
  EXPECT_EQ(readFile(path), "");
}

TEST(Batching, FiftyFirstLineWritesTheFirstFifty) {
  testsupport::TempDir dir;
  const std::string path = dir.file("b.log");
  auto w = assist::newLogger(path, 1 << 20, 10, Level::INFO, 50, ".log", kNoIdle);
  ASSERT_TRUE(w);
  // Fifty lines fill the batch but do not write it; it takes one more line to do that.
  for (int i = 1; i <= 50; ++i) (*w)->doPrint("line " + std::to_string(i));
  (*w)->doPrint("line 51");
  // The lines may reach the file some time after doPrint has returned, so the test has to wait for
  // them.
  ASSERT_TRUE(waitForLines(path, 50));
  EXPECT_EQ(readLines(path).size(), 50u);  // the 51st waits for the idle time or the close
  (*w)->doClose();
  auto lines = readLines(path);
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_EQ(lines.front(), "line 1");
  EXPECT_EQ(lines.back(), "line 51");
}

TEST(Batching, PendingLinesAreWrittenAfterTheIdleInterval) {
  testsupport::TempDir dir;
  const std::string path = dir.file("idle.log");
  auto w = assist::newLogger(path, 1 << 20, 10, Level::INFO, 50, ".log", LogWriterTuning{1ms});
  ASSERT_TRUE(w);
  (*w)->doPrint("alone");
  // One line is far from a full batch and the close comes later, so only the idle interval can
  // have written it.
  ASSERT_TRUE(waitForLines(path, 1));
  EXPECT_EQ(readFile(path), "alone\n");
  (*w)->doClose();
}

TEST(Batching, CacheCountBelowOneMeansFifty) {
  testsupport::TempDir dir;
  const std::string path = dir.file("c.log");
  auto w = assist::newLogger(path, 1 << 20, 10, Level::INFO, 0, ".log", kNoIdle);
  ASSERT_TRUE(w);
  // The cache count given is 0, yet the writer behaves as with 50: the 51st line sends out the 50
  // before it and stays behind.
  for (int i = 1; i <= 51; ++i) (*w)->doPrint("x");
  ASSERT_TRUE(waitForLines(path, 50));
  EXPECT_EQ(readLines(path).size(), 50u);
  (*w)->doClose();
}

TEST(Closing, EveryLineFromConcurrentProducersIsWrittenIntactAndInOrder) {
  testsupport::TempDir dir;
  const std::string path = dir.file("many.log");
  // A line takes 62 bytes with its newline, so 8000 lines make 496000 bytes and fill the 65536
  // byte limit about seven times. That stays well below 50 backups, so no backup is overwritten
  // and each line can be counted.
  auto w = assist::newLogger(path, 1 << 16, 50, Level::INFO, 50, ".log", kNoIdle);
  ASSERT_TRUE(w);
  constexpr int kProducers = 8;
  constexpr int kEach = 1000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) (*w)->Printf("producer %d line %04d %s", p, i, std::string(40, 'p').c_str());
    });
  }
  for (auto& t : producers) t.join();
  (*w)->doClose();
  (*w)->doClose();  // returns at once

  // Lines are spread over the file and its backups (oldest first by backup number).
  std::vector<std::string> all;
  std::vector<int> numbers;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    std::string name = e.path().filename().string();
    if (name.starts_with("many.log.")) numbers.push_back(std::stoi(name.substr(9)));
  }
  // The folder is listed in no fixed order, and sorting the names as text would put 10 before 2,
  // hence the sort by number.
  std::sort(numbers.begin(), numbers.end());
  ASSERT_FALSE(numbers.empty()) << "64 KiB limit must have rotated";
  for (int n : numbers) {
    for (auto& l : readLines(path + "." + std::to_string(n))) all.push_back(l);
  }
  // The current file comes last because it holds the newest lines.
  for (auto& l : readLines(path)) all.push_back(l);
  ASSERT_EQ(all.size(), static_cast<size_t>(kProducers * kEach));
  // The next number expected from each producer. Lines of different producers may mix, but those
  // of one must run 0, 1, 2 and so on without a gap.
  std::vector<int> next(kProducers, 0);
  for (const std::string& l : all) {
    int p = -1, i = -1;
    ASSERT_EQ(std::sscanf(l.c_str(), "producer %d line %d", &p, &i), 2) << l;
    // The 40 letters at the end of a line are not parsed, so its length shows whether they were
    // cut or another line ran into it.
    ASSERT_EQ(l.size(), assist::Sprintf("producer %d line %04d ", p, i).size() + 40) << l;
    ASSERT_EQ(i, next[p]++) << "producer " << p;
  }
}

TEST_F(FixedTime, LineFormsAndLevelFilter) {
  // With the clock stopped the stamps are known, and the whole file can be compared as one text.
  // doLog filters by level and adds prefix and position, doRecord adds just the stamp and leaves
  // percent signs alone, and Printf formats without a stamp.
  const std::string path = dir_.file("forms.log");
  auto w = assist::newLogger(path, 1 << 20, 10, Level::WARN, 50, ".log", kNoIdle);
  ASSERT_TRUE(w);
  (*w)->doLog(Level::WARN, "/src/fyr/auth.cc", 123, "No ak/sk provided");
  (*w)->doLog(Level::INFO, "/src/fyr/auth.cc", 124, "dropped below WARN");
  (*w)->doLog(Level::ERROR, "", 0, "no position");
  (*w)->doLog(static_cast<Level>(350), "x.cc", 1, "no prefix");
  (*w)->doRecord("upload 100% a%sb");
  (*w)->Printf("%s=%d", "k", 5);
  (*w)->doClose();
  (*w)->doRecord("after close");
  (*w)->doPrint("after close");
  // The level 350 has no name, so its line passes the WARN filter but gets no prefix. Paths are
  // cut to auth.cc and x.cc, and the two calls after the close leave no trace.
  EXPECT_EQ(readFile(path),
            "2021-03-04T05:06:07Z [WARN]: auth.cc:123|No ak/sk provided\n"
            "2021-03-04T05:06:07Z [ERROR]: no position\n"
            "2021-03-04T05:06:07Z x.cc:1|no prefix\n"
            "2021-03-04T05:06:07Z upload 100% a%sb\n"
            "k=5\n");
}

TEST(LevelPrefix, EveryLevelHasItsPrefix) {
  const std::pair<Level, const char*> cases[] = {
      {Level::TRACE, "[TRACE]: "}, {Level::DEBUG, "[DEBUG]: "}, {Level::INFO, "[INFO]: "},
      {Level::WARN, "[WARN]: "},   {Level::ERROR, "[ERROR]: "}, {Level::OFF, "[OFF]: "},
      {static_cast<Level>(0), ""},
  };
  for (const auto& [level, prefix] : cases) EXPECT_EQ(assist::levelPrefix(level), prefix);
}

}  // namespace
