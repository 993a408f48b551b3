// Start-up, the exit guard and the interrupt watcher, each run in a forked child that ends the
// way the program does.

#include "command/app/init.h"

#include <sched.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

  // Runs the program in a child with commands made by make (registered in the child); before
  // runs in the child first.
  testchild::Outcome run(std::vector<std::string> argv, std::function<std::vector<command::CommandPtr>()> make,
                         std::function<void(pid_t)> onReady = {}, std::function<void()> before = {}) {
    return testchild::run(
        [&] {
          if (before) before();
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

// Ctrl-C, kill's default signal and a closed terminal end a run alike: the task id, one
// clean-up, status 9. A signal the program was started with ignored stays ignored (nohup, a
// shell's trap '' or background job), and the others still end the run.
TEST_F(Run, AnInterruptEndsWith9AfterOneCleanUp) {
  struct Case {
    const char* name;
    int ignored;  // at start; 0: none
    int sent;
    bool ends;    // by the signal; else the command finishes by itself
  } cases[] = {
      {"Ctrl-C", 0, SIGINT, true},
      {"kill", 0, SIGTERM, true},
      {"terminal closed", 0, SIGHUP, true},
      {"nohup", SIGHUP, SIGHUP, false},
      {"background job", SIGINT, SIGINT, false},
      {"trap TERM", SIGTERM, SIGTERM, false},
      {"nohup, then kill", SIGHUP, SIGTERM, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& left : {dir_.file("cleanups"), dir_.file("sent"), log_ + ".log"}) ::unlink(left.c_str());
    const std::string sent = dir_.file("sent");
    auto r = run(
        {"lumiraq", "wait", "-k", "SECRET"},
        [this, &c, sent] {
          return std::vector<command::CommandPtr>{std::make_shared<TaskCommand>("wait", [this, &c, sent]() -> assist::Status {
            countCleanups();
            command::doLog(assist::Level::INFO, "working");
            testchild::signalReady();
            // The signals are blocked here; only the watcher takes them.
            if (c.ends) for (;;) ::pause();
            while (testfiles::mode(sent) < 0) ::usleep(1000);
            ::usleep(300 * 1000);  // time for a signal that were not ignored to end the run
            return {};
          })};
        },
        [&c, sent](pid_t pid) {
          ::kill(pid, c.sent);
          testfiles::write(sent, "");
        },
        [&c] {
          if (c.ignored != 0) ::signal(c.ignored, SIG_IGN);
        });
    EXPECT_EQ(r.exitCode, c.ends ? 9 : 0) << "signal " << r.signal;
    EXPECT_EQ(r.output, c.ends ? "\nTask id is: task-7\n" : "");
    EXPECT_EQ(cleanups(), 1);
    EXPECT_NE(toolLog().find("|working"), std::string::npos) << "lines logged before the signal are kept";
  }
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

// A configuration path that is not a regular file, or a file above 1 MiB, is the configuration
// error before anything is read from it: the default path at start-up and a path given with
// -config alike. Without the check a FIFO or a device is read for ever and a folder reads as
// an empty file, so the command would run on the defaults.
TEST_F(Run, AConfigurationPathThatIsNoRegularFileEndsWith5) {
  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir_.file("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string big = dir_.file("big");
  testfiles::write(big, "utilLogPath=\n" + std::string((1 << 20) + 1, '#'));
  const std::string justRight = dir_.file("just-right");
  std::string fits = "utilLogPath=\nsdkLogPath=\n#";
  testfiles::write(justRight, fits + std::string((1 << 20) - fits.size(), '#'));
  const std::string good = testfiles::read(config_);

  struct Case {
    const char* name;
    std::function<void()> arrange;  // makes the default path what the case needs
    std::vector<std::string> extra;  // words after the command
    std::string message;             // empty: the run succeeds
  };
  auto linkDefaultTo = [this](const std::string& target) {
    return [this, target] {
      ::unlink(config_.c_str());
      ASSERT_EQ(::symlink(target.c_str(), config_.c_str()), 0);
    };
  };
  auto restoreDefault = [this, good] {
    ::unlink(config_.c_str());
    testfiles::write(config_, good);
  };
  const Case cases[] = {
      {"the default path is a FIFO", linkDefaultTo(fifo), {}, "[" + config_ + "] is not a regular file"},
      {"the default path is /dev/zero", linkDefaultTo("/dev/zero"), {}, "[" + config_ + "] is not a regular file"},
      {"the default file is above 1 MiB", linkDefaultTo(big), {}, "[" + config_ + "] is larger than 1048576 bytes"},
      {"-config names a folder", restoreDefault, {"-config", folder}, "[" + folder + "] is a folder, not a file"},
      {"-config names a FIFO", restoreDefault, {"-config", fifo}, "[" + fifo + "] is not a regular file"},
      {"-config names /dev/zero", restoreDefault, {"-config", "/dev/zero"}, "[/dev/zero] is not a regular file"},
      {"-config names a file above 1 MiB", restoreDefault, {"-config", big}, "[" + big + "] is larger than 1048576 bytes"},
      {"-config names a file of exactly 1 MiB", restoreDefault, {"-config", justRight}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    ::unlink(dir_.file("ran").c_str());
    std::vector<std::string> argv = {"lumiraq", "work"};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    auto r = testchild::run([&] {
      ::alarm(30);  // a regression that reads for ever ends here instead of holding the suite
      command::resetConfigStateForTest();
      command::configFilePath = config_;
      command::RunWith(argv, [&] {
        command::registerCommand(std::make_shared<TestCommand>("work", [this] {
          testfiles::write(dir_.file("ran"), "yes");
          return assist::Status();
        }));
        command::sortCommands();
      });
    });
    if (c.message.empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.output;
      EXPECT_EQ(testfiles::read(dir_.file("ran")), "yes");
      continue;
    }
    EXPECT_EQ(r.exitCode, 5) << "signal " << r.signal << ": " << r.output;
    EXPECT_EQ(r.output, "Error: The specified configuration file url " + c.message + "\n");
    EXPECT_EQ(testfiles::mode(dir_.file("ran")), -1) << "the command did not run";
  }
}

}  // namespace
