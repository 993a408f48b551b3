/*
 * Byte-level text helpers that keep no state and ignore the locale. TrimSpace returns a view into
 * the caller's characters, which must outlive it, while the other text-producing functions return
 * new strings. isValidUtf8 steps through a text by the lengths Utf8SequenceAt reports, and
 * QueryUnescape relies on HexDigitValue both to test and to decode its digits.
 */
#include "assist/strings.h"

#include <cstdint>

namespace assist {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string MaybeAddTrailingSlash(std::string_view text) {
  std::string out(text);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  return out;
}

std::string MaybeDeleteBeginningSlash(std::string_view text) {
  // One slash at most is removed: "//a" becomes "/a".
  if (!text.empty() && text.front() == '/') text.remove_prefix(1);
  return std::string(text);
}

bool HasUnicode(std::string_view text) {
  for (char ch : text) {
    // char may be signed; without the cast, bytes from 0x80 up could compare as negative numbers.
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 0x20 && c <= 0x7e) || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    if (!plain) return true;
  }
  return false;
}

// The caller must keep i below text.size(), since text[i] is read before any length test.
// *codePoint is written on success and left alone when 0 is returned.
size_t Utf8SequenceAt(std::string_view text, size_t i, uint32_t* codePoint) {
  auto c = static_cast<unsigned char>(text[i]);
  size_t len = 0;
  uint32_t cp = 0;
  // min is the smallest value that needs this length; it rejects overlong forms such as C0 80,
  // which decodes to 0 but takes two bytes.
  uint32_t min = 0;
  if (c < 0x80) {
    len = 1, cp = c;
  } else if ((c & 0xe0) == 0xc0) {
    len = 2, cp = c & 0x1f, min = 0x80;
  } else if ((c & 0xf0) == 0xe0) {
    len = 3, cp = c & 0x0f, min = 0x800;
  } else if ((c & 0xf8) == 0xf0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(text[i + k]);
    if ((cc & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = cp << 6 | (cc & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  if (codePoint != nullptr) *codePoint = cp;
  return len;
}

bool isValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t len = Utf8SequenceAt(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty from would be found at pos again and again without moving on, so the loop would not
  // end.
  if (from.empty()) return std::string(text);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos)).append(to);
    // The search resumes after the match in the source text, so inserted text is not searched
    // again and replacing "a" by "aa" ends.
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string QueryUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      // The loop's own step passes the "%", so two more skip the digits; "%41" gives 4 * 16 + 1 =
      // 65, the letter "A".
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace assist
