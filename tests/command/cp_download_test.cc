// The cp download branch: where a single object lands, and the refusals before any transfer.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "assist/exit_codes.h"
#include "command/cp_download.h"
#include "upload_fixture.h"

namespace {

// Builds on the upload fixture and adds what a download needs: a checkpoint folder for downloads
// and one object, d/a.zip, to fetch.
class CpDownload : public uploadtest::UploadEngine {
 protected:
  void SetUp() override {
    uploadtest::UploadEngine::SetUp();
    ASSERT_TRUE(assist::MkdirAll(checkpointDir() + "/download", 0755));
    standin().putObject(uploadtest::kBucket, "d/a.zip", "zip bytes");
  }
  static std::string readFile(const std::string& path) {
    // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty
    // string, so a download that landed elsewhere shows up as a failed comparison.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(CpDownload, SingleObjectTargets) {
  const std::string folder = dir.file("f");
  ASSERT_TRUE(assist::MkdirAll(folder, 0755));
  struct Case {
    std::string local;
    std::string lands;
  } cases[] = {
      {folder, folder + "/a.zip"},                  // an existing folder
      {dir.file("new") + "/", dir.file("new/a.zip")},  // a missing path typed as a folder
      {dir.file("named.bin"), dir.file("named.bin")},  // a file path
  };
  // The file name comes from the last segment of the key, and a trailing slash is enough to mark a
  // folder: "new/" does not exist yet, and the object lands in new/a.zip.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.local);
    EXPECT_TRUE(command::doDownload(cmd, "oss://bkt/d/a.zip", tc.local));
    EXPECT_EQ(readFile(tc.lands), "zip bytes");
  }
}

TEST_F(CpDownload, RefusalsGiveTheirExitErrors) {
  const std::string file = dir.file("plain");
  { std::ofstream(file) << "x"; }
  const std::string folder = dir.file("f");
  ASSERT_TRUE(assist::MkdirAll(folder, 0755));
  struct Case {
    std::string url;
    std::string local;
    bool recursive;
    const assist::Sentinel* want;
  } cases[] = {
      {"oss://bkt", folder, false, &assist::InvalidArgsError},          // empty key
      {"oss://bkt/a//b", folder, false, &assist::InvalidArgsError},     // empty folder segment
      {"oss://bkt/d/..", folder, false, &assist::InvalidArgsError},     // last segment ".."
      {"oss://bkt/d/", file, true, &assist::InvalidArgsError},          // prefix into a file
      {"oss://bkt/missing", folder, false, &assist::ExecutedError},     // object not there
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.url);
    // Set for each case because cmd is shared by all of them.
    cmd.recursive = tc.recursive;
    auto st = command::doDownload(cmd, tc.url, tc.local);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(*tc.want)) << st.error().text();
  }
  EXPECT_EQ(readFile(file), "x");
  // No refusal may leave a file behind, not even a partial one for the missing object.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace
