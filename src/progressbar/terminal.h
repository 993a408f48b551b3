#pragma once
// The terminal the bar draws on: a writer over a file descriptor, the terminal test and the
// column count.

#include <memory>
#include <span>

#include "assist/error.h"
#include "assist/io.h"

namespace progressbar {

// A writer over a descriptor it does not own (standard error, a terminal).
class FdWriter final : public assist::Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  // Writes all of data to the descriptor.
  assist::Status write(std::span<const char> data) override;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The process's standard error as a shared writer.
std::shared_ptr<FdWriter> stderrWriter();
// True when fd is a terminal.
bool isTerminal(int fd);
// The column count of the terminal on fd; an error when fd is no terminal or tells none.
assist::Result<int> terminalWidth(int fd);

}  // namespace progressbar
