#pragma once
// Terminal facts the progress bar needs.

#include <unistd.h>

#include "assist/error.h"

namespace assist {

// The column width of the terminal on fd; an error when fd is no terminal or reports no width.
Result<int> GetTerminalWidth(int fd = STDOUT_FILENO);
// True when fd is a terminal.
bool IsTerminal(int fd);

}  // namespace assist
