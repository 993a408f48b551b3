// The multipart upload of one file through the driver with a transfer context alone: no server,
// no command object; the context's storage client sends through the scripted service, which
// answers the initiation, the parts (each ETag the part's MD5), the completion and the HEAD of
// the object, and fails the requests a case names.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command/transfer/checkpoint.h"
#include "command/transfer/upload/multipart.h"
#include "command/transfer/upload/upload.h"
#include "files.h"
#include "progress/counters.h"
#include "transfer/scripted_fixture.h"

namespace {

using testsupport::ScriptedFault;

constexpr const char* kKey = "big.zip";

// How the scripted service answers the completion.
enum class Completion {
  kJoins,               // joins the parts and says so
  kJoinsAndLosesReply,  // joins the parts, then answers NoSuchUpload (the first reply was lost)
  kForgetsTheUpload,    // answers NoSuchUpload and joins nothing
};

struct DriverCase {
  const char* name;
  int failingPart;       // 0: none
  int partStatus;        // the failing part's first answer
  Completion completion;
  const char* abortStatuses;
  bool wantDone;
  int wantPartRequests;  // -1: the parts after the failing one race the abort
  int wantHeads;
  bool wantAbort;
  bool wantCheckpointKept;
};

void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }

class MultipartDriver : public scriptedtest::ScriptedTransfer, public ::testing::WithParamInterface<DriverCase> {};

// 4500 bytes in parts of 1000: five parts, the last of 500.
constexpr int64_t kSize = 4500;

TEST_P(MultipartDriver, SendsThePartsAndCompletesOrKeepsWhatCanBeResumed) {
  const DriverCase& tc = GetParam();
  // The failing part fails its first attempt only: a retry of the same bytes succeeds.
  if (tc.failingPart != 0) service->addFault(ScriptedFault::refuse(tc.partStatus).on("part").onPart(tc.failingPart));
  if (tc.completion == Completion::kJoinsAndLosesReply) {
    service->addFault(ScriptedFault::refuseAfter(404, "NoSuchUpload").on("complete"));
  } else if (tc.completion == Completion::kForgetsTheUpload) {
    service->addFault(ScriptedFault::refuse(404, "NoSuchUpload").on("complete"));
  }

  x.parts = {2, 1000, 1000};
  x.folders.checkpointDir = dir.path();
  x.settings.abortHttpStatusForResumableTasks = tc.abortStatuses;
  ASSERT_EQ(::mkdir(dir.file("upload").c_str(), 0755), 0);

  const std::string path = dir.file(kKey);
  testfiles::write(path, scriptedtest::randomBytes(kSize, 11));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  const command::UploadRequest request{"bkt", kKey, path, info, std::nullopt, ""};
  command::ItemOutcome out = command::uploadBigFile(x, request, {nullptr, nullptr, command::PrintMode::kBatchJob});

  auto log = service->log();
  auto count = [&](const std::string& what) { return std::count(log.begin(), log.end(), what); };
  auto partRequests = std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("part "); });
  EXPECT_EQ(!out.error, tc.wantDone) << (out.error ? out.error->text() : "");
  EXPECT_EQ(count("initiate"), 1);
  if (tc.wantPartRequests >= 0) {
    EXPECT_EQ(partRequests, tc.wantPartRequests);
  }
  EXPECT_LE(partRequests, 6);
  if (tc.failingPart != 0) {
    EXPECT_GE(count("part " + std::to_string(tc.failingPart)), 1);
  }
  EXPECT_EQ(count("head"), tc.wantHeads);
  EXPECT_EQ(count("abort"), tc.wantAbort ? 1 : 0);
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("unexpected"); }), 0);
  const std::string checkpoint = command::getCheckpointFile(dir.path(), "bkt", kKey, "", command::kUploadCheckpoint);
  EXPECT_EQ(::access(checkpoint.c_str(), F_OK) == 0, tc.wantCheckpointKept);
  if (tc.wantDone) {
    EXPECT_EQ(service->data("bkt", kKey), testfiles::read(path));
    // A retried part's first attempt was taken back: every byte counted once.
    EXPECT_EQ(progress::GetFinishedStream(), kSize);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Script, MultipartDriver,
    ::testing::Values(
        DriverCase{"EveryRequestAnswered", 0, 0, Completion::kJoins, "", true, 5, 1, false, false},
        DriverCase{"APartAnswered500IsSentAgain", 2, 500, Completion::kJoins, "", true, 6, 1, false, false},
        DriverCase{"ALostCompletionIsKnownByTheJoinedEtag", 0, 0, Completion::kJoinsAndLosesReply, "", true, 5, 2, false,
                   false},
        DriverCase{"AForgottenUploadFailsAndKeepsItsCheckpoint", 0, 0, Completion::kForgetsTheUpload, "", false, 5, 1,
                   false, true},
        DriverCase{"AForgottenUploadWithAListedStatusIsDiscarded", 0, 0, Completion::kForgetsTheUpload, "404", false, 5,
                   1, true, false},
        DriverCase{"AListedStatusOnAPartAbortsTheUpload", 3, 403, Completion::kJoins, "403", false, -1, 0, true, false}),
    [](const ::testing::TestParamInfo<DriverCase>& info) { return std::string(info.param.name); });

}  // namespace
