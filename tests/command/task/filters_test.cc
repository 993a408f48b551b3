// The filters of a batch: the -include/-exclude wildcards, the -timeRange window and the
// shell-style name-pattern lists of the upload file-type filter.

#include "command/task/filters.h"

#include <gtest/gtest.h>

#include "capture.h"

namespace {

using command::NameTimeFilter;

std::chrono::system_clock::time_point utc(int64_t unixSeconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds));
}

constexpr int64_t k20210101 = 1609459200;  // 2021-01-01 00:00:00 UTC
constexpr int64_t k20211231 = 1640908800;  // 2021-12-31 00:00:00 UTC
constexpr int64_t kYear0 = -62167219200;   // 0000-01-01 00:00:00 UTC
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(TimeRange, ReadsBothEndsAndRefusesWhatIsNotTime1Time2) {
  // gt and lt are compared only where ok is true; in the refused rows their zeros are fillers.
  struct Case {
    std::string range;
    bool ok;
    int64_t gt, lt;
    std::string line;  // console output
  };
  // An empty start is not the same as "*": "-2021" begins at year 0, while "*-20211231" begins at
  // 0. A bare year means its first second, so "-2021" ends at k20210101. "2021-" is refused for
  // its order and not its form, which fits an empty end being read as year 0 too. "2021" has one
  // part and "2021-01-01-2022" has four, so neither splits into two times.
  const Case cases[] = {
      {"", true, 0, 0, ""},
      {"20210101-20211231", true, k20210101, k20211231, ""},
      {"*-20211231", true, 0, k20211231, ""},
      {"20210101-*", true, k20210101, kMax, ""},
      {" 20210101 - * ", true, k20210101, kMax, ""},
      {"-2021", true, kYear0, k20210101, ""},
      {"2021-2020", false, 0, 0,
       "Error: The timeRange pattern [2021-2020] is not well-formed, start time greater than end time.\n"},
      {"2021-", false, 0, 0,
       "Error: The timeRange pattern [2021-] is not well-formed, start time greater than end time.\n"},
      {"2021", false, 0, 0, "Error: The timeRange pattern [2021] is not well-formed, must be time1-time2\n"},
      {"2021-01-01-2022", false, 0, 0,
       "Error: The timeRange pattern [2021-01-01-2022] is not well-formed, must be time1-time2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    NameTimeFilter f;
    f.timeRange = c.range;
    testcapture::Stdout out;
    EXPECT_EQ(f.checkTimeRange(), c.ok);
    EXPECT_EQ(out.text(), c.line);
    if (c.ok) {
      EXPECT_EQ(f.gt, c.gt);
      EXPECT_EQ(f.lt, c.lt);
    }
  }
}

TEST(TimeRange, UnreadablePartsPrintTheReason) {
  // Each range breaks one part in its own way: a letter after the year, month 13, fifteen digits
  // where year to second needs fourteen, and 30 February, which a check of digits alone would let
  // through.
  for (std::string range : {"2021x-2022", "2021-202213", "202101011200001-2022", "20210230-2022"}) {
    SCOPED_TRACE(range);
    NameTimeFilter f;
    f.timeRange = range;
    testcapture::Stdout out;
    EXPECT_FALSE(f.checkTimeRange());
    // Only the opening is compared, because the reason after the comma may differ from range to
    // range.
    EXPECT_TRUE(out.text().starts_with("Error: The timeRange pattern [" + range + "] is not well-formed, "));
  }
}

TEST(TimeRange, BothEndsAreIncludedAndALaterTimeOnTheLastDayIsOutside) {
  NameTimeFilter f;
  f.timeRange = "20210101-20211231";
  ASSERT_TRUE(f.checkTimeRange());
  EXPECT_FALSE(f.matchLastModifiedTime(utc(k20210101 - 1)));
  EXPECT_TRUE(f.matchLastModifiedTime(utc(k20210101)));
  EXPECT_TRUE(f.matchLastModifiedTime(utc(k20211231)));
  // Times are compared in whole seconds: 999 ms past the end still belong to the last second,
  // while one full second more is outside. The end is midnight at the start of 31 December, so an
  // hour into that day is too late.
  EXPECT_TRUE(f.matchLastModifiedTime(utc(k20211231) + std::chrono::milliseconds(999)));
  EXPECT_FALSE(f.matchLastModifiedTime(utc(k20211231 + 1)));
  EXPECT_FALSE(f.matchLastAccessTime(utc(k20211231 + 3600)));

  NameTimeFilter none;  // no range: everything passes
  EXPECT_TRUE(none.matchLastModifiedTime(utc(0)));
}

TEST(TimeRange, LocalFilesAreTestedByModificationOrWithAtByAccessTime) {
  NameTimeFilter f;
  f.timeRange = "20210101-20211231";
  ASSERT_TRUE(f.checkTimeRange());
  // The two times lie on opposite sides of the window, so the at flag alone decides the answer. It
  // can be set after checkTimeRange, as the bounds stay the same.
  struct stat info {};
  info.st_mtim.tv_sec = k20210101 + 10;  // inside
  info.st_atim.tv_sec = k20211231 + 10;  // outside
  EXPECT_TRUE(f.matchUploadTimeRange(info));
  f.at = true;
  EXPECT_FALSE(f.matchUploadTimeRange(info));
}

TEST(Wildcards, IncludeAndExcludeMatchTheWholeTextAcrossSlashes) {
  struct Case {
    std::string include, exclude, text;
    bool included, excluded;
  };
  // An empty include admits the text and an empty exclude does not drop it. The two answers are
  // independent: "tmp1.zip" is both included and excluded, and the caller has to combine them.
  // "a\\*b" is a\*b once compiled, a literal star, and the plus and brackets of "a+(b)" stand for
  // themselves.
  const Case cases[] = {
      {"*.jpg", "", "a/b/c.jpg", true, false},
      {"*.jpg", "", "a/b/c.JPG", false, false},
      {"*.jpg", "", "a/b/c.jpg.bak", false, false},
      {"?.txt", "", "a.txt", true, false},
      {"?.txt", "", "ab.txt", false, false},
      {"", "a\\*b", "a*b", true, true},
      {"", "a\\*b", "axb", true, false},
      {"a+(b)", "", "a+(b)", true, false},
      {"*.zip", "tmp*", "tmp1.zip", true, true},
      {"*.zip", "tmp*", "x.zip", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.include + " | " + c.exclude + " | " + c.text);
    NameTimeFilter f;
    f.include = c.include;
    f.exclude = c.exclude;
    ASSERT_TRUE(f.checkInclude());
    ASSERT_TRUE(f.checkExclude());
    EXPECT_EQ(f.matchInclude(c.text), c.included);
    EXPECT_EQ(f.matchExclude(c.text), c.excluded);
  }
}

TEST(Wildcards, AResetFilterForgetsItsPatternsButKeepsTheOptions) {
  NameTimeFilter f;
  f.include = "*.zip";
  f.timeRange = "2021-2022";
  ASSERT_TRUE(f.checkInclude());
  ASSERT_TRUE(f.checkTimeRange());
  // The include text survives, yet "x.txt" passes afterwards: matching works from what
  // checkInclude set up, not from the option itself. After a reset the checks have to run again
  // before the options filter anything.
  f.resetFilters();
  EXPECT_TRUE(f.matchInclude("x.txt"));
  EXPECT_EQ(f.gt, 0);
  EXPECT_EQ(f.lt, 0);
  EXPECT_EQ(f.include, "*.zip");
}

TEST(PatternLists, TheFirstFilterStartsAndLaterOnesTurnTheResult) {
  // Builds a list of mixed kinds in the given order, true for --include; getFilterFromStrs makes a
  // single kind per call.
  auto list = [](std::vector<std::pair<bool, std::string>> items) {
    command::FilterList out;
    for (auto& [include, pattern] : items) {
      auto f = command::addFilter(include ? "--include" : "--exclude", pattern);
      EXPECT_TRUE(f.has_value());
      out.push_back(*f);
    }
    return out;
  };
  struct Case {
    command::FilterList filters;
    std::string text;
    bool passes;
  };
  // The kind of the first filter sets the starting answer: an include starts from refused, an
  // exclude from passing. Then each filter that matches overwrites the answer, so the last match
  // wins. With exclude "*.tmp" and include "b.tmp", "b.tmp" goes from passing to refused and back
  // to passing, while "c.tmp" stops at refused.
  const Case cases[] = {
      {{}, "anything", true},
      {list({{true, "*.zip"}}), "x.zip", true},
      {list({{true, "*.zip"}}), "dir/sub/x.zip", true},
      {list({{true, "*.zip"}}), "x.ZIP", false},
      {list({{true, "*.zip"}}), "x.z", false},
      {list({{true, "*.zip"}, {false, "a*"}}), "a.zip", false},
      {list({{true, "*.zip"}, {false, "a*"}}), "b.zip", true},
      {list({{false, "*.tmp"}, {true, "b.tmp"}}), "b.tmp", true},
      {list({{false, "*.tmp"}, {true, "b.tmp"}}), "c.tmp", false},
      {list({{false, "*.tmp"}}), "c.txt", true},
      // Patterns are lower-cased and names compared as they stand: "*.Z" never matches "x.Z".
      {list({{true, "*.Z"}}), "x.Z", false},
      {list({{true, "*.Z"}}), "x.z", true},
      {list({{true, "[!a]*.gz"}}), "b.gz", true},
      {list({{true, "[!a]*.gz"}}), "a.gz", false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(command::matchFiltersForStr(cases[i].text, cases[i].filters), cases[i].passes);
    EXPECT_EQ(command::doesSingleFileMatchPatterns(cases[i].text, cases[i].filters), cases[i].passes);
  }
}

TEST(PatternLists, PatternsWithASlashAreRefusedAndEmptyOnesSkipped) {
  EXPECT_FALSE(command::addFilter("--include", "dir/*.zip").has_value());
  // One refused pattern costs the whole list, even though "*.zip" before it is fine.
  EXPECT_FALSE(command::getFilterFromStrs({"*.zip", "dir/*.zip"}, true).has_value());

  // The empty pattern is dropped, leaving two of three. "*.ZIP" is lower-cased, and the shell's
  // "[!" becomes "[^", the form of negation that the ShellNames rows use.
  auto built = command::getFilterFromStrs({"*.ZIP", "", "[!x]*"}, false);
  ASSERT_TRUE(built.has_value());
  ASSERT_EQ(built->size(), 2u);
  EXPECT_EQ((*built)[0].name, "--exclude");
  EXPECT_EQ((*built)[0].pattern, "*.zip");
  EXPECT_EQ((*built)[1].pattern, "[^x]*");
}

TEST(PatternLists, OnlyPassingTextsAreKeptInOrder) {
  auto filters = *command::getFilterFromStrs({"*.zip", "*.tar.gz"}, true);
  EXPECT_EQ(command::matchFiltersForStrs({"a.zip", "b.txt", "c.tar.gz", "d.gz"}, filters),
            (std::vector<std::string>{"a.zip", "c.tar.gz"}));
  EXPECT_EQ(command::matchFiltersForStrs({"b.txt"}, {}), (std::vector<std::string>{"b.txt"}));
}

TEST(ShellNames, ClassesRangesEscapesAndMalformedPatterns) {
  struct Case {
    std::string pattern, name;
    bool match;
  };
  // Unlike the wildcards of NameTimeFilter, a star here stops at a slash. Characters are counted,
  // not bytes: "é" takes two bytes but fills one "?", and "[é-ë]" is a range of whole characters
  // that holds "ê".
  const Case cases[] = {
      {"*", "", true},
      {"*", "abc", true},
      {"*", "a/b", false},
      {"a*c", "abbbc", true},
      {"a*c", "abbb", false},
      {"a**c", "ac", true},
      {"?", "é", true},  // one character of two bytes
      {"??", "é", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[^a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"[abc]", "c", true},
      {"[\\]]", "]", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"[é-ë]", "ê", true},
      // Malformed patterns match nothing, even names they would otherwise cover.
      {"[a", "a", false},
      {"[]", "]", false},
      {"[a-]", "a", false},
      {"a\\", "a", false},
      {"*[", "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " ~ " + c.name);
    EXPECT_EQ(command::shellNameMatch(c.pattern, c.name), c.match);
  }
}

// Patterns of many "*" that a matcher trying every split of the name takes years over: the items
// tried stay within the pattern's length times the name's, and the answers are right.
TEST(ShellNames, ManyStarsTakeWorkBoundedByPatternTimesName) {
  auto repeat = [](const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* what;
    std::string pattern, name;
    bool match;
  };
  // The first row shows the scale: 20 letters can be placed among 60 in about 4.2 * 10^15 ways,
  // and all of them fail for want of a "b". Matching rows stand beside failing ones, so a quick
  // but wrong answer is noticed too.
  const Case cases[] = {
      {"stars between letters, no final letter", repeat("*a", 20) + "*b", std::string(60, 'a'), false},
      {"stars between letters, final letter there", repeat("*a", 20) + "*b", std::string(60, 'a') + "b", true},
      {"a long tail after one star", "*" + std::string(30, 'a') + "b", std::string(200, 'a'), false},
      {"single characters between stars", repeat("?*", 25) + "x", std::string(80, 'y'), false},
      {"classes between stars", repeat("*[a-c]", 20) + "*.zip", repeat("abc", 20) + ".zi", false},
      {"classes between stars, matching", repeat("*[a-c]", 20) + "*.zip", repeat("abc", 20) + ".zip", true},
      {"stars that cannot pass a slash", repeat("*a", 20), repeat("a", 30) + "/" + repeat("a", 30), false},
      {"wide characters between stars", repeat("*é", 15) + "*x", repeat("é", 40), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t steps = 0;
    EXPECT_EQ(command::shellNameMatch(c.pattern, c.name, &steps), c.match);
    // The sizes are in bytes, so wide characters only loosen the bound. For the first row it is
    // (42 + 1) * (60 + 1) = 2623 steps.
    EXPECT_LE(steps, (c.pattern.size() + 1) * (c.name.size() + 1));
  }
}

}  // namespace
