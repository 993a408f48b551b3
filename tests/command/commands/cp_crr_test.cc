// cp across regions, which no option selects: the real program in a child whose cp has crr set,
// against two stand-ins, the source region (keys akCrr/skCrr) and the destination one that the
// account stand-in hands out. Single copies stream GET into PutObject with their retries and
// checks; a source overwritten between its GETs fails the copy; a 300 MiB copy goes in parts,
// is killed, and resumes with only the parts still missing; a batch lists the source region.

#include <signal.h>

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "assist/crypto.h"
#include "command/core/client.h"
#include "command/core/config.h"
#include "command/transfer/checkpoint.h"
#include "cp_program.h"
#include "upload_fixture.h"

namespace {

using cptest::anyLineHas;
using cptest::kBase;
using cptest::kBucket;
using cptest::Outcome;
using cptest::pseudoRandom;
using testsupport::Fault;

constexpr const char* kSrcAk = "crr:AK";
constexpr const char* kSrcSk = "crr-secret";
constexpr int64_t kMib = 1024 * 1024;

// The stand-in of the source region, with its own keys.
testsupport::FyrStandin* newSourceRegion() {
  testsupport::StandinOptions options;
  options.ak = kSrcAk;
  options.sk = kSrcSk;
  return new testsupport::FyrStandin(options);
}

class CpCrr : public cptest::CpStandinSuite {
 protected:
  static void SetUpTestSuite() {
    cptest::CpStandinSuite::SetUpTestSuite();
    source_ = newSourceRegion();
  }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
    cptest::CpStandinSuite::TearDownTestSuite();
  }
  void SetUp() override {
    cptest::CpStandinSuite::SetUp();
    source_->reset();
    source_->createBucket(kBucket);
    writeConfig({});
  }
  void writeConfig(std::map<std::string, std::string> more) {
    std::map<std::string, std::string> values = {
        {"endpointCrr", source_->endpoint()}, {"akCrr", kSrcAk}, {"skCrr", kSrcSk}, {"tokenCrr", ""}};
    for (auto& [k, v] : more) values[k] = v;
    program.writeConfig(values);
  }
  testsupport::FyrStandin& source() { return *source_; }
  void putSource(const std::string& userPath, const std::string& data, const std::map<std::string, std::string>& meta = {}) {
    source_->putObject(kBucket, kBase + userPath, data, meta);
  }
  Outcome cpCrr(std::vector<std::string> args, std::function<void()> before = {}) {
    return program.cpWith(std::move(args), [](command::cpCommand& c) { c.context.crossRegion = true; }, std::move(before));
  }
  std::string checkpointOf(const std::string& userDst) const {
    return command::getCheckpointFile(program.checkpointDir(), kBucket, kBase + userDst, "", command::kCopyCheckpoint);
  }
  std::set<int> recordedParts(const std::string& userDst) const {
    command::CopyObjectCheckpoint r;
    std::set<int> done;
    if (!std::filesystem::exists(checkpointOf(userDst)) || !command::loadCheckpoint(checkpointOf(userDst), r)) return done;
    for (const auto& p : r.CopyParts) {
      if (p.IsCompleted) done.insert(p.PartNumber);
    }
    return done;
  }
  static inline testsupport::FyrStandin* source_ = nullptr;
};

TEST_F(CpCrr, ASingleObjectStreamsFromTheSourceRegion) {
  putSource("s/a.zip", "cross region bytes", {{"k1", "v1"}});
  Outcome o = cpCrr({"oss://s/a.zip", "oss://d/"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(object("d/a.zip"), "cross region bytes");
  EXPECT_EQ(fyr().objectMeta(kBucket, kBase + std::string("d/a.zip"))->at("k1"), "v1");
  EXPECT_TRUE(anyLineHas(testfiles::lines(o.output), "fyr://bkt/u/1001/s/a.zip --> fyr://bkt/u/1001/d/a.zip, cost ["))
      << o.output;
  // No server-side copy: the source region served the GET, the destination took a PutObject.
  for (const auto& r : fyr().requestLog()) EXPECT_FALSE(r.header("x-amz-copy-source")) << r.path;
  int gets = 0;
  for (const auto& r : source().requestLog()) gets += r.method == "GET" ? 1 : 0;
  EXPECT_EQ(gets, 1);
}

TEST_F(CpCrr, FailuresRetriedOrFinalAndTheSettingsChecked) {
  putSource("s/a.zip", "0123456789");
  // 500 on every PutObject: maxRetryCount (1) + 1 attempts, each with its own GET.
  fyr().addFault(Fault::status(500).method("PUT").path("a\\.zip").times(0));
  writeConfig({{"maxRetryCount", "1"}});
  Outcome retried = cpCrr({"oss://s/a.zip", "oss://d/a.zip"});
  EXPECT_EQ(retried.exitCode, 6) << retried.output;
  int gets = 0;
  for (const auto& r : source().requestLog()) gets += r.method == "GET" ? 1 : 0;
  EXPECT_EQ(gets, 2);
  fyr().clearFaults();

  // 403 listed among the abort statuses: one attempt only.
  source().clearLog();
  fyr().addFault(Fault::status(403).method("PUT").path("a\\.zip").times(0));
  Outcome final = cpCrr({"oss://s/a.zip", "oss://d/a.zip"});
  EXPECT_EQ(final.exitCode, 6) << final.output;
  gets = 0;
  for (const auto& r : source().requestLog()) gets += r.method == "GET" ? 1 : 0;
  EXPECT_EQ(gets, 1);
  fyr().clearFaults();

  // A source shorter than its HEAD said: no retry.
  source().clearLog();
  source().addFault(Fault::truncateObject(4).method("GET"));
  Outcome changed = cpCrr({"oss://s/a.zip", "oss://d/a.zip"});
  EXPECT_EQ(changed.exitCode, 6) << changed.output;
  EXPECT_TRUE(anyLineHas(testfiles::lines(changed.output), "Object size changed, expect [10], actual [4]")) << changed.output;

  // The placeholder keys: the warning and exit status 5.
  writeConfig({{"akCrr", "*** Provide your Access Key ***"}});
  Outcome unset = cpCrr({"oss://s/a.zip", "oss://d/a.zip"});
  EXPECT_EQ(unset.exitCode, 5) << unset.output;
  EXPECT_TRUE(anyLineHas(testfiles::lines(unset.output),
                         "Warn: Please set akCrr, skCrr and endpointCrr in the configuration file!"));
}

TEST_F(CpCrr, ABigObjectKilledMidwayResumesWithOnlyTheMissingParts) {
  writeConfig({{"defaultPartSize", "10MB"}});
  const std::string data = pseudoRandom(static_cast<size_t>(300 * kMib), 41);
  putSource("s/big.bin", data);
  // From the ninth part on every UploadPart waits: the kill finds them in flight.
  fyr().addFault(Fault::stall(60).method("PUT").query("partNumber").nth(9).times(0));
  Outcome first = cpCrr({"oss://s/big.bin", "oss://d/big.bin", "-p=4"},
                        cptest::CpProgram::signalWhen([this] { return recordedParts("d/big.bin").size() >= 8; }, SIGKILL));
  cptest::expectEndedBy(first, SIGKILL);
  fyr().clearFaults();
  settleLog();
  const std::set<int> done = recordedParts("d/big.bin");
  ASSERT_GE(done.size(), 8u);
  ASSERT_LT(done.size(), 30u);

  fyr().clearLog();
  source().clearLog();
  Outcome second = cpCrr({"oss://s/big.bin", "oss://d/big.bin", "-p=4"});
  ASSERT_EQ(second.exitCode, 0) << second.output;
  std::set<int> expected;
  for (int n = 1; n <= 30; ++n) {
    if (!done.contains(n)) expected.insert(n);
  }
  std::vector<int> sent = uploadtest::partNumbers(fyr().requestLog());
  EXPECT_EQ(std::set<int>(sent.begin(), sent.end()), expected);
  EXPECT_EQ(sent.size(), expected.size());
  int ranged = 0;
  for (const auto& r : source().requestLog()) ranged += r.method == "GET" && r.header("Range") ? 1 : 0;
  EXPECT_EQ(ranged, static_cast<int>(expected.size()));
  auto back = object("d/big.bin");
  ASSERT_TRUE(back);
  EXPECT_EQ(assist::HexMd5(*back), assist::HexMd5(data));
  EXPECT_EQ(fyr().pendingUploads(kBucket), 0);
  EXPECT_FALSE(std::filesystem::exists(checkpointOf("d/big.bin")));
}

// Every GET of the source carries "If-Match" with the ETag read at the start: a source another
// client overwrites (same size, other bytes) before the GET of one request, or between the GETs
// of two parts, fails the copy at once, with no retry, its upload aborted and its record gone.
TEST_F(CpCrr, ASourceOverwrittenDuringTheCopyFailsIt) {
  writeConfig({{"defaultPartSize", "1MB"}, {"defaultBigfileThreshold", "1MB"}, {"maxRetryCount", "2"}});
  struct Case {
    const char* name;
    std::string source;
    std::string data;
    Fault overwrite;
    int gets;  // GETs sent
  } cases[] = {
      {"one request", "s/a.zip", "cross region bytes", Fault::overwriteSource().method("GET"), 1},
      {"between two parts", "s/big.bin", pseudoRandom(static_cast<size_t>(3 * kMib + 1), 43),
       Fault::overwriteSource().method("GET").header("Range").nth(2), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    putSource(c.source, c.data);
    const std::string etag = "\"" + assist::HexMd5(c.data) + "\"";
    source().clearLog();
    source().addFault(c.overwrite);
    Outcome o = cpCrr({"oss://" + c.source, "oss://d/", "-p=1"});
    source().clearFaults();
    EXPECT_EQ(o.exitCode, 6) << o.output;
    EXPECT_TRUE(anyLineHas(testfiles::lines(o.output),
                           "Source object [" + c.source + "] in your bucket changed during the copy"))
        << o.output;
    const std::string landed = "d/" + c.source.substr(2);
    EXPECT_FALSE(object(landed));
    EXPECT_EQ(fyr().pendingUploads(kBucket), 0);
    EXPECT_FALSE(std::filesystem::exists(checkpointOf(landed)));
    int gets = 0;
    for (const auto& r : source().requestLog()) {
      if (r.method != "GET") continue;
      ++gets;
      EXPECT_EQ(r.header("If-Match"), etag);
    }
    EXPECT_EQ(gets, c.gets);
  }
}

// A completion that joined the parts and whose reply was then lost (the connection dropped):
// the retry hears that the upload is unknown, the destination holds the object the recorded
// parts make, and the copy succeeds with its record gone. When the service never joined them,
// the older object at the destination is not the parts' and the copy fails.
TEST_F(CpCrr, ACompletionWhoseReplyWasLostIsASuccess) {
  writeConfig({{"defaultPartSize", "1MB"}, {"defaultBigfileThreshold", "1MB"}});
  struct Case {
    const char* name;
    Fault fault;
    bool joined;
  } cases[] = {
      {"joined, the reply dropped", Fault{"close_after", {}}.method("POST").query("uploadId"), true},
      {"never joined", Fault::status(404).with("code", "NoSuchUpload").method("POST").query("uploadId").times(0), false},
  };
  uint64_t seed = 81;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = pseudoRandom(static_cast<size_t>(2 * kMib + 5), seed++);
    const std::string older = pseudoRandom(data.size(), seed++);
    putSource("s/obj.bin", data);
    put("d/obj.bin", older);
    fyr().addFault(c.fault);
    Outcome o = cpCrr({"oss://s/obj.bin", "oss://d/obj.bin", "-p=2"});
    fyr().clearFaults();
    EXPECT_EQ(o.exitCode, c.joined ? 0 : 6) << o.output;
    EXPECT_TRUE(object("d/obj.bin") == (c.joined ? data : older));
    EXPECT_EQ(fyr().pendingUploads(kBucket), 0);
    EXPECT_FALSE(std::filesystem::exists(checkpointOf("d/obj.bin")));
  }
}

TEST_F(CpCrr, ABatchListsTheSourceRegion) {
  putSource("p/a.zip", "a");
  putSource("p/sub/b.zip", "bb");
  put("p/only-here.zip", "x");  // the destination region's own: not listed
  Outcome o = cpCrr({"oss://p/", "oss://q/", "-r", "-f", "-flat"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(object("q/a.zip"), "a");
  EXPECT_EQ(object("q/sub/b.zip"), "bb");
  EXPECT_FALSE(object("q/only-here.zip"));
}

// The source region's root has no name of the user's: its keys land under the destination
// prefix as they stand below the base path, not below the base path's last element.
TEST_F(CpCrr, ABatchOfTheSourceRootKeepsTheBasePathOutOfTheNewKeys) {
  putSource("a.zip", "a");
  putSource("p/ü b.zip", "bb");
  Outcome o = cpCrr({"oss://", "oss://q/", "-r", "-f"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(userKeys(), (std::set<std::string>{"q/", "q/a.zip", "q/p/ü b.zip"}));
}

}  // namespace
