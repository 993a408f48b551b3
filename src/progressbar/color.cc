/*
 * Wraps text in a terminal colour sequence unless one process-wide flag is off. The flag takes its
 * first value from the environment when it is first used, and setColorsOff replaces it later.
 */
#include "progressbar/color.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "progressbar/terminal.h"

namespace progressbar {
namespace {

bool offByEnvironment() {
  const char* term = std::getenv("TERM");
  return (term != nullptr && std::strcmp(term, "dumb") == 0) || !isTerminal(STDOUT_FILENO);
}

std::atomic<bool>& offFlag() {
  static std::atomic<bool> off{offByEnvironment()};
  return off;
}

}  // namespace

// Relaxed order is enough, since no other data is published through the flag.
bool colorsOff() { return offFlag().load(std::memory_order_relaxed); }

void setColorsOff(bool off) { offFlag().store(off, std::memory_order_relaxed); }

std::string colorize(int code, std::string_view text) {
  if (colorsOff()) return std::string(text);
  std::string out = "\x1b[" + std::to_string(code) + "m";
  out.append(text);
  out.append("\x1b[0m");
  return out;
}

}  // namespace progressbar
