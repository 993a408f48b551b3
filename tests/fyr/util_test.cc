/*
 * Pins down the text, time and hashing helpers by exact results, mostly through tables of input
 * and expected output. The parsers report bad input as an empty optional, and the tables hold near
 * misses beside valid forms to fix where that line runs. Most tests are independent of each other,
 * but the one for the current time swaps the process-wide clock and has to put it back.
 */
#include "fyr/util.h"

#include <gtest/gtest.h>

#include "assist/clock.h"
#include "records_test_support.h"

namespace fyr {
namespace {

using namespace std::chrono;

TEST(XmlTranscodingTest, EscapesEachCharacterOnce) {
  // The "&" of an existing entity is escaped like any other, while the "&" of a newly written
  // entity is not escaped again.
  EXPECT_EQ(XmlTranscoding("a&lt;b"), "a&amp;lt;b");
  EXPECT_EQ(XmlTranscoding("<'\">&"), "&lt;&apos;&quot;&gt;&amp;");
  EXPECT_EQ(XmlTranscoding("plain"), "plain");
  // With an empty second argument the text comes back unchanged, instead of matching at every
  // position.
  EXPECT_EQ(StringContains("aaa", "", "x"), "aaa");
}

TEST(TimeFormatTest, Rfc1123) {
  // 09:00 at UTC+1.
  EXPECT_EQ(FormatUtcToRfc1123(utc(2024, 3, 1, 9, 0, 0) - hours{1}), "Fri, 01 Mar 2024 08:00:00 GMT");
  // This instant is 1 ms before the epoch. Seconds must be rounded down, since rounding toward
  // zero would give 00:00:00 on 1 January 1970.
  EXPECT_EQ(FormatUtcToRfc1123(utc(1969, 12, 31, 23, 59, 59) + milliseconds{999}), "Wed, 31 Dec 1969 23:59:59 GMT");
  EXPECT_EQ(FormatUtcToRfc1123(utc(2000, 2, 29, 0, 0, 0)), "Tue, 29 Feb 2000 00:00:00 GMT");
}

TEST(TimeParseTest, Rfc1123) {
  struct Case {
    const char* text;
    std::optional<TimePoint> want;
  };
  // The day needs two digits and the zone must be a name, not an offset. 31 February is refused
  // rather than rolled over to 2 March.
  const Case cases[] = {
      {"Fri, 01 Mar 2024 08:00:00 GMT", utc(2024, 3, 1, 8, 0, 0)},
      {"Fri, 01 Mar 2024 08:00:00 UTC", utc(2024, 3, 1, 8, 0, 0)},
      {"Fri, 1 Mar 2024 08:00:00 GMT", std::nullopt},
      {"2024-03-01T08:00:00Z", std::nullopt},
      {"Fri, 31 Feb 2024 08:00:00 GMT", std::nullopt},
      {"Fri, 01 Mar 2024 08:00:00 +0000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseRfc1123(c.text), c.want) << c.text;
  }
}

TEST(TimeParseTest, Rfc3339) {
  struct Case {
    const char* text;
    std::optional<TimePoint> want;
  };
  // The offset is subtracted to reach UTC: 09:30 at +01:30 and 06:00 at -02:00 are both 08:00. A
  // zone is required, a decimal point needs digits after it, and nothing may follow the zone.
  const Case cases[] = {
      {"2024-03-01T08:00:00Z", utc(2024, 3, 1, 8, 0, 0)},
      {"2024-03-01T08:00:00.123Z", utc(2024, 3, 1, 8, 0, 0) + milliseconds{123}},
      {"2024-03-01T08:00:00.123456789Z", utc(2024, 3, 1, 8, 0, 0) + nanoseconds{123456789}},
      {"2024-03-01T09:30:00+01:30", utc(2024, 3, 1, 8, 0, 0)},
      {"2024-03-01T06:00:00-02:00", utc(2024, 3, 1, 8, 0, 0)},
      {"2024-03-01 08:00:00Z", std::nullopt},
      {"2024-03-01T08:00:00", std::nullopt},
      {"2024-03-01T08:00:00.Z", std::nullopt},
      {"2024-13-01T08:00:00Z", std::nullopt},
      {"2024-03-01T08:00:00Zjunk", std::nullopt},
      // Go's zero time and other instants outside the representable range count as unset.
      {"0001-01-01T00:00:00Z", std::nullopt},
      {"9999-12-31T23:59:59Z", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseRfc3339(c.text), c.want) << c.text;
  }
}

// Time stands still here: sleepFor returns at once and steadyNow does not advance, so code that
// loops until steady time has passed would never finish under this clock.
class FixedClock : public assist::Clock {
 public:
  explicit FixedClock(TimePoint t) : t_(t) {}
  TimePoint now() const override { return t_; }
  std::chrono::steady_clock::time_point steadyNow() const override { return {}; }
  void sleepFor(std::chrono::nanoseconds) override {}

 private:
  TimePoint t_;
};

TEST(TimeNowTest, TimestampAndLayoutFollowTheProcessClock) {
  // The extra 1999 microseconds are 1.999 ms, which must be cut to 1 ms and not rounded to 2,
  // hence the final 1 in the expected timestamp.
  FixedClock clock(utc(2024, 3, 1, 8, 0, 0) + microseconds{1999});
  assist::setClock(&clock);
  EXPECT_EQ(GetCurrentTimestamp(), 1709280000001);
  EXPECT_EQ(FormatUtcNow("%Y/%m/%d %H:%M:%S"), "2024/03/01 08:00:00");
  // The clock lives on this test's stack, so it has to be uninstalled before the test returns; the
  // next check shows that real time is back.
  assist::setClock(nullptr);
  EXPECT_GT(GetCurrentTimestamp(), 1709280000001);
}

TEST(IsIPTest, DottedQuadOnly) {
  // Leading zeros are accepted as long as a part has at most three digits, so "010" passes and
  // "0001" below does not.
  for (const char* yes : {"10.0.0.1", "255.255.255.255", "010.001.0.1", "0.0.0.0", "127.0.0.1"}) {
    EXPECT_TRUE(IsIP(yes)) << yes;
  }
  for (const char* no : {"256.1.1.1", "1.2.3", "1.2.3.4:9000", " 1.2.3.4", "1.2.3.4 ", "example.com", "1.2.3.4.5",
                         "1..2.3", "0001.1.1.1", "", "1.2.3.-4", "\xd9\xa1.1.1.1"}) {
    EXPECT_FALSE(IsIP(no)) << no;
  }
}

TEST(UrlEncodeTest, QueryEscapingAndChineseOnly) {
  struct Case {
    std::string text;
    bool chineseOnly;
    std::string want;
  };
  // Without chineseOnly a blank becomes "+"; with it, blanks and slashes stay and an invalid byte
  // turns into U+FFFD. Literals are split before "b" because that letter would otherwise be read
  // as part of the hex escape.
  const Case cases[] = {
      {"a b~c-_.", false, "a+b~c-_."},
      {"dir/a+b", false, "dir%2Fa%2Bb"},
      {"\xE4\xB8\xAD", false, "%E4%B8%AD"},
      {"%&=?#", false, "%25%26%3D%3F%23"},
      {"Latin text/with slashes", true, "Latin text/with slashes"},
      {"a\xE4\xB8\xAD" "b", true, "a%E4%B8%ADb"},
      // Outside U+4E00..U+9FA5 stays: U+3042 (hiragana) and U+9FA6.
      {"\xE3\x81\x82\xE9\xBE\xA6", true, "\xE3\x81\x82\xE9\xBE\xA6"},
      // U+9FA5 is the last escaped ideograph.
      {"\xE9\xBE\xA5", true, "%E9%BE%A5"},
      {"bad\xFF" "byte", true, "bad\xEF\xBF\xBD" "byte"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UrlEncode(c.text, c.chineseOnly), c.want) << c.text;
  }
}

// A key in a path: nothing but the unreserved bytes stays, so no server can read a blank and a
// "+" alike, whatever it makes of "+" in a path.
TEST(PathEscapeTest, OnlyUnreservedBytesStay) {
  using namespace std::string_literals;
  // Bytes are escaped one by one, so the invalid 0xFF becomes %FF and is not replaced. The s
  // suffix keeps the leading NUL, which would otherwise end the string.
  const std::pair<std::string, std::string> cases[] = {
      {"aZ09-._~", "aZ09-._~"},
      {"a b+c", "a%20b%2Bc"},
      {" lead and trail ", "%20lead%20and%20trail%20"},
      {"dir/%20", "dir%2F%2520"},
      {"\0\x7f\xff"s, "%00%7F%FF"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(PathEscape(text), want) << text;
}

TEST(GetContentTypeTest, ExtensionOfTheLastSegment) {
  struct Case {
    std::string name;
    std::string type;  // empty: not found
  };
  // The text after the last dot decides, so "backup.tar.gz" is looked up as "gz"; a name without a
  // dot is itself looked up, as "zip" shows. A dot in a directory name does not count.
  const Case cases[] = {
      {"A.ZIP", "application/zip"},
      {"backup.tar.gz", "application/gzip"},
      {"zip", "application/zip"},
      {"photo.JPG", "image/jpeg"},
      {"a.7z", "application/x-7z-compressed"},
      {"a.bz2", "application/x-bzip2"},
      {"a.rar", "application/x-rar-compressed"},
      {"a.tar", "application/x-tar"},
      {"doc.xml", "text/xml"},
      {"Main.java", "java/*"},
      {"name.", ""},
      {"a.xz", ""},
      {"a.tgz", ""},
      {"a.unknownext", ""},
      {"dir.v2/file", ""},
      // The Kelvin sign lower-cases to "k".
      {"app.ap\xE2\x84\xAA", "application/vnd.android.package-archive"},
  };
  for (const auto& c : cases) {
    auto [type, found] = GetContentType(c.name);
    EXPECT_EQ(found, !c.type.empty()) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
}

TEST(TrimSpaceTest, UnicodeWhiteSpace) {
  EXPECT_EQ(trimSpace(" \t\na b\r\n "), "a b");
  // U+3000 and U+00A0 span several bytes and must be removed whole, whereas the stray byte in the
  // last check is kept.
  EXPECT_EQ(trimSpace("\xE3\x80\x80word\xC2\xA0"), "word");
  EXPECT_EQ(trimSpace("   "), "");
  EXPECT_EQ(trimSpace("\xE4\xB8\xAD"), "\xE4\xB8\xAD");
  EXPECT_EQ(trimSpace("x\xFF"), "x\xFF");
}

TEST(Base64Md5Test, EmptyAndKnownDigest) {
  // The 16 raw digest bytes are encoded, not their hex text, which gives 24 characters ending in
  // "==".
  EXPECT_EQ(Base64Md5(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(Base64Md5("hello"), "XUFAKrxLKna5cZ2REBfFkg==");
}

}  // namespace
}  // namespace fyr
