// cp between two cloud paths against a real S3 server (OpenStack Swift with its S3 API, started
// by the "swift" test fixture), reached through the account stand-in: one CopyObject keeping or
// replacing the metadata, multipart copies through UploadPartCopy at the part boundaries (a
// one-byte last part included; the copy read back through a download), copies and a move of an
// object joined from parts, a source overwritten between two part copies, a batch copy of a
// prefix, and a multipart copy stopped by SIGKILL, SIGINT, SIGTERM or SIGHUP and resumed under
// the same upload.
// Generic S3 servers refuse parts below 5 MiB but the last, so the parts here are 5 MiB.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "assist/crypto.h"
#include "command/transfer/checkpoint.h"
#include "cp_program.h"
#include "fyr/client.h"
#include "fyr/trait_reader.h"

namespace {

using cptest::kBase;
using cptest::Outcome;
using cptest::pseudoRandom;

constexpr int64_t kPart = 5LL * 1024 * 1024;

class CpCopySwift : public cptest::CpSwiftSuite {
 protected:
  void SetUp() override {
    cptest::CpSwiftSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    program->writeConfig({{"defaultPartSize", "5MB"}, {"defaultBigfileThreshold", "5MB"}});
  }
  // The object at userPath as a download of the program reads it back.
  std::string readBack(const std::string& userPath) {
    const std::string target = dir_.file("back-" + std::to_string(++readBacks_));
    Outcome o = program->cp({"oss://" + userPath, target});
    EXPECT_EQ(o.exitCode, 0) << o.output;
    return testfiles::read(target);
  }
  // The multipart uploads Swift still holds open in the bucket.
  std::vector<fyr::Upload> openUploads() {
    fyr::ListMultipartUploadsInput in;
    in.Bucket = bucket;
    auto out = client->ListMultipartUploads(&in);
    EXPECT_TRUE(out) << out.error().text();
    return out ? out->Uploads : std::vector<fyr::Upload>{};
  }
  // The record of the copy to userDst, or nullopt.
  std::optional<command::CopyObjectCheckpoint> recordOf(const std::string& userDst) const {
    const std::string file = command::getCheckpointFile(program->checkpointDir(), bucket, kBase + userDst, "",
                                                        command::kCopyCheckpoint);
    command::CopyObjectCheckpoint r;
    if (!std::filesystem::exists(file) || !command::loadCheckpoint(file, r)) return std::nullopt;
    return r;
  }
  // The part numbers (with their upload ids) of the CopyParts the client log shows after the
  // first `from` bytes.
  static std::multimap<int, std::string> loggedCopyParts(const std::string& log, size_t from) {
    static const std::regex request(R"(Do request with url \[[^\]]*\?partNumber=(\d+)&uploadId=([^\]& ]+)\] and method \[PUT\])");
    std::multimap<int, std::string> out;
    const std::string tail = log.substr(std::min(from, log.size()));
    for (std::sregex_iterator it(tail.begin(), tail.end(), request), end; it != end; ++it) {
      out.emplace(std::stoi((*it)[1]), (*it)[2]);
    }
    return out;
  }
  // A multipart upload of data to userPath with its parts sent (5 MiB each, the last the rest),
  // not yet completed: complete() then writes the object at once, as another client would.
  struct PreparedUpload {
    std::string key;
    std::string uploadId;
    std::vector<fyr::Part> parts;
  };
  PreparedUpload prepareUpload(const std::string& userPath, const std::string& data) {
    PreparedUpload u{kBase + userPath, "", {}};
    fyr::InitiateMultipartUploadInput init;
    init.Bucket = bucket;
    init.Key = u.key;
    auto started = client->InitiateMultipartUpload(&init);
    EXPECT_TRUE(started) << started.error().text();
    if (!started) return u;
    u.uploadId = started->UploadId;
    int n = 1;
    for (size_t at = 0; at < data.size(); at += static_cast<size_t>(kPart), ++n) {
      const std::string piece = data.substr(at, static_cast<size_t>(kPart));
      fyr::MemoryReader body(piece);
      fyr::UploadPartInput in;
      in.Bucket = bucket;
      in.Key = u.key;
      in.UploadId = u.uploadId;
      in.PartNumber = n;
      in.Body = &body;
      in.PartSize = static_cast<int64_t>(piece.size());
      auto out = client->UploadPart(&in);
      EXPECT_TRUE(out) << out.error().text();
      u.parts.push_back({n, out ? out->ETag : "", {}, 0});
    }
    return u;
  }
  void complete(const PreparedUpload& u) {
    fyr::CompleteMultipartUploadInput in;
    in.Bucket = bucket;
    in.Key = u.key;
    in.UploadId = u.uploadId;
    in.Parts = u.parts;
    auto out = client->CompleteMultipartUpload(&in);
    EXPECT_TRUE(out) << out.error().text();
  }
  testsupport::TempDir dir_;
  int readBacks_ = 0;
};

// Keys with blanks and "+" that another client stored are copied from and to exactly those keys,
// beside a decoy at each key a blank sent as "+" would name: one CopyObject each, a copy of the
// prefix, and a source copied part by part (its copy source in every UploadPartCopy).
TEST_F(CpCopySwift, KeysWithBlanksAndPlusSignsAreCopiedAsNamed) {
  putOddNamesBesideDecoys("src/");
  for (const std::string& name : cptest::kOddNames) {
    SCOPED_TRACE("[" + name + "]");
    Outcome o = program->cp({"oss://src/" + name, "oss://one/"});
    ASSERT_EQ(o.exitCode, 0) << o.output;
    EXPECT_EQ(readOther("one/" + name), "bytes of " + name);
  }
  Outcome tree = program->cp({"oss://src/", "oss://tree/", "-r", "-f"});
  ASSERT_EQ(tree.exitCode, 0) << tree.output;
  for (const std::string& name : cptest::kOddNames) {
    EXPECT_EQ(readOther("tree/src/" + name), "bytes of " + name) << name;
    EXPECT_EQ(readOther("src/" + name), "bytes of " + name) << name;
  }

  const std::string big = pseudoRandom(static_cast<size_t>(kPart + 9), 13);
  putOther("big/ a+b c.zip", big);
  Outcome parts = program->cp({"oss://big/ a+b c.zip", "oss://parts/", "-p=2"});
  ASSERT_EQ(parts.exitCode, 0) << parts.output;
  auto copied = head("parts/ a+b c.zip");
  ASSERT_TRUE(copied);
  EXPECT_NE(copied->ETag.find("-2"), std::string::npos) << copied->ETag << ": copied in two parts";
  EXPECT_TRUE(readOther("parts/ a+b c.zip") == big);
}

TEST_F(CpCopySwift, OneCopyObjectKeepsOrReplacesTheMetadata) {
  put("s/a.zip", "zip bytes", {{"k1", "v1"}, {"md5chksum", "abc"}});
  Outcome kept = program->cp({"oss://s/a.zip", "oss://d/"});
  ASSERT_EQ(kept.exitCode, 0) << kept.output;
  auto copied = head("d/a.zip");
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->ContentLength, 9);
  EXPECT_EQ(copied->Metadata, (std::map<std::string, std::string>{{"k1", "v1"}, {"md5chksum", "abc"}}));

  Outcome replaced = program->cp({"oss://s/a.zip", "oss://d/b.zip", "-meta=k1:new#k2:v2"});
  ASSERT_EQ(replaced.exitCode, 0) << replaced.output;
  auto rewritten = head("d/b.zip");
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten->Metadata,
            (std::map<std::string, std::string>{{"k1", "new"}, {"k2", "v2"}, {"md5chksum", "abc"}}));
  EXPECT_EQ(readBack("d/b.zip"), "zip bytes");
}

TEST_F(CpCopySwift, MultipartCopiesAtThePartBoundariesArriveWhole) {
  uint64_t seed = 3;
  for (int64_t size : {3 * kPart + 1, 3 * kPart}) {
    SCOPED_TRACE(size);
    const std::string data = pseudoRandom(static_cast<size_t>(size), seed++);
    put("m/obj.bin", data);
    Outcome o = program->cp({"oss://m/obj.bin", "oss://c/", "-p=3"});
    ASSERT_EQ(o.exitCode, 0) << o.output;
    auto copied = head("c/obj.bin");
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->ContentLength, size);
    // A multipart object's ETag names its part count.
    EXPECT_NE(copied->ETag.find(size % kPart != 0 ? "-4" : "-3"), std::string::npos) << copied->ETag;
    EXPECT_EQ(assist::HexMd5(readBack("c/obj.bin")), assist::HexMd5(data));
    EXPECT_EQ(program->checkpointFiles(), std::vector<std::string>{});
  }
}

TEST_F(CpCopySwift, APrefixIsCopiedObjectByObject) {
  put("tree/a.zip", "a");
  put("tree/sub/b.zip", "bb");
  put("tree/sub/", "");
  put("treetop.zip", "not below tree/");
  Outcome o = program->cp({"oss://tree/", "oss://copy", "-r", "-f", "-j=3", "-o=" + dir_.file("reports")});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(readBack("copy/tree/a.zip"), "a");
  EXPECT_EQ(readBack("copy/tree/sub/b.zip"), "bb");
  EXPECT_TRUE(head("copy/tree/sub/"));
  EXPECT_FALSE(head("copy/treetop.zip"));
  EXPECT_NE(o.output.find("Succeed count is:   3"), std::string::npos) << o.output;
}

// Swift answers 412 to a copy condition with the ETag of an object joined from parts, although
// the object has that ETag (it compares with its own manifest's): the copy still arrives whole,
// each request sent again without the condition and the source looked at afterwards, and a move
// still deletes its source.
TEST_F(CpCopySwift, ACopyAndAMoveOfAnObjectJoinedFromPartsArriveWhole) {
  const std::string data = pseudoRandom(static_cast<size_t>(2 * kPart + 3), 71);
  struct Case {
    const char* command;
    std::string source;
    std::string destination;
    std::string size;  // the part size; "1GB": one CopyObject
  } cases[] = {
      {"cp", "j/parts.zip", "k/parts.zip", "5MB"},
      {"cp", "j/one.zip", "k/one.zip", "1GB"},
      {"mv", "j/moved.zip", "k/moved.zip", "5MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.source);
    complete(prepareUpload(c.source, data));
    ASSERT_NE(head(c.source)->ETag.find("-3"), std::string::npos) << "joined from three parts";
    program->writeConfig({{"defaultPartSize", "5MB"}, {"defaultBigfileThreshold", c.size}});
    const std::vector<std::string> args = {"oss://" + c.source, "oss://" + c.destination, "-p=2"};
    Outcome o = std::string(c.command) == "cp" ? program->cp(args) : program->mv(args);
    ASSERT_EQ(o.exitCode, 0) << o.output;
    EXPECT_EQ(assist::HexMd5(readBack(c.destination)), assist::HexMd5(data));
    EXPECT_EQ(head(c.source).has_value(), std::string(c.command) == "cp");
    EXPECT_EQ(openUploads().size(), 0u);
    EXPECT_EQ(program->checkpointFiles(), std::vector<std::string>{});
  }
}

// Another client overwrites the source (same size, other bytes) while its parts are copied:
// Swift refuses the next part, pinned to the source's first ETag, and the copy fails; no mixed
// object is made and no upload stays open.
TEST_F(CpCopySwift, ASourceOverwrittenBetweenTwoPartCopiesFailsTheCopy) {
  constexpr int kParts = 12;
  const std::string data = pseudoRandom(static_cast<size_t>(kParts * kPart), 73);
  const std::string other = pseudoRandom(data.size(), 74);
  put("o/big.zip", data);
  // The other client's version waits in parts, so that writing it takes one request.
  PreparedUpload overwrite = prepareUpload("o/big.zip", other);
  // The other client runs beside the program in its forked child: a thread of this process
  // that allocates while the child is forked could leave the child's allocator locked.
  auto writer = [&] {
    std::thread([this, &overwrite] {
      for (int i = 0; i < 3000; ++i) {
        auto r = recordOf("c/big.zip");
        if (r && std::any_of(r->CopyParts.begin(), r->CopyParts.end(), [](const auto& p) { return p.IsCompleted; })) {
          complete(overwrite);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }).detach();
  };
  Outcome o = program->cp({"oss://o/big.zip", "oss://c/big.zip", "-p=1"}, writer);
  EXPECT_EQ(o.exitCode, 6) << o.output;
  EXPECT_NE(o.output.find("Source object [o/big.zip] in your bucket changed during the copy"), std::string::npos)
      << o.output;
  EXPECT_FALSE(head("c/big.zip"));
  EXPECT_EQ(openUploads().size(), 0u);
  EXPECT_EQ(program->checkpointFiles(), std::vector<std::string>{});
  EXPECT_EQ(assist::HexMd5(readBack("o/big.zip")), assist::HexMd5(other));
}

// A copy stopped while parts are in flight (SIGKILL, or SIGINT, SIGTERM or SIGHUP through the
// program's own watcher) leaves its record; the same command then copies only the parts the record lacks,
// under the same upload, and leaves no upload open.
class CpCopySwiftResume : public CpCopySwift, public ::testing::WithParamInterface<int> {};

TEST_P(CpCopySwiftResume, TheNextRunCopiesOnlyWhatIsMissing) {
  const int sig = GetParam();
  program->writeConfig({{"defaultPartSize", "5MB"}, {"defaultBigfileThreshold", "5MB"}, {"sdkLogLevel", "DEBUG"}});
  constexpr int kParts = 16;
  const std::string data = pseudoRandom(static_cast<size_t>(kParts * kPart), 61);
  put("r/big.bin", data);
  Outcome first = program->cp({"oss://r/big.bin", "oss://c/big.bin", "-p=2"},
                              cptest::CpProgram::signalWhen(
                                  [this] {
                                    auto r = recordOf("c/big.bin");
                                    return r && std::count_if(r->CopyParts.begin(), r->CopyParts.end(),
                                                              [](const auto& p) { return p.IsCompleted; }) >= 2;
                                  },
                                  sig));
  cptest::expectEndedBy(first, sig);
  auto record = recordOf("c/big.bin");
  ASSERT_TRUE(record);
  std::set<int> done;
  for (const auto& p : record->CopyParts) {
    if (p.IsCompleted) done.insert(p.PartNumber);
  }
  ASSERT_GE(done.size(), 2u);
  ASSERT_LT(done.size(), static_cast<size_t>(kParts)) << "the copy ended before the signal";
  auto open = openUploads();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].UploadId, record->UploadId);

  const size_t logged = program->sdkLog().size();
  Outcome second = program->cp({"oss://r/big.bin", "oss://c/big.bin", "-p=2"});
  ASSERT_EQ(second.exitCode, 0) << second.output;
  auto parts = loggedCopyParts(program->sdkLog(), logged);
  std::set<int> copied;
  for (const auto& [number, uploadId] : parts) {
    copied.insert(number);
    EXPECT_EQ(uploadId, record->UploadId) << number;
  }
  std::set<int> missing;
  for (int n = 1; n <= kParts; ++n) {
    if (!done.contains(n)) missing.insert(n);
  }
  EXPECT_EQ(copied, missing);
  EXPECT_EQ(parts.size(), missing.size());
  EXPECT_EQ(assist::HexMd5(readBack("c/big.bin")), assist::HexMd5(data));
  EXPECT_EQ(openUploads().size(), 0u);
  EXPECT_EQ(program->checkpointFiles(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, CpCopySwiftResume, ::testing::Values(SIGKILL, SIGINT, SIGTERM, SIGHUP),
                         cptest::stopSignalName);

}  // namespace
