// The ranged download of one object through the shared part run, with a transfer context built
// here and no command object, on the scripted service: parts fetched, retried or refused; the
// checkpoint and the temporary file kept for the next run or dropped; the target replaced only
// once every part is in; a resumed run that fetches only what is missing, pinned to the ETag its
// record names, and a source changed between two runs.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command/task/helpers.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/download/multipart.h"
#include "files.h"
#include "progress/counters.h"
#include "transfer/scripted_fixture.h"

namespace {

using scriptedtest::kBucket;
using scriptedtest::randomBytes;
using testsupport::ScriptedFault;

// 4500 bytes in parts of 1000: five parts, the last of 500.
constexpr size_t kSize = 4500;

class RangedDownload : public scriptedtest::ScriptedTransfer {
 protected:
  void SetUp() override {
    ScriptedTransfer::SetUp();
    x.settings.maxRetryCount = 1;
    ASSERT_TRUE(assist::MkdirAll(dir.file("out"), 0755));
    target = dir.file("out/obj.bin");
    testfiles::write(target, "previous");
  }
  // The attributes of k as a HEAD reads them now (the HEAD left out of the log).
  command::MetaContext head() {
    auto meta = command::getObjectMetadataByClient(kBucket, "k", "", client(), "");
    EXPECT_TRUE(meta) << meta.error().text();
    service->clearLog();
    return meta ? *meta : command::MetaContext();
  }
  // Downloads k with the attributes meta in ranges, as one job of a batch.
  command::ItemOutcome download(const command::MetaContext& meta) {
    command::DownloadRequest r{.bucket = kBucket, .key = "k", .versionId = "", .fileUrl = target, .meta = meta};
    return command::downloadBigFile(x, r, {nullptr, nullptr, command::PrintMode::kBatchJob});
  }
  std::string checkpoint() const {
    return command::getCheckpointFile(x.folders.checkpointDir, kBucket, "k", "", command::kDownloadCheckpoint);
  }
  std::optional<command::DownloadFileCheckpoint> record() const {
    command::DownloadFileCheckpoint r;
    if (!std::filesystem::exists(checkpoint()) || !command::loadCheckpoint(checkpoint(), r)) return std::nullopt;
    return r;
  }
  static std::set<int> completedParts(const command::DownloadFileCheckpoint& r) {
    std::set<int> done;
    for (const auto& p : r.DownloadParts) {
      if (p.IsCompleted) done.insert(p.PartNumber);
    }
    return done;
  }
  // The GET requests of the log.
  std::vector<testsupport::ScriptedRequest> gets() const {
    std::vector<testsupport::ScriptedRequest> out;
    for (const auto& r : service->requests()) {
      if (r.operation == "get") out.push_back(r);
    }
    return out;
  }
  // What the earlier run must have left: the target untouched, and either the checkpoint with
  // its temporary file of the object's length, or nothing beside the target.
  void expectLeftForTheNextRun(bool kept) {
    EXPECT_EQ(testfiles::read(target), "previous");
    auto r = record();
    EXPECT_EQ(r.has_value(), kept);
    if (r) {
      EXPECT_EQ(std::filesystem::file_size(r->TempFileInfo.TempFileUrl), kSize);
      std::vector<std::string> left{target, r->TempFileInfo.TempFileUrl};
      std::sort(left.begin(), left.end());
      EXPECT_EQ(scriptedtest::filesBelow(dir.file("out")), left);
    } else {
      EXPECT_FALSE(std::filesystem::exists(checkpoint()));
      EXPECT_EQ(scriptedtest::filesBelow(dir.file("out")), std::vector<std::string>{target});
    }
  }

  std::string target;
};

struct RunCase {
  const char* name;
  std::vector<ScriptedFault> faults;
  int64_t parallel;
  bool wantDone;
  int wantGets;            // -1: not counted (the failing part is tried again and again)
  bool wantKept;           // checkpoint and temporary file stay for the next run
  std::set<int> recorded;  // the parts the kept checkpoint marks completed
  const char* wantError;   // a text of the failure
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RangedDownloadRun : public RangedDownload, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RangedDownloadRun, FetchesThePartsAndRenamesOnlyAWholeFile) {
  const RunCase& tc = GetParam();
  const std::string data = randomBytes(kSize, 7);
  service->putObject(kBucket, "k", data);
  const command::MetaContext meta = head();
  for (const auto& f : tc.faults) service->addFault(f);
  x.parts.parallel = tc.parallel;

  command::ItemOutcome out = download(meta);
  EXPECT_EQ(!out.error, tc.wantDone) << (out.error ? out.error->text() : "");
  if (out.error) {
    EXPECT_NE(out.error->text().find(tc.wantError), std::string::npos) << out.error->text();
  }
  if (tc.wantGets >= 0) {
    EXPECT_EQ(gets().size(), static_cast<size_t>(tc.wantGets));
  }
  for (const auto& r : gets()) EXPECT_EQ(r.header("If-Match"), meta.ETag);
  if (tc.wantDone) {
    EXPECT_EQ(testfiles::read(target), data);
    EXPECT_EQ(scriptedtest::filesBelow(dir.file("out")), std::vector<std::string>{target});
    EXPECT_FALSE(std::filesystem::exists(checkpoint()));
    // The bytes of a failed attempt were taken back: every byte counted once.
    EXPECT_EQ(progress::GetEffectiveStream(), static_cast<int64_t>(kSize));
  } else {
    expectLeftForTheNextRun(tc.wantKept);
    if (auto r = record()) {
      EXPECT_EQ(completedParts(*r), tc.recorded);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Script, RangedDownloadRun,
    ::testing::Values(
        RunCase{"EveryPartArrives", {}, 2, true, 5, false, {}, ""},
        RunCase{"APartAnswered500IsFetchedAgain", {ScriptedFault::refuse(500).on("get").from(3)}, 1, true, 6, false, {},
                ""},
        RunCase{"ABodyCutShortIsFetchedAgain", {ScriptedFault::cutBody(300).on("get").from(2)}, 1, true, 6, false, {},
                ""},
        RunCase{"APartFailingEveryAttemptKeepsWhatArrived",
                {ScriptedFault::refuse(500).on("get").from(3).count(0)}, 1, false, -1, true, {1, 2},
                "Status=500"},
        RunCase{"A200ForARangeFailsThatPartAndKeepsTheRest",
                {ScriptedFault::ignoreRange().on("get").from(2)}, 1, false, 5, true, {1, 3, 4, 5},
                "Invalid status code to download a part, expected [206], actual [200]"},
        RunCase{"AListedStatusDropsTheCheckpointAndTheTemporaryFile",
                {ScriptedFault::refuse(403, "AccessDenied").on("get").from(2).count(0)}, 1, false, 2, false, {},
                "Status=403"},
        RunCase{"ASourceReplacedMidwayIsRefusedByThePin",
                {ScriptedFault::replaceSource(std::string(kSize, 'r')).on("get").from(3)}, 1, false, 3, false, {},
                "Source object [oss://bkt/k] changed during the download"}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// What happens to the source between a run that stopped with parts missing and the next run.
enum class Between {
  kNothing,           // the source stays
  kReplacedReadAnew,  // replaced (same length), and the next run reads its new attributes
  kReplacedReadBefore // replaced after the next run read the attributes
};

struct ResumeCase {
  const char* name;
  Between between;
  bool wantDone;
  std::vector<std::string> wantRanges;  // of the second run's GETs, in order
  bool wantPinOfTheRecord;              // the second run's GETs carry the first run's ETag
};

void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }

class RangedDownloadResume : public RangedDownload, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(RangedDownloadResume, TheNextRunGoesOnOnlyFromTheSameSource) {
  const ResumeCase& tc = GetParam();
  const std::string first = randomBytes(kSize, 11);
  service->putObject(kBucket, "k", first);
  x.parts.parallel = 1;
  command::MetaContext meta = head();
  // Parts 1 and 2 arrive; part 3 and the rest fail on every attempt.
  service->addFault(ScriptedFault::refuse(500).on("get").from(3).count(0));
  ASSERT_TRUE(download(meta).error);
  auto stopped = record();
  ASSERT_TRUE(stopped);
  ASSERT_EQ(completedParts(*stopped), (std::set<int>{1, 2}));
  service->clearFaults();

  const std::string second = randomBytes(kSize, 12);
  if (tc.between != Between::kNothing) service->putObject(kBucket, "k", second);
  if (tc.between == Between::kReplacedReadAnew) meta = head();
  service->clearLog();
  testsupport::resetCounters();
  command::ItemOutcome out = download(meta);

  EXPECT_EQ(!out.error, tc.wantDone) << (out.error ? out.error->text() : "");
  std::vector<std::string> ranges;
  for (const auto& r : gets()) {
    ranges.push_back(r.header("Range").value_or(""));
    EXPECT_EQ(r.header("If-Match") == stopped->ObjectInfo.ETag, tc.wantPinOfTheRecord) << *r.header("Range");
  }
  EXPECT_EQ(ranges, tc.wantRanges);
  // The earlier run's temporary file is gone whatever the outcome: renamed, replanned or dropped.
  EXPECT_FALSE(std::filesystem::exists(stopped->TempFileInfo.TempFileUrl));
  if (tc.wantDone) {
    EXPECT_EQ(testfiles::read(target), tc.between == Between::kNothing ? first : second);
    EXPECT_EQ(scriptedtest::filesBelow(dir.file("out")), std::vector<std::string>{target});
    EXPECT_FALSE(std::filesystem::exists(checkpoint()));
    // The parts the record marked completed count as they are passed: every byte once.
    EXPECT_EQ(progress::GetFinishedStream(), static_cast<int64_t>(kSize));
  } else {
    EXPECT_NE(out.error->text().find("changed during the download"), std::string::npos) << out.error->text();
    expectLeftForTheNextRun(false);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Script, RangedDownloadResume,
    ::testing::Values(
        ResumeCase{"TheSameSourceFetchesOnlyTheMissingParts", Between::kNothing, true,
                   {"bytes=2000-2999", "bytes=3000-3999", "bytes=4000-4499"}, true},
        ResumeCase{"AReplacedSourceIsPlannedAnew", Between::kReplacedReadAnew, true,
                   {"bytes=0-999", "bytes=1000-1999", "bytes=2000-2999", "bytes=3000-3999", "bytes=4000-4499"}, false},
        ResumeCase{"ASourceReplacedUnseenIsRefusedByThePinOfTheRecord", Between::kReplacedReadBefore, false,
                   {"bytes=2000-2999"}, true}),
    [](const ::testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

}  // namespace
