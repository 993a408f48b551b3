/*
 * Follows a wildcard pattern through its stages: escaping the regular expression metacharacters,
 * turning the wildcards into an anchored expression, and compiling that with RE2. The later tests
 * use the compiled result to match whole names, and check that a pattern which can't be compiled
 * comes back as an error.
 */
#include "assist/wildcard.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Wildcard, SanitizeEscapesTwelveMetacharactersOnce) {
  // The backslash is itself a metacharacter, so the backslashes added for the others must not be
  // escaped a second time. "?" and "*" stay, as the wildcard step still needs them.
  EXPECT_EQ(assist::SanitizeInput("\\^$.+{}()[]|"), "\\\\\\^\\$\\.\\+\\{\\}\\(\\)\\[\\]\\|");
  EXPECT_EQ(assist::SanitizeInput("a?b*c"), "a?b*c");
}

TEST(Wildcard, AdaptsToAnchoredExpressions) {
  EXPECT_EQ(assist::AdaptWildcards("*.zip"), "^.*?\\.zip$");
  EXPECT_EQ(assist::AdaptWildcards("a?c"), "^a.c$");
  // A backslash before "?" keeps it literal, while one before an ordinary letter is itself literal
  // and gets doubled.
  EXPECT_EQ(assist::AdaptWildcards("a\\?c"), "^a\\?c$");
  EXPECT_EQ(assist::AdaptWildcards("a\\b"), "^a\\\\b$");
}

TEST(Wildcard, MatchesWholeNames) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // "*" may match nothing (".zip"), "?" takes exactly one character, case matters, and neither a
  // partial match nor a newline under "*" is accepted.
  const std::vector<Case> cases = {
      {"*.zip", "a.zip", true},     {"*.zip", ".zip", true},   {"*.zip", "a.zip.bak", false},
      {"*.zip", "azip", false},     {"*.tar.gz", "x.tar.gz", true}, {"a?c", "abc", true},
      {"a?c", "ac", false},         {"a?c", "abbc", false},    {"a\\?c", "a?c", true},
      {"a\\?c", "abc", false},      {"a\\*", "a*", true},      {"a\\*", "ab", false},
      {"[a]+(b)", "[a]+(b)", true}, {"[a]+(b)", "a", false},   {"{1}|x", "{1}|x", true},
      {"{1}|x", "x", false},        {"A*", "abc", false},      {"a*", "a\nb", false},
      {"^$", "^$", true},           {"a\\b", "a\\b", true},
  };
  for (const auto& c : cases) {
    auto re = assist::CompileWildcardInput(c.pattern);
    // The outer * of **re takes the value out of the result, so success has to be established
    // first.
    ASSERT_TRUE(re) << c.pattern;
    EXPECT_EQ(RE2::FullMatch(c.name, **re), c.match) << c.pattern << " ~ " << c.name;
  }
}

TEST(Wildcard, PatternThatIsNoTextIsAnError) {
  // Every metacharacter is escaped, so only bytes that are not UTF-8 can break the expression.
  auto re = assist::CompileWildcardInput("a\xff*");
  ASSERT_FALSE(re);
  EXPECT_NE(re.error().text().find("invalid wildcard pattern"), std::string::npos);
}

}  // namespace
