/*
 * Measures, cuts and pads bar text by terminal cells, and formats numbers for it. Measuring and
 * cutting work the same way: the colour sequences are located first, then one walk jumps over each
 * of them and decodes the rest one UTF-8 character at a time. Both walks share the same decoding
 * and width lookup, so a measured width agrees with where a cut falls.
 */
#include "progressbar/text.h"

#include <utf8proc.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace progressbar {
namespace {

constexpr char kEsc = '\x1b';
constexpr int32_t kReplacement = 0xFFFD;

// Byte ranges [first, second) of the colour sequences in text, in order.
std::vector<std::pair<size_t, size_t>> colourSequences(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> found;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != kEsc) continue;
    size_t j = i + 1;
    while (j < text.size() && (text[j] == '[' || (text[j] >= '0' && text[j] <= '9'))) ++j;
    if (j > i + 1 && j < text.size() && text[j] == 'm') {
      found.emplace_back(i, j + 1);
      // Resumes after the m. When the match fails only the ESC is passed, so a second ESC right
      // behind it is still tried.
      i = j;
    }
  }
  return found;
}

// Decodes the character at text[i]: its code point and byte length (an invalid byte is U+FFFD, 1).
std::pair<int32_t, size_t> decode(std::string_view text, size_t i) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                            static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
  // A length of 1 for a bad byte keeps the callers' loops moving, also when the text ends inside a
  // character.
  if (n <= 0) return {kReplacement, 1};
  return {cp, static_cast<size_t>(n)};
}

int cellsOf(int32_t cp) {
  int w = utf8proc_charwidth(cp);
  // A negative width would give cells back to the callers' totals, so it counts as 0.
  return w < 0 ? 0 : w;
}

void appendCodePoint(std::string& out, int32_t cp) {
  utf8proc_uint8_t bytes[4];
  auto n = utf8proc_encode_char(cp, bytes);
  out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
}

}  // namespace

int CellCount(std::string_view text) {
  auto seqs = colourSequences(text);
  size_t next = 0;
  int cells = 0;
  for (size_t i = 0; i < text.size();) {
    if (next < seqs.size() && i == seqs[next].first) {
      i = seqs[next++].second;
      continue;
    }
    auto [cp, len] = decode(text, i);
    cells += cellsOf(cp);
    i += len;
  }
  return cells;
}

void StripStringToBuffer(std::string_view text, int width, std::string& out) {
  auto seqs = colourSequences(text);
  size_t next = 0;
  for (size_t i = 0; i < text.size();) {
    if (next < seqs.size() && i == seqs[next].first) {
      out.append(text.substr(i, seqs[next].second - i));
      i = seqs[next++].second;
      continue;
    }
    auto [cp, len] = decode(text, i);
    int cells = cellsOf(cp);
    // A wide character is never split: with width 3 and two characters of 2 cells, the first
    // leaves 1, the second stops the loop, and one space fills the gap. At width 0, characters
    // without cells still pass.
    if (cells > width) break;
    // The length tells an invalid byte from a real U+FFFD, which takes 3 bytes and is copied as it
    // stands.
    if (cp == kReplacement && len == 1) {
      appendCodePoint(out, cp);
    } else {
      out.append(text.substr(i, len));
    }
    width -= cells;
    i += len;
  }
  if (width > 0) out.append(static_cast<size_t>(width), ' ');
}

std::string StripString(std::string_view text, int width) {
  // A text that fits is returned without padding, and its invalid bytes stay as they are.
  if (width >= CellCount(text)) return std::string(text);
  std::string out;
  StripStringToBuffer(text, width, out);
  return out;
}

double round(double x) {
  double whole = 0;
  double frac = std::modf(x, &whole);
  return frac >= 0.5 ? std::ceil(x) : std::floor(x);
}

std::string formatBytes(int64_t n) {
  char buf[64];
  auto d = static_cast<double>(n);
  // The unit is chosen before rounding: 1536 gives "1.50 KiB", while 1048575, one below the MiB
  // limit, gives "1024.00 KiB".
  if (n >= (int64_t{1} << 40)) {
    std::snprintf(buf, sizeof buf, "%.02f TiB", d / static_cast<double>(int64_t{1} << 40));
  } else if (n >= (int64_t{1} << 30)) {
    std::snprintf(buf, sizeof buf, "%.02f GiB", d / static_cast<double>(int64_t{1} << 30));
  } else if (n >= (int64_t{1} << 20)) {
    std::snprintf(buf, sizeof buf, "%.02f MiB", d / static_cast<double>(int64_t{1} << 20));
  } else if (n < 1024) {
    std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(n));
  } else {
    std::snprintf(buf, sizeof buf, "%.02f KiB", d / 1024.0);
  }
  return buf;
}

}  // namespace progressbar
