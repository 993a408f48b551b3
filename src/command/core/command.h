#pragma once
// The interface every command satisfies, and defaultCommand, the base every command type is
// built on.
//
// Writing a command: derive from defaultCommand (or one of its extensions), give the fields
// their values in the init<Command> constructor and register it in initCommands:
//
//   class lsCommand : public cloudUrlCommand {
//    public:
//     bool brief = false;  // bound to -s by define
//   };
//   CommandPtr initLs() {
//     auto c = std::make_shared<lsCommand>();   // the object never moves: lambdas keep `c`
//     c->key = "ls";
//     c->usage = {"cloud_url [options...]"};
//     c->description = "list objects ...";      // a catalog key
//     c->define = [c = c.get()](OptionParser& fs) { fs.boolVar(&c->brief, "s", false, ""); };
//     c->action = [c = c.get()]() -> assist::Status { ... };
//     c->helpFunc = [] { ... };
//     c->skipCheckAkSk = true;
//     return c;
//   }
//
// parse runs the definer on a fresh parser, reads the options, loads configMap (config.h),
// creates the storage client (client.h), hands it to the command (storage()) and opens both logs,
// then calls the action. An action of an account command begins with requestAccountAndClient
// (RequestOssInfo, refreshFyrClient and the new client handed over), reads options
// written after its URLs with checkArgs, and maps paths with ChangePrefixToUser and
// ChangePrefixFromUser (account.h).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assist/error.h"
#include "command/i18n/catalog.h"
#include "command/core/option_parser.h"

namespace fyr {
class FyrClient;
}

namespace command {

// What a command does once its options and the configuration are loaded.
using Action = std::function<assist::Status()>;
// Defines the command's own options on the parser parse makes for each run.
using Definer = std::function<void(OptionParser&)>;
// Prints the command's help text.
using HelpPrinter = std::function<void()>;

// The interface of every command (the `command` interface; capitalised because the namespace
// has that name), in the order the registry and the help command use it.
class Command {
 public:
  virtual ~Command() = default;
  // The action, or an empty function for a command without one.
  virtual const Action& getAction() const = 0;
  // True for the "other" commands (help, version), false for the basic ones.
  virtual bool getAdditional() const = 0;
  // The option definer, or an empty function.
  virtual const Definer& getDefine() const = 0;
  // The description passed through printer's Sprintf, or unchanged without a printer.
  virtual std::string getDescription(const i18n::PrinterWrapper* printer) const = 0;
  // The help printer, or an empty function.
  virtual const HelpPrinter& getHelp() const = 0;
  // The key users type (exact, case-sensitive).
  virtual const std::string& getKey() const = 0;
  // The usage lines: none, one, or one per syntax.
  virtual const std::vector<std::string>& getUsage() const = 0;
  // True when parse skips the access-key check.
  virtual bool isSkipCheckAkSk() const = 0;
  // Reads the words after the command key, loads the configuration and runs the action.
  virtual assist::Status parse(const std::vector<std::string>& args) = 0;
  // Sets the option parser of the current run.
  virtual void setFlagSet(OptionParser* flagSet) = 0;
};

// Every command is held by a shared pointer (the registry, the dispatch hook, the watcher).
using CommandPtr = std::shared_ptr<Command>;

// Implemented by the commands that keep a task id (the batch commands).
class taskRecorder {
 public:
  virtual ~taskRecorder() = default;
  // The task id, empty when none was made.
  virtual std::string getTaskId() const = 0;
  // Prints an empty line and "Task id is: %s" when the task has an id and booked work.
  virtual void printTaskId() const = 0;
};

// The fields every command has; the plain commands (help, version) are a defaultCommand as is.
// Every command is created once, held by a shared pointer and never copied or moved.
class defaultCommand : public Command {
 public:
  defaultCommand() = default;
  defaultCommand(const defaultCommand&) = delete;
  defaultCommand& operator=(const defaultCommand&) = delete;

  std::string key;
  std::vector<std::string> usage;
  std::string description;  // a catalog key
  bool additional = false;
  Definer define;
  Action action;
  HelpPrinter helpFunc;
  // The parser of the current run (made by parse; nullptr before).
  OptionParser* flagSet = nullptr;
  // Values of -i, -k, -t, -e and -config of the current run.
  std::string configAk;
  std::string configSk;
  std::string configToken;
  std::string configEndpoint;
  std::string configUrl;
  // The run's failure budget: fastFailThreshold, -1 when unreadable. Set by parse before any
  // job starts; the item booking of a batch spends it from the job threads.
  std::atomic<int64_t> failedCount{0};
  bool skipCheckAkSk = false;

  const Action& getAction() const override { return action; }
  bool getAdditional() const override { return additional; }
  const Definer& getDefine() const override { return define; }
  std::string getDescription(const i18n::PrinterWrapper* printer) const override;
  const HelpPrinter& getHelp() const override { return helpFunc; }
  const std::string& getKey() const override { return key; }
  const std::vector<std::string>& getUsage() const override { return usage; }
  bool isSkipCheckAkSk() const override { return skipCheckAkSk; }
  // The common step of every command: options (also -config and the credential options among
  // the positional words), the configuration, the key check, the storage client and both logs,
  // the failure budget, then the action. Errors: InvalidArgsError, InitializingError, or the
  // action's result.
  assist::Status parse(const std::vector<std::string>& args) override;
  void setFlagSet(OptionParser* fs) override { flagSet = fs; }

  // Runs the help printer, or prints the general usage when the command has none.
  void showHelp() const;
  // Parses args (the words after the URLs a command consumed) with the run's parser: a parser
  // failure shows the help and returns the failure unprinted; leftover positional words show the
  // help and fail with "Invalid args "%v", please refer to help doc".
  assist::Status checkArgs(std::span<const std::string> args);
  // The account step (account.cc): asks the account service chosen by "cloud" for temporary
  // keys, endpoint, bucket and base path (the public datasets when isPublic, the enterprise
  // public datasets when entPublic on the enterprise service) and writes them into configMap.
  // A base path with a "." or ".." segment or a control character is refused, and nothing is
  // written. Errors are returned unprinted; the caller prints them and returns them (status 255).
  assist::Status RequestOssInfo(bool isPublic, bool entPublic);

  // The positional words of the run's parser (empty before parse); checkArgs replaces them with
  // its own leftovers, so take the URLs first.
  const std::vector<std::string>& positional() const;

  // The storage client of every request of this run, or the error "the storage client is not
  // initialised" before one was handed over and after a failed creation.
  assist::Result<const fyr::FyrClient*> storage() const;
  // Hands over the client the holder (client.h) now has; nullptr drops it. Called by parse and
  // after every refresh, on the main thread before workers start: a refresh retires the old one.
  // A command that hands the client on (the transfer context) extends it.
  virtual void useClient(const fyr::FyrClient* client) { client_ = client; }

 private:
  std::unique_ptr<OptionParser> ownedFlagSet_;
  // Not owned: the holder keeps every client until the process ends.
  const fyr::FyrClient* client_ = nullptr;
};

// A list as %v shows it: its elements between square brackets, separated by blanks.
std::string listText(std::span<const std::string> words);

// Prints "Start at %s" (and an empty line) with the current UTC time and returns it when
// showStartTime is exactly "true"; otherwise prints nothing and returns the zero time.
std::chrono::system_clock::time_point printStart();
// A time as the start line shows it: "2006-01-02 15:04:05.5 +0000 UTC" (fraction only when
// not zero, trailing zeros dropped).
std::string formatStartTime(std::chrono::system_clock::time_point t);

}  // namespace command
