/*
 * Checks terminal detection and width lookup on descriptors the tests create themselves, so the
 * results don't depend on where the suite runs. A pseudo-terminal gives a width that can be set at
 * will, and a pipe stands for redirected output.
 */
#include "assist/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <cstdlib>

namespace {

TEST(Terminal, WidthOfAPseudoTerminal) {
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // The slave side can be opened only after grantpt and unlockpt.
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  winsize ws{};
  ws.ws_col = 123;
  ws.ws_row = 40;
  ASSERT_EQ(::ioctl(slave, TIOCSWINSZ, &ws), 0);
  EXPECT_TRUE(assist::IsTerminal(slave));
  auto width = assist::GetTerminalWidth(slave);
  ASSERT_TRUE(width);
  EXPECT_EQ(*width, 123);

  ws.ws_col = 0;  // a terminal that reports no width
  ASSERT_EQ(::ioctl(slave, TIOCSWINSZ, &ws), 0);
  EXPECT_FALSE(assist::GetTerminalWidth(slave));
  ::close(slave);
  ::close(master);
}

TEST(Terminal, PipeIsNoTerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_FALSE(assist::IsTerminal(fds[0]));
  EXPECT_FALSE(assist::GetTerminalWidth(fds[1]));
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
