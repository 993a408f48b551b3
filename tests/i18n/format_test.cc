/*
 * Checks a formatter whose verbs and error marks follow Go's fmt package: a missing or mismatched
 * argument leaves a mark in the text instead of failing the call. Widths and charCount both
 * measure code points.
 */
#include "command/i18n/format.h"

#include <gtest/gtest.h>

namespace {

TEST(Format, VerbsFlagsAndWidths) {
  struct Case {
    const char* fmt;
    // The list does not own its elements. Their arrays live as long as cases only because cases is
    // brace-initialised in place; a Case returned from a helper would dangle.
    std::initializer_list<i18n::FormatArg> args;
    const char* want;
  };
  const Case cases[] = {
      {"%2s%-14s%-30s|", {"", "cp", "[options...] file_url cloud_url"}, "  cp            [options...] file_url cloud_url|"},
      {"%-6s|", {"移动对象"}, "移动对象  |"},  // widths count characters, not bytes
      {"%6s|", {"语法"}, "    语法|"},
      {"%-3s|", {"longer"}, "longer|"},  // longer texts are not cut
      {"Folder number is: %d", {3}, "Folder number is: 3"},
      {"%d%%", {-42}, "-42%"},
      {"%v and %s", {7, "x"}, "7 and x"},
      {"%q", {"a\"b\n"}, "\"a\\\"b\\n\""},
      {"%s %s", {"one"}, "one %!s(MISSING)"},
      {"%d", {"text"}, "%!d(string=text)"},
      {"tail %", {}, "tail %!(NOVERB)"},
  };
  for (const Case& c : cases) EXPECT_EQ(i18n::format(c.fmt, c.args), c.want) << c.fmt;
}

TEST(Format, CharCountCountsCodePoints) {
  EXPECT_EQ(i18n::charCount(""), 0u);
  EXPECT_EQ(i18n::charCount("abc"), 3u);
  EXPECT_EQ(i18n::charCount("语法："), 3u);
}

}  // namespace
