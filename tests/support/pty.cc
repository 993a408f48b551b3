/*
 * Runs a function in a forked child on a pseudo-terminal, types to it and replays what it writes
 * onto a grid of cells. send(), waitFor() and wait() all advance through pump(), which checks
 * whether the child has ended, reads what the terminal holds, appends it to output_ and hands the
 * same bytes to render(). render() keeps the cursor and any half-read character or escape sequence
 * in members, so a read may end in the middle of either.
 */
#include "support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include <utf8proc.h>

namespace testsupport {

namespace {

constexpr auto kSafetyLimit = std::chrono::minutes(1);

// Takes the number at position index in a ";"-separated list. A missing or empty field gives the
// fallback: in "5;" index 0 is 5 and index 1 the fallback, while a written 0 stays 0.
int numberParam(const std::string& params, size_t index, int fallback) {
  size_t pos = 0;
  for (size_t i = 0; i < index; ++i) {
    pos = params.find(';', pos);
    if (pos == std::string::npos) return fallback;
    ++pos;
  }
  size_t end = params.find(';', pos);
  std::string field = params.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
  if (field.empty()) return fallback;
  return std::atoi(field.c_str());
}

}  // namespace

PtyChild::PtyChild(const std::function<void()>& body, int columns) : columns_(columns) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 24;
  if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
  ::tcgetattr(slave_, &initialMode_);
  ::fflush(nullptr);
  // Stdio is flushed before the fork, as the child would otherwise inherit a copy of the buffered
  // text and could write it to the terminal.
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(master_);
    // A new session with the terminal as its controlling terminal on fds 0, 1 and 2.
    if (::login_tty(slave_) != 0) std::_Exit(122);
    body();
    // _Exit skips the exit handlers and static destructors the child inherited from the test
    // process.
    std::_Exit(121);
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  // One row has to exist from the start: the CSI handling takes grid_[row_] before anything is
  // drawn.
  grid_.emplace_back();
}

PtyChild::~PtyChild() {
  // A reaped child is not signalled, since its process id may belong to another process by then.
  if (!ended_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

void PtyChild::send(std::string_view keys) {
  while (!keys.empty()) {
    ssize_t n = ::write(master_, keys.data(), keys.size());
    if (n < 0) {
      // EAGAIN means the terminal takes no more input for now. Pumping here also empties the
      // output side, so a child stuck in a write can go on and read its keys.
      if (errno == EINTR || errno == EAGAIN) {
        pump(std::chrono::milliseconds(10));
        continue;
      }
      throw std::runtime_error("writing to the terminal failed");
    }
    keys.remove_prefix(static_cast<size_t>(n));
  }
}

bool PtyChild::reap(bool block) {
  if (ended_) return true;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  // With WNOHANG a running child gives 0, which leaves ended_ and the results as they were.
  if (r != pid_) return false;
  ended_ = true;
  if (WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
  return true;
}

bool PtyChild::pump(std::chrono::milliseconds slice) {
  // The end is asked for before reading. Asked afterwards, a child could write and exit between
  // the two steps, and its last output would be taken for drained.
  bool endedBefore = reap(false);
  pollfd p{master_, POLLIN, 0};
  int ready = ::poll(&p, 1, endedBefore ? 0 : static_cast<int>(slice.count()));
  bool got = false;
  if (ready > 0) {
    char buf[4096];
    while (true) {
      ssize_t n = ::read(master_, buf, sizeof buf);
      // The master is non-blocking, so this read fails instead of waiting once the buffer is
      // empty.
      if (n <= 0) break;
      got = true;
      output_.append(buf, static_cast<size_t>(n));
      render(std::string_view(buf, static_cast<size_t>(n)));
    }
  }
  // Once the child has ended, whatever it wrote is in the terminal's buffer already.
  return !(endedBefore && !got);
}

bool PtyChild::waitFor(std::string_view text) {
  auto deadline = std::chrono::steady_clock::now() + kSafetyLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    // The search runs over the joined rows, so a phrase that wrapped at the right edge matches
    // just with a "\n" at the break.
    if (screen().find(text) != std::string::npos) return true;
    if (!pump(std::chrono::milliseconds(100))) return screen().find(text) != std::string::npos;
  }
  return false;
}

int PtyChild::wait() {
  auto deadline = std::chrono::steady_clock::now() + kSafetyLimit;
  while (pump(std::chrono::milliseconds(100))) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      reap(true);
      break;
    }
  }
  return exitCode_;
}

termios PtyChild::mode() const {
  termios t{};
  ::tcgetattr(slave_, &t);
  return t;
}

bool PtyChild::modeUnchanged() const {
  termios now = mode();
  const termios& was = initialMode_;
  return now.c_iflag == was.c_iflag && now.c_oflag == was.c_oflag && now.c_lflag == was.c_lflag &&
         now.c_cc[VMIN] == was.c_cc[VMIN] && now.c_cc[VTIME] == was.c_cc[VTIME];
}

std::vector<std::string> PtyChild::rows() const {
  std::vector<std::string> out;
  for (const auto& row : grid_) {
    std::string line;
    for (const auto& cell : row) {
      // The right half is skipped so that a wide character appears once in the text, though it
      // fills two cells.
      if (cell.text == "\x01") continue;
      line += cell.text.empty() ? " " : cell.text;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out.push_back(line);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::string PtyChild::screen() const {
  std::string out;
  for (const auto& line : rows()) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

void PtyChild::render(std::string_view bytes) {
  auto ensureRow = [this] {
    while (static_cast<int>(grid_.size()) <= row_) grid_.emplace_back();
  };
  auto cellAt = [this](int col) -> Cell& {
    auto& row = grid_[static_cast<size_t>(row_)];
    while (static_cast<int>(row.size()) <= col) row.emplace_back();
    return row[static_cast<size_t>(col)];
  };
  auto put = [&](const std::string& ch, int width) {
    // Wrapping is decided before drawing. With 80 columns a wide character at column 79 moves to
    // the next row (79 + 2 > 80); a narrow one still fits and leaves col_ at 80 until the next
    // character wraps.
    if (col_ + width > columns_) {  // auto-wrap
      col_ = 0;
      ++row_;
    }
    ensureRow();
    cellAt(col_).text = ch;
    if (width == 2) cellAt(col_ + 1).text = "\x01";
    col_ += width;
  };
  auto csi = [&](const std::string& params, char final) {
    int n = numberParam(params, 0, 1);
    auto& row = grid_[static_cast<size_t>(row_)];
    switch (final) {
      case 'A': row_ = std::max(0, row_ - n); break;
      case 'B': row_ += n; ensureRow(); break;
      case 'C': col_ = std::min(columns_ - 1, col_ + n); break;
      case 'D': col_ = std::max(0, col_ - n); break;
      case 'H':
        // The sequence counts from one: "3;5" goes to row 2, column 4, and empty parameters to the
        // top left corner.
        row_ = std::max(0, numberParam(params, 0, 1) - 1);
        col_ = std::max(0, numberParam(params, 1, 1) - 1);
        ensureRow();
        break;
      case 'K': {
        int mode = numberParam(params, 0, 0);
        // Erasing to the right shortens the row, and cellAt() adds blank cells again when needed.
        // Mode 1 blanks the cells up to and including the cursor instead, so those to its right
        // keep their columns.
        if (mode == 0 && static_cast<int>(row.size()) > col_) row.resize(static_cast<size_t>(col_));
        if (mode == 1) {
          for (int i = 0; i <= col_ && i < static_cast<int>(row.size()); ++i) row[static_cast<size_t>(i)].text.clear();
        }
        if (mode == 2) row.clear();
        break;
      }
      case 'J':
        if (numberParam(params, 0, 0) == 2) {
          // Rows are emptied, not removed, so row_ stays a valid index and the cursor does not
          // move.
          for (auto& r : grid_) r.clear();
        }
        break;
      default: break;
    }
  };
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (!escape_.empty()) {
      escape_ += ch;
      if (escape_.size() == 2) {
        if (ch != '[') escape_.clear();  // a two-byte sequence: dropped
        continue;
      }
      // A byte from 0x40 to 0x7e ends the sequence. For ESC "[2K" the four bytes give the
      // parameters "2" and the final "K".
      if (b >= 0x40 && b <= 0x7e) {
        csi(escape_.substr(2, escape_.size() - 3), ch);
        escape_.clear();
      }
      continue;
    }
    if (!pendingUtf8_.empty() || b >= 0x80) {
      pendingUtf8_ += ch;
      utf8proc_int32_t cp = 0;
      auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(pendingUtf8_.data()),
                                static_cast<utf8proc_ssize_t>(pendingUtf8_.size()), &cp);
      // utf8proc_iterate gives the number of bytes it used or a negative error, so equality means
      // the character is complete. Otherwise more bytes are awaited, up to the four that UTF-8
      // allows.
      if (n == static_cast<utf8proc_ssize_t>(pendingUtf8_.size())) {
        // Characters of width zero still get a cell of their own here.
        put(pendingUtf8_, std::max(1, utf8proc_charwidth(cp)));
        pendingUtf8_.clear();
      } else if (pendingUtf8_.size() >= 4) {
        put("\xef\xbf\xbd", 1);  // U+FFFD for what is not UTF-8
        pendingUtf8_.clear();
      }
      continue;
    }
    switch (b) {
      case 0x1b: escape_ = "\x1b"; break;
      case '\r': col_ = 0; break;
      case '\n': ++row_; ensureRow(); break;
      case '\b': if (col_ > 0) --col_; break;
      // Tab stops lie 8 columns apart: column 3 goes to 8, column 8 to 16, and the last column is
      // the limit.
      case '\t': col_ = std::min(columns_ - 1, (col_ / 8 + 1) * 8); break;
      default:
        if (b >= 0x20 && b < 0x7f) put(std::string(1, ch), 1);
        break;
    }
  }
}

}  // namespace testsupport
