// The upload of a list of files and folders as one task through its driver, with a transfer
// context and a booking built here and no command object, on the scripted service: each source
// below the cloud folder under its own name, a source that is not there failing alone, and the
// driver answering from what its own task booked.

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command/transfer/upload/list.h"
#include "files.h"
#include "transfer/scripted_fixture.h"

namespace {

using scriptedtest::kBucket;
using testsupport::ScriptedFault;

struct Case {
  const char* name;
  std::vector<std::string> sources;  // below the test's folder
  std::vector<ScriptedFault> faults;
  bool earlierFailure = false;  // the run booked a failed item before the task
  bool dryRun = false;
  int64_t budget = 5;
  int jobs = 3;
  // What the task gives.
  bool complete = true;
  std::set<std::string> uploaded;
  int failedItems = 0;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

class ListUploadDriver : public scriptedtest::ScriptedTransfer, public ::testing::WithParamInterface<Case> {};

TEST_P(ListUploadDriver, UploadsEachSourceAndAnswersFromItsOwnTask) {
  const Case& c = GetParam();
  ASSERT_TRUE(assist::MkdirAll(dir.file("tree/b"), 0755));
  for (const char* name : {"a.zip", "tree/c.zip", "tree/b/d.zip"}) testfiles::write(dir.file(name), name);
  arrange(c);
  std::vector<std::string> sources;
  for (const auto& s : c.sources) sources.push_back(dir.file(s));

  assist::Status outcome = command::uploadMultiFilesOrFolders(x, booking, kBucket, "dst/", sources, std::nullopt);

  expectAnswer(outcome, c.complete);
  EXPECT_EQ(keysOf(kBucket), c.uploaded);
  expectFailedItems(c.failedItems);
}

const std::set<std::string> kAll = {"dst/a.zip", "dst/tree/", "dst/tree/b/", "dst/tree/b/d.zip", "dst/tree/c.zip"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ListUploadDriver,
    ::testing::Values(
        Case{.name = "AFileAndAFolderEachUnderItsOwnName", .sources = {"a.zip", "tree"}, .uploaded = kAll},
        Case{.name = "ASourceThatIsNotThereFailsAloneAndTheTaskIsIncomplete",
             .sources = {"a.zip", "gone.zip", "tree"},
             .complete = false,
             .uploaded = kAll,
             .failedItems = 1},
        Case{.name = "ARefusedUploadMakesTheTaskIncomplete",
             .sources = {"a.zip", "tree"},
             .faults = {ScriptedFault::refuse(403, "AccessDenied").on("put").onKey("dst/a.zip").count(0)},
             .complete = false,
             .uploaded = {"dst/tree/", "dst/tree/b/", "dst/tree/b/d.zip", "dst/tree/c.zip"},
             .failedItems = 1},
        Case{.name = "AFailureBookedBeforeTheTaskIsNotItsOwn",
             .sources = {"a.zip", "tree"},
             .earlierFailure = true,
             .uploaded = kAll}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
