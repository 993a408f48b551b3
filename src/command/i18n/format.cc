/*
 * Expands printf-like templates with typed arguments, taking them in order. Mistakes in a template
 * do not fail: a marker starting with "%!" appears in the output instead, and surplus arguments
 * are ignored.
 */
#include "command/i18n/format.h"

#include <vector>

namespace i18n {

std::string FormatArg::text() const { return isNumber_ ? std::to_string(number_) : text_; }

std::size_t charCount(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so skipping them counts characters: "é" is
    // two bytes but counts as one.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

namespace {

std::string quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Bytes from 0x80 up are copied unchanged, keeping UTF-8 text readable; a control byte
        // such as 0x1b becomes \x1b.
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

void pad(std::string& out, const std::string& value, std::size_t width, bool left) {
  // Width counts characters, not bytes, so "é" padded to 5 gets four spaces. Longer values are
  // never cut.
  std::size_t n = charCount(value);
  std::string fill = n < width ? std::string(width - n, ' ') : std::string();
  if (left) {
    out += value;
    out += fill;
  } else {
    out += fill;
    out += value;
  }
}

}  // namespace

std::string format(std::string_view fmt, std::initializer_list<FormatArg> args) {
  std::vector<const FormatArg*> list;
  for (const FormatArg& a : args) list.push_back(&a);
  std::size_t next = 0;
  std::string out;
  out.reserve(fmt.size() + 16);
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      continue;
    }
    std::size_t j = i + 1;
    bool left = false;
    // Of these flags only '-' has an effect; "%-8s" gives left alignment, width 8 and verb 's'.
    while (j < fmt.size() && (fmt[j] == '-' || fmt[j] == '+' || fmt[j] == ' ' || fmt[j] == '#')) {
      if (fmt[j] == '-') left = true;
      ++j;
    }
    std::size_t width = 0;
    while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') width = width * 10 + static_cast<std::size_t>(fmt[j++] - '0');
    if (j >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = fmt[j];
    // Moves to the verb so that the loop's increment continues right after it.
    i = j;
    if (verb == '%') {
      out += '%';
      continue;
    }
    // With the single argument "a", "%s %d" gives "a %!d(MISSING)".
    if (next >= list.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& a = *list[next++];
    std::string value;
    switch (verb) {
      case 's':
      case 'v':
        value = a.text();
        break;
      case 'd':
        value = a.isNumber() ? std::to_string(a.number()) : "%!d(string=" + a.text() + ")";
        break;
      case 'q':
        value = quote(a.text());
        break;
      default:
        value = std::string("%!") + verb + "(" + a.text() + ")";
    }
    pad(out, value, width, left);
  }
  return out;
}

}  // namespace i18n
