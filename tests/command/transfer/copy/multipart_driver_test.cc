// The server-side multipart copy of one object through the shared driver, with a transfer
// context built here and no command object, on the scripted service: parts copied, retried or
// refused; what a failed copy keeps of its record and upload; the size check after the
// completion; a run that resumes the same upload with only the missing parts, and the runs that
// must start afresh (a source changed, an upload the service forgot).

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command/transfer/checkpoint.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/copy/checks.h"
#include "command/transfer/copy/multipart.h"
#include "progress/counters.h"
#include "transfer/scripted_fixture.h"

namespace {

using scriptedtest::kBucket;
using scriptedtest::randomBytes;
using testsupport::ScriptedFault;

// 4500 bytes in parts of 1000: five parts, the last of 500.
constexpr size_t kSize = 4500;
constexpr const char* kSource = "src.bin";
constexpr const char* kDestination = "dst.bin";

// One CopyPart as the service took it.
struct SeenPart {
  int number = 0;
  std::string uploadId;
  std::string range;
  std::string pin;
};

class MultipartCopy : public scriptedtest::ScriptedTransfer {
 protected:
  // The source's attributes as the copy's HEAD reads them now (the HEAD left out of the log).
  command::MetaContext head() {
    auto meta = command::headOfSource(x, kBucket, kSource, "");
    EXPECT_TRUE(meta) << meta.error().text();
    service->clearLog();
    return meta ? *meta : command::MetaContext();
  }
  command::ItemOutcome copy(const command::MetaContext& source) {
    const command::CopyRequest request{kBucket, kSource, "", kBucket, kDestination, std::nullopt, "", ""};
    return command::copyBigObject(x, request, source, nullptr);
  }
  std::string checkpoint() const {
    return command::getCheckpointFile(x.folders.checkpointDir, kBucket, kDestination, "", command::kCopyCheckpoint);
  }
  std::optional<command::CopyObjectCheckpoint> record() const {
    command::CopyObjectCheckpoint r;
    if (!std::filesystem::exists(checkpoint()) || !command::loadCheckpoint(checkpoint(), r)) return std::nullopt;
    return r;
  }
  static std::set<int> completedParts(const command::CopyObjectCheckpoint& r) {
    std::set<int> done;
    for (const auto& p : r.CopyParts) {
      if (p.IsCompleted) done.insert(p.PartNumber);
    }
    return done;
  }
  std::vector<SeenPart> copyParts() const {
    std::vector<SeenPart> out;
    for (const auto& r : service->requests()) {
      if (r.operation != "copy part") continue;
      out.push_back({r.part, r.query.at("uploadId"), r.header("x-amz-copy-source-range").value_or(""),
                     r.header("x-amz-copy-source-if-match").value_or("")});
    }
    return out;
  }
  int count(const std::string& operation) const {
    int n = 0;
    for (const auto& r : service->requests()) n += r.operation == operation ? 1 : 0;
    return n;
  }
  bool aborted(const std::string& uploadId) const {
    for (const auto& r : service->requests()) {
      if (r.operation == "abort" && r.query.at("uploadId") == uploadId) return true;
    }
    return false;
  }
};

struct RunCase {
  const char* name;
  std::vector<ScriptedFault> faults;
  int64_t parallel;
  bool wantDone;
  int wantCopyParts;  // -1: the parts after a refused one race the abort
  int wantHeads;      // the size check, the look for a joined object, the source after a refused pin
  bool wantAbort;
  bool wantKept;           // record and upload stay for the next run
  std::set<int> recorded;  // the parts the kept record marks completed
  const char* wantError;   // a text of the failure
  bool wantDestination;    // an object was made at the destination
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class MultipartCopyRun : public MultipartCopy, public ::testing::WithParamInterface<RunCase> {};

TEST_P(MultipartCopyRun, CopiesThePartsAndCompletesOrKeepsWhatCanBeResumed) {
  const RunCase& tc = GetParam();
  const std::string data = randomBytes(kSize, 5);
  service->putObject(kBucket, kSource, data, {{"md5chksum", "sum"}});
  const command::MetaContext source = head();
  for (const auto& f : tc.faults) service->addFault(f);
  x.parts.parallel = tc.parallel;

  command::ItemOutcome out = copy(source);
  EXPECT_EQ(!out.error, tc.wantDone) << (out.error ? out.error->text() : "");
  if (out.error) {
    EXPECT_NE(out.error->text().find(tc.wantError), std::string::npos) << out.error->text();
  }
  EXPECT_EQ(count("initiate"), 1);
  EXPECT_EQ(count("unexpected"), 0);
  auto parts = copyParts();
  if (tc.wantCopyParts >= 0) {
    EXPECT_EQ(parts.size(), static_cast<size_t>(tc.wantCopyParts));
  }
  // Every part names its range and is pinned to the ETag the copy began with.
  for (const auto& p : parts) {
    const int64_t start = (p.number - 1) * 1000;
    const int64_t end = std::min<int64_t>(start + 999, kSize - 1);
    EXPECT_EQ(p.range, "bytes=" + std::to_string(start) + "-" + std::to_string(end)) << p.number;
    EXPECT_EQ(p.pin, source.ETag) << p.number;
  }
  EXPECT_EQ(count("head"), tc.wantHeads);
  EXPECT_EQ(count("abort"), tc.wantAbort ? 1 : 0);
  EXPECT_EQ(service->pendingUploads(), tc.wantKept ? 1 : 0);
  auto r = record();
  EXPECT_EQ(r.has_value(), tc.wantKept);
  if (r) {
    EXPECT_EQ(completedParts(*r), tc.recorded);
  }
  if (tc.wantDone) {
    EXPECT_EQ(service->data(kBucket, kDestination), data);
    // A multipart copy gives the destination the source's metadata itself.
    EXPECT_EQ(service->object(kBucket, kDestination)->metadata.at("md5chksum"), "sum");
    // Counted in parts, each once.
    EXPECT_EQ(progress::GetFinishedCount(), 5);
  }
  EXPECT_EQ(service->object(kBucket, kDestination).has_value(), tc.wantDestination);
}

INSTANTIATE_TEST_SUITE_P(
    Script, MultipartCopyRun,
    ::testing::Values(
        RunCase{"EveryPartCopied", {}, 2, true, 5, 1, false, false, {}, "", true},
        RunCase{"APartAnswered500IsSentAgain", {ScriptedFault::refuse(500).on("copy part").onPart(2)}, 2, true, 6, 1,
                false, false, {}, "", true},
        RunCase{"ALostCompletionIsKnownByTheJoinedEtag",
                {ScriptedFault::refuseAfter(404, "NoSuchUpload").on("complete")}, 2, true, 5, 2, false, false, {}, "",
                true},
        RunCase{"AListedStatusOnAPartAbortsTheCopy",
                {ScriptedFault::refuse(403, "AccessDenied").on("copy part").onPart(3).count(0)}, 1, false, 3, 0, true,
                false, {}, "Status=403", false},
        RunCase{"AnUnlistedFailureOfAPartKeepsTheRecordAndTheUpload",
                {ScriptedFault::refuse(400, "InvalidRequest").on("copy part").onPart(3).count(0)}, 1, false, 5, 0,
                false, true, {1, 2, 4, 5}, "Status=400", false},
        RunCase{"AFailedCompletionKeepsEveryPartForTheNextRun",
                {ScriptedFault::refuse(500).on("complete").count(0)}, 2, false, 5, 0, false, true, {1, 2, 3, 4, 5},
                "Status=500", false},
        RunCase{"AFreshUploadForgottenAtItsCompletionIsDiscarded",
                {ScriptedFault::refuse(404, "NoSuchUpload").on("complete")}, 2, false, 5, 1, true, false, {},
                "NoSuchUpload", false},
        RunCase{"ASourceReplacedDuringTheCopyEndsIt",
                {ScriptedFault::replaceSource(std::string(kSize, 'r')).on("copy part").onPart(3)}, 1, false, 3, 1, true,
                false, {}, "Source object [src.bin] in your bucket changed during the copy", false},
        RunCase{"APartCopiedWholeMakesACopyOfTheWrongSize",
                {ScriptedFault::ignoreRange().on("copy part").onPart(4)}, 2, false, 5, 1, false, false, {},
                "The copied key [dst.bin] in your bucket holds [8000] bytes, but its source key [src.bin] holds [4500]",
                true}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// What happens between a copy that stopped with its record kept and the next run.
enum class Between {
  kNothing,               // source and upload stay
  kSourceReplaced,        // the source is rewritten (same length), and the next run reads it anew
  kSourceReplacedUnseen,  // the source is rewritten after the next run read its attributes
  kUploadAborted,         // the upload is aborted elsewhere
};

struct ResumeCase {
  const char* name;
  ScriptedFault stop;  // what stops the first run with its record kept
  Between between;
  bool wantDone;
  std::set<int> wantOldUploadParts;  // copied again under the first run's upload
  std::set<int> wantNewUploadParts;  // copied under an upload of the second run
  bool wantOldAborted;
  int wantHeads;  // the size check, the look for a joined object, the source after a refused pin
};

void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }

class MultipartCopyResume : public MultipartCopy, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(MultipartCopyResume, TheNextRunResumesTheSameUploadOrStartsAfresh) {
  const ResumeCase& tc = GetParam();
  const std::string first = randomBytes(kSize, 21);
  service->putObject(kBucket, kSource, first, {{"md5chksum", "sum"}});
  x.parts.parallel = 1;
  command::MetaContext source = head();
  service->addFault(tc.stop);
  ASSERT_TRUE(copy(source).error);
  auto stopped = record();
  ASSERT_TRUE(stopped);
  ASSERT_EQ(service->pendingUploads(), 1);
  service->clearFaults();

  const std::string second = randomBytes(kSize, 22);
  if (tc.between == Between::kSourceReplaced || tc.between == Between::kSourceReplacedUnseen) {
    service->putObject(kBucket, kSource, second, {{"md5chksum", "sum"}});
  }
  if (tc.between == Between::kSourceReplaced) source = head();
  if (tc.between == Between::kUploadAborted) {
    ASSERT_TRUE(command::abortMultipartUpload(x, kBucket, kDestination, stopped->UploadId).mayDrop);
  }
  service->clearLog();
  testsupport::resetCounters();
  command::ItemOutcome out = copy(source);

  EXPECT_EQ(!out.error, tc.wantDone) << (out.error ? out.error->text() : "");
  std::set<int> oldParts;
  std::set<int> newParts;
  for (const auto& p : copyParts()) {
    (p.uploadId == stopped->UploadId ? oldParts : newParts).insert(p.number);
    // A resumed part is pinned to the ETag its record names.
    if (p.uploadId == stopped->UploadId) {
      EXPECT_EQ(p.pin, stopped->ObjectInfo.ETag) << p.number;
    }
  }
  EXPECT_EQ(oldParts, tc.wantOldUploadParts);
  EXPECT_EQ(newParts, tc.wantNewUploadParts);
  EXPECT_EQ(count("initiate"), tc.wantNewUploadParts.empty() ? 0 : 1);
  EXPECT_EQ(aborted(stopped->UploadId), tc.wantOldAborted);
  EXPECT_EQ(count("head"), tc.wantHeads) << ::testing::PrintToString(service->log());
  EXPECT_EQ(service->pendingUploads(), 0);
  EXPECT_FALSE(record());
  if (tc.wantDone) {
    EXPECT_EQ(service->data(kBucket, kDestination),
              tc.between == Between::kNothing || tc.between == Between::kUploadAborted ? first : second);
    // What an abandoned attempt counted was taken back: every part once.
    EXPECT_EQ(progress::GetFinishedCount(), 5);
  } else {
    EXPECT_NE(out.error->text().find("changed during the copy"), std::string::npos) << out.error->text();
    EXPECT_FALSE(service->object(kBucket, kDestination));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Script, MultipartCopyResume,
    ::testing::Values(
        ResumeCase{"TheSameSourceCopiesOnlyTheMissingPartsUnderTheSameUpload",
                   ScriptedFault::refuse(500).on("copy part").onPart(3).count(0), Between::kNothing, true, {3}, {},
                   false, 1},
        ResumeCase{"AReplacedSourceDropsTheRecordAndItsUpload",
                   ScriptedFault::refuse(500).on("copy part").onPart(3).count(0), Between::kSourceReplaced, true, {},
                   {1, 2, 3, 4, 5}, true, 1},
        ResumeCase{"ASourceReplacedUnseenIsRefusedByThePinOfTheRecord",
                   ScriptedFault::refuse(500).on("copy part").onPart(3).count(0), Between::kSourceReplacedUnseen, false,
                   {3}, {}, true, 1},
        ResumeCase{"AnUploadForgottenAtItsPartsStartsAfresh",
                   ScriptedFault::refuse(500).on("copy part").onPart(3).count(0), Between::kUploadAborted, true, {3},
                   {1, 2, 3, 4, 5}, false, 1},
        ResumeCase{"AnUploadForgottenAtItsCompletionStartsAfresh", ScriptedFault::refuse(500).on("complete").count(0),
                   Between::kUploadAborted, true, {}, {1, 2, 3, 4, 5}, false, 2}),
    [](const ::testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

}  // namespace
