/*
 * Holds the text and time helpers that requests and replies are built with: escaping for XML,
 * queries and paths, formatting and parsing of timestamps, content types by extension, and
 * trimming. The parsers move one position through the text with digits and expect, then hand the
 * fields to makeTime, which checks them as a date. They report bad input as an empty optional.
 * Functions that look at whole characters go through decodeUtf8, while the escapers work byte by
 * byte.
 */
#include "fyr/util.h"

#include <utf8proc.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "assist/clock.h"
#include "assist/crypto.h"
#include "assist/strings.h"
#include "fyr/mime_types.h"

namespace fyr {

namespace {

using namespace std::chrono;

constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Decodes one UTF-8 character at text[i]; returns its code point and length, or -1 and 1 for a
// byte that does not begin a valid sequence.
std::pair<int32_t, size_t> decodeUtf8(std::string_view text, size_t i) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                            static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
  // The length of 1 for a bad byte lets callers that advance by it always move on.
  if (n <= 0) return {-1, 1};
  return {cp, static_cast<size_t>(n)};
}

void appendEscapedByte(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  // High half first: byte 0x2F gives 2 and 15, hence "%2F".
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

bool isUnreserved(unsigned char c) {
  // Compared as plain ASCII ranges, so the result does not depend on the locale and bytes of
  // multi-byte characters never pass.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// A literal "+" becomes "%2B", so it stays distinct from a blank, and "é" becomes its two bytes,
// "%C3%A9".
void queryEscape(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      appendEscapedByte(out, c);
    }
  }
}

// The -1 that decodeUtf8 gives for a bad byte is no space, so trimming stops there.
bool isUnicodeSpace(int32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Reads exactly n ASCII digits at text[pos]; advances pos.
bool digits(std::string_view text, size_t& pos, size_t n, int& value) {
  // On failure pos stays where it was, though value may already hold part of the number.
  if (pos + n > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += n;
  return true;
}

bool expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// The instant of a UTC civil time, or nullopt outside the range of TimePoint.
std::optional<TimePoint> makeTime(int y, int mo, int d, int h, int mi, int s, int64_t nanos, int64_t offsetSeconds) {
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() refuses dates such as 30 February. A second of 60 is refused too, so leap seconds do not
  // parse.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  // Whole seconds in 64 bits first, so that far years are refused rather than wrapped.
  int64_t secs = static_cast<int64_t>(sys_days(ymd).time_since_epoch().count()) * 86400 + h * 3600 + mi * 60 + s -
                 offsetSeconds;
  // The largest whole second that fits 64-bit nanoseconds, less one, which leaves room for the
  // fraction added below.
  constexpr int64_t kLimit = INT64_MAX / 1000000000 - 1;
  if (secs > kLimit || secs < -kLimit) return std::nullopt;
  return TimePoint(duration_cast<system_clock::duration>(seconds(secs) + nanoseconds(nanos)));
}

}  // namespace

std::string XmlTranscoding(std::string_view text) {
  // The ampersand must go first: replaced later, it would turn the "&lt;" made from "<" into
  // "&amp;lt;". Text that is already escaped is escaped again.
  std::string out = StringContains(text, "&", "&amp;");
  out = StringContains(out, "<", "&lt;");
  out = StringContains(out, ">", "&gt;");
  out = StringContains(out, "'", "&apos;");
  return StringContains(out, "\"", "&quot;");
}

// Replaces each occurrence of from and returns the new text; it does not test for containment. An
// empty from matches nothing and gives the text back.
std::string StringContains(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  return assist::ReplaceAll(text, from, to);
}

int64_t GetCurrentTimestamp() {
  return duration_cast<milliseconds>(assist::clock().now().time_since_epoch()).count();
}

std::string FormatUtcNow(const std::string& layout) {
  std::time_t t = system_clock::to_time_t(assist::clock().now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::array<char, 256> buf{};
  // A result that does not fit the 256 bytes with its terminator makes strftime return 0, so the
  // caller gets an empty string.
  size_t n = std::strftime(buf.data(), buf.size(), layout.c_str(), &tm);
  return std::string(buf.data(), n);
}

std::string FormatUtcToRfc1123(TimePoint t) {
  // Rounds down rather than toward zero, so one second before the epoch falls on 31 December 1969
  // at 23:59:59.
  auto dp = floor<days>(t);
  year_month_day ymd{dp};
  hh_mm_ss hms{floor<seconds>(t - dp)};
  weekday wd{dp};
  char buf[64];
  // Names come from the fixed tables, not from strftime, so the locale cannot change them.
  // c_encoding counts from Sunday as 0, matching kDays; months count from 1, hence the
  // subtraction. Fractions of a second are dropped.
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[wd.c_encoding()],
                static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buf;
}

std::optional<TimePoint> ParseRfc1123(std::string_view text) {
  // "Mon, 02 Jan 2006 15:04:05 GMT"; a zone abbreviation counts as UTC.
  if (text.size() < 29) return std::nullopt;
  // Only the form of the weekday is checked; it is not compared with the date.
  bool dayOk = false;
  for (const char* d : kDays) dayOk = dayOk || text.substr(0, 3) == d;
  if (!dayOk || text.substr(3, 2) != ", ") return std::nullopt;
  size_t pos = 5;
  int d = 0, mo = 0, y = 0, h = 0, mi = 0, s = 0;
  if (!digits(text, pos, 2, d) || !expect(text, pos, ' ')) return std::nullopt;
  for (size_t i = 0; i < kMonths.size(); ++i) {
    // The minimum length tested above keeps this position inside the text.
    if (text.substr(pos, 3) == kMonths[i]) mo = static_cast<int>(i) + 1;
  }
  if (mo == 0) return std::nullopt;
  pos += 3;
  if (!expect(text, pos, ' ') || !digits(text, pos, 4, y) || !expect(text, pos, ' ')) return std::nullopt;
  if (!digits(text, pos, 2, h) || !expect(text, pos, ':') || !digits(text, pos, 2, mi) || !expect(text, pos, ':') ||
      !digits(text, pos, 2, s) || !expect(text, pos, ' ')) {
    return std::nullopt;
  }
  std::string_view zone = text.substr(pos);
  // Three to five capitals up to the very end; a numeric zone such as "+0000" is refused.
  if (zone.size() < 3 || zone.size() > 5) return std::nullopt;
  for (char c : zone) {
    if (c < 'A' || c > 'Z') return std::nullopt;
  }
  return makeTime(y, mo, d, h, mi, s, 0, 0);
}

std::optional<TimePoint> ParseRfc3339(std::string_view text) {
  size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!digits(text, pos, 4, y) || !expect(text, pos, '-') || !digits(text, pos, 2, mo) || !expect(text, pos, '-') ||
      !digits(text, pos, 2, d) || !expect(text, pos, 'T') || !digits(text, pos, 2, h) || !expect(text, pos, ':') ||
      !digits(text, pos, 2, mi) || !expect(text, pos, ':') || !digits(text, pos, 2, s)) {
    return std::nullopt;
  }
  int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first digit counts tenths: ".25" gives 200000000 + 50000000 nanoseconds. After nine
    // digits the scale is 0, so further digits are accepted but add nothing.
    int64_t scale = 100000000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      nanos += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    // A point must be followed by at least one digit.
    if (pos == start) return std::nullopt;
  }
  int64_t offset = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!digits(text, pos, 2, oh) || !expect(text, pos, ':') || !digits(text, pos, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // makeTime subtracts this: 12:00:00+02:00 has an offset of 7200 and becomes 10:00:00 UTC.
    offset = sign * (oh * 3600 + om * 60);
  } else {
    // A time without a zone is refused rather than taken as UTC.
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  return makeTime(y, mo, d, h, mi, s, nanos, offset);
}

std::string Base64Md5(std::string_view data) { return assist::Base64Encode(assist::Md5(data)); }

bool IsIP(std::string_view text) {
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && !expect(text, pos, '.')) return false;
    size_t start = pos;
    int value = 0;
    while (pos < text.size() && pos - start < 3 && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == start || value > 255) return false;
  }
  return pos == text.size();
}

// With chineseOnly, only the code points 0x4E00 to 0x9FA5 are escaped and other valid characters
// are copied, blanks and "%" included: "a 中" gives "a %E4%B8%AD".
std::string UrlEncode(std::string_view text, bool chineseOnly) {
  std::string out;
  out.reserve(text.size());
  if (!chineseOnly) {
    queryEscape(out, text);
    return out;
  }
  for (size_t i = 0; i < text.size();) {
    auto [cp, n] = decodeUtf8(text, i);
    if (cp < 0) {
      // Each bad byte is replaced by one U+FFFD character, so the output stays valid UTF-8.
      out += "\xEF\xBF\xBD";
    } else if (cp >= 0x4E00 && cp <= 0x9FA5) {
      queryEscape(out, text.substr(i, n));
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

// Differs from queryEscape only for a blank, written as "%20", since "+" stands for a blank in
// queries but not in paths.
std::string PathEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else {
      appendEscapedByte(out, c);
    }
  }
  return out;
}

std::pair<std::string, bool> GetContentType(std::string_view name) {
  size_t dot = name.rfind('.');
  // "photo.JPG" is looked up as "jpg"; a name without a dot is looked up whole, so "txt" is
  // treated as an extension.
  std::string_view ext = dot == std::string_view::npos ? name : name.substr(dot + 1);
  std::string lower;
  for (size_t i = 0; i < ext.size();) {
    auto [cp, n] = decodeUtf8(ext, i);
    if (cp < 0) return {"", false};  // no table key holds such a byte
    utf8proc_uint8_t buf[4];
    // Lowered by code point; four bytes hold the longest UTF-8 character.
    auto len = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    lower.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
    i += n;
  }
  auto type = lookupMimeType(lower);
  if (!type) return {"", false};
  return {std::string(*type), true};
}

// Trims Unicode spaces from both ends and leaves those inside; text of blanks alone gives an empty
// string, as begin then reaches the end.
std::string trimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    auto [cp, n] = decodeUtf8(text, begin);
    if (!isUnicodeSpace(cp)) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    auto [cp, n] = decodeUtf8(text, start);
    // The decoded character must end exactly at end; otherwise the tail is a broken sequence and
    // is kept.
    if (start + n != end || !isUnicodeSpace(cp)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace fyr
