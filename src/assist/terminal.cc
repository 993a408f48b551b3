/*
 * Queries the terminal behind a descriptor; a reported width of zero counts as a failure, so a
 * successful result is positive.
 */
#include "assist/terminal.h"

#include <sys/ioctl.h>

#include <cerrno>

#include "assist/sys_error.h"

namespace assist {

Result<int> GetTerminalWidth(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return fail(sysError("ioctl", "TIOCGWINSZ", errno));
  if (ws.ws_col == 0) return fail("the terminal reports no width");
  return static_cast<int>(ws.ws_col);
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace assist
