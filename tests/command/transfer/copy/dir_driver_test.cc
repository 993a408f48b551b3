// The batch copy of a prefix through its driver, with a transfer context and a booking built
// here and no command object, on the scripted service: the source listed in pages (with and
// without NextMarker), one refused copy among many, the fail-fast budget, a listing refused part
// way, a page that names a key outside the prefix, a destination inside the listing itself, and a
// dry run. The driver answers from what its own jobs booked; the bucket ends holding exactly the
// sources and the copies the case gives.

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command/transfer/copy/dir.h"
#include "transfer/scripted_fixture.h"

namespace {

using scriptedtest::dataOf;
using scriptedtest::kBucket;
using testsupport::ScriptedFault;
using testsupport::ScriptedListing;

// The keys under the prefix "src/", in listing order, a folder object among them; "other/x.txt"
// lies outside it.
const std::vector<std::string> kKeys = {"src/a.txt", "src/b/", "src/b/c.txt", "src/e f+g%.txt", "src/z.txt",
                                        "src/\xc3\xbc.txt"};
const std::set<std::string> kAll(kKeys.begin(), kKeys.end());
constexpr const char* kOutside = "other/x.txt";

struct Case {
  const char* name;
  ScriptedListing listing;
  std::vector<ScriptedFault> faults;
  std::string dst = "dst/";  // the destination prefix: each copy is dst + the source key
  bool dryRun = false;
  int64_t budget = 5;
  int jobs = 3;
  bool earlierFailure = false;  // the run booked a failed item before the task
  // What the task gives.
  bool complete = true;
  std::set<std::string> copied;  // the source keys copied
  int failedItems = 0;           // the failed records of objects, or kEveryItemFailed
  int lists = 1;                 // the listing requests (-1: not counted)
  int copies = -1;               // the copy requests (-1: not counted)
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

class CopyDirDriver : public scriptedtest::ScriptedTransfer, public ::testing::WithParamInterface<Case> {};

TEST_P(CopyDirDriver, ListsBooksAndAnswersFromItsOwnJobs) {
  const Case& c = GetParam();
  putEach(kKeys);
  service->putObject(kBucket, kOutside, "outside");
  arrange(c);
  const command::CopyRequest request{kBucket, "src/", "", kBucket, c.dst, std::nullopt, "", ""};

  assist::Status outcome = command::copyDir(x, booking, request);

  expectAnswer(outcome, c.complete);
  std::set<std::string> want = kAll;
  want.insert(kOutside);
  for (const auto& key : c.copied) want.insert(c.dst + key);
  EXPECT_EQ(keysOf(kBucket), want);
  for (const auto& key : c.copied) EXPECT_EQ(service->data(kBucket, c.dst + key), dataOf(key)) << key;
  expectFailedItems(c.failedItems);
  if (c.lists >= 0) {
    EXPECT_EQ(sent("list"), c.lists);
  }
  if (c.copies >= 0) {
    EXPECT_EQ(sent("copy"), c.copies);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyDirDriver,
    ::testing::Values(
        Case{.name = "AFailureBookedBeforeTheTaskIsNotItsOwn", .earlierFailure = true, .copied = kAll},
        Case{.name = "PagesThatNameTheirNextMarker", .listing = {.pageKeys = 2}, .copied = kAll, .lists = 3},
        Case{.name = "PagesWithoutNextMarkerGoOnAfterTheirLastKey",
             .listing = {.pageKeys = 2, .nextMarker = false},
             .copied = kAll,
             .lists = 3},
        Case{.name = "NamesWrittenAsTheyAreWhenTheServiceIgnoresTheEncoding",
             .listing = {.urlEncoding = false},
             .copied = kAll},
        Case{.name = "ARefusedCopyAmongManyFailsAloneAndTheTaskIsIncomplete",
             .listing = {.pageKeys = 2},
             .faults = {ScriptedFault::refuse(403, "AccessDenied").on("copy").onKey("dst/src/b/c.txt").count(0)},
             .complete = false,
             .copied = {"src/a.txt", "src/b/", "src/e f+g%.txt", "src/z.txt", "src/\xc3\xbc.txt"},
             .failedItems = 1,
             .lists = 3},
        // One job at a time: the first refusal spends the budget and aborts the task.
        Case{.name = "TheFailFastBudgetSpentByAListedStatusAbortsTheTask",
             .faults = {ScriptedFault::refuse(401, "Unauthorized").on("copy").count(0)},
             .budget = 0,
             .jobs = 1,
             .complete = false,
             .copied = {},
             .failedItems = scriptedtest::kEveryItemFailed,
             .copies = 1},
        Case{.name = "ARefusedListingPageEndsTheListingAndTheTaskIsIncomplete",
             .listing = {.pageKeys = 2},
             .faults = {ScriptedFault::refuse(403, "AccessDenied").on("list").from(2).count(0)},
             .complete = false,
             .copied = {"src/a.txt", "src/b/"},
             .lists = 2},
        Case{.name = "APageThatNamesAKeyOutsideThePrefixIsNotTrusted",
             .faults = {ScriptedFault::strayKey(kOutside).on("list")},
             .copied = kAll,
             .copies = 6},
        // The copies land below the listed prefix, where later pages name them (as many pages as
        // the copies made meanwhile take).
        Case{.name = "ADestinationInsideTheListingCopiesEachSourceOnce",
             .listing = {.pageKeys = 2},
             .dst = "src/copy/",
             .copied = kAll,
             .lists = -1,
             .copies = 6},
        Case{.name = "ADryRunCopiesNothing", .dryRun = true, .copied = {}, .copies = 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
