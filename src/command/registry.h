#pragma once
// The command registry and dispatch: one map from command key to command, filled once on the
// main thread before dispatch and only read afterwards, and the general usage text.
//
// A later issue adds a command by writing its init<Command> constructor (returning a
// CommandPtr) and adding one registerCommand(init<Command>()) line to
// initCommands in registry.cc, in the documented order.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assist/error.h"
#include "command/command.h"
#include "command/i18n/catalog.h"

namespace command {

using CommandPtr = std::shared_ptr<Command>;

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
// Registers every command of this build, then sorts the lists.
void initCommands();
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

// The whole command line with the values of -i, -k, -t and -token masked, one blank at the end.
std::string maskUserInput(const std::vector<std::string>& argv);
// Logs the masked command line at INFO on the tool log when it is open.
void logUserInput(const std::vector<std::string>& argv, const CommandPtr& cmd);

// Selects the help language from configMap's helpLanguage, lower-cased.
void setCurrentLanguage();

}  // namespace command
