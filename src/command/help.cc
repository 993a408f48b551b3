/*
 * Builds the help command, whose action chooses its output by the number of positional words. None
 * prints the general usage, one is looked up in the command map to run that command's own help
 * function, and more are refused as invalid arguments.
 */
#include "command/help.h"

#include "assist/exit_codes.h"
#include "command/command.h"
#include "command/console.h"

namespace command {

namespace {

// The help text of help.
void printHelpHelp() {
  const i18n::PrinterWrapper* p = i18n::GetCurrentPrinter();
  p->Printf("Summary:");
  printf("%2s%s", "", p->Sprintf("view the commands supported by this tool or the help information of a specific command"));
  printf("");
  p->Printf("Syntax:");
  printf("%2s%s", "", "lumiraq help [command]");
  printf("");
}

}  // namespace

CommandPtr initHelp() {
  auto c = std::make_shared<defaultCommand>();
  c->key = "help";
  c->usage = {"[command]"};
  c->description = "view command help information";
  c->additional = true;
  c->helpFunc = printHelpHelp;
  // The action is stored inside the command it uses, so it captures a raw pointer; a shared_ptr
  // here would keep the command alive forever.
  c->action = [c = c.get()]() -> assist::Status {
    const auto& words = c->positional();
    if (words.empty()) {
      usage();
      return {};
    }
    if (words.size() > 1) {
      c->showHelp();
      printf("Error: Invalid args, please refer to help doc");
      return assist::fail(assist::InvalidArgsError);
    }
    auto it = commandMap().find(words.front());
    // A command registered without a help function ends in the same error as an unknown name.
    if (it != commandMap().end() && it->second->getHelp()) {
      it->second->getHelp()();
      return {};
    }
    printf("Error: No such command: \"%s\", please try \"help\" for more information!", words.front());
    return assist::fail(assist::InvalidArgsError);
  };
  return c;
}

}  // namespace command
