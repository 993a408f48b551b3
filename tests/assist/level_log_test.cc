/*
 * Exercises LevelLog from outside: a test opens it on a path in a temporary folder, logs at
 * several levels, closes it and reads the file back. Lines are held in batches, so the file is
 * complete only after a close or a reopen, and the tests read it after one of these. Other tests
 * open the log without a file to look at the level checks alone. The last one lets several threads
 * log while the main thread closes.
 */
#include "assist/level_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/testsupport.h"

namespace {

using assist::Level;
using assist::LevelLog;
namespace fs = std::filesystem;

// With a day as the idle interval no timer writes a line during a test, so what is in the file
// comes from a full batch, a reopen or a close.
constexpr assist::LogWriterTuning kNoIdle{std::chrono::hours(24)};

// getline drops the newline but keeps a carriage return. A file that cannot be opened gives an
// empty list instead of an error.
std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The part of a log line after the time stamp and its blank.
std::string body(const std::string& line) { return line.size() > 21 ? line.substr(21) : line; }

TEST(LevelLog, LinesBelowTheLevelAreDropped) {
  struct Case {
    Level configured;
    std::vector<Level> written;
  } cases[] = {
      {Level::WARN, {Level::WARN, Level::ERROR}},
      {Level::DEBUG, {Level::DEBUG, Level::INFO, Level::WARN, Level::ERROR}},
      {Level::TRACE, {Level::TRACE, Level::DEBUG, Level::INFO, Level::WARN, Level::ERROR}},
      {Level::OFF, {}},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    LevelLog log;
    // The path is given without an extension and the log adds .log, which is why sdk.log is read
    // below.
    ASSERT_TRUE(log.open(dir.file("sdk"), 0, 0, c.configured, 50, kNoIdle));
    for (Level l : {Level::TRACE, Level::DEBUG, Level::INFO, Level::WARN, Level::ERROR}) {
      log.log(l, "", 0, std::string(assist::levelPrefix(l)));
    }
    log.close();
    std::vector<std::string> want;
    // The message logged is the prefix itself, so it stands twice in a line: a WARN line reads
    // "[WARN]: [WARN]: " after its stamp.
    for (Level l : c.written) want.push_back(std::string(assist::levelPrefix(l)) + std::string(assist::levelPrefix(l)));
    std::vector<std::string> got;
    // The 21 characters cut by body are a stamp such as 2021-03-04T05:06:07Z, which has 20, and
    // the blank after it.
    for (const auto& l : readLines(dir.file("sdk.log"))) got.push_back(body(l));
    EXPECT_EQ(got, want) << static_cast<int>(c.configured);
  }
}

TEST(LevelLog, LevelTestsConsultOnlyTheLevel) {
  LevelLog log;
  EXPECT_FALSE(log.isOpen());
  EXPECT_TRUE(log.isWarnLogEnabled());  // the default level, although closed
  EXPECT_FALSE(log.isInfoLogEnabled());
  // Unlike the enabled tests above, accepts also needs an open log, so even ERROR is refused here.
  EXPECT_FALSE(log.accepts(Level::ERROR));
  ASSERT_TRUE(log.open("", 0, 0, Level::DEBUG));
  EXPECT_TRUE(log.isDebugLogEnabled());
  EXPECT_TRUE(log.accepts(Level::DEBUG));
  log.close();
  EXPECT_FALSE(log.isOpen());
  EXPECT_FALSE(log.isDebugLogEnabled());  // closing restores the default level
  EXPECT_TRUE(log.isErrorLogEnabled());
}

TEST(LevelLog, BlankPathOpensWithoutFile) {
  testsupport::TempDir dir;
  LevelLog log;
  ASSERT_TRUE(log.open("  ", 100, 3, Level::INFO));
  EXPECT_TRUE(log.isOpen());
  EXPECT_EQ(log.fullPath(), "");
  log.log(Level::ERROR, "goes nowhere");
  log.close();
}

TEST(LevelLog, NothingIsWrittenBeforeOpenOrAfterClose) {
  testsupport::TempDir dir;
  LevelLog log;
  log.log(Level::ERROR, "before");
  ASSERT_TRUE(log.open(dir.file("t.log"), 0, 0, Level::INFO, 50, kNoIdle));
  EXPECT_EQ(log.fullPath(), dir.file("t.log"));
  log.log(Level::INFO, "while open");
  log.close();
  // A repeated close must be harmless: the file still holds just the one line written while the
  // log was open.
  log.close();
  log.log(Level::ERROR, "after");
  auto lines = readLines(dir.file("t.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("|while open"), std::string::npos);
}

TEST(LevelLog, LinesCarryTheCallersFileBaseNameAndLine) {
  testsupport::TempDir dir;
  LevelLog log;
  ASSERT_TRUE(log.open(dir.file("pos"), 0, 0, Level::INFO, 50, kNoIdle));
  // The expected number is that of the next line, so the logging call must stay directly below
  // this one. The same holds for plainLine and callLine.
  const int macroLine = __LINE__ + 1;
  LUMIRAQ_LOG(log, Level::WARN, "No ak/sk %s, %d", "provided", 3);
  const int plainLine = __LINE__ + 1;
  // Without arguments the text is not treated as a format, so its percent signs arrive unchanged.
  LUMIRAQ_LOG(log, Level::INFO, "100% of %s unchanged");
  const int callLine = __LINE__ + 1;
  // A direct call that names no position still reports the caller's file and line, without help
  // from the macro.
  log.log(Level::ERROR, "by source location");
  LUMIRAQ_LOG(log, Level::DEBUG, "%s", "below the level");
  log.close();
  auto lines = readLines(dir.file("pos.log"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(body(lines[0]), "[WARN]: level_log_test.cc:" + std::to_string(macroLine) + "|No ak/sk provided, 3");
  EXPECT_EQ(body(lines[1]), "[INFO]: level_log_test.cc:" + std::to_string(plainLine) + "|100% of %s unchanged");
  EXPECT_EQ(body(lines[2]), "[ERROR]: level_log_test.cc:" + std::to_string(callLine) + "|by source location");
  // Counting from 0 in 2021-03-04T05:06:07Z, the T is character 10 and the Z character 19.
  EXPECT_EQ(lines[0][10], 'T');
  EXPECT_EQ(lines[0][19], 'Z');
}

TEST(LevelLog, TerminalControlsAreEscapedAndLineBreaksKept) {
  testsupport::TempDir dir;
  LevelLog log;
  ASSERT_TRUE(log.open(dir.file("esc"), 0, 0, Level::INFO, 50, kNoIdle));
  // The escape character and the carriage return must arrive as visible text, \x1b and \r, while
  // the newline and the tab pass through. One call therefore fills two lines of the file, and the
  // second has no stamp, so it is compared whole below.
  log.log(Level::INFO, "", 0, "key [\x1b[2Jrm\r -rf] done\nsecond line\tof it");
  log.close();
  auto lines = readLines(dir.file("esc.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(body(lines[0]), "[INFO]: key [\\x1b[2Jrm\\r -rf] done");
  EXPECT_EQ(lines[1], "second line\tof it");
}

TEST(LevelLog, ArgumentsAreNotFormattedForDroppedLines) {
  LevelLog log;
  // Counts how often the argument is really computed. The macro has to check the log before it
  // evaluates its arguments, so of the three calls below just the WARN one raises the count.
  int evaluated = 0;
  auto costly = [&] {
    ++evaluated;
    return "x";
  };
  LUMIRAQ_LOG(log, Level::ERROR, "%s", costly());  // closed
  ASSERT_TRUE(log.open("", 0, 0, Level::WARN));
  LUMIRAQ_LOG(log, Level::INFO, "%s", costly());  // below the level
  LUMIRAQ_LOG(log, Level::WARN, "%s", costly());
  EXPECT_EQ(evaluated, 1);
}

TEST(LevelLog, ReopeningWritesTheOldFileAndMovesToTheNewOne) {
  testsupport::TempDir dir;
  LevelLog log;
  ASSERT_TRUE(log.open(dir.file("one"), 0, 0, Level::INFO, 50, kNoIdle));
  log.log(Level::INFO, "to one");
  ASSERT_TRUE(log.open(dir.file("two"), 0, 0, Level::INFO, 50, kNoIdle));
  // No close has happened yet, so this shows that open finishes the old file before it returns.
  EXPECT_EQ(readLines(dir.file("one.log")).size(), 1u);  // written when the writer was replaced
  log.log(Level::INFO, "to two");
  log.close();
  EXPECT_EQ(readLines(dir.file("one.log")).size(), 1u);
  EXPECT_EQ(readLines(dir.file("two.log")).size(), 1u);
}

TEST(LevelLog, FailedOpenKeepsTheOpenStateWithoutFile) {
  testsupport::TempDir dir;
  // A folder sits where the log file would go once .log is added, which makes open fail.
  fs::create_directories(dir.file("folder.log"));
  LevelLog closedLog;
  auto e = closedLog.open(dir.file("folder"), 0, 0, Level::INFO);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "logFullPath:[" + dir.file("folder.log") + "] is a directory");
  EXPECT_FALSE(closedLog.isOpen());

  LevelLog openLog;
  ASSERT_TRUE(openLog.open(dir.file("first"), 0, 0, Level::INFO, 50, kNoIdle));
  openLog.log(Level::INFO, "kept");
  ASSERT_FALSE(openLog.open(dir.file("folder"), 0, 0, Level::INFO));
  EXPECT_TRUE(openLog.isOpen());
  // The log stays open but has lost its file: the old writer is given up even though the new one
  // could not be made. Its pending line is still written, as the count for first.log shows.
  EXPECT_EQ(openLog.fullPath(), "");
  EXPECT_EQ(readLines(dir.file("first.log")).size(), 1u);
}

// Producers keep logging while the log is closed: no line is torn or lost before the close, none
// is written after it, and nobody crashes or waits for ever.
TEST(LevelLog, ProducersRacingTheCloseAreDroppedSafely) {
  testsupport::TempDir dir;
  LevelLog log;
  // The 500 main lines alone are over 30000 bytes, more than the limit of 16384, so they spread
  // over several files. This is why the check below walks the whole folder.
  ASSERT_TRUE(log.open(dir.file("race"), 1 << 14, 100, Level::INFO, 50, kNoIdle));
  std::atomic<bool> stop{false};
  std::atomic<int> issued{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; !stop.load(); ++i) {
        LUMIRAQ_LOG(log, Level::INFO, "producer %d line %d", p, i);
        issued.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 500; ++i) LUMIRAQ_LOG(log, Level::INFO, "main line %d", i);
  log.close();
  // Set only after close has returned, so the producers keep calling into a log that is closing
  // and then closed.
  stop.store(true);
  for (auto& t : producers) t.join();

  int mainLines = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    for (const std::string& l : readLines(e.path().string())) {
      // A line torn in the middle would lack this mark or leave a rest without it.
      ASSERT_NE(l.find("[INFO]: level_log_test.cc:"), std::string::npos) << l;
      if (l.find("|main line ") != std::string::npos) ++mainLines;
    }
  }
  // The main thread issued its lines before it called close, so all 500 must be there. How many
  // producer lines made it depends on timing and is not checked.
  EXPECT_EQ(mainLines, 500);
  // Counts calls, including those dropped after the close, and shows merely that the producers
  // ran.
  EXPECT_GT(issued.load(), 0);
}

}  // namespace
