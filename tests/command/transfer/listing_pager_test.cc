/*
 * Runs the listing pager against lambdas that answer from prepared pages, so no service is
 * involved and every request can be recorded. Tables of cases check which marker and page size
 * each request carries, how a listing ends, and where one cut short by a limit can go on. The
 * pager's next() gives an error, a page, or an empty value once the listing has ended, and the
 * loops here tell these three apart. The last tests judge single names against the bounds of a
 * listing, then send whole pages through the walk that applies those bounds.
 */
#include "command/transfer/listing_pager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <ostream>
#include <string>
#include <vector>

namespace {

// One reply of the scripted service. The cases fill it by position, so the order of the fields
// matters; a truncated page with an empty nextMarker plays a service that does not name where to
// go on.
struct ScriptedPage {
  std::vector<std::string> keys;
  std::vector<std::string> prefixes;
  bool truncated = false;
  std::string nextMarker;
};

// Only the key of each object is set; the other fields of the entry keep their defaults.
fyr::ListObjectsOutput pageOf(const ScriptedPage& p) {
  fyr::ListObjectsOutput out;
  for (const auto& k : p.keys) {
    fyr::Content c;
    c.Key = k;
    out.Contents.push_back(c);
  }
  out.CommonPrefixes = p.prefixes;
  out.IsTruncated = p.truncated;
  out.NextMarker = p.nextMarker;
  return out;
}

struct PagerCase {
  const char* name;
  std::vector<ScriptedPage> pages;
  std::vector<std::string> wantMarkers;  // the marker each request carried
  bool wantError;
};

// The listed test names show the case by its name, not as a dump of its bytes.
void PrintTo(const PagerCase& c, std::ostream* os) { *os << c.name; }

class PagerTable : public ::testing::TestWithParam<PagerCase> {};

// Records the marker of each request while serving the pages in turn, then compares the whole
// sequence, so a repeated, skipped or extra request fails the case.
TEST_P(PagerTable, FollowsTheMarkersAndEndsOnce) {
  const PagerCase& tc = GetParam();
  std::vector<std::string> asked;
  size_t served = 0;
  command::ListingPager pager(
      [&](const std::string& marker, int64_t maxKeys) -> assist::Result<fyr::ListObjectsOutput> {
        asked.push_back(marker);
        EXPECT_EQ(maxKeys, 0) << "an unlimited pager leaves the page size to the request";
        // This text lacks "did not advance", so a pager that asks for too much fails the check on
        // the error below and does not pass for an expected error.
        if (served >= tc.pages.size()) return assist::fail("asked past the last scripted page");
        return pageOf(tc.pages[served++]);
      },
      "b");
  bool failed = false;
  // The bound keeps a pager that never ends from hanging the test; done() is then still false and
  // the check after the loop fails.
  for (int guard = 0; guard < 20; ++guard) {
    auto page = pager.next();
    if (!page) {
      failed = true;
      EXPECT_NE(page.error().text().find("did not advance"), std::string::npos) << page.error().text();
      break;
    }
    if (!*page) break;
  }
  EXPECT_TRUE(pager.done());
  EXPECT_EQ(failed, tc.wantError);
  EXPECT_EQ(asked, tc.wantMarkers);
  // Once ended, no further request is made.
  auto after = pager.next();
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->has_value());
  EXPECT_EQ(asked.size(), tc.wantMarkers.size());
}

// Without a NextMarker the pager goes on from the greater of the last key and the last common
// prefix: "a" and "dir/" give "dir/", while "z" and "dir/" give "z". A truncated page must move
// the marker forward. After "m", a page that names "c" is an error at once, with no third request,
// and an empty truncated page has nothing to move to from "".
INSTANTIATE_TEST_SUITE_P(
    Pages, PagerTable,
    ::testing::Values(
        PagerCase{"OnePage", {{{"a", "b"}, {}, false, ""}}, {""}, false},
        PagerCase{"NextMarkerCarried", {{{"a"}, {}, true, "a"}, {{"b"}, {}, false, ""}}, {"", "a"}, false},
        PagerCase{"NoNextMarkerGoesOnFromTheLastKey", {{{"a", "c"}, {}, true, ""}, {{"d"}, {}, false, ""}}, {"", "c"}, false},
        PagerCase{"ALaterCommonPrefixWinsOverTheLastKey",
                  {{{"a"}, {"dir/"}, true, ""}, {{"e"}, {}, false, ""}},
                  {"", "dir/"},
                  false},
        PagerCase{"ALaterKeyWinsOverTheLastCommonPrefix",
                  {{{"z"}, {"dir/"}, true, ""}, {{}, {}, false, ""}},
                  {"", "z"},
                  false},
        PagerCase{"AMarkerThatStaysEndsWithAnError", {{{"a"}, {}, true, "a"}, {{"a"}, {}, true, "a"}}, {"", "a"}, true},
        PagerCase{"AMarkerThatGoesBackEndsWithAnError", {{{"m"}, {}, true, "m"}, {{"n"}, {}, true, "c"}}, {"", "m"}, true},
        PagerCase{"ATruncatedEmptyPageEndsWithAnError", {{{}, {}, true, ""}}, {""}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed request leaves the marker where it was, here at the given "start", so the caller knows
// where the listing broke off. The error is reported once: the following next() gives an empty
// value and sends nothing.
TEST(Pager, AFailedRequestEndsTheListingWithItsError) {
  int calls = 0;
  command::ListingPager pager(
      [&](const std::string&, int64_t) -> assist::Result<fyr::ListObjectsOutput> {
        ++calls;
        return assist::fail("boom");
      },
      "b", "start");
  auto page = pager.next();
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error().text(), "boom");
  EXPECT_EQ(pager.lastMarker(), "start");
  EXPECT_TRUE(pager.done());
  EXPECT_FALSE(pager.next()->has_value());
  EXPECT_EQ(calls, 1);
}

// A listing of `total` keys "k00000"... served in pages of the asked size (1000 when none was
// asked), with or without NextMarker.
struct KeyLimitCase {
  const char* name;
  // Zero or a negative number means no limit, and requests then carry a page size of 0.
  int64_t limit;
  int total;
  bool nextMarker;
  std::vector<int64_t> wantSizes;  // the page size each request asked for
  int wantKeys;
  // The last key handed over when the limit ended the listing with more keys to come; empty when
  // the listing reached its end.
  std::string wantStoppedAt;
};

void PrintTo(const KeyLimitCase& c, std::ostream* os) { *os << c.name; }

class KeyLimitTable : public ::testing::TestWithParam<KeyLimitCase> {};

TEST_P(KeyLimitTable, AsksForPagesOfWhatIsLeft) {
  const KeyLimitCase& tc = GetParam();
  // The zero padding makes text order equal number order, which the search for the first key after
  // the marker relies on.
  auto keyAt = [](int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "k%05d", i);
    return std::string(buf);
  };
  std::vector<int64_t> sizes;
  command::ListingPager pager(
      [&](const std::string& marker, int64_t maxKeys) -> assist::Result<fyr::ListObjectsOutput> {
        sizes.push_back(maxKeys);
        // Listing goes on strictly after the marker: "k00999" makes the next page start at number
        // 1000.
        int from = 0;
        while (from < tc.total && !marker.empty() && keyAt(from) <= marker) ++from;
        // With 1200 keys and a start at 1000, a request for 1000 gets the 200 that remain.
        int n = std::min<int>(tc.total - from, maxKeys > 0 ? static_cast<int>(maxKeys) : 1000);
        ScriptedPage p;
        for (int i = from; i < from + n; ++i) p.keys.push_back(keyAt(i));
        p.truncated = from + n < tc.total;
        // A truncated page holds at least one key, because keys remain after it and the page size
        // is above zero, so back() has an element to return.
        if (p.truncated && tc.nextMarker) p.nextMarker = p.keys.back();
        return pageOf(p);
      },
      "b", "", tc.limit);
  int keys = 0;
  for (int guard = 0; guard < 50; ++guard) {
    auto page = pager.next();
    ASSERT_TRUE(page.has_value()) << page.error().text();
    if (!*page) break;
    keys += static_cast<int>((*page)->Contents.size());
  }
  EXPECT_EQ(sizes, tc.wantSizes);
  EXPECT_EQ(keys, tc.wantKeys);
  EXPECT_EQ(pager.stoppedAt(), tc.wantStoppedAt);
}

// Each request asks for what is left of the limit, at most 1000: 2500 gives 1000, 1000 and 500.
// With 1200 keys the second request still asks for 1000, as 1500 are left, and gets 200. A limit
// of 1000 over 1000 keys leaves no place to go on from, while 1001 keys leave "k00999".
INSTANTIATE_TEST_SUITE_P(
    Limits, KeyLimitTable,
    ::testing::Values(
        KeyLimitCase{"TwoThousandFiveHundredInThreePages", 2500, 5000, true, {1000, 1000, 500}, 2500, "k02499"},
        KeyLimitCase{"ALimitOfExactlyTheKeysEndsWithoutAMarker", 1000, 1000, true, {1000}, 1000, ""},
        KeyLimitCase{"ATruncatedLastPageKeepsWhereToGoOn", 1000, 1001, true, {1000}, 1000, "k00999"},
        KeyLimitCase{"WithoutNextMarkerTheLastKeyIsWhereToGoOn", 1000, 1001, false, {1000}, 1000, "k00999"},
        KeyLimitCase{"OneKey", 1, 3, true, {1}, 1, "k00000"},
        KeyLimitCase{"ZeroListsEverythingWithoutAPageSize", 0, 2500, false, {0, 0, 0}, 2500, ""},
        KeyLimitCase{"ANegativeLimitListsEverything", -5, 1500, true, {0, 0}, 1500, ""},
        KeyLimitCase{"FewerKeysThanTheLimit", 2500, 1200, true, {1000, 1000}, 1200, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST(ListingBounds, KeysOutsideThePrefixOrClimbingOutOfItAreNotHandedOn) {
  using command::ListedKey;
  // The prefix is compared as text, and ".." is then followed step by step below it. "hz/a/../b"
  // only steps back over "a" and stays inside, "hz/a/../../x" steps back once too often, and the
  // doubled slash in "hz//../x" adds no level to step back over.
  struct Case {
    std::string prefix;
    // An empty value excludes nothing. It matters where the output lies under the listed prefix:
    // "dir2/dir/a" starts with "dir", so without it the run would take its own results as input.
    std::string ownOutput;
    std::string name;
    bool folder;
    ListedKey want;
  } cases[] = {
      {"u/1001/hz/", "", "u/1001/hz/a.zip", false, ListedKey::kInside},
      {"u/1001/hz/", "", "u/1001/hz/", false, ListedKey::kInside},  // the folder's own key
      {"u/1001/hz/", "", "u/1001/other/x", false, ListedKey::kOutsidePrefix},
      {"u/1001/hz/", "", "u/1002/x", false, ListedKey::kOutsidePrefix},
      {"u/1001/hz/", "", "u/1001/hz/../../1002/x", false, ListedKey::kClimbsOut},
      {"u/1001/hz/", "", "u/1001/hz/../x", false, ListedKey::kClimbsOut},
      {"u/1001/hz/", "", "u/1001/hz/a/../../x", false, ListedKey::kClimbsOut},
      {"u/1001/hz/", "", "u/1001/hz//../x", false, ListedKey::kClimbsOut},  // as a file system reads it
      {"u/1001/hz/", "", "u/1001/hz/a/../b", false, ListedKey::kInside},
      {"u/1001/hz/", "", "u/1001/hz/./a", false, ListedKey::kInside},
      {"u/1001/hz/", "", "u/1001/hz/x..y/z.", false, ListedKey::kInside},
      // A prefix that ends inside a name: back in the folder that holds it is out.
      {"u/1001/hz", "", "u/1001/hz/../x", false, ListedKey::kClimbsOut},
      {"u/1001/hz", "", "u/1001/hz.zip", false, ListedKey::kInside},
      {"u/1001/hz", "", "u/1001/hzx/a/../b", false, ListedKey::kInside},
      {"u/1001/..", "", "u/1001/../x", false, ListedKey::kClimbsOut},
      {"", "", "../x", false, ListedKey::kClimbsOut},
      {"", "", "a/../../x", false, ListedKey::kClimbsOut},
      {"", "", "a/../b", false, ListedKey::kInside},
      {"", "", "/abs", false, ListedKey::kInside},
      // The run's own output.
      {"dir", "dir2/dir", "dir2/dir/a", false, ListedKey::kOwnOutput},
      {"dir", "dir2/dir", "dir2/a", false, ListedKey::kInside},
      {"dir", "dir2/dir", "dir/a", false, ListedKey::kInside},
      // Sub-folders of a delimiter listing lie below it, never at it.
      {"u/1001/hz/", "", "u/1001/hz/sub/", true, ListedKey::kInside},
      {"u/1001/hz/", "", "u/1001/hz/", true, ListedKey::kOutsidePrefix},
      {"u/1001/hz/", "", "u/1001/", true, ListedKey::kOutsidePrefix},
      {"u/1001/hz/", "", "u/1001/other/", true, ListedKey::kOutsidePrefix},
      {"u/1001/hz/", "", "u/1001/hz/../", true, ListedKey::kClimbsOut},
      {"dir2/", "dir2/dir", "dir2/dir/", true, ListedKey::kOwnOutput},
  };
  for (const auto& c : cases) {
    const command::ListingBounds bounds{"b", c.prefix, c.ownOutput};
    // Folder names have a judge of their own because the prefix itself counts as inside when it is
    // a key, but as outside when it is listed as a sub-folder, where a walk would enter the same
    // folder again.
    EXPECT_EQ(c.folder ? bounds.judgeFolder(c.name) : bounds.judge(c.name), c.want) << c.prefix << " " << c.name;
  }
}

// The walk hands on only what lies inside (a download asks for climbing keys too, to fail them
// itself), and pages on by the markers the service sent.
TEST(ListingBounds, TheWalkCutsEveryPageToItsBounds) {
  // The first page mixes names to keep with a climbing key, names outside "p/" and the prefix
  // itself as a sub-folder. Its marker "q/b" lies outside the prefix too.
  const std::vector<ScriptedPage> pages = {
      {{"p/a", "p/../x", "q/b"}, {"p/s/", "p/", "other/"}, true, "q/b"},
      {{"p/c", "p/own/d"}, {}, false, ""},
  };
  struct Case {
    // Lets only climbing keys through; "q/b" and the run's own "p/own/d" are dropped in both
    // cases.
    bool handOnClimbing;
    std::vector<std::string> wantKeys;
  } cases[] = {
      {false, {"p/a", "p/c"}},
      {true, {"p/a", "p/../x", "p/c"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked, keys, folders;
    size_t served = 0;
    command::ListingPager pager(
        [&](const std::string& marker, int64_t) -> assist::Result<fyr::ListObjectsOutput> {
          asked.push_back(marker);
          return pageOf(pages.at(served++));
        },
        "b");
    int lines = 0;
    auto failed = command::walkListingPages(
        [] { return false; }, pager, command::ListingBounds{"b", "p/", "p/own/", c.handOnClimbing},
        [&](int64_t, const std::string&) { return "page " + std::to_string(++lines); },
        [&](const fyr::ListObjectsOutput& page) {
          for (const auto& e : page.Contents) keys.push_back(e.Key);
          folders.insert(folders.end(), page.CommonPrefixes.begin(), page.CommonPrefixes.end());
        },
        [](const std::string& marker) { return "end " + marker; });
    EXPECT_FALSE(failed);
    EXPECT_EQ(keys, c.wantKeys);
    EXPECT_EQ(folders, std::vector<std::string>{"p/s/"});
    // The second request carries "q/b" as sent, although that key was cut from the page; the cut
    // does not change where the listing goes on.
    EXPECT_EQ(asked, (std::vector<std::string>{"", "q/b"}));
  }
}

}  // namespace
