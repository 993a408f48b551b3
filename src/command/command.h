#pragma once
// The interface every command satisfies, and defaultCommand, the base every command type is
// built on. A later command type embeds defaultCommand (or one of its extensions) and sets its
// fields in its init<Command> constructor; the registry (registry.h) only sees the interface.

#include <functional>
#include <string>
#include <vector>

#include "assist/error.h"
#include "command/i18n/catalog.h"

namespace command {

class OptionParser;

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
class defaultCommand : public Command {
 public:
  std::string key;
  std::vector<std::string> usage;
  std::string description;  // a catalog key
  bool additional = false;
  Definer define;
  Action action;
  HelpPrinter helpFunc;
  OptionParser* flagSet = nullptr;
  bool skipCheckAkSk = false;
  // Failures a batch tolerates before its abort rule applies (read from the configuration by parse).
  int64_t fastFailThreshold = 5;

  const Action& getAction() const override { return action; }
  bool getAdditional() const override { return additional; }
  const Definer& getDefine() const override { return define; }
  std::string getDescription(const i18n::PrinterWrapper* printer) const override;
  const HelpPrinter& getHelp() const override { return helpFunc; }
  const std::string& getKey() const override { return key; }
  const std::vector<std::string>& getUsage() const override { return usage; }
  bool isSkipCheckAkSk() const override { return skipCheckAkSk; }
  // The common step of every command. Today it loads the configuration (loadConfiguration),
  // opens the tool log from it (initToolLogFromConfig) and runs the action; the option step
  // (the parser, -config and the credential options, their checks) and the storage client are
  // inserted here by the option issue, before the configuration load.
  assist::Status parse(const std::vector<std::string>& args) override;
  void setFlagSet(OptionParser* fs) override { flagSet = fs; }

  // The words after the command key of the current run.
  const std::vector<std::string>& args() const { return args_; }

 protected:
  std::vector<std::string> args_;
};

}  // namespace command
