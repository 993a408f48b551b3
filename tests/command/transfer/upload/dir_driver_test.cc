// The folder upload through its driver, with a transfer context and a booking built here and no
// command object, on the scripted service: the plain walk and the concurrent scan, a file above
// the threshold sent in parts, a file of a type that is never uploaded, one refused upload among
// many, the fail-fast budget, a folder that cannot be read, and a dry run. The driver answers
// from what its own jobs booked; the bucket ends holding exactly what the case gives.

#include <sys/stat.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command/transfer/upload/dir.h"
#include "files.h"
#include "permissions.h"
#include "transfer/scripted_fixture.h"

namespace {

using scriptedtest::kBucket;
using testsupport::ScriptedFault;

// The tree's files with their sizes; "notes.txt" is of no archive type, so never uploaded.
// "big.zip" lies above the threshold of 2500 bytes and goes in parts of 1000.
const std::vector<std::pair<std::string, size_t>> kFiles = {
    {"a.zip", 10}, {"b/c.zip", 20}, {"e f+g%.zip", 30}, {"big.zip", 4500}, {"notes.txt", 5}};
// The objects of the whole tree: the folder objects of the tree, "b" and the empty "d", and the
// archive files.
const std::set<std::string> kAll = {"dst/tree/",       "dst/tree/a.zip",       "dst/tree/b/",      "dst/tree/b/c.zip",
                                    "dst/tree/big.zip", "dst/tree/d/", "dst/tree/e f+g%.zip"};

struct Case {
  const char* name;
  std::vector<ScriptedFault> faults;
  bool concurrentScan = false;  // the scan on a pool of its own; else the plain walk
  bool unreadableFolder = false;  // "b" cannot be listed
  bool dryRun = false;
  int64_t budget = 5;
  int jobs = 3;
  bool earlierFailure = false;  // the run booked a failed item before the task
  // What the task gives.
  bool complete = true;
  std::set<std::string> uploaded;
  int failedItems = 0;  // the failed records of entries, or kEveryItemFailed
  int puts = -1;        // the PutObject requests (-1: not counted)
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

class UploadDirDriver : public scriptedtest::ScriptedTransfer, public ::testing::WithParamInterface<Case> {};

TEST_P(UploadDirDriver, WalksBooksAndAnswersFromItsOwnJobs) {
  const Case& c = GetParam();
  const std::string tree = dir.file("tree");
  for (const char* folder : {"/b", "/d"}) ASSERT_TRUE(assist::MkdirAll(tree + folder, 0755));
  for (const auto& [name, size] : kFiles) testfiles::write(tree + "/" + name, scriptedtest::randomBytes(size, size));
  arrange(c);
  x.settings.memoryEconomicalScanForUpload = !c.concurrentScan;
  struct stat info {};
  ASSERT_EQ(::stat(tree.c_str(), &info), 0);
  const command::UploadRequest request{kBucket, "dst/", tree, info, std::nullopt, ""};

  assist::Status outcome;
  {
    testperm::FileAccessChecked checked;
    if (c.unreadableFolder) {
      ASSERT_EQ(::chmod((tree + "/b").c_str(), 0), 0);
    }
    outcome = command::uploadDir(x, booking, request, false);
    ::chmod((tree + "/b").c_str(), 0755);
  }

  expectAnswer(outcome, c.complete);
  EXPECT_EQ(keysOf(kBucket), c.uploaded);
  for (const auto& [name, size] : kFiles) {
    if (c.uploaded.contains("dst/tree/" + name)) {
      EXPECT_EQ(service->data(kBucket, "dst/tree/" + name), testfiles::read(tree + "/" + name)) << name;
    }
  }
  expectFailedItems(c.failedItems);
  if (c.puts >= 0) {
    EXPECT_EQ(sent("put"), c.puts);
  }
  EXPECT_EQ(service->pendingUploads(), 0);
}

std::set<std::string> without(std::set<std::string> keys, const std::set<std::string>& gone) {
  for (const auto& k : gone) keys.erase(k);
  return keys;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UploadDirDriver,
    ::testing::Values(
        Case{.name = "AFailureBookedBeforeTheTaskIsNotItsOwn", .earlierFailure = true, .uploaded = kAll},
        Case{.name = "ThePlainWalkUploadsTheTree", .uploaded = kAll, .puts = 6},
        Case{.name = "TheConcurrentScanUploadsTheTree", .concurrentScan = true, .uploaded = kAll, .puts = 6},
        Case{.name = "ARefusedUploadAmongManyFailsAloneAndTheTaskIsIncomplete",
             .faults = {ScriptedFault::refuse(403, "AccessDenied").on("put").onKey("dst/tree/b/c.zip").count(0)},
             .complete = false,
             .uploaded = without(kAll, {"dst/tree/b/c.zip"}),
             .failedItems = 1},
        // One job at a time: the first refusal (the tree's own folder object) spends the budget
        // and aborts the task; nothing else is sent, not even the initiation of the big file.
        Case{.name = "TheFailFastBudgetSpentByAListedStatusAbortsTheTask",
             .faults = {ScriptedFault::refuse(403, "AccessDenied").on("put").count(0)},
             .budget = 0,
             .jobs = 1,
             .complete = false,
             .uploaded = {},
             .failedItems = scriptedtest::kEveryItemFailed,
             .puts = 1},
        Case{.name = "AFolderThatCannotBeReadIsAFailedItemAndTheWalkGoesOn",
             .unreadableFolder = true,
             .complete = false,
             .uploaded = without(kAll, {"dst/tree/b/", "dst/tree/b/c.zip"}),
             .failedItems = 1},
        Case{.name = "ADryRunSendsNothing", .dryRun = true, .uploaded = {}, .puts = 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
