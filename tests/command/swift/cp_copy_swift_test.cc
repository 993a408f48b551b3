// cp between two cloud paths against a real S3 server (OpenStack Swift with its S3 API, started
// by the "swift" test fixture), reached through the account stand-in: one CopyObject keeping or
// replacing the metadata, multipart copies through UploadPartCopy at the part boundaries (a
// one-byte last part included; the copy read back through a download), and a batch copy of a
// prefix. Generic S3 servers refuse parts below 5 MiB but the last, so the parts here are 5 MiB.

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "assist/crypto.h"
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
  std::optional<fyr::GetObjectMetadataOutput> head(const std::string& userPath) {
    fyr::GetObjectMetadataInput in;
    in.Bucket = bucket;
    in.Key = kBase + userPath;
    auto out = client->GetObjectMetadata(&in);
    if (!out) return std::nullopt;
    return *out;
  }
  // The object at userPath as a download of the program reads it back.
  std::string readBack(const std::string& userPath) {
    const std::string target = dir_.file("back-" + std::to_string(++readBacks_));
    Outcome o = program->cp({"oss://" + userPath, target});
    EXPECT_EQ(o.exitCode, 0) << o.output;
    return testfiles::read(target);
  }
  testsupport::TempDir dir_;
  int readBacks_ = 0;
};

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

}  // namespace
