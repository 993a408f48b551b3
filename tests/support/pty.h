#pragma once
// A child process on a pseudo-terminal of its own, for tests of interactive prompts: the test
// types keys into the terminal, reads what the child drew (raw bytes and the screen they render
// to) and reads the terminal's mode after the child ended, to see that it was restored.
//
// The screen is rendered by a small terminal model: printable UTF-8 (wide characters take two
// cells), CR, LF, BS, TAB, and the CSI sequences for cursor moves (A B C D H) and erasing (K J);
// other sequences are dropped. Rows are never scrolled away: the screen keeps every row drawn.

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class PtyChild {
 public:
  // Forks a child whose standard input, output and error are a new terminal (its controlling
  // terminal, in the usual cooked mode with echo) of the given columns, and runs body there; a
  // body that returns ends the child with status 121.
  explicit PtyChild(const std::function<void()>& body, int columns = 80);
  // Kills the child (by its process id) if it still runs, and reaps it.
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  // Types keys into the terminal.
  void send(std::string_view keys);
  // Reads the child's output until the screen holds text; false when the child ended, or the
  // safety limit (a minute) passed, without it.
  bool waitFor(std::string_view text);
  // Reads the child's output until it ends; its exit status, or -1 when a signal ended it (see
  // signal()). Further calls return the same.
  int wait();
  // The signal that ended the child, or 0.
  int signal() const { return signal_; }
  pid_t pid() const { return pid_; }

  // Everything the child wrote so far, as bytes.
  const std::string& output() const { return output_; }
  // The rendered screen: every row drawn, trailing blanks removed, joined with "\n".
  std::string screen() const;
  // The screen's rows.
  std::vector<std::string> rows() const;
  // The cursor's column on the screen (0 = first).
  int cursorColumn() const { return col_; }
  // The terminal's current mode (after wait(): the one the child left behind).
  termios mode() const;
  // The mode the terminal had before the child started.
  const termios& initialMode() const { return initialMode_; }
  // True when the terminal's input, output and local modes and its read settings (VMIN, VTIME)
  // are those it had before the child started.
  bool modeUnchanged() const;

 private:
  // Reads what is there, waiting up to `slice` for the first byte; false once nothing more can
  // come (the child ended and its output is drained).
  bool pump(std::chrono::milliseconds slice);
  void render(std::string_view bytes);
  bool reap(bool block);

  int master_ = -1;
  int slave_ = -1;  // kept open so the mode outlives the child
  termios initialMode_{};
  pid_t pid_ = -1;
  bool ended_ = false;
  int exitCode_ = -1;
  int signal_ = 0;
  std::string output_;

  // The terminal model.
  struct Cell {
    std::string text;  // empty: blank; "\x01": right half of a wide character
  };
  int columns_;
  std::vector<std::vector<Cell>> grid_;
  int row_ = 0;
  int col_ = 0;
  std::string pendingUtf8_;
  std::string escape_;  // an escape sequence being read
};

}  // namespace testsupport
