/*
 * Turns control characters and bytes that aren't valid UTF-8 into visible backslash sequences, and
 * turns such sequences back into bytes. Both escaping functions share one loop over the UTF-8
 * sequences and differ only in whether line feeds, tabs and backslashes pass through.
 * EscapeControls also doubles backslashes, so UnescapeControls can restore its output exactly.
 * EscapeTerminalControls leaves them alone, so its output can be ambiguous and is meant for
 * display.
 */
#include "assist/escape.h"

#include <cstdint>
#include <optional>

#include "assist/strings.h"

namespace assist {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The valid UTF-8 sequence at text[i] and its code point, or nullopt for a byte that starts none.
struct Sequence {
  size_t length;
  uint32_t codePoint;
};
std::optional<Sequence> sequenceAt(std::string_view text, size_t i) {
  uint32_t cp = 0;
  size_t len = Utf8SequenceAt(text, i, &cp);
  if (len == 0) return std::nullopt;
  return Sequence{len, cp};
}

void appendByte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

void appendCodePoint(std::string& out, uint32_t cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
}

// The two-byte UTF-8 form of a C1 control.
void appendC1(std::string& out, uint32_t cp) {
  // For example, 0x85 becomes the bytes 0xc2 0x85.
  out += static_cast<char>(0xc0 | (cp >> 6));
  out += static_cast<char>(0x80 | (cp & 0x3f));
}

// Escapes text; keepLayout leaves line feeds, tabs and backslashes alone.
std::string escape(std::string_view text, bool keepLayout) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto seq = sequenceAt(text, i);
    if (!seq) {
      // Just the one bad byte is escaped and the scan resumes right after it, so valid text that
      // follows is kept: 0xff before "a" gives \xffa.
      appendByte(out, static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    uint32_t cp = seq->codePoint;
    // Has to come first, as the branches below would escape these three.
    if (keepLayout && (cp == '\n' || cp == '\t' || cp == '\\')) {
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\\') {
      out += "\\\\";
    } else if (cp < 0x20 || cp == 0x7f) {
      appendByte(out, static_cast<unsigned char>(cp));
    } else if (cp >= 0x80 && cp <= 0x9f) {
      appendCodePoint(out, cp);
    } else {
      out.append(text.substr(i, seq->length));
    }
    i += seq->length;
  }
  return out;
}

}  // namespace

std::string EscapeControls(std::string_view name) { return escape(name, false); }

std::string EscapeTerminalControls(std::string_view text) { return escape(text, true); }

// The conditions mirror the branches of escape() without keepLayout, so this is true just when
// EscapeControls would change the name. Change both together.
bool NeedsEscape(std::string_view name) {
  size_t i = 0;
  while (i < name.size()) {
    auto seq = sequenceAt(name, i);
    if (!seq) return true;
    uint32_t cp = seq->codePoint;
    if (cp < 0x20 || cp == 0x7f || cp == '\\' || (cp >= 0x80 && cp <= 0x9f)) return true;
    i += seq->length;
  }
  return false;
}

bool HasControlCharacters(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // In UTF-8 the C1 controls are 0xc2 followed by 0x80 to 0x9f. The mask keeps the top three
    // bits, so 0x85 matches and 0xa9 doesn't.
    if (c == 0xc2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80) return true;
  }
  return false;
}

std::string UnescapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      ++i;
      continue;
    }
    char next = text[i + 1];
    if (next == 'n' || next == 'r' || next == 't' || next == '\\') {
      out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : '\\';
      i += 2;
      continue;
    }
    // The bound keeps both digits inside the text; a cut-off \x4 at the end falls through and
    // stays as it is.
    if (next == 'x' && i + 3 < text.size() && HexDigitValue(text[i + 2]) >= 0 && HexDigitValue(text[i + 3]) >= 0) {
      out += static_cast<char>(HexDigitValue(text[i + 2]) << 4 | HexDigitValue(text[i + 3]));
      i += 4;
      continue;
    }
    if (next == 'u' && i + 5 < text.size()) {
      uint32_t cp = 0;
      bool ok = true;
      for (size_t k = 2; k < 6; ++k) {
        int v = HexDigitValue(text[i + k]);
        if (v < 0) ok = false;
        cp = cp << 4 | static_cast<uint32_t>(v < 0 ? 0 : v);
      }
      if (ok && cp >= 0x80 && cp <= 0x9f) {
        appendC1(out, cp);
        i += 6;
        continue;
      }
    }
    // An unknown sequence loses nothing: the backslash is copied and the scan goes on with the
    // character after it.
    out += c;
    ++i;
  }
  return out;
}

}  // namespace assist
