// mv against a real S3 server (OpenStack Swift with its S3 API, started by the "swift" test
// fixture), reached through the account stand-in. Swift has no file-system feature, so every
// move is a server-side copy and then the source's deletion: one object, a multipart source
// (copied part by part through UploadPartCopy), and a prefix with -r.

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "assist/crypto.h"
#include "cp_program.h"
#include "fyr/client.h"

namespace {

using cptest::kBase;
using cptest::Outcome;
using cptest::pseudoRandom;

constexpr int64_t kPart = 5LL * 1024 * 1024;

class MvSwift : public cptest::CpSwiftSuite {
 protected:
  void SetUp() override {
    cptest::CpSwiftSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    program->writeConfig({{"defaultPartSize", "5MB"}, {"defaultBigfileThreshold", "5MB"}});
  }
  // The MD5 of the object at userPath as a download of the program reads it back.
  std::string md5Of(const std::string& userPath) {
    const std::string target = dir_.file("back-" + std::to_string(++readBacks_));
    Outcome o = program->cp({"oss://" + userPath, target});
    EXPECT_EQ(o.exitCode, 0) << o.output;
    return assist::HexMd5(testfiles::read(target));
  }
  testsupport::TempDir dir_;
  int readBacks_ = 0;
};

TEST_F(MvSwift, OneObjectAndAMultipartSourceAreCopiedThenDeleted) {
  const std::string small = "zip bytes";
  const std::string big = pseudoRandom(static_cast<size_t>(2 * kPart + 7), 11);
  put("s/a.zip", small, {{"k1", "v1"}});
  put("s/big.zip", big);
  Outcome one = program->mv({"oss://s/a.zip", "oss://d/"});
  ASSERT_EQ(one.exitCode, 0) << one.output;
  EXPECT_NE(one.output.find("\nMove successfully, 9B, oss://s/a.zip --> oss://d/a.zip, cost ["), std::string::npos)
      << one.output;
  EXPECT_FALSE(head("s/a.zip"));
  auto moved = head("d/a.zip");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->Metadata, (std::map<std::string, std::string>{{"k1", "v1"}}));
  EXPECT_EQ(md5Of("d/a.zip"), assist::HexMd5(small));

  Outcome multipart = program->mv({"oss://s/big.zip", "oss://d/big.zip", "-p=3"});
  ASSERT_EQ(multipart.exitCode, 0) << multipart.output;
  EXPECT_FALSE(head("s/big.zip"));
  auto copied = head("d/big.zip");
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->ContentLength, 2 * kPart + 7);
  EXPECT_NE(copied->ETag.find("-3"), std::string::npos) << copied->ETag << ": three parts";
  EXPECT_EQ(md5Of("d/big.zip"), assist::HexMd5(big));
  EXPECT_TRUE(program->checkpointFiles().empty());

  // A move onto its own source sends nothing and keeps the object.
  Outcome self = program->mv({"oss://d/big.zip", "oss://d/"});
  EXPECT_EQ(self.exitCode, 3) << self.output;
  EXPECT_TRUE(head("d/big.zip"));
}

TEST_F(MvSwift, APrefixMovesObjectByObject) {
  std::map<std::string, std::string> data;
  for (int i = 0; i < 12; ++i) data["a/b/" + std::string(i % 2 ? "c/" : "") + "k" + std::to_string(i) + ".zip"] =
      pseudoRandom(100 + i, static_cast<uint64_t>(i));
  for (const auto& [k, v] : data) put(k, v);
  put("a/other.zip", "stays");
  Outcome o = program->mv({"-r", "-f", "-j=4", "oss://a/b/", "oss://t/"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_NE(o.output.find("Succeed count is:   12"), std::string::npos) << o.output;
  for (const auto& [k, v] : data) {
    EXPECT_FALSE(head(k)) << k;
    const std::string moved = "t/" + k.substr(2);
    auto h = head(moved);
    ASSERT_TRUE(h) << moved;
    EXPECT_EQ(h->ContentLength, static_cast<int64_t>(v.size()));
  }
  EXPECT_EQ(md5Of("t/b/c/k1.zip"), assist::HexMd5(data["a/b/c/k1.zip"]));
  EXPECT_TRUE(head("a/other.zip"));
}

// Keys with blanks and "+" that another client stored move as named: the copy holds the bytes,
// the source is gone, and the decoy at each key a blank sent as "+" would name stays.
TEST_F(MvSwift, KeysWithBlanksAndPlusSignsMoveAsNamed) {
  putOddNamesBesideDecoys("s/");
  for (const std::string& name : cptest::kOddNames) {
    SCOPED_TRACE("[" + name + "]");
    Outcome o = program->mv({"oss://s/" + name, "oss://d/"});
    ASSERT_EQ(o.exitCode, 0) << o.output;
    EXPECT_EQ(readOther("d/" + name), "bytes of " + name);
    EXPECT_EQ(readOther("s/" + name), std::nullopt);
    if (cptest::plusForBlank(name) != name) {
      EXPECT_EQ(readOther("s/" + cptest::plusForBlank(name)), "decoy");
    }
  }
}

}  // namespace
