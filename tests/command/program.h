#pragma once
// Runs the program's start-up and dispatch in a forked child, as the program runs: a given
// configuration file, the commands a test makes (plus help and version), the exit statuses of
// the exit guard. The logs are kept in the test's folder, never in the home folder, and so are
// the reports and checkpoints of a command given no folder for them.

#include <functional>
#include <string>
#include <vector>

#include "child.h"
#include "command/core/account.h"
#include "command/core/client.h"
#include "command/core/config.h"
#include "command/commands/help.h"
#include "command/app/init.h"
#include "command/app/registry.h"
#include "command/commands/version.h"
#include "command/task/report.h"
#include "command/transfer/transfer.h"
#include "files.h"
#include "support/testsupport.h"

namespace testprogram {

// A command whose action and flags the test gives.
class TestCommand : public command::defaultCommand {
 public:
  TestCommand(std::string k, command::Action a, bool skipKeys = true) {
    key = std::move(k);
    action = std::move(a);
    skipCheckAkSk = skipKeys;
  }
};

class Program {
 public:
  // The command with the test's folders in place of the home folder's for its reports and
  // checkpoints, once its options are defined (an option given, or a field a test set, wins).
  command::CommandPtr keptOutOfHome(command::CommandPtr c) const {
    auto* reports = dynamic_cast<command::reportCommand*>(c.get());
    if (reports == nullptr) return c;
    auto* transfer = dynamic_cast<command::transferCommand*>(c.get());
    reports->define = [reports, transfer, define = reports->define, out = outputDir(), checkpoints = checkpointDir()](
                    command::OptionParser& fs) {
      if (define) define(fs);
      if (reports->outDir.empty()) reports->outDir = out;
      if (transfer == nullptr) return;
      std::string& checkpointDir = transfer->context.folders.checkpointDir;
      if (checkpointDir.empty()) checkpointDir = checkpoints;
    };
    return c;
  }

  // The configuration lines every run starts with: both logs in the test's folder.
  std::string logLines() const {
    return "utilLogPath=" + dir.file("tool") + "\nsdkLogPath=" + dir.file("sdk") + "\nutilLogLevel=DEBUG\n";
  }
  // Writes the configuration file: the log lines, then extra.
  void writeConfig(const std::string& extra) const { testfiles::write(config, logLines() + extra); }
  // The tool log's content (after the run ended).
  std::string toolLog() const { return testfiles::read(dir.file("tool") + ".log"); }

  // Runs "lumiraq words..." in a child with the commands of make registered; standard input
  // is stdinText when given, else empty.
  testchild::Outcome run(std::vector<std::string> words,
                         std::function<std::vector<command::CommandPtr>()> make = {},
                         std::function<void()> before = {}, const std::string* stdinText = nullptr) const {
    return testchild::run([&] {
      command::resetConfigStateForTest();
      command::resetFyrClientsForTest();
      command::configFilePath = config;
      if (!accountUrl.empty()) command::useAccountBaseUrlsForTest(accountUrl, accountUrl);
      if (before) before();
      std::vector<std::string> argv = {"lumiraq"};
      argv.insert(argv.end(), words.begin(), words.end());
      command::RunWith(argv, [&] {
        command::registerCommand(command::initHelp());
        command::registerCommand(command::initVersion());
        if (make) {
          for (auto& c : make()) command::registerCommand(keptOutOfHome(c));
        }
        command::sortCommands();
      });
    }, {}, stdinText);
  }

  // The folders a command uses when no option and no test names one: its default lies in the
  // home folder.
  std::string outputDir() const { return dir.file("output"); }
  std::string checkpointDir() const { return dir.file("checkpoint"); }

  testsupport::TempDir dir;
  std::string config = dir.file("config");
  std::string accountUrl;  // both account services, when set
};

}  // namespace testprogram
