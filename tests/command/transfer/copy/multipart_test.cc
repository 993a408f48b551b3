// Multipart copies between two cloud paths as the program runs them, in a forked child against
// the account stand-in and the fyr stand-in: copies at the part boundaries (read back through a
// download), resumed after a kill or an interrupt under the same upload, ended or kept by a
// failing part or a failing completion, failed by a copied object of the wrong size, and started
// afresh from a stale or invalid record.

#include <signal.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assist/crypto.h"
#include "copy_fixture.h"
#include "cp_program.h"
#include "files.h"
#include "support/standin.h"
#include "upload_fixture.h"

namespace {

using copytest::CpCopy;
using cptest::kBase;
using cptest::kBucket;
using cptest::Outcome;
using cptest::planRanges;
using cptest::pseudoRandom;
using testsupport::Fault;

// Sizes around the part size (1 MiB here, the threshold too): a whole number of parts and one
// byte past it (a one-byte last part, sent with its own range), exactly one part, and below the
// threshold one CopyObject. The copy read back through a download has the source's MD5.
TEST_F(CpCopy, MultipartCopiesAtThePartBoundariesArriveWhole) {
  useSmallParts();
  struct Case {
    int64_t size;
    std::vector<std::string> ranges;  // empty: one CopyObject
  } cases[] = {
      {3 * kMib + 1, planRanges(3 * kMib + 1, kMib)},
      {3 * kMib, planRanges(3 * kMib, kMib)},
      {kMib, {"bytes=0-1048575"}},
      {kMib - 1, {}},
      {0, {}},
  };
  uint64_t seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string data = pseudoRandom(static_cast<size_t>(c.size), seed++);
    put("m/obj.bin", data, {{"md5chksum", "sum"}});
    fyr().clearLog();
    Outcome o = program.cp({"oss://m/obj.bin", "oss://c/", "-p=2"});
    ASSERT_EQ(o.exitCode, 0) << o.output;
    auto log = fyr().requestLog();
    std::vector<std::string> ranges;
    for (const auto& p : copyParts(log)) ranges.push_back(p.range);
    std::sort(ranges.begin(), ranges.end());
    auto want = c.ranges;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ranges, want);
    EXPECT_EQ(copyObjects(log), c.ranges.empty() ? 1 : 0);
    auto back = readBack("c/obj.bin");
    ASSERT_TRUE(back);
    EXPECT_EQ(assist::HexMd5(*back), assist::HexMd5(data));
    // A multipart copy gives the destination the source's metadata itself.
    EXPECT_EQ(fyr().objectMeta(kBucket, std::string(kBase) + "c/obj.bin")->at("md5chksum"), "sum");
    EXPECT_EQ(fyr().pendingUploads(kBucket), 0);
    EXPECT_EQ(filesInCheckpointFolder(), std::vector<std::string>{});
  }
}

// Kills (or interrupts) a multipart copy while parts are in flight, then runs it again.
class CpCopyResume : public CpCopy, public ::testing::WithParamInterface<int> {};

TEST_P(CpCopyResume, TheNextRunCopiesOnlyThePartsNotRecordedUnderTheSameUpload) {
  const int sig = GetParam();
  useSmallParts();
  const std::string data = pseudoRandom(static_cast<size_t>(12 * kMib), 31);
  put("r/big.bin", data);
  // From the fifth part on, every part waits: the signal finds them in flight.
  fyr().addFault(Fault::stall(60).method("PUT").header("x-amz-copy-source-range").nth(5).times(0));
  Outcome first = program.cp({"oss://r/big.bin", "oss://c/big.bin", "-p=4"},
                             cptest::CpProgram::signalWhen([this] { return recordedParts("c/big.bin").size() >= 4; }, sig));
  cptest::expectEndedBy(first, sig);
  fyr().clearFaults();
  settleLog();

  auto record = recordOf("c/big.bin");
  ASSERT_TRUE(record);
  const std::set<int> done = recordedParts("c/big.bin");
  ASSERT_GE(done.size(), 4u);
  ASSERT_LT(done.size(), 12u);
  fyr().clearLog();
  Outcome second = program.cp({"oss://r/big.bin", "oss://c/big.bin", "-p=4"});
  ASSERT_EQ(second.exitCode, 0) << second.output;
  auto log = fyr().requestLog();
  auto parts = copyParts(log);
  std::set<int> expected;
  for (int n = 1; n <= 12; ++n) {
    if (!done.contains(n)) expected.insert(n);
  }
  EXPECT_EQ(numbersOf(parts), expected);
  EXPECT_EQ(parts.size(), expected.size());
  for (const auto& p : parts) EXPECT_EQ(p.uploadId, record->UploadId) << p.number;
  // The resumed parts are pinned to the ETag the record names, which the source still has.
  EXPECT_EQ(record->ObjectInfo.ETag, "\"" + assist::HexMd5(data) + "\"");
  for (const auto& r : log) {
    if (isCopyRequest(r)) {
      EXPECT_EQ(r.header("x-amz-copy-source-if-match"), record->ObjectInfo.ETag) << r.query;
    }
  }
  EXPECT_EQ(uploadtest::countRequests(log, "POST", "uploads"), 0);
  EXPECT_EQ(object("c/big.bin"), data);
  EXPECT_EQ(fyr().pendingUploads(kBucket), 0);
  EXPECT_EQ(filesInCheckpointFolder(), std::vector<std::string>{});
}

TEST_P(CpCopyResume, ARunStoppedWhileTheServiceCompletedItsCopyEndsWithTheWholeObject) {
  const int sig = GetParam();
  useSmallParts();
  const std::string data = pseudoRandom(static_cast<size_t>(3 * kMib + 5), 37);
  put("r/done.bin", data);
  // The service completes the upload, then holds its reply: the record names a finished upload.
  fyr().addFault(Fault::stall(60, 0).method("POST").query("uploadId"));
  Outcome first = program.cp({"oss://r/done.bin", "oss://c/done.bin", "-p=2"},
                             cptest::CpProgram::signalWhen([this] { return object("c/done.bin").has_value(); }, sig));
  cptest::expectEndedBy(first, sig);
  fyr().clearFaults();
  settleLog();
  ASSERT_TRUE(recordOf("c/done.bin"));

  Outcome second = program.cp({"oss://r/done.bin", "oss://c/done.bin", "-p=2"});
  ASSERT_EQ(second.exitCode, 0) << second.output;
  EXPECT_EQ(object("c/done.bin"), data);
  EXPECT_EQ(fyr().pendingUploads(kBucket), 0);
  EXPECT_EQ(filesInCheckpointFolder(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, CpCopyResume, ::testing::Values(SIGKILL, SIGINT, SIGTERM, SIGHUP),
                         cptest::stopSignalName);

// A part refused with a listed status ends the copy: the upload is aborted and the record
// removed. A part that fails otherwise keeps both, and the next run copies only what is missing.
TEST_F(CpCopy, AFailingPartEndsOrKeepsTheCopy) {
  program.writeConfig({{"defaultPartSize", "1MB"}, {"defaultBigfileThreshold", "1MB"}, {"humanReadableFormat", "false"}});
  const std::string data = pseudoRandom(static_cast<size_t>(5 * kMib), 41);
  put("p/obj.bin", data);
  for (int status : {403, 404, 405}) {
    SCOPED_TRACE(status);
    fyr().addFault(Fault::status(status).method("PUT").query("partNumber=3").header("x-amz-copy-source").times(0));
    Outcome refused = program.cp({"oss://p/obj.bin", "oss://c/", "-p=1"});
    fyr().clearFaults();
    EXPECT_EQ(refused.exitCode, 6) << refused.output;
    EXPECT_NE(refused.output.find("\nCopy failed, oss://p/obj.bin --> oss://c/obj.bin, cost ["), std::string::npos)
        << refused.output;
    EXPECT_NE(refused.output.find("status [" + std::to_string(status) + "]"), std::string::npos) << refused.output;
    EXPECT_EQ(fyr().pendingUploads(kBucket), 0);
    EXPECT_EQ(filesInCheckpointFolder(), std::vector<std::string>{});
    EXPECT_FALSE(object("c/obj.bin"));
  }

  fyr().addFault(Fault::status(500).method("PUT").query("partNumber=3").header("x-amz-copy-source").times(0));
  Outcome broken = program.cp({"oss://p/obj.bin", "oss://c/", "-p=1"});
  EXPECT_EQ(broken.exitCode, 6) << broken.output;
  EXPECT_EQ(recordedParts("c/obj.bin"), (std::set<int>{1, 2, 4, 5}));
  EXPECT_EQ(fyr().pendingUploads(kBucket), 1);
  fyr().clearFaults();
  settleLog();
  fyr().clearLog();
  Outcome rerun = program.cp({"oss://p/obj.bin", "oss://c/", "-p=1"});
  ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
  EXPECT_EQ(numbersOf(copyParts(fyr().requestLog())), std::set<int>{3});
  EXPECT_EQ(object("c/obj.bin"), data);
  EXPECT_EQ(fyr().pendingUploads(kBucket), 0);
  EXPECT_EQ(filesInCheckpointFolder(), std::vector<std::string>{});
}

// A completion that fails otherwise than with a listed status keeps the record with every part,
// so the next run only completes; a listed status ends the copy.
TEST_F(CpCopy, AFailedCompletionIsResumedOrEndsTheCopy) {
  useSmallParts();
  const std::string data = pseudoRandom(static_cast<size_t>(3 * kMib + 7), 49);
  put("p/obj.bin", data);
  fyr().addFault(Fault::status(500).method("POST").query("uploadId").times(0));
  Outcome broken = program.cp({"oss://p/obj.bin", "oss://c/", "-p=2"});
  fyr().clearFaults();
  EXPECT_EQ(broken.exitCode, 6) << broken.output;
  EXPECT_EQ(recordedParts("c/obj.bin"), (std::set<int>{1, 2, 3, 4}));
  settleLog();
  fyr().clearLog();
  Outcome rerun = program.cp({"oss://p/obj.bin", "oss://c/", "-p=2"});
  ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
  EXPECT_EQ(copyParts(fyr().requestLog()).size(), 0u);
  EXPECT_EQ(object("c/obj.bin"), data);
  EXPECT_EQ(fyr().pendingUploads(kBucket), 0);
  EXPECT_EQ(filesInCheckpointFolder(), std::vector<std::string>{});

  fyr().addFault(Fault::status(409).method("POST").query("uploadId").times(0));
  Outcome refused = program.cp({"oss://p/obj.bin", "oss://e/", "-p=2"});
  fyr().clearFaults();
  EXPECT_EQ(refused.exitCode, 6) << refused.output;
  EXPECT_EQ(fyr().pendingUploads(kBucket), 0);
  EXPECT_EQ(filesInCheckpointFolder(), std::vector<std::string>{});
  EXPECT_FALSE(object("e/obj.bin"));
}

// A service that copied more than a part's range joins a longer object: the size check after
// the completion fails the copy instead of reporting success.
TEST_F(CpCopy, ACopiedObjectOfTheWrongSizeIsAFailure) {
  useSmallParts();
  put("p/obj.bin", pseudoRandom(static_cast<size_t>(3 * kMib + 1), 45));
  fyr().addFault(Fault::ignoreRange().method("PUT").query("partNumber=4").header("x-amz-copy-source"));
  Outcome o = program.cp({"oss://p/obj.bin", "oss://c/", "-p=2"});
  EXPECT_EQ(o.exitCode, 6) << o.output;
  EXPECT_NE(o.output.find("The copied key [c/obj.bin] in your bucket holds [" + std::to_string(6 * kMib + 1) +
                          "] bytes, but its source key [p/obj.bin] holds [" + std::to_string(3 * kMib + 1) + "]"),
            std::string::npos)
      << o.output;
  EXPECT_EQ(fyr().pendingUploads(kBucket), 0);
  EXPECT_EQ(filesInCheckpointFolder(), std::vector<std::string>{});
}

// A record that no longer fits (the source was rewritten, or the file is empty or garbled) is
// dropped, its upload aborted, and the copy starts afresh.
TEST_F(CpCopy, AStaleOrInvalidRecordStartsAfresh) {
  useSmallParts();
  put("p/obj.bin", pseudoRandom(static_cast<size_t>(4 * kMib), 43));
  fyr().addFault(Fault::status(500).method("PUT").query("partNumber=2").header("x-amz-copy-source").times(0));
  ASSERT_EQ(program.cp({"oss://p/obj.bin", "oss://c/", "-p=1"}).exitCode, 6);
  fyr().clearFaults();
  auto stale = recordOf("c/obj.bin");
  ASSERT_TRUE(stale);

  const std::string rewritten = pseudoRandom(static_cast<size_t>(4 * kMib + 3), 44);
  put("p/obj.bin", rewritten);
  settleLog();
  fyr().clearLog();
  Outcome o = program.cp({"oss://p/obj.bin", "oss://c/", "-p=2"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  auto log = fyr().requestLog();
  bool abortedStale = false;
  for (const auto& r : log) abortedStale |= r.method == "DELETE" && r.queryParam("uploadId") == stale->UploadId;
  EXPECT_TRUE(abortedStale);
  EXPECT_EQ(numbersOf(copyParts(log)), (std::set<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(object("c/obj.bin"), rewritten);
  EXPECT_EQ(fyr().pendingUploads(kBucket), 0);

  for (const char* content : {"", "<CopyObjectCheckpoint><SourceBucket>bkt", "not a record"}) {
    SCOPED_TRACE(content);
    testfiles::write(copyCheckpointOf("c/obj.bin"), content);
    fyr().clearLog();
    Outcome again = program.cp({"oss://p/obj.bin", "oss://c/", "-p=2"});
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(copyParts(fyr().requestLog()).size(), 5u);
    EXPECT_EQ(object("c/obj.bin"), rewritten);
    EXPECT_EQ(filesInCheckpointFolder(), std::vector<std::string>{});
  }
}

}  // namespace
