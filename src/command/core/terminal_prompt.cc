#include "command/core/terminal_prompt.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include <utf8proc.h>

#include "assist/sys_error.h"
#include "assist/terminal.h"
#include "command/core/console.h"
#include "command/core/lifecycle.h"

namespace command {

namespace {

// The mode to bring back, shared with the interrupt step (watcher thread) under the mutex.
struct SavedMode {
  std::mutex mutex;
  bool active = false;
  termios mode{};
};

SavedMode& saved() {
  // Never destroyed: the interrupt watcher may reach it while the process ends.
  static SavedMode* s = new SavedMode();
  return *s;
}

// Copies for the handlers of the signals that end the process: written before the handlers are
// installed, only read inside them (tcsetattr is async-signal-safe).
volatile sig_atomic_t fatalActive = 0;
termios fatalMode{};
constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t kFatalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
struct sigaction previousActions[kFatalCount];
bool installed[kFatalCount] = {};

void onFatalSignal(int sig) {
  if (fatalActive) ::tcsetattr(STDIN_FILENO, TCSANOW, &fatalMode);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);  // delivered with its default action once the handler returns
}

// Only signals left at their default action are taken over; a program that handles one itself
// keeps its handler.
void installFatalHandlers(const termios& mode) {
  fatalMode = mode;
  fatalActive = 1;
  for (size_t i = 0; i < kFatalCount; ++i) {
    struct sigaction current {};
    installed[i] = false;
    if (::sigaction(kFatalSignals[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction act {};
    act.sa_handler = onFatalSignal;
    sigemptyset(&act.sa_mask);
    if (::sigaction(kFatalSignals[i], &act, &previousActions[i]) == 0) installed[i] = true;
  }
}

void removeFatalHandlers() {
  fatalActive = 0;
  for (size_t i = 0; i < kFatalCount; ++i) {
    if (installed[i]) ::sigaction(kFatalSignals[i], &previousActions[i], nullptr);
    installed[i] = false;
  }
}

// SIGINT, SIGTERM and SIGHUP end the process through the interrupt watcher, which runs this first.
void restoreOnInterrupt() {
  SavedMode& s = saved();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.active) return;
  fatalActive = 0;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &s.mode);
  s.active = false;
  writeStdout("\r\n");  // the next output starts on a line of its own
}


// Raw mode: keys arrive one by one, unechoed and untranslated; Ctrl-C and Ctrl-Z are keys, not
// signals. Output processing stays as it was.
termios rawMode(const termios& cooked) {
  termios raw = cooked;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// One character of a line: its UTF-8 bytes and its width in terminal cells.
struct Cell {
  std::string bytes;
  int width = 1;
};

int cellWidth(utf8proc_int32_t cp) {
  int w = utf8proc_charwidth(cp);
  return w < 0 ? 0 : w;
}

// The characters of text, or an error when it is not UTF-8 or holds a control character.
assist::Result<std::vector<Cell>> cellsOf(std::string_view text) {
  std::vector<Cell> cells;
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) return assist::fail("cannot place the text in the input line: it is not valid UTF-8");
    if (utf8proc_category(cp) == UTF8PROC_CATEGORY_CC) {
      return assist::fail("cannot place the text in the input line: it holds a control character");
    }
    cells.push_back(Cell{std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)), cellWidth(cp)});
    p += n;
    left -= n;
  }
  return cells;
}

std::string joined(const std::vector<Cell>& cells) {
  std::string out;
  for (const auto& c : cells) out += c.bytes;
  return out;
}

// The cells taken by the characters [from, to).
int widthOf(const std::vector<Cell>& cells, size_t from, size_t to) {
  int w = 0;
  for (size_t i = from; i < to; ++i) w += cells[i].width;
  return w;
}

// The terminal's columns, 80 when it does not tell.
int terminalColumns() {
  auto w = assist::GetTerminalWidth(STDOUT_FILENO);
  return w && *w > 0 ? *w : 80;
}

// Overwrites the line: prompt, text, cleared rest, cursor moved back over the text after it. A
// text too long for the row is shown as the part that ends at the cursor (or the part after
// `first`, the first character shown last time, while the cursor is within it), so the line
// never wraps and "\r" always returns to its start.
void redraw(std::string_view prompt, const std::vector<Cell>& cells, size_t cursor, size_t& first) {
  int room = terminalColumns() - static_cast<int>(prompt.size()) - 1;
  if (room < 1) room = 1;
  if (widthOf(cells, 0, cells.size()) <= room) {
    first = 0;
  } else {
    if (first > cursor) first = cursor;
    // Room for the characters up to the cursor and the one under it.
    int under = cursor < cells.size() ? cells[cursor].width : 0;
    while (first < cursor && widthOf(cells, first, cursor) + under > room) ++first;
  }
  size_t last = first;
  int used = 0;
  while (last < cells.size() && used + cells[last].width <= room) used += cells[last++].width;
  std::string out = "\r";
  out += prompt;
  for (size_t i = first; i < last; ++i) out += cells[i].bytes;
  out += "\x1b[K";
  if (int back = widthOf(cells, cursor, last); back > 0) out += "\x1b[" + std::to_string(back) + "D";
  writeStdout(out);
}

constexpr unsigned char kEsc = 0x1b;

}  // namespace

void registerTerminalRestore() {
  static std::once_flag once;
  std::call_once(once, [] { addInterruptStep(restoreOnInterrupt); });
}

enum class KeyKind { kChar, kEnter, kInterrupt, kEndOfInput, kBackspace, kDelete, kLeft, kRight, kHome, kEnd,
                     kKillBefore, kKillAfter, kIgnored };

struct TerminalPrompt::Key {
  KeyKind kind = KeyKind::kIgnored;
  Cell cell;  // kChar only
};

assist::Result<std::unique_ptr<TerminalPrompt>> TerminalPrompt::open() {
  registerTerminalRestore();
  if (!::isatty(STDIN_FILENO)) return assist::fail("cannot open the line editor: standard input is not a terminal");
  SavedMode& s = saved();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.active) return assist::fail("cannot open the line editor: a prompt is already open");
  termios cooked{};
  if (::tcgetattr(STDIN_FILENO, &cooked) != 0) return assist::fail(assist::sysError("tcgetattr", "standard input", errno));
  installFatalHandlers(cooked);
  termios raw = rawMode(cooked);
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    int err = errno;
    removeFatalHandlers();
    ::tcsetattr(STDIN_FILENO, TCSANOW, &cooked);
    return assist::fail(assist::sysError("tcsetattr", "standard input", err));
  }
  s.mode = cooked;
  s.active = true;
  std::unique_ptr<TerminalPrompt> prompt(new TerminalPrompt());
  prompt->open_ = true;
  return prompt;
}

TerminalPrompt::~TerminalPrompt() { close(); }

void TerminalPrompt::close() {
  if (!open_) return;
  open_ = false;
  SavedMode& s = saved();
  std::lock_guard<std::mutex> lock(s.mutex);
  removeFatalHandlers();
  // Already restored when the interrupt step ran first.
  if (!s.active) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &s.mode);
  s.active = false;
}

assist::Result<unsigned char> TerminalPrompt::readByte() {
  if (pending_ >= 0) {
    auto b = static_cast<unsigned char>(pending_);
    pending_ = -1;
    return b;
  }
  if (!open_) return assist::fail("the line editor is closed");
  while (true) {
    unsigned char b = 0;
    ssize_t n = ::read(STDIN_FILENO, &b, 1);
    if (n == 1) return b;
    if (n == 0) return assist::fail("EOF");
    if (errno != EINTR) return assist::fail(assist::sysError("read", "standard input", errno));
  }
}

assist::Result<TerminalPrompt::Key> TerminalPrompt::readKey() {
  auto first = readByte();
  if (!first) return assist::fail(first.error());
  unsigned char b = *first;
  switch (b) {
    case 0x01: return Key{KeyKind::kHome, {}};        // Ctrl-A
    case 0x02: return Key{KeyKind::kLeft, {}};        // Ctrl-B
    case 0x03: return Key{KeyKind::kInterrupt, {}};   // Ctrl-C
    case 0x04: return Key{KeyKind::kEndOfInput, {}};  // Ctrl-D
    case 0x05: return Key{KeyKind::kEnd, {}};         // Ctrl-E
    case 0x06: return Key{KeyKind::kRight, {}};       // Ctrl-F
    case 0x08: return Key{KeyKind::kBackspace, {}};   // Ctrl-H
    case 0x7f: return Key{KeyKind::kBackspace, {}};
    case 0x0b: return Key{KeyKind::kKillAfter, {}};   // Ctrl-K
    case 0x0a:
    case 0x0d: return Key{KeyKind::kEnter, {}};
    case 0x15: return Key{KeyKind::kKillBefore, {}};  // Ctrl-U
    default: break;
  }
  if (b == kEsc) {
    auto next = readByte();
    if (!next) return assist::fail(next.error());
    if (*next == 'O') {  // SS3: keypad in application mode
      auto fin = readByte();
      if (!fin) return assist::fail(fin.error());
      switch (*fin) {
        case 'C': return Key{KeyKind::kRight, {}};
        case 'D': return Key{KeyKind::kLeft, {}};
        case 'H': return Key{KeyKind::kHome, {}};
        case 'F': return Key{KeyKind::kEnd, {}};
        default: return Key{};
      }
    }
    if (*next != '[') {
      // A lone Escape (or Alt with a key): the Escape is dropped, the next byte read as a key.
      pending_ = *next;
      return Key{};
    }
    // CSI: parameter bytes, then one final byte.
    std::string params;
    while (true) {
      auto c = readByte();
      if (!c) return assist::fail(c.error());
      if (*c >= 0x40 && *c <= 0x7e) {
        if (params.size() > 16) return Key{};
        switch (*c) {
          case 'C': return Key{KeyKind::kRight, {}};
          case 'D': return Key{KeyKind::kLeft, {}};
          case 'H': return Key{KeyKind::kHome, {}};
          case 'F': return Key{KeyKind::kEnd, {}};
          case '~':
            if (params == "1" || params == "7") return Key{KeyKind::kHome, {}};
            if (params == "4" || params == "8") return Key{KeyKind::kEnd, {}};
            if (params == "3") return Key{KeyKind::kDelete, {}};
            return Key{};
          default: return Key{};
        }
      }
      if (*c < 0x20 || *c > 0x3f) {  // not a parameter byte: the sequence is broken
        pending_ = *c;
        return Key{};
      }
      params += static_cast<char>(*c);
    }
  }
  if (b < 0x20) return Key{};
  if (b < 0x80) return Key{KeyKind::kChar, Cell{std::string(1, static_cast<char>(b)), 1}};
  // A UTF-8 sequence: the lead byte tells how many continuation bytes follow.
  size_t more = b >= 0xc2 && b <= 0xdf ? 1 : b >= 0xe0 && b <= 0xef ? 2 : b >= 0xf0 && b <= 0xf4 ? 3 : 0;
  if (more == 0) return Key{};
  std::string bytes(1, static_cast<char>(b));
  for (size_t i = 0; i < more; ++i) {
    auto c = readByte();
    if (!c) return assist::fail(c.error());
    if ((*c & 0xc0) != 0x80) {
      pending_ = *c;
      return Key{};
    }
    bytes += static_cast<char>(*c);
  }
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(bytes.data()),
                            static_cast<utf8proc_ssize_t>(bytes.size()), &cp);
  if (n != static_cast<utf8proc_ssize_t>(bytes.size()) || utf8proc_category(cp) == UTF8PROC_CATEGORY_CC) return Key{};
  return Key{KeyKind::kChar, Cell{std::move(bytes), cellWidth(cp)}};
}

assist::Result<std::string> TerminalPrompt::readLine(std::string_view prompt, std::string_view prefill) {
  auto start = cellsOf(prefill);
  if (!start) return assist::fail(start.error());
  std::vector<Cell> cells = std::move(*start);
  size_t cursor = cells.size();
  size_t first = 0;  // the first character shown
  redraw(prompt, cells, cursor, first);
  auto failed = [](const assist::Error& e) -> assist::Result<std::string> {
    writeStdout("\r\n");
    return assist::fail(e);
  };
  while (true) {
    auto key = readKey();
    if (!key) return failed(key.error());
    switch (key->kind) {
      case KeyKind::kEnter:
        writeStdout("\r\n");
        return joined(cells);
      case KeyKind::kInterrupt:
        return failed(assist::Error::message("interrupted"));
      case KeyKind::kEndOfInput:
        if (cells.empty()) return failed(assist::Error::message("EOF"));
        if (cursor < cells.size()) cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(cursor));
        break;
      case KeyKind::kChar:
        cells.insert(cells.begin() + static_cast<std::ptrdiff_t>(cursor), std::move(key->cell));
        ++cursor;
        break;
      case KeyKind::kBackspace:
        if (cursor > 0) {
          --cursor;
          cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(cursor));
        }
        break;
      case KeyKind::kDelete:
        if (cursor < cells.size()) cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(cursor));
        break;
      case KeyKind::kLeft:
        if (cursor > 0) --cursor;
        break;
      case KeyKind::kRight:
        if (cursor < cells.size()) ++cursor;
        break;
      case KeyKind::kHome:
        cursor = 0;
        break;
      case KeyKind::kEnd:
        cursor = cells.size();
        break;
      case KeyKind::kKillBefore:
        cells.erase(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(cursor));
        cursor = 0;
        break;
      case KeyKind::kKillAfter:
        cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(cursor), cells.end());
        break;
      case KeyKind::kIgnored:
        continue;
    }
    redraw(prompt, cells, cursor, first);
  }
}

assist::Result<std::string> TerminalPrompt::readPassword(std::string_view prompt) {
  writeStdout(prompt);
  std::vector<Cell> cells;
  auto takeBack = [](size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += "\b \b";
    writeStdout(out);
  };
  auto failed = [&cells](const assist::Error& e) -> assist::Result<std::string> {
    for (auto& c : cells) c.bytes.assign(c.bytes.size(), '\0');
    writeStdout("\r\n");
    return assist::fail(e);
  };
  while (true) {
    auto key = readKey();
    if (!key) return failed(key.error());
    switch (key->kind) {
      case KeyKind::kEnter: {
        writeStdout("\r\n");
        std::string out = joined(cells);
        for (auto& c : cells) c.bytes.assign(c.bytes.size(), '\0');
        return out;
      }
      case KeyKind::kInterrupt:
        return failed(assist::Error::message("interrupted"));
      case KeyKind::kEndOfInput:
        if (cells.empty()) return failed(assist::Error::message("EOF"));
        break;
      case KeyKind::kChar:
        cells.push_back(std::move(key->cell));
        writeStdout("*");
        break;
      case KeyKind::kBackspace:
        if (!cells.empty()) {
          cells.pop_back();
          takeBack(1);
        }
        break;
      case KeyKind::kKillBefore:
        takeBack(cells.size());
        cells.clear();
        break;
      default:
        break;  // no cursor in a masked line
    }
  }
}

}  // namespace command
