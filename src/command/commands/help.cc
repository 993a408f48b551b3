/*
 * Builds the command record that looks one name up in the shared command table and runs that
 * command's own help function, or prints the general usage when no name is given. More than one
 * name, or a name that leads to no help text, ends in InvalidArgsError.
 */
#include "command/commands/help.h"

#include "assist/exit_codes.h"
#include "command/core/command.h"
#include "command/core/console.h"
#include "command/task/helpers.h"

namespace command {

namespace {

// The help text of help.
void printHelpHelp() {
  printSummaryAndSyntax("view the commands supported by this tool or the help information of a specific command",
                        {"lumiraq help [command]"});
}

}  // namespace

CommandPtr initHelp() {
  auto c = std::make_shared<defaultCommand>();
  c->key = "help";
  c->usage = {"[command]"};
  c->description = "view command help information";
  c->additional = true;
  c->helpFunc = printHelpHelp;
  c->action = [c = c.get()]() -> assist::Status {
    const auto& words = c->positional();
    if (words.empty()) {
      usage();
      return {};
    }
    if (words.size() > 1) {
      c->showHelp();
      printLine("Error: Invalid args, please refer to help doc");
      return assist::fail(assist::InvalidArgsError);
    }
    auto it = commandMap().find(words.front());
    // A command that is in the table but has no help function gets the same error as an unknown
    // name.
    if (it != commandMap().end() && it->second->getHelp()) {
      it->second->getHelp()();
      return {};
    }
    printLine("Error: No such command: \"%s\", please try \"help\" for more information!", words.front());
    return assist::fail(assist::InvalidArgsError);
  };
  return c;
}

}  // namespace command
