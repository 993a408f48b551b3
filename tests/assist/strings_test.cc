/*
 * Pins down the text helpers, the trimming map lookup, the cloud flavour setting and UUID
 * creation, mostly by literal inputs and outputs. The string checks share no state and can run in
 * any order. The flavour check changes a setting that outlives a single call, so it begins by
 * saving the current value and ends by handing it back.
 */
#include "assist/strings.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "assist/flavour.h"
#include "assist/map_helper.h"
#include "assist/uuid.h"

namespace {

TEST(Strings, Slashes) {
  EXPECT_EQ(assist::MaybeAddTrailingSlash(""), "");
  EXPECT_EQ(assist::MaybeAddTrailingSlash("a"), "a/");
  EXPECT_EQ(assist::MaybeAddTrailingSlash("a/"), "a/");
  // One slash is removed, not the whole run of them.
  EXPECT_EQ(assist::MaybeDeleteBeginningSlash("//a"), "/a");
  EXPECT_EQ(assist::MaybeDeleteBeginningSlash("a/"), "a/");
  EXPECT_EQ(assist::MaybeDeleteBeginningSlash(""), "");
}

TEST(Strings, HasUnicode) {
  struct Case {
    std::string text;
    bool want;
  };
  // Plain text here means printable ASCII plus tab, CR, LF and form feed; other control characters
  // such as \v and 0x7f count as "unicode". The literal "a\x01" "b" is split because a hex escape
  // takes in every hex digit that follows, and b is one.
  const std::vector<Case> cases = {
      {"", false},
      {"abc 123\tXYZ", false},
      {"!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", false},
      {"line\r\nfeed\f", false},
      {"caf\xc3\xa9", true},
      {"a\vb", true},
      {"a\x01" "b", true},
      {"a\x7f", true},
      {"\xff", true},
  };
  for (const auto& c : cases) EXPECT_EQ(assist::HasUnicode(c.text), c.want) << c.text;
}

TEST(Strings, ValidUtf8) {
  struct Case {
    std::string text;
    bool want;
  };
  // The rejected rows have the right look but a forbidden value: ed a0 80 would decode to U+D800,
  // and f4 90 80 80 to U+110000, one past the last code point.
  const std::vector<Case> cases = {
      {"", true},
      {"plain", true},
      {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80", true},
      {"\xc3", false},              // cut short
      {"\xc0\xaf", false},          // overlong "/"
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\x80", false},              // lone continuation
      {"\xe4\xb8" "a", false},      // bad continuation
  };
  for (const auto& c : cases) EXPECT_EQ(assist::isValidUtf8(c.text), c.want) << assist::HasUnicode(c.text);
}

TEST(Strings, TrimAndCaseAndReplace) {
  EXPECT_EQ(assist::TrimSpace(" \t a b \r\n"), "a b");
  EXPECT_EQ(assist::TrimSpace("   "), "");
  // Bytes outside ASCII pass through unchanged, so a UTF-8 sequence is not damaged.
  EXPECT_EQ(assist::ToUpperAscii("aZ9\xc3\xa9"), "AZ9\xc3\xa9");
  EXPECT_EQ(assist::ToLowerAscii("AbC"), "abc");
  EXPECT_EQ(assist::ReplaceAll("a.b.c", ".", "\\."), "a\\.b\\.c");
  // The search goes left to right without overlap: the first two letters become "b" and the single
  // "a" left over stays.
  EXPECT_EQ(assist::ReplaceAll("aaa", "aa", "b"), "ba");
  // An empty search text matches nothing and leaves the input as it is.
  EXPECT_EQ(assist::ReplaceAll("abc", "", "x"), "abc");
}

TEST(Strings, QueryUnescape) {
  struct Case {
    std::string_view text, want;
  };
  // Decoding is a single pass: the "+" that comes out of "%2B" is not read again as a blank.
  // Malformed escapes are kept as text rather than reported.
  const Case cases[] = {
      {"a+b%20c", "a b c"},           // both forms of a blank
      {"%2B%2b", "++"},               // an escaped "+" stays a "+"
      {"%01%7F%0a", "\x01\x7f\n"},   // control characters
      {"%ff%FE", "\xff\xfe"},         // bytes that are not UTF-8
      {"100%", "100%"},               // a "%" without two hex digits stands for itself
      {"%4", "%4"},
      {"%zz%4g", "%zz%4g"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(assist::QueryUnescape(c.text), c.want) << c.text;
}

// A blank value and a missing key both come back as "", so Get alone can't tell them apart.
TEST(MapHelper, GetTrims) {
  assist::MapHelper m;
  m.values = {{"blank", "   "}, {"n", " 30 "}, {"plain", "v"}};
  EXPECT_EQ(m.Get("blank"), "");
  EXPECT_EQ(m.Get("n"), "30");
  EXPECT_EQ(m.Get("plain"), "v");
  EXPECT_EQ(m.Get("missing"), "");
}

TEST(Flavour, EmptyKeepsAndCaseMatters) {
  const std::string saved = assist::buildFlavour();
  // An empty type leaves the flavour as it was instead of clearing it.
  assist::SetCloudType("");
  EXPECT_EQ(assist::buildFlavour(), saved);
  assist::SetCloudType("VYX");
  EXPECT_FALSE(assist::IsVyx());
  assist::SetCloudType("vyx");
  EXPECT_TRUE(assist::IsVyx());
  assist::SetCloudType(saved);
}

TEST(Uuid, RandomVersion4Text) {
  std::string a = assist::NewUuid();
  // The length is 32 hex digits plus 4 hyphens. It is asserted first because the checks below
  // index into the text.
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '4');
  // Index 19 holds the variant: its top two bits are 10, which leaves the digits 8, 9, a and b.
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(a[i], '-');
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_NE(a, assist::NewUuid());
}

}  // namespace
