/*
 * Sorts each byte by the state the bytes before it left behind, and sends what is kept in a single
 * write.
 */
#include "progressbar/escape_filter.h"

#include <string>

namespace progressbar {

assist::Status EscapeFilterWriter::write(std::span<const char> data) {
  std::string kept;
  kept.reserve(data.size());
  for (char c : data) {
    switch (mode_) {
      case Mode::plain:
        if (c == '\x1b') {
          mode_ = Mode::escape;
        } else {
          kept.push_back(c);
        }
        break;
      case Mode::escape:
        mode_ = c == '[' ? Mode::control : Mode::plain;
        break;
      case Mode::control:
        // Digits and semicolons stay in this state: after ESC "[", the "31" of "31m" is dropped
        // and "m" ends the sequence.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '@') mode_ = Mode::plain;
        break;
    }
  }
  // Input made up of escape bytes alone succeeds without a write.
  if (kept.empty()) return {};
  return out_->write(kept);
}

}  // namespace progressbar
