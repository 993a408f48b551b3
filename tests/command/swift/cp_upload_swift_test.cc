// cp uploads against a real S3 server: OpenStack Swift with its S3 API, started by the "swift"
// test fixture. The program runs in a forked child; the account stand-in hands it Swift's
// endpoint, keys and a bucket of its own. Generic S3 servers refuse parts below 5 MiB but the
// last, so the parts here are 5 MiB.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assist/crypto.h"
#include "command/transfer/shared.h"
#include "cp_program.h"
#include "upload_fixture.h"

namespace {

using cptest::kBase;

class CpUploadSwift : public cptest::CpSwiftSuite {
 protected:
  void SetUp() override {
    cptest::CpSwiftSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    program->writeConfig({{"defaultPartSize", "5MB"}, {"defaultBigfileThreshold", "5MB"}});
  }

  // The object's bytes below the base path, or a text that says why there are none.
  std::string read(const std::string& key) {
    fyr::GetObjectInput in;
    in.Bucket = bucket;
    in.Key = std::string(kBase) + key;
    auto out = client->GetObject(&in);
    if (!out) return "missing: " + out.error().text();
    command::BodyCloser closer(out->Body.get());
    std::string data;
    char buf[65536];
    for (;;) {
      auto n = out->Body->read(std::span<char>(buf, sizeof buf));
      if (!n || *n == 0) break;
      data.append(buf, *n);
    }
    return data;
  }
  // The object's ETag below the base path, or nullopt when there is no such object.
  std::optional<std::string> etag(const std::string& key) {
    fyr::GetObjectMetadataInput in;
    in.Bucket = bucket;
    in.Key = std::string(kBase) + key;
    auto out = client->GetObjectMetadata(&in);
    if (!out) return std::nullopt;
    return out->ETag;
  }
};

TEST_F(CpUploadSwift, ABigFileGoesInPartsAndArrivesWhole) {
  std::string big = program->dir().file("swift.zip");
  uploadtest::writeRandomFile(big, 12LL * 1024 * 1024 + 321, 31);
  auto o = program->cp({big, "oss://it/", "-p=3"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_NE(o.output.find("Upload successfully, 12.00MB, n/a, " + big + " --> oss://it/swift.zip"), std::string::npos)
      << o.output;
  EXPECT_EQ(assist::HexMd5(read("it/swift.zip")), uploadtest::fileMd5(big));
  // A multipart object's ETag names its part count: two parts of 5 MiB and the rest.
  EXPECT_NE(etag("it/swift.zip").value_or("").find("-3"), std::string::npos) << etag("it/swift.zip").value_or("");
  EXPECT_EQ(program->checkpointFiles(), std::vector<std::string>{});
}

TEST_F(CpUploadSwift, AFolderUploadsItsArchivesAndLeavesTheRest) {
  std::string folder = program->dir().file("tree");
  std::filesystem::create_directories(folder + "/sub/deep");
  testfiles::write(folder + "/a.zip", "top archive");
  testfiles::write(folder + "/sub/b.tar.gz", std::string(70000, 'b'));
  testfiles::write(folder + "/sub/deep/c.7z", "");
  testfiles::write(folder + "/notes.txt", "not an archive");
  auto o = program->cp({folder, "oss://it/", "-r", "-f", "-o=" + program->dir().file("reports")});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(read("it/tree/a.zip"), "top archive");
  EXPECT_EQ(read("it/tree/sub/b.tar.gz"), std::string(70000, 'b'));
  EXPECT_EQ(read("it/tree/sub/deep/c.7z"), "");
  EXPECT_TRUE(etag("it/tree/sub/"));
  EXPECT_FALSE(etag("it/tree/notes.txt"));
}

TEST_F(CpUploadSwift, ABackslashInANameStaysInTheKeyBesideTheRealSubFolder) {
  std::string folder = program->dir().file("bs");
  std::filesystem::create_directories(folder + "/x");
  testfiles::write(folder + "/x\\y.zip", "backslash");
  testfiles::write(folder + "/x/y.zip", "sub-folder");
  auto o = program->cp({folder, "oss://it/", "-r", "-f"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(read("it/bs/x\\y.zip"), "backslash");
  EXPECT_EQ(read("it/bs/x/y.zip"), "sub-folder");
}

// Files whose names hold blanks and "+" arrive under exactly those keys, as Swift's own API reads
// them: one by one, a folder of them, and one sent in parts. (Uploads take archives only, so a
// name with a trailing blank, whose type is unknown, is the name of a folder or of a key.)
TEST_F(CpUploadSwift, NamesWithBlanksAndPlusSignsArriveUnderThoseKeys) {
  const std::string folder = program->dir().file("odd");
  std::filesystem::create_directories(folder + "/trail ");
  testfiles::write(folder + "/trail /in.zip", "below a trailing blank");
  std::vector<std::string> names;
  for (const std::string& name : cptest::kOddNames) {
    if (!name.ends_with(' ')) names.push_back(name);
  }
  for (const std::string& name : names) {
    SCOPED_TRACE("[" + name + "]");
    testfiles::write(folder + "/" + name, "bytes of " + name);
    auto o = program->cp({folder + "/" + name, "oss://one/"});
    ASSERT_EQ(o.exitCode, 0) << o.output;
    EXPECT_EQ(readOther("one/" + name), "bytes of " + name);
    if (cptest::plusForBlank(name) != name) {
      EXPECT_EQ(readOther("one/" + cptest::plusForBlank(name)), std::nullopt);
    }
  }
  auto named = program->cp({folder + "/a+b.zip", "oss://one/trail.zip "});
  ASSERT_EQ(named.exitCode, 0) << named.output;
  EXPECT_EQ(readOther("one/trail.zip "), "bytes of a+b.zip");

  auto o = program->cp({folder, "oss://tree/", "-r", "-f"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  for (const std::string& name : names) EXPECT_EQ(readOther("tree/odd/" + name), "bytes of " + name) << name;
  EXPECT_EQ(readOther("tree/odd/trail /in.zip"), "below a trailing blank");

  const std::string big = program->dir().file(" big one+.zip");
  uploadtest::writeRandomFile(big, 6LL * 1024 * 1024 + 5, 32);
  o = program->cp({big, "oss://parts/"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_NE(etag("parts/ big one+.zip").value_or("").find("-2"), std::string::npos) << "sent in two parts";
  EXPECT_EQ(assist::HexMd5(readOther("parts/ big one+.zip").value_or("")), uploadtest::fileMd5(big));
}

}  // namespace
