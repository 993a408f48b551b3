/*
 * Writes to a Unix file descriptor and tells whether it is a terminal and how many columns it has.
 */
#include "progressbar/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace progressbar {

assist::Status FdWriter::write(std::span<const char> data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return assist::fail(std::string("write: ") + std::strerror(errno));
    }
    // A write may take only part: after 30 of 80 bytes the loop goes on with the other 50.
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

std::shared_ptr<FdWriter> stderrWriter() {
  static const auto writer = std::make_shared<FdWriter>(STDERR_FILENO);
  return writer;
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

assist::Result<int> terminalWidth(int fd) {
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return assist::fail(std::string("terminal size: ") + std::strerror(errno));
  // Zero columns counts as a failure, so that Width falls back to 100.
  if (ws.ws_col == 0) return assist::fail("terminal size: no column count");
  return static_cast<int>(ws.ws_col);
}

}  // namespace progressbar
