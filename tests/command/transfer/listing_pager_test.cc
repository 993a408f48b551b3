#include "command/transfer/listing_pager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ScriptedPage {
  std::vector<std::string> keys;
  std::vector<std::string> prefixes;
  bool truncated = false;
  std::string nextMarker;
};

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

class PagerTable : public ::testing::TestWithParam<PagerCase> {};

TEST_P(PagerTable, FollowsTheMarkersAndEndsOnce) {
  const PagerCase& tc = GetParam();
  std::vector<std::string> asked;
  size_t served = 0;
  command::ListingPager pager(
      [&](const std::string& marker) -> assist::Result<fyr::ListObjectsOutput> {
        asked.push_back(marker);
        if (served >= tc.pages.size()) return assist::fail("asked past the last scripted page");
        return pageOf(tc.pages[served++]);
      },
      "b");
  bool failed = false;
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

TEST(Pager, AFailedRequestEndsTheListingWithItsError) {
  int calls = 0;
  command::ListingPager pager(
      [&](const std::string&) -> assist::Result<fyr::ListObjectsOutput> {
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

}  // namespace
