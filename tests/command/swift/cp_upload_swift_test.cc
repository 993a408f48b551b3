// cp uploads against a real S3 server: OpenStack Swift with its S3 API, started by the "swift"
// test fixture. The program runs in a forked child; the account stand-in hands it Swift's
// endpoint, keys and a bucket of its own. Generic S3 servers refuse parts below 5 MiB but the
// last, so the parts here are 5 MiB.

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assist/crypto.h"
#include "command/cp.h"
#include "command/encryption.h"
#include "fyr/client.h"
#include "program.h"
#include "support/account_standin.h"
#include "support/standin.h"
#include "upload_fixture.h"

namespace {

constexpr const char* kSwiftAk = "test:tester";
constexpr const char* kSwiftSk = "testing";
constexpr const char* kToken = "swift-account-token";
constexpr const char* kBase = "u/1001/";

class CpUploadSwift : public ::testing::Test {
 protected:
  void SetUp() override {
    auto endpoint = testsupport::swiftEndpoint();
    if (!endpoint) GTEST_SKIP() << "no Swift server (run through CTest with the swift fixture)";
    auto made = fyr::New(kSwiftAk, kSwiftSk, *endpoint, {fyr::WithMaxRetryCount(1)});
    ASSERT_TRUE(made) << made.error().text();
    client_.emplace(std::move(*made));
    std::random_device rd;
    bucket_ = "cp-up-" + std::to_string(rd()) + "-" + std::to_string(rd());
    fyr::HeaderMap headers;
    auto bucket = client_->doHttp("PUT", bucket_, "", {}, headers, fyr::Body{}, true);
    ASSERT_TRUE(bucket) << bucket.error().text();
    account_.emplace(std::map<std::string, std::string>{{"token", kToken},
                                                        {"access_key", kSwiftAk},
                                                        {"secret_key", kSwiftSk},
                                                        {"sts_token", ""},
                                                        {"endpoint", *endpoint},
                                                        {"bucket", bucket_},
                                                        {"base_path", "u/1001"}});
    program_.accountUrl = account_->baseUrl();
    auto token = command::encryptConfigValue(kToken);
    ASSERT_TRUE(token);
    program_.writeConfig("cloud=pub\ndvCloudToken=" + *token +
                         "\nshowProgressBar=false\nmaxRetryCount=1\nshowStartTime=false\n"
                         "defaultPartSize=5MB\ndefaultBigfileThreshold=5MB\n");
  }

  // Runs `lumiraq cp args...` with the test's checkpoint folder.
  testchild::Outcome cp(std::vector<std::string> args) {
    args.insert(args.begin(), "cp");
    const std::string checkpoints = checkpointDir();
    return program_.run(args, [checkpoints] {
      command::CommandPtr made = command::initCp();
      auto* c = static_cast<command::cpCommand*>(made.get());
      command::Definer define = c->define;
      c->define = [c, define, checkpoints](command::OptionParser& fs) {
        define(fs);
        c->checkpointDir = checkpoints;
      };
      return std::vector<command::CommandPtr>{made};
    });
  }

  // The object's bytes below the base path, or a text that says why there are none.
  std::string read(const std::string& key) {
    fyr::GetObjectInput in;
    in.Bucket = bucket_;
    in.Key = std::string(kBase) + key;
    auto out = client_->GetObject(&in);
    if (!out) return "missing: " + out.error().text();
    std::string data;
    char buf[65536];
    for (;;) {
      auto n = out->Body->read(std::span<char>(buf, sizeof buf));
      if (!n || *n == 0) break;
      data.append(buf, *n);
    }
    out->Body->close();
    return data;
  }
  bool exists(const std::string& key) {
    fyr::GetObjectMetadataInput in;
    in.Bucket = bucket_;
    in.Key = std::string(kBase) + key;
    return client_->GetObjectMetadata(&in).has_value();
  }
  std::string etag(const std::string& key) {
    fyr::GetObjectMetadataInput in;
    in.Bucket = bucket_;
    in.Key = std::string(kBase) + key;
    auto out = client_->GetObjectMetadata(&in);
    return out ? out->ETag : "";
  }
  std::string checkpointDir() const { return program_.dir.file("checkpoint"); }
  std::vector<std::string> filesInCheckpointFolder() const {
    std::vector<std::string> out;
    if (!std::filesystem::exists(checkpointDir())) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(checkpointDir())) {
      if (!e.is_directory()) out.push_back(e.path().string());
    }
    return out;
  }

  testprogram::Program program_;
  std::optional<testsupport::AccountStandin> account_;
  std::optional<fyr::FyrClient> client_;
  std::string bucket_;
};

TEST_F(CpUploadSwift, ABigFileGoesInPartsAndArrivesWhole) {
  std::string big = program_.dir.file("swift.zip");
  uploadtest::writeRandomFile(big, 12LL * 1024 * 1024 + 321, 31);
  auto o = cp({big, "oss://it/", "-p=3"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_NE(o.output.find("Upload successfully, 12.00MB, n/a, " + big + " --> oss://it/swift.zip"), std::string::npos)
      << o.output;
  EXPECT_EQ(assist::HexMd5(read("it/swift.zip")), uploadtest::fileMd5(big));
  // A multipart object's ETag names its part count: two parts of 5 MiB and the rest.
  EXPECT_NE(etag("it/swift.zip").find("-3"), std::string::npos) << etag("it/swift.zip");
  EXPECT_EQ(filesInCheckpointFolder(), std::vector<std::string>{});
}

TEST_F(CpUploadSwift, AFolderUploadsItsArchivesAndLeavesTheRest) {
  std::string folder = program_.dir.file("tree");
  std::filesystem::create_directories(folder + "/sub/deep");
  testfiles::write(folder + "/a.zip", "top archive");
  testfiles::write(folder + "/sub/b.tar.gz", std::string(70000, 'b'));
  testfiles::write(folder + "/sub/deep/c.7z", "");
  testfiles::write(folder + "/notes.txt", "not an archive");
  auto o = cp({folder, "oss://it/", "-r", "-f", "-o=" + program_.dir.file("reports")});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(read("it/tree/a.zip"), "top archive");
  EXPECT_EQ(read("it/tree/sub/b.tar.gz"), std::string(70000, 'b'));
  EXPECT_EQ(read("it/tree/sub/deep/c.7z"), "");
  EXPECT_TRUE(exists("it/tree/sub/"));
  EXPECT_FALSE(exists("it/tree/notes.txt"));
}

}  // namespace
