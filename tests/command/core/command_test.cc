// The common parse step of every command: options before and after the positional words, the
// configuration it loads, the key check, the failure budget, the second pass of checkArgs and
// the start line. Each run is a forked child that ends through the program's exit guard.

#include "command/core/command.h"

#include <gtest/gtest.h>

#include "assist/clock.h"
#include "assist/flavour.h"
#include "capture.h"
#include "command/core/client.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "program.h"

namespace {

// "work": options -r (truth value) and -o (text) bound to its fields, and a help text.
struct WorkCommand : testprogram::TestCommand {
  // define and helpFunc are what the parse step uses to learn the options and to show help. define
  // binds the options to the addresses of this object's fields, so the object must stay where it
  // was built; work() therefore keeps it behind a shared pointer. The action is left empty for the
  // test to supply.
  WorkCommand() : TestCommand("work", nullptr) {
    define = [this](command::OptionParser& fs) {
      fs.boolVar(&r, "r", false, "");
      fs.stringVar(&o, "o", "", "");
    };
    helpFunc = [] { command::printLine("work help"); };
  }
  bool r = false;
  std::string o;
};

// A "work" whose action shows the configuration and options it got and, with secondPass, the
// result of checkArgs on the words after its URL.
std::vector<command::CommandPtr> work(bool secondPass = false) {
  auto c = std::make_shared<WorkCommand>();
  // The raw pointer avoids a cycle, since the action lives inside the command that it refers to.
  c->action = [raw = c.get(), secondPass]() -> assist::Status {
    if (secondPass) {
      // Leaves out the first positional word, the URL. At least one positional word is therefore
      // required whenever secondPass is set.
      std::vector<std::string> rest(raw->positional().begin() + 1, raw->positional().end());
      auto st = raw->checkArgs(rest);
      // The result of checkArgs is printed and not returned, so a run ends with 0 even when the
      // second pass refuses a word.
      command::printLine("checkArgs:%s", st ? std::string("ok") : st.error().text());
    }
    // Printed after checkArgs, so r and o show what the second pass added to the first.
    command::printLine("marker:%s r:%s o:%s", command::configValue("marker"), raw->r ? "true" : "false", raw->o);
    return {};
  };
  return {c};
}

// "sign": a command that goes through the key check; shows the keys it will sign with.
std::vector<command::CommandPtr> sign() {
  // The final argument, false, is what sends this command through the key check. WorkCommand
  // leaves it at its default and runs without any keys.
  return {std::make_shared<testprogram::TestCommand>(
      "sign",
      []() -> assist::Status {
        command::printLine("ak:%s sk:%s token:%s endpoint:%s", command::configValue("ak"), command::configValue("sk"),
                        command::configValue("token"), command::configValue("endpoint"));
        return {};
      },
      false)};
}

// Two configuration files that differ in "marker" are ready before each test, so the printed
// marker tells which of them a run loaded.
class Parse : public ::testing::Test, public testprogram::Program {
 protected:
  void SetUp() override {
    writeConfig("marker=main\n");
    other_ = dir.file("other.cfg");
    // Written without writeConfig, so the log lines have to be put in front by hand.
    testfiles::write(other_, logLines() + "marker=other\n");
  }
  std::string other_;
};

TEST_F(Parse, FindsTheConfigurationAndCredentialOptionsWhereverTheyAreWritten) {
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string line;  // the output's last line
  };
  const std::string other = other_;
  // Options before the URL go through the option parser, which takes one or two dashes. Words
  // after it are searched separately for the common options. That search trims the word, lets an
  // empty "-config=" fall back to the main file, and treats a following word that begins with a
  // dash as a missing value, so "-config -r" is an error. A value attached with "=" may begin with
  // a dash, as "-o=-r" shows.
  const Case cases[] = {
      {{"work", "url", "-config", other}, 0, "marker:other r:false o:"},
      {{"work", "-config", other, "url"}, 0, "marker:other r:false o:"},
      {{"work", "--config", other, "url"}, 0, "marker:other r:false o:"},
      {{"work", "url", "-config=" + other}, 0, "marker:other r:false o:"},
      {{"work", "url", "  -config=" + other + " "}, 0, "marker:other r:false o:"},
      {{"work", "url", "-config="}, 0, "marker:main r:false o:"},
      // Only the exact one-dash form is searched among the positional words.
      {{"work", "url", "--config", other}, 0, "marker:main r:false o:"},
      {{"work", "url", "-config"}, 3, "Error: The config url is not set correctly!"},
      {{"work", "url", "-config", "-r"}, 3, "Error: The config url is not set correctly!"},
      {{"work", "url", "-i"}, 3, "Error: The config Access key is not set correctly!"},
      {{"work", "url", "-k"}, 3, "Error: The config Secrete key is not set correctly!"},
      {{"work", "url", "-t", "-r"}, 3, "Error: The config Secrete token is not set correctly!"},
      {{"work", "url", "-e"}, 3, "Error: The config Endpoint is not set correctly!"},
      // A value found in the first pass is not searched again.
      {{"work", "-i=a", "url", "-i"}, 0, "marker:main r:false o:"},
      {{"work", "-r", "-o", "x", "url"}, 0, "marker:main r:true o:x"},
      {{"work", "-o=-r", "url"}, 0, "marker:main r:false o:-r"},
  };
  for (const Case& c : cases) {
    auto r = run(c.words, [] { return work(); });
    auto lines = testfiles::lines(r.output);
    // Stops before back() is called on an empty list, which would be undefined.
    ASSERT_FALSE(lines.empty()) << c.words[1];
    EXPECT_EQ(r.exitCode, c.status) << r.output;
    EXPECT_EQ(lines.back(), c.line) << r.output;
  }
}

TEST_F(Parse, AParserFailureShowsTheHelpThenTheError) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // Asking for help is handled as a parser failure too, so -h and --help end with 3 and an error
  // line after the help text.
  const Case cases[] = {
      {{"work", "-zz"}, "Error: flag provided but not defined: -zz"},
      {{"work", "-h"}, "Error: flag: help requested"},
      {{"work", "--help"}, "Error: flag: help requested"},
      {{"work", "-o"}, "Error: flag needs an argument: -o"},
      {{"work", "-r=maybe"}, "Error: invalid boolean value \"maybe\" for -r: parse error"},
      {{"work", "---r"}, "Error: bad flag syntax: ---r"},
  };
  for (const Case& c : cases) {
    auto r = run(c.words, [] { return work(); });
    EXPECT_EQ(r.exitCode, 3) << r.output;
    // The whole output is compared, which also shows that the action did not run.
    EXPECT_EQ(r.output, "work help\n" + c.error + "\n");
  }
}

TEST_F(Parse, TheKeyCheckUsesTheFileOrTheCommandLineValues) {
  const std::string full = "ak=fa\nsk=fs\ntoken=ft\nendpoint=http://127.0.0.1:1\n";
  const std::string warn = "Warn: Please set ak, sk and endpoint in the configuration file!";
  struct Case {
    std::string config;  // after the log lines
    std::vector<std::string> words;
    int status;
    std::string line;
  };
  // An option from the command line overrides the file in two separate groups. Any of -i, -k and
  // -t replaces the three keys together, so with only "-i A" the file's "fs" is not used and the
  // check fails. -e replaces the endpoint alone and leaves "fa", "fs" and "ft" in use. A
  // placeholder left in the secret key or in the endpoint counts as not set.
  const Case cases[] = {
      {"", {"sign", "url"}, 3, warn},
      {"", {"sign", "url", "-i", "A", "-k", "B", "-e", "http://127.0.0.1:2"}, 0,
       "ak:A sk:B token: endpoint:http://127.0.0.1:2"},
      {"", {"sign", "-i=A", "-k=B", "-t=T", "-e=http://127.0.0.1:2", "url"}, 0,
       "ak:A sk:B token:T endpoint:http://127.0.0.1:2"},
      // -e alone does not take the keys from the command line.
      {"", {"sign", "url", "-e", "http://127.0.0.1:2"}, 3, warn},
      {full, {"sign", "url"}, 0, "ak:fa sk:fs token:ft endpoint:http://127.0.0.1:1"},
      {full, {"sign", "url", "-e=http://127.0.0.1:3"}, 0, "ak:fa sk:fs token:ft endpoint:http://127.0.0.1:3"},
      // One of -i, -k, -t replaces all three: the secret key is then empty.
      {full, {"sign", "url", "-i", "A"}, 3, warn},
      {"ak=a\nsk=*** Provide your Secret Key ***\nendpoint=http://127.0.0.1:1\n", {"sign", "url"}, 3, warn},
      {"ak=a\nsk=b\nendpoint=http://your-endpoint\n", {"sign", "url"}, 3, warn},
      // With the extra credential sources the check is skipped.
      {"autoChooseSecurityProvider=true\n", {"sign", "url"}, 0,
       "ak:*** Provide your Access Key *** sk:*** Provide your Secret Key *** token: endpoint:http://your-endpoint"},
  };
  for (const Case& c : cases) {
    writeConfig(c.config);
    auto r = run(c.words, sign);
    auto lines = testfiles::lines(r.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(r.exitCode, c.status) << c.config << r.output;
    EXPECT_EQ(lines.back(), c.line) << c.config;
  }
  // The command-line values live in memory only.
  writeConfig(full);
  auto r = run({"sign", "url", "-i", "A", "-k", "B", "-e", "http://127.0.0.1:2"}, sign);
  EXPECT_EQ(r.exitCode, 0);
  // The run was a child process, so its values never reached this one. The state is still reset
  // before reading, so that what readConfigFile returns comes from the file named on the next
  // line.
  command::resetConfigStateForTest();
  command::configFilePath = config;
  auto stored = command::readConfigFile();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->at("ak"), "fa");
  EXPECT_EQ(stored->at("endpoint"), "http://127.0.0.1:1");
  command::resetConfigStateForTest();
}

TEST_F(Parse, OtherFlavoursHaveNoCredentialOptionsButStillSearchForThem) {
  struct Case {
    std::vector<std::string> words;
    std::string output;
  };
  // The two ways of reading options differ here. Before the URL, "-i" meets the parser, where this
  // flavour does not define it, and the help is shown. After the URL, "-k" is still searched for,
  // and its missing value is reported without the help.
  const Case cases[] = {
      {{"work", "-i", "A", "url"}, "work help\nError: flag provided but not defined: -i\n"},
      {{"work", "url", "-k"}, "Error: The config Secrete key is not set correctly!\n"},
      // Found among the positional words, but not used for the key check.
      {{"sign", "url", "-i", "A", "-k", "B", "-e", "http://127.0.0.1:2"},
       "Warn: Please set ak, sk and endpoint in the configuration file!\n"},
  };
  for (const Case& c : cases) {
    auto r = run(
        c.words,
        [] {
          // Both commands are registered, so one table can name either of them.
          auto cmds = work();
          auto more = sign();
          cmds.insert(cmds.end(), more.begin(), more.end());
          return cmds;
        },
        [] { assist::SetCloudType("plain"); });
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.output, c.output);
  }
}

TEST_F(Parse, AConfigurationFileMissingAtStartFailsTheKeyCheckWhateverIsGiven) {
  // The folder "absent" is never created, so the path cannot be read. The file that SetUp wrote
  // stays unused.
  config = dir.file("absent/config");
  auto r = run({"sign", "url", "-i", "A", "-k", "B", "-e", "http://127.0.0.1:2"}, sign);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.output, "Warn: Please set ak, sk and endpoint in the configuration file!\n");
}

TEST_F(Parse, TheRunGetsItsFailureBudgetAndTheFixedRateLimit) {
  struct Case {
    std::string line;  // fastFailThreshold line, or none
    std::string budget;
  };
  // A negative number is kept as given, text that is not a number becomes -1, and a missing line
  // gives 5.
  const Case cases[] = {{"fastFailThreshold=7\n", "7"},
                        {"fastFailThreshold=-3\n", "-3"},
                        {"fastFailThreshold=x\n", "-1"},
                        {"", "5"}};
  for (const Case& c : cases) {
    // The file asks for a limit of 5, but the run must show 104857600, which is 100 * 1024 * 1024:
    // the configured value is overwritten.
    writeConfig(c.line + "rateLimitThreshold=5\n");
    auto r = run({"budget"}, [] {
      auto cmd = std::make_shared<testprogram::TestCommand>("budget", nullptr);
      // The action reads the budget from the command itself, after the parse step has set it. The
      // raw pointer again avoids a command that owns itself.
      cmd->action = [raw = cmd.get()]() -> assist::Status {
        command::printLine("budget:%d limit:%s", raw->failedCount.load(), command::configValue("rateLimitThreshold"));
        return {};
      };
      return std::vector<command::CommandPtr>{cmd};
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, "budget:" + c.budget + " limit:104857600\n") << c.line;
  }
}

TEST_F(Parse, AConfigurationOrClientThatCannotBeMadeEndsWith5BeforeTheAction) {
  struct Case {
    std::string config;
    std::string output;
  };
  // An empty output means that the error's wording is not fixed; the checks below then require
  // only that it starts with "Error: ".
  const Case cases[] = {
      {"broken\n", "Error: Configuration file [" + other_ + "] is not well-formed\n"},
      {"proxyUrl=http://proxy.invalid:99999\n", ""},
  };
  for (const Case& c : cases) {
    // Only the file given with -config is spoilt. The main one stays good, so the failure must
    // come from the file the option names.
    testfiles::write(other_, logLines() + c.config);
    auto r = run({"work", "url", "-config", other_}, [] { return work(); });
    EXPECT_EQ(r.exitCode, 5) << r.output;
    if (!c.output.empty()) {
      EXPECT_EQ(r.output, c.output);
    }
    EXPECT_EQ(r.output.rfind("Error: ", 0), 0u) << r.output;
    EXPECT_EQ(r.output.find("marker:"), std::string::npos) << "the action must not run";
  }
}

// The storage client reaches a command through parse: its action gets the run's client, and a
// run that cannot make one leaves the command none (the last run's was closed).
TEST_F(Parse, TheActionGetsTheRunsClientAndAFailedRunLeavesNone) {
  const std::string broken = dir.file("broken.cfg");
  testfiles::write(broken, logLines() + "proxyUrl=http://proxy.invalid:99999\n");
  // parse is called here on one command object twice, which run() does not offer. It happens in a
  // child because parse changes the configuration, the logs and the client of the whole process.
  auto r = testchild::run([&] {
    command::resetConfigStateForTest();
    command::resetFyrClientsForTest();
    WorkCommand c;
    // Asks the command afresh at each point and compares the pointer with the process-wide client,
    // so a client left from an earlier run would show as "another client".
    auto shown = [&c] {
      auto client = c.storage();
      if (!client) return client.error().text();
      return std::string(*client == command::fyrClient() ? "the run's client" : "another client");
    };
    c.action = [&]() -> assist::Status {
      command::printLine("action:%s", shown());
      return {};
    };
    command::printLine("before:%s", shown());
    auto first = c.parse({"url", "-config", other_});
    command::printLine("ran:%s after:%s", first ? "yes" : "no", shown());
    // The same object is parsed again, now with a client in hand from the first run. The failure
    // has to take that client away, not just fail to bring a new one.
    auto second = c.parse({"url", "-config", broken});
    command::printLine("ran:%s after:%s", second ? "yes" : "no", shown());
    // Ends the child at once, without exit handlers or static destructors, so that it never
    // returns into the test runner it was forked from.
    std::_Exit(0);
  });
  EXPECT_EQ(r.exitCode, 0) << r.output;
  auto lines = testfiles::lines(r.output);
  // Five lines also prove that the action ran once only: a second "action:" line would make six.
  ASSERT_EQ(lines.size(), 5u) << r.output;
  EXPECT_EQ(lines[0], "before:the storage client is not initialised");
  EXPECT_EQ(lines[1], "action:the run's client");
  EXPECT_EQ(lines[2], "ran:yes after:the run's client");
  EXPECT_EQ(lines[3].rfind("Error: ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], "ran:no after:the storage client is not initialised");
}

TEST_F(Parse, TheSecondPassReadsOptionsAfterTheUrls) {
  struct Case {
    std::vector<std::string> words;
    std::string output;
  };
  // For "url -r x -o" the second pass takes -r, stops at "x" and reports everything from there on,
  // giving "[x -o]". What it had read before stopping stays, so r is true while o is still empty.
  const Case cases[] = {
      {{"work", "url", "-r", "-o", "x"}, "checkArgs:ok\nmarker:main r:true o:x\n"},
      {{"work", "-o", "a", "url"}, "checkArgs:ok\nmarker:main r:false o:a\n"},
      // The common options are accepted again.
      {{"work", "url", "-config", "OTHER", "-i=k"}, "checkArgs:ok\nmarker:other r:false o:\n"},
      // The second pass stops at the first word that is not an option.
      {{"work", "url", "-r", "x", "-o"},
       "work help\ncheckArgs:Invalid args \"[x -o]\", please refer to help doc\nmarker:main r:true o:\n"},
      // A parser failure is returned, not printed.
      {{"work", "url", "-bad"}, "work help\ncheckArgs:flag provided but not defined: -bad\nmarker:main r:false o:\n"},
  };
  for (Case c : cases) {
    for (auto& w : c.words) {
      if (w == "OTHER") w = other_;
    }
    auto r = run(c.words, [] { return work(true); });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, c.output);
  }
}

// A clock that always reads the same instant.
class FixedClock final : public assist::Clock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point t) : t_(t) {}
  std::chrono::system_clock::time_point now() const override { return t_; }
  // The steady time never moves either, so an interval measured with this clock is zero.
  std::chrono::steady_clock::time_point steadyNow() const override { return {}; }
  // Returns at once, since waiting would not advance the fixed time.
  void sleepFor(std::chrono::nanoseconds) override {}

 private:
  std::chrono::system_clock::time_point t_;
};

std::chrono::system_clock::time_point at(int64_t seconds, int64_t nanos) {
  // The sum is in nanoseconds, and the system clock's own unit may be coarser. Such a conversion
  // can lose digits, so C++ does not do it implicitly and the cast is required.
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

TEST(StartLine, TimesPrintWithTheirFractionTrimmed) {
  constexpr int64_t kT = 1709618828;  // 2024-03-05 06:07:08 UTC
  struct Case {
    int64_t nanos;
    std::string text;
  };
  // Zeros at the end of the fraction are dropped, and those after the point are kept: 500000000 ns
  // prints as ".5" and 1000 ns as ".000001". With no fraction the point goes too.
  const Case cases[] = {
      {0, "2024-03-05 06:07:08 +0000 UTC"},
      {500000000, "2024-03-05 06:07:08.5 +0000 UTC"},
      {123456789, "2024-03-05 06:07:08.123456789 +0000 UTC"},
      {1000, "2024-03-05 06:07:08.000001 +0000 UTC"},
  };
  for (const Case& c : cases) EXPECT_EQ(command::formatStartTime(at(kT, c.nanos)), c.text);
}

TEST(StartLine, PrintsOnlyWhenShowStartTimeIsExactlyTrue) {
  FixedClock clock(at(1709618828, 500000000));
  // The program keeps a pointer to this local clock, so it has to be taken back with nullptr
  // before the test returns.
  assist::setClock(&clock);
  struct Case {
    const char* value;
    std::string output;
  };
  const Case cases[] = {
      {"true", "Start at 2024-03-05 06:07:08.5 +0000 UTC\n\n"},
      {"TRUE", ""},
      {"false", ""},
  };
  for (const Case& c : cases) {
    command::configMap["showStartTime"] = c.value;
    testcapture::Stdout out;
    auto t = command::printStart();
    EXPECT_EQ(out.text(), c.output) << c.value;
    // When nothing is printed the returned time is the default, the epoch, which lets a caller
    // tell that no start was recorded.
    EXPECT_EQ(t, c.output.empty() ? std::chrono::system_clock::time_point{} : clock.now());
  }
  assist::setClock(nullptr);
  command::resetConfigStateForTest();
}

}  // namespace
