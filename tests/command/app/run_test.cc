// Start-up, the exit guard and the interrupt watcher, each run in a forked child that ends the
// way the program does.

#include "command/app/init.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assist/exit_codes.h"
#include "child.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/i18n/format.h"
#include "files.h"
#include "support/testsupport.h"

namespace {

// A command whose action the test supplies; optionally one that keeps a task id.
class TestCommand : public command::defaultCommand {
 public:
  TestCommand(std::string k, command::Action a) {
    key = std::move(k);
    action = std::move(a);
    skipCheckAkSk = true;  // runs without storage keys
  }
};
class TaskCommand final : public TestCommand, public command::taskRecorder {
 public:
  using TestCommand::TestCommand;
  std::string getTaskId() const override { return "task-7"; }
  void printTaskId() const override {
    command::printLine("");
    command::printLine("Task id is: %s", getTaskId());
  }
};

class Run : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = dir_.file("config");
    log_ = dir_.file("tool");
    // Both logs inside the test folder, nothing under the real home folder.
    testfiles::write(config_, "utilLogPath=" + log_ + "\nutilLogLevel=DEBUG\nsdkLogPath=" + dir_.file("sdk") + "\n");
  }

  // Runs the program in a child with commands made by make (registered in the child).
  testchild::Outcome run(std::vector<std::string> argv, std::function<std::vector<command::CommandPtr>()> make,
                         std::function<void(pid_t)> onReady = {}) {
    return testchild::run(
        [&] {
          command::resetConfigStateForTest();
          command::configFilePath = config_;
          command::RunWith(argv, [&] {
            testfiles::write(dir_.file("registered"), "yes");
            for (auto& c : make()) command::registerCommand(c);
            command::sortCommands();
          });
        },
        onReady);
  }
  // Counts the clean-ups from here on (called by an action: parse's own clean-up before the
  // configuration load has run by then).
  void countCleanups() {
    command::addCleanupStep([this] {
      std::string done = testfiles::read(dir_.file("cleanups"));
      testfiles::write(dir_.file("cleanups"), done + "clean\n");
    });
  }
  int cleanups() const { return static_cast<int>(testfiles::lines(testfiles::read(dir_.file("cleanups"))).size()); }
  std::string toolLog() const { return testfiles::read(log_ + ".log"); }

  testsupport::TempDir dir_;
  std::string config_;
  std::string log_;
};

TEST_F(Run, TheExitStatusFollowsTheOutcome) {
  struct Case {
    std::optional<assist::Error> outcome;
    int status;
  };
  const Case cases[] = {
      {std::nullopt, 0},
      {assist::Error(assist::FileNotFoundError), 1},
      {assist::Error(assist::TaskNotFoundError), 2},
      {assist::Error(assist::InvalidArgsError), 3},
      {assist::Error(assist::CheckBucketStatusError), 4},
      {assist::Error(assist::InitializingError), 5},
      {assist::Error(assist::ExecutedError), 6},
      {assist::Error(assist::UnsupportedError), 7},
      {assist::Error(assist::UncompeletedError), 8},
      {assist::Error(assist::InterruptedError), 9},
      {assist::Error::message("ExecutedError"), 255},  // the same text is not the value
      {assist::Error::wrap("context", assist::InvalidArgsError), 255},
  };
  for (const Case& c : cases) {
    auto r = run({"lumiraq", "work"}, [&] {
      return std::vector<command::CommandPtr>{std::make_shared<TestCommand>("work", [&]() -> assist::Status {
        countCleanups();
        if (c.outcome) return assist::fail(*c.outcome);
        return {};
      })};
    });
    EXPECT_EQ(r.exitCode, c.status) << (c.outcome ? c.outcome->text() : "none");
  }
  EXPECT_EQ(cleanups(), static_cast<int>(std::size(cases))) << "one clean-up per run";
}

TEST_F(Run, AFailureEscapingTheCommandIsReportedAndEndsWith255) {
  auto r = run({"lumiraq", "boom"}, [this] {
    return std::vector<command::CommandPtr>{std::make_shared<TestCommand>("boom", [this]() -> assist::Status {
      countCleanups();
      command::doLog(assist::Level::INFO, "before the failure");
      throw std::runtime_error("disk on fire");
    })};
  });
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.output.rfind("Unexpect error, please collect the logs and contact our support, disk on fire\n", 0), 0u)
      << r.output;
  EXPECT_GT(r.output.size(), std::string("Unexpect error").size() + 40) << "a trace follows";
  EXPECT_EQ(cleanups(), 1);
  std::string log = toolLog();
  EXPECT_NE(log.find("[INFO]: "), std::string::npos) << log;
  EXPECT_NE(log.find("before the failure"), std::string::npos);
  EXPECT_NE(log.find("[ERROR]: "), std::string::npos);
  EXPECT_NE(log.find("|disk on fire"), std::string::npos) << log;
}

TEST_F(Run, AnInterruptEndsWith9AfterOneCleanUp) {
  auto r = run(
      {"lumiraq", "wait", "-k", "SECRET"},
      [this] {
        return std::vector<command::CommandPtr>{std::make_shared<TaskCommand>("wait", [this]() -> assist::Status {
          countCleanups();
          command::doLog(assist::Level::INFO, "working");
          testchild::signalReady();
          for (;;) ::pause();  // SIGINT is blocked here; only the watcher takes it
        })};
      },
      [](pid_t pid) { ::kill(pid, SIGINT); });
  EXPECT_EQ(r.exitCode, 9) << "signal " << r.signal;
  EXPECT_EQ(r.output, "\nTask id is: task-7\n");
  EXPECT_EQ(cleanups(), 1);
  EXPECT_NE(toolLog().find("|working"), std::string::npos) << "lines logged before the interrupt are kept";
}

TEST_F(Run, AnInterruptDuringTheCleanUpWaitsForIt) {
  auto r = run({"lumiraq", "quick"}, [this] {
    return std::vector<command::CommandPtr>{std::make_shared<TestCommand>("quick", [this] {
      countCleanups();
      command::addCleanupStep([] {
        ::kill(::getpid(), SIGINT);
        while (!command::interruptReceived()) sched_yield();
        for (int i = 0; i < 200; ++i) command::doLog(assist::Level::INFO, i18n::format("closing %d", {i}));
      });
      return assist::Status();
    })};
  });
  EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 9) << r.exitCode << " signal " << r.signal;
  EXPECT_EQ(cleanups(), 1) << "the clean-up ran once although both ways out reached it";
  std::string log = toolLog();
  EXPECT_NE(log.find("|closing 199"), std::string::npos) << "the log was closed whole";
}

TEST_F(Run, UsageFollowsTheLanguageOnceTheConfigurationIsLoaded) {
  testfiles::write(config_, "helpLanguage=Chinese\nutilLogPath=\nsdkLogPath=\n");
  auto make = [] {
    return std::vector<command::CommandPtr>{std::make_shared<TestCommand>("show", [] {
      command::usage();
      return assist::Status();
    })};
  };
  auto shown = run({"lumiraq", "show"}, make);
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_EQ(shown.output.rfind("用法： lumiraq [command] [args...] [options...]\n", 0), 0u) << shown.output;
  EXPECT_NE(shown.output.find("基本命令：\n  show"), std::string::npos) << shown.output;

  auto bare = run({"lumiraq"}, make);
  EXPECT_EQ(bare.exitCode, 3);
  EXPECT_EQ(bare.output.rfind("Usage: lumiraq [command] [args...] [options...]\n", 0), 0u)
      << "no configuration is loaded without a command: " << bare.output;
}

TEST_F(Run, AConfigurationPathThatIsAFolderEndsWith5BeforeAnythingElse) {
  ::unlink(config_.c_str());
  ::mkdir(config_.c_str(), 0700);
  auto r = run({"lumiraq", "work"}, [] { return std::vector<command::CommandPtr>{}; });
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(r.output, "Error: The specified configuration file url [" + config_ + "] is a folder, not a file\n");
  EXPECT_EQ(testfiles::mode(dir_.file("registered")), -1) << "no command was registered";
  EXPECT_EQ(cleanups(), 0) << "nothing was set up, so nothing is cleaned";
}

}  // namespace
