#pragma once
// The program's commands: initCommands registers each one's init<Command> constructor in
// the command table (core/command_table.h), in the documented order, and the logged form of a
// command line.
//
// A command is added by writing its init<Command> constructor (returning a CommandPtr) and
// adding one line to initCommands in registry.cc.

#include <string>
#include <vector>

#include "command/core/command.h"
#include "command/core/command_table.h"

namespace command {

// Registers every command of the program (the vyx flavour adds the sharing ones), then sorts the
// lists.
void initCommands();

// The whole command line with the values of -i, -k, -t, -token and -ac masked, one blank at
// the end.
std::string maskUserInput(const std::vector<std::string>& argv);
// Logs the masked command line at INFO on the tool log when it is open, control characters escaped.
void logUserInput(const std::vector<std::string>& argv, const CommandPtr& cmd);

}  // namespace command
