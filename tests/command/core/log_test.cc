/*
 * Opens the tool log in two ways, from the configuration map and by a direct call, and checks what
 * is printed and what reaches the file. The log and the map outlive a single test, so the fixture
 * closes the one and empties the other after each test.
 */
#include "command/core/log.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "capture.h"
#include "command/core/config.h"
#include "command/i18n/format.h"
#include "files.h"
#include "support/testsupport.h"

namespace {

class ToolLog : public ::testing::Test {
 protected:
  void TearDown() override {
    command::closeLog();
    command::configMap.clear();
  }
  testsupport::TempDir dir_;
};

TEST_F(ToolLog, OpensFromTheConfigurationOrStaysClosed) {
  struct Case {
    std::string path;
    bool open;
    std::string printed;
  };
  ::mkdir(dir_.file("taken.log").c_str(), 0700);
  // A blank path leaves the log closed without a word, and a directory at the path prints an
  // error. The last case opens although the size and the backup count are not numbers.
  const Case cases[] = {
      {"   ", false, ""},
      {dir_.file("taken.log"), false, "Error: logFullPath:[" + dir_.file("taken.log") + "] is a directory\n"},
      {dir_.file("tool"), true, ""},
  };
  for (const Case& c : cases) {
    command::configMap = {{"utilLogPath", c.path}, {"utilLogLevel", "INFO"}, {"utilMaxLogSize", "not a size"},
                          {"utilLogBackups", "x"}};
    testcapture::Stdout out;
    command::initToolLogFromConfig();
    EXPECT_EQ(out.text(), c.printed) << c.path;
    EXPECT_EQ(command::isToolLogOpen(), c.open) << c.path;
    command::closeLog();
  }
}

TEST_F(ToolLog, LinesOutsideTheOpenLogOrBelowItsLevelAreDropped) {
  std::string path = dir_.file("tool");
  command::doLog(assist::Level::ERROR, "before opening");
  ASSERT_TRUE(command::initLog(path, 1 << 20, 3, assist::Level::WARN, 50));
  command::doLog(assist::Level::INFO, "too low");
  // The percent sign must come out unchanged: the message is text, not a format.
  command::doLog(assist::Level::WARN, "kept 100%");
  command::doLog(assist::Level::ERROR, i18n::format("formatted %d", {7}));
  command::closeLog();
  command::doLog(assist::Level::ERROR, "after closing");
  // Closing a closed log is allowed.
  command::closeLog();

  auto lines = testfiles::lines(testfiles::read(path + ".log"));
  ASSERT_EQ(lines.size(), 2u) << testfiles::read(path + ".log");
  EXPECT_NE(lines[0].find(" [WARN]: log_test.cc:"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("|kept 100%")) << lines[0];
  EXPECT_NE(lines[1].find(" [ERROR]: log_test.cc:"), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("|formatted 7")) << lines[1];
}

}  // namespace
