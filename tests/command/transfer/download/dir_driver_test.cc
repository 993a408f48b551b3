// The folder download through its driver, with a transfer context and a booking built here and
// no command object, on the scripted service: a prefix listed in pages (with and without
// NextMarker, names url-encoded or as they are), one failing object among many, the fail-fast
// budget, a listing refused part way, a page that names a key outside the prefix, and a dry run.
// The driver answers from what its own jobs booked.

#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command/transfer/download/dir.h"
#include "files.h"
#include "transfer/scripted_fixture.h"

namespace {

using scriptedtest::dataOf;
using scriptedtest::kBucket;
using testsupport::ScriptedFault;
using testsupport::ScriptedListing;

// The keys under the prefix "p/", in listing order, a folder object among them; "q/x.txt" lies
// outside it.
const std::vector<std::string> kKeys = {"p/a.txt", "p/b/c.txt", "p/d/", "p/e f+g%.txt", "p/z.txt", "p/\xc3\xbc.txt"};
const std::set<std::string> kAll(kKeys.begin(), kKeys.end());

struct Case {
  const char* name;
  ScriptedListing listing;
  std::vector<ScriptedFault> faults;
  bool dryRun = false;
  int64_t budget = 5;
  int jobs = 3;
  bool earlierFailure = false;  // the run booked a failed item before the task
  // What the task gives.
  bool complete = true;
  std::set<std::string> landed;  // the keys whose file (or folder) is there
  int failedItems = 0;           // the failed records of objects, or kEveryItemFailed
  int lists = 1;                 // the listing requests
  int gets = -1;                 // the object requests (-1: not counted)
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

class FolderDownloadDriver : public scriptedtest::ScriptedTransfer, public ::testing::WithParamInterface<Case> {};

TEST_P(FolderDownloadDriver, ListsBooksAndAnswersFromItsOwnJobs) {
  const Case& c = GetParam();
  putEach(kKeys);
  service->putObject(kBucket, "q/x.txt", "outside");
  arrange(c);
  const std::string root = dir.file("root");
  ASSERT_TRUE(assist::MkdirAll(root, 0755));

  assist::Status outcome = command::downloadDir(x, booking, kBucket, "p/", root);

  expectAnswer(outcome, c.complete);
  std::set<std::string> landed;
  for (const auto& key : kKeys) {
    const std::filesystem::path path = root + "/" + key;
    if (key.ends_with('/') ? std::filesystem::is_directory(path) : std::filesystem::is_regular_file(path)) {
      landed.insert(key);
      EXPECT_EQ(testfiles::read(path), dataOf(key)) << key;
    }
  }
  EXPECT_EQ(landed, c.landed);
  EXPECT_FALSE(std::filesystem::exists(root + "/q")) << "a key outside the prefix was downloaded";
  expectFailedItems(c.failedItems);
  for (const auto& r : service->requests()) EXPECT_NE(r.key, "q/x.txt");
  EXPECT_EQ(sent("list"), c.lists);
  if (c.gets >= 0) {
    EXPECT_EQ(sent("get"), c.gets);
  }
}

const std::set<std::string> kFirstPage = {"p/a.txt", "p/b/c.txt"};

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderDownloadDriver,
    ::testing::Values(
        Case{.name = "AFailureBookedBeforeTheTaskIsNotItsOwn", .earlierFailure = true, .landed = kAll},
        Case{.name = "PagesThatNameTheirNextMarker", .listing = {.pageKeys = 2}, .landed = kAll, .lists = 3},
        Case{.name = "PagesWithoutNextMarkerGoOnAfterTheirLastKey",
             .listing = {.pageKeys = 2, .nextMarker = false},
             .landed = kAll,
             .lists = 3},
        Case{.name = "NamesWrittenAsTheyAreWhenTheServiceIgnoresTheEncoding",
             .listing = {.urlEncoding = false},
             .landed = kAll},
        Case{.name = "AFailingObjectAmongManyFailsAloneAndTheTaskIsIncomplete",
             .listing = {.pageKeys = 2},
             .faults = {ScriptedFault::refuse(404, "NoSuchKey").on("get").onKey("p/b/c.txt").count(0)},
             .complete = false,
             .landed = {"p/a.txt", "p/d/", "p/e f+g%.txt", "p/z.txt", "p/\xc3\xbc.txt"},
             .failedItems = 1,
             .lists = 3},
        // One job at a time: the first refusal spends the budget and aborts the task; no other
        // object is asked for, and every object queued before the listing stopped fails.
        Case{.name = "TheFailFastBudgetSpentByAListedStatusAbortsTheTask",
             .faults = {ScriptedFault::refuse(401, "Unauthorized").on("get").count(0)},
             .budget = 0,
             .jobs = 1,
             .complete = false,
             .landed = {},
             .failedItems = scriptedtest::kEveryItemFailed,
             .gets = 1},
        Case{.name = "ARefusedListingPageEndsTheListingAndTheTaskIsIncomplete",
             .listing = {.pageKeys = 2},
             .faults = {ScriptedFault::refuse(403, "AccessDenied").on("list").from(2).count(0)},
             .complete = false,
             .landed = kFirstPage,
             .lists = 2},
        Case{.name = "APageThatNamesAKeyOutsideThePrefixIsNotTrusted",
             .faults = {ScriptedFault::strayKey("q/x.txt").on("list")},
             .landed = kAll,
             .gets = 5},
        Case{.name = "ADryRunFetchesNothing", .dryRun = true, .landed = {}, .gets = 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
