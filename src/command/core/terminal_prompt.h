#pragma once
// The two interactive prompts of login: a one-line editor whose input line starts with a given
// text, and a masked password prompt. Both read the terminal on standard input key by key in a
// raw mode (no echo, no line discipline, Ctrl-C a key rather than a signal) and draw through the
// console writer.
//
// The saved terminal mode comes back on every way out: when the prompt is closed or destroyed,
// when SIGINT, SIGTERM or SIGHUP reach the interrupt watcher (an interrupt step restores it
// before the process ends), and when SIGQUIT, or one of the others in a process that does not
// watch it, ends the process while the prompt is open.
//
// Keys of the line editor: printable characters insert at the cursor; Backspace (or Ctrl-H)
// deletes before it and Delete under it; Left/Right (or Ctrl-B/Ctrl-F) move by one character,
// Home/End (or Ctrl-A/Ctrl-E) to the ends; Ctrl-U deletes before the cursor, Ctrl-K from it to
// the end; Enter accepts; Ctrl-C fails with "interrupted"; Ctrl-D fails with "EOF" on an empty
// line and deletes under the cursor otherwise. Other keys are ignored. The line is kept as
// Unicode characters; bytes that do not form valid UTF-8 are dropped.

#include <memory>
#include <string>
#include <string_view>
#include "assist/error.h"

namespace command {

// Registers the interrupt step that restores an open prompt's terminal (once per process). Call
// it before the interrupt watcher starts, as the login command's constructor does; open() calls
// it too for programs without that watcher.
void registerTerminalRestore();

class TerminalPrompt {
 public:
  // Puts the terminal on standard input into the prompts' raw mode. Fails when standard input is
  // no terminal, its mode cannot be read or set, or another prompt is open; the terminal is then
  // left as it was.
  static assist::Result<std::unique_ptr<TerminalPrompt>> open();
  // Restores the saved mode (close).
  ~TerminalPrompt();
  TerminalPrompt(const TerminalPrompt&) = delete;
  TerminalPrompt& operator=(const TerminalPrompt&) = delete;

  // Shows prompt followed by prefill, the cursor at the end, and returns the line once Enter is
  // pressed (no line end in it). Fails before reading when prefill is not UTF-8 or holds a
  // control character; on Ctrl-C, on Ctrl-D in an empty line, at the end of input and on a read
  // error. A failure moves the cursor to a new line.
  assist::Result<std::string> readLine(std::string_view prompt, std::string_view prefill);
  // Shows prompt and reads a line without echo: one asterisk per character typed, taken back by
  // Backspace (Ctrl-U takes back all). Fails like readLine.
  assist::Result<std::string> readPassword(std::string_view prompt);
  // Restores the saved terminal mode now; later reads fail. Harmless when already closed.
  void close();

 private:
  TerminalPrompt() = default;
  // One key: a character (UTF-8 bytes), a control byte, or a recognised escape sequence.
  struct Key;
  assist::Result<Key> readKey();
  assist::Result<unsigned char> readByte();

  bool open_ = false;
  int pending_ = -1;  // a byte read ahead while reading a key, or -1
};

}  // namespace command
