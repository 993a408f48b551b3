// What a part's reply must be before its body is written (in this process); then whole runs of
// the program against the fyr stand-in in which another client replaces the object between two
// part GETs: every part is pinned to the ETag the download began with, a reply that names
// another length of the object is refused as well (a server that does not test the pin), and
// the download fails without its record, its temporary file or anything under the target name.

#include "command/transfer/download/checks.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "assist/crypto.h"
#include "command/transfer/checkpoint.h"
#include "cp_program.h"
#include "commands/share_program.h"

namespace {

using cptest::kBase;
using cptest::Outcome;
using cptest::pathsBelow;
using cptest::pseudoRandom;
using testsupport::Fault;

TEST(CheckPartReply, ASpanOfAnotherLengthOfTheObjectIsAChange) {
  struct Case {
    const char* name;
    int status;
    std::string contentRange;
    int64_t contentLength;
    bool severalParts;
    std::string error;  // empty: accepted
    bool changed;
    bool retry;
  } cases[] = {
      {"the span of the object", 206, "bytes 1000-1999/3001", 1000, true, "", false, false},
      {"an unknown length proves no change", 206, "bytes 1000-1999/*", 1000, true, "", false, false},
      {"a one-part plan answered whole", 200, "", 1000, false, "", false, false},
      {"a longer object",
       206,
       "bytes 1000-1999/4000",
       1000,
       true,
       "Source object [k] changed during the download, the reply to bytes [1000-1999] names a length of [4000], the "
       "download began with [3001]",
       true,
       false},
      {"a shorter object",
       206,
       "bytes 1000-1499/1500",
       500,
       true,
       "Source object [k] changed during the download, the reply to bytes [1000-1999] names a length of [1500], the "
       "download began with [3001]",
       true,
       false},
      {"another span of the object", 206, "bytes 2000-2999/3001", 1000, true,
       "Invalid content range to download a part, expected [bytes 1000-1999], actual [bytes 2000-2999/3001]", false,
       false},
      {"no length at all", 206, "bytes 1000-1999", 1000, true,
       "Invalid content range to download a part, expected [bytes 1000-1999], actual [bytes 1000-1999]", false, false},
      {"a length that is no number", 206, "bytes 1000-1999/3001x", 1000, true,
       "Invalid content range to download a part, expected [bytes 1000-1999], actual [bytes 1000-1999/3001x]", false,
       false},
      {"a whole object in a plan of parts", 200, "", 3001, true,
       "Invalid status code to download a part, expected [206], actual [200]", false, false},
      {"a body of another length", 206, "bytes 1000-1999/3001", 1200, true,
       "The reply to the download of a part got [1200] bytes, expected [1000]", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fyr::GetObjectOutput reply;
    reply.StatusCode = c.status;
    reply.ContentLength = c.contentLength;
    if (!c.contentRange.empty()) reply.ResponseHeaders["Content-Range"] = {c.contentRange};
    // Through an access URL (no bucket) the key is named as it is.
    auto fault = command::checkPartReply(reply, {"", "k", 1000, 1999, 3001, c.severalParts});
    if (c.error.empty()) {
      EXPECT_FALSE(fault) << fault->error.text();
      continue;
    }
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->error.text(), c.error);
    EXPECT_EQ(fault->changed, c.changed);
    EXPECT_EQ(fault->retry, c.retry);
  }
}

class PinnedDownloadRun : public cptest::CpStandinSuite {
 protected:
  void SetUp() override {
    cptest::CpStandinSuite::SetUp();
    program.writeConfig({{"defaultPartSize", "1000"}, {"defaultBigfileThreshold", "2500"}});
    std::filesystem::create_directories(local);
  }
  // The ranged GETs of the object at the user's path in the log: their "If-Match" and status.
  std::vector<std::pair<std::string, int>> rangedGets(const std::string& userPath) {
    std::string path = "/" + std::string(cptest::kBucket) + "/";
    for (char c : std::string(kBase) + userPath) path += c == '/' ? std::string("%2F") : std::string(1, c);
    std::vector<std::pair<std::string, int>> out;
    for (const auto& r : fyr().requestLog()) {
      if (r.method == "GET" && r.path == path && r.header("Range")) out.emplace_back(r.header("If-Match").value_or(""), r.status);
    }
    return out;
  }
  std::string etagOf(const std::string& userPath) {
    const std::string data = *object(userPath);
    return "\"" + assist::HexMd5(data) + "\"";
  }

  testsupport::TempDir dir;
  std::string local = dir.file("local");
};

// -p=1: the parts go one after another (0-999, 1000-1999, 2000-2999 and the last byte), and the
// object is replaced just before the second part's GET.
TEST_F(PinnedDownloadRun, AnObjectReplacedBetweenTwoPartsFailsTheDownload) {
  const std::string longer(4000, 'z');
  const std::string shorter(1500, 'z');
  struct Case {
    const char* name;
    Fault fault;
    std::string error;  // after "Download failed, oss://pin/obj --> TARGET, cost [N], "
    int secondStatus;   // what the second part's GET was answered
  } cases[] = {
      {"other bytes of the same length", Fault::overwriteSource(),
       "error [Source object [oss://pin/obj] changed during the download]", 412},
      // A server that does not test the pin: the reply's whole length tells the change.
      {"a longer object", Fault::overwriteSource().with("data", longer).with("keep_etag", "true"),
       "error [Source object [oss://pin/obj] changed during the download, the reply to bytes [1000-1999] names a "
       "length of [4000], the download began with [3001]]",
       206},
      {"a shorter object", Fault::overwriteSource().with("data", shorter).with("keep_etag", "true"),
       "error [Source object [oss://pin/obj] changed during the download, the reply to bytes [1000-1999] names a "
       "length of [1500], the download began with [3001]]",
       206},
  };
  uint64_t seed = 90;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    put("pin/obj", pseudoRandom(3001, seed++));
    const std::string pinned = etagOf("pin/obj");
    const std::string target = local + "/obj";
    testfiles::write(target, "previous");
    fyr().clearFaults();
    fyr().clearLog();
    fyr().addFault(c.fault.method("GET").header("Range").nth(2));
    const std::string reports = dir.file(std::string("reports-") + c.name);
    Outcome o = program.cp({"oss://pin/obj", target, "-p=1", "-fr", "-o=" + reports});
    EXPECT_EQ(o.exitCode, 6) << o.output;
    const std::string line = "\nDownload failed, oss://pin/obj --> " + target + ", cost [";
    const size_t at = o.output.find(line);
    ASSERT_NE(at, std::string::npos) << o.output;
    const size_t close = o.output.find("], ", at + line.size());
    ASSERT_NE(close, std::string::npos) << o.output;
    EXPECT_EQ(o.output.compare(close + 3, c.error.size(), c.error), 0) << o.output;
    EXPECT_TRUE(cptest::anyLineHas(cptest::reportRecords(reports, "failed"), "error message [Source object [oss://pin/obj] "
                                                                             "changed during the download"));
    // Each part asked for the version the download began with; nothing was asked again or after.
    EXPECT_EQ(rangedGets("pin/obj"),
              (std::vector<std::pair<std::string, int>>{{pinned, 206}, {pinned, c.secondStatus}}));
    // Neither the record nor the temporary file stays, and the earlier file is as it was.
    EXPECT_EQ(testfiles::read(target), "previous");
    EXPECT_EQ(pathsBelow(local), std::vector<std::string>{target});
    EXPECT_FALSE(std::filesystem::exists(program.checkpointOf(cptest::kBucket, kBase + std::string("pin/obj"))));
  }
  fyr().clearFaults();
}

// A resumed download pins the ETag of its record; the object replaced during the resumed run
// ends it as in the first.
TEST_F(PinnedDownloadRun, AResumePinsTheETagOfItsRecord) {
  program.writeConfig({{"defaultPartSize", "1000"}, {"defaultBigfileThreshold", "2500"}, {"maxRetryCount", "0"}});
  put("pin/obj", pseudoRandom(3001, 99));
  const std::string target = local + "/obj";
  const std::string record = program.checkpointOf(cptest::kBucket, kBase + std::string("pin/obj"));
  fyr().addFault(Fault::status(500).method("GET").header("Range").nth(3));
  Outcome first = program.cp({"oss://pin/obj", target, "-p=1"});
  ASSERT_EQ(first.exitCode, 6) << first.output;
  ASSERT_EQ(cptest::CpProgram::completedPartsIn(record), (std::vector<int>{1, 2, 4}));
  command::DownloadFileCheckpoint saved;
  ASSERT_TRUE(command::loadCheckpoint(record, saved));
  ASSERT_EQ(saved.ObjectInfo.ETag, etagOf("pin/obj"));

  fyr().clearFaults();
  fyr().clearLog();
  fyr().addFault(Fault::overwriteSource().method("GET").header("Range"));
  Outcome second = program.cp({"oss://pin/obj", target, "-p=1"});
  EXPECT_EQ(second.exitCode, 6) << second.output;
  EXPECT_NE(second.output.find("error [Source object [oss://pin/obj] changed during the download]"), std::string::npos)
      << second.output;
  EXPECT_EQ(rangedGets("pin/obj"), (std::vector<std::pair<std::string, int>>{{saved.ObjectInfo.ETag, 412}}));
  EXPECT_FALSE(std::filesystem::exists(record));
  EXPECT_EQ(pathsBelow(local), std::vector<std::string>{});
  fyr().clearFaults();
}

// In a folder download the listing names the ETag the parts are pinned to: the replaced object
// fails as its item, the others arrive.
TEST_F(PinnedDownloadRun, AFolderDownloadPinsTheListedETag) {
  const std::string big = pseudoRandom(3001, 100);
  put("tree/big.bin", big);
  put("tree/small.txt", "small");
  fyr().addFault(Fault::overwriteSource().method("GET").path("big\\.bin").header("Range").nth(2));
  const std::string reports = dir.file("reports");
  Outcome o = program.cp({"oss://tree/", local, "-r", "-f", "-p=1", "-o=" + reports});
  EXPECT_EQ(o.exitCode, 8) << o.output;
  EXPECT_EQ(testfiles::read(local + "/tree/small.txt"), "small");
  EXPECT_TRUE(cptest::anyLineHas(cptest::reportRecords(reports, "failed"),
                                 "error message [Source object [oss://tree/big.bin] changed during the download]"))
      << o.output;
  const std::string pinned = "\"" + assist::HexMd5(big) + "\"";
  EXPECT_EQ(rangedGets("tree/big.bin"), (std::vector<std::pair<std::string, int>>{{pinned, 206}, {pinned, 412}}));
  EXPECT_EQ(pathsBelow(local), (std::vector<std::string>{local + "/tree", local + "/tree/small.txt"}));
  fyr().clearFaults();
}

// A share download sends the pin beside its pre-signed URL, which does not sign it.
class PinnedShareDownload : public sharetest::ShareSuite {};

TEST_F(PinnedShareDownload, AnObjectReplacedBetweenTwoPartsFailsTheDownload) {
  program.writeConfig(fyr().endpoint(), "", {{"defaultPartSize", "1000"}, {"defaultBigfileThreshold", "2500"}});
  const std::string data = pseudoRandom(3001, 101);
  put("team/big.bin", data);
  const std::string token = share("team/");
  ASSERT_FALSE(token.empty());
  const std::string local = program.dir().file("local");
  std::filesystem::create_directories(local);
  const std::string target = local + "/big.bin";
  fyr().clearLog();
  fyr().addFault(Fault::overwriteSource().method("GET").header("Range").nth(2));
  Outcome o = program.shareCp({token, target, "-key=u/1/team/big.bin", "-ac=abc123", "-p=1"});
  EXPECT_EQ(o.exitCode, 6) << o.output;
  EXPECT_NE(o.output.find("error [Source object [u/1/team/big.bin] changed during the download]"), std::string::npos)
      << o.output;
  const std::string pinned = "\"" + assist::HexMd5(data) + "\"";
  std::vector<std::pair<std::string, int>> ranged;
  for (const auto& r : fyr().requestLog()) {
    if (r.method == "GET" && r.header("Range")) ranged.emplace_back(r.header("If-Match").value_or(""), r.status);
  }
  EXPECT_EQ(ranged, (std::vector<std::pair<std::string, int>>{{pinned, 206}, {pinned, 412}}));
  EXPECT_EQ(pathsBelow(local), std::vector<std::string>{});
  EXPECT_TRUE(pathsBelow(program.checkpointDir() + "/download").empty());
  fyr().clearFaults();
}

}  // namespace
