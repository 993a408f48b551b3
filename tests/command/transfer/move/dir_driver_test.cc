// The folder move object by object through its driver, with a transfer context and a booking
// built here and no command object, on the scripted service: the source listed in pages (with
// and without NextMarker), one refused copy among many, the fail-fast budget, a listing refused
// part way, a page that names a key outside the prefix, a dry run, and on a file-system bucket
// the clean-up of the emptied folder keys (walked with delimiter listings), skipped once an
// object stayed. The driver answers from what its own jobs booked; the bucket ends holding
// exactly what the case gives.

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command/transfer/move/dir.h"
#include "transfer/scripted_fixture.h"

namespace {

using scriptedtest::dataOf;
using scriptedtest::kBucket;
using testsupport::ScriptedFault;
using testsupport::ScriptedListing;

// The keys under the prefix "src/", in listing order, with the folder's own key and a folder
// key below it; "other/x.txt" lies outside the prefix.
const std::vector<std::string> kKeys = {"src/", "src/a.txt", "src/b/", "src/b/c.txt", "src/e f+g%.txt", "src/z.txt"};
const std::set<std::string> kAll(kKeys.begin(), kKeys.end());
const std::set<std::string> kFolders = {"src/", "src/b/"};
constexpr const char* kOutside = "other/x.txt";

struct Case {
  const char* name;
  ScriptedListing listing;
  std::vector<ScriptedFault> faults;
  bool posix = false;  // a file-system bucket: folder keys are copied, and cleaned up afterwards
  bool dryRun = false;
  int64_t budget = 5;
  int jobs = 3;
  bool earlierFailure = false;  // the run booked a failed item before the task
  // What the task gives.
  bool complete = true;
  std::set<std::string> moved;  // the source keys with a copy below "dst/"
  std::set<std::string> left;   // the source keys still there
  int failedItems = 0;          // the failed records of objects, or kEveryItemFailed
  int lists = 1;                // the listing requests of the objects (no delimiter)
  int copies = -1;              // the copy requests (-1: not counted)
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

class MoveDirDriver : public scriptedtest::ScriptedTransfer, public ::testing::WithParamInterface<Case> {};

TEST_P(MoveDirDriver, ListsBooksAndAnswersFromItsOwnJobs) {
  const Case& c = GetParam();
  putEach(kKeys);
  service->putObject(kBucket, kOutside, "outside");
  arrange(c);
  command::MoveRequest request;
  request.srcBucket = kBucket;
  request.srcKey = "src/";
  request.dstBucket = kBucket;
  request.dstKey = "dst/";
  request.isPosix = c.posix;

  assist::Status outcome = command::moveDir(x, booking, request);

  expectAnswer(outcome, c.complete);
  std::set<std::string> want = c.left;
  want.insert(kOutside);
  for (const auto& key : c.moved) want.insert("dst/" + key);
  EXPECT_EQ(keysOf(kBucket), want);
  for (const auto& key : c.moved) EXPECT_EQ(service->data(kBucket, "dst/" + key), dataOf(key)) << key;
  expectFailedItems(c.failedItems);
  int lists = 0;
  for (const auto& r : service->requests()) lists += r.operation == "list" && !r.query.contains("delimiter");
  EXPECT_EQ(lists, c.lists);
  if (c.copies >= 0) {
    EXPECT_EQ(sent("copy"), c.copies);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MoveDirDriver,
    ::testing::Values(
        // Nor does it keep the folder keys of a file-system bucket.
        Case{.name = "AFailureBookedBeforeTheTaskIsNotItsOwn",
             .posix = true,
             .earlierFailure = true,
             .moved = kAll,
             .lists = 1},
        Case{.name = "PagesThatNameTheirNextMarker", .listing = {.pageKeys = 2}, .moved = kAll, .lists = 3},
        Case{.name = "PagesWithoutNextMarkerGoOnAfterTheirLastKey",
             .listing = {.pageKeys = 2, .nextMarker = false},
             .moved = kAll,
             .lists = 3},
        Case{.name = "ARefusedCopyAmongManyKeepsItsSourceAndTheTaskIsIncomplete",
             .listing = {.pageKeys = 2},
             .faults = {ScriptedFault::refuse(403, "AccessDenied").on("copy").onKey("dst/src/b/c.txt").count(0)},
             .complete = false,
             .moved = {"src/", "src/a.txt", "src/b/", "src/e f+g%.txt", "src/z.txt"},
             .left = {"src/b/c.txt"},
             .failedItems = 1,
             .lists = 3},
        // One job at a time: the first refusal spends the budget and aborts the task.
        Case{.name = "TheFailFastBudgetSpentByAListedStatusAbortsTheTask",
             .faults = {ScriptedFault::refuse(401, "Unauthorized").on("copy").count(0)},
             .budget = 0,
             .jobs = 1,
             .complete = false,
             .moved = {},
             .left = kAll,
             .failedItems = scriptedtest::kEveryItemFailed,
             .copies = 1},
        Case{.name = "ARefusedListingPageEndsTheListingAndTheTaskIsIncomplete",
             .listing = {.pageKeys = 2},
             .faults = {ScriptedFault::refuse(403, "AccessDenied").on("list").from(2).count(0)},
             .complete = false,
             .moved = {"src/", "src/a.txt"},
             .left = {"src/b/", "src/b/c.txt", "src/e f+g%.txt", "src/z.txt"},
             .lists = 2},
        Case{.name = "APageThatNamesAKeyOutsideThePrefixIsNotTrusted",
             .faults = {ScriptedFault::strayKey(kOutside).on("list")},
             .moved = kAll,
             .copies = 6},
        Case{.name = "ADryRunMovesNothing", .dryRun = true, .moved = {}, .left = kAll, .copies = 0},
        // The folder keys are copied and stay until the clean-up finds their folders emptied.
        Case{.name = "OnAFileSystemBucketTheEmptiedFolderKeysGoAfterTheObjects",
             .listing = {.pageKeys = 2},
             .posix = true,
             .moved = kAll,
             .lists = 3},
        Case{.name = "OnAFileSystemBucketAnObjectThatStayedKeepsEveryFolderKey",
             .listing = {.pageKeys = 2},
             .faults = {ScriptedFault::refuse(403, "AccessDenied").on("copy").onKey("dst/src/b/c.txt").count(0)},
             .posix = true,
             .complete = false,
             .moved = {"src/", "src/a.txt", "src/b/", "src/e f+g%.txt", "src/z.txt"},
             .left = {"src/", "src/b/", "src/b/c.txt"},
             .failedItems = 1,
             .lists = 3}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
