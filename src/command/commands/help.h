#pragma once
// The help command: the general usage, or one command's help text.

#include "command/core/command_table.h"

namespace command {

// The help command record (key "help", usage "[command]").
CommandPtr initHelp();

}  // namespace command
