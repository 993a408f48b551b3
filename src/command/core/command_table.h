#pragma once
// The table of the commands this run knows: one map from command key to command, filled once
// on the main thread before dispatch and only read afterwards, the dispatch by key and the
// general usage text. Which commands go in is the start-up's choice (app/registry.h).

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "assist/error.h"
#include "command/core/command.h"
#include "command/i18n/catalog.h"

namespace command {

// Command key to command.
const std::map<std::string, CommandPtr, std::less<>>& commandMap();
// The registered basic and other commands, each ordered by key (filled by sortCommands).
const std::vector<CommandPtr>& basicCommands();
const std::vector<CommandPtr>& otherCommands();

// Stores cmd under its key (a second command with the same key replaces the first); nothing
// for a null command.
void registerCommand(CommandPtr cmd);
// Fills basicCommands and otherCommands from commandMap, each ordered by key (byte order).
void sortCommands();
// Forgets every registered command (tests only).
void clearCommandsForTest();

// Called with the command once dispatch has found it, before its parse.
using CommandHook = std::function<void(const CommandPtr&)>;
// Looks the first word up (exact, case-sensitive): unknown prints "Error: No such command:
// "%s", please try "help" for more information!" and gives InvalidArgsError; known calls hook
// (when set) and returns the command's parse of the remaining words.
assist::Status runCommand(const std::vector<std::string>& args, const CommandHook& hook);

// Prints the general usage text in the current language.
void usage();
// Prints one block per command: key, usage lines and the description through printer.
void printCommands(const std::vector<CommandPtr>& commands, const i18n::PrinterWrapper* printer);

}  // namespace command
