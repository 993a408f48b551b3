// mkdir: the level keys of a folder path, then through the real program: one folder object per
// level on an object bucket (base path included), one new-folder request on a file-system
// bucket, the local branch, and the refusals (a cloud URL with bad arguments never becomes a
// local folder).

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "command/commands/mkdir.h"
#include "object_commands.h"

namespace {

using objtest::kBucket;
using objtest::Outcome;

TEST(MkdirLevels, EveryLevelShortestFirst) {
  struct Case {
    const char* key;
    std::vector<std::string> want;
  } cases[] = {
      {"a/b/c", {"a/", "a/b/", "a/b/c/"}},
      {"a/b/c/", {"a/", "a/b/", "a/b/c/"}},
      {"a//b", {"a/", "a//", "a//b/"}},
      {"x", {"x/"}},
  };
  for (const auto& tc : cases) EXPECT_EQ(command::folderLevelKeys(tc.key), tc.want) << tc.key;
}

class Mkdir : public objtest::ObjectCommands {
 protected:
  std::vector<std::string> putKeys() {
    std::vector<std::string> out;
    for (const auto& r : requests("PUT")) out.push_back(objtest::keyOf(r));
    return out;
  }
};

TEST_F(Mkdir, OneFolderObjectPerLevel) {
  Outcome o = program.run({"mkdir", "oss://x/y"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(putKeys(), (std::vector<std::string>{"u/", "u/1001/", "u/1001/x/", "u/1001/x/y/"}));
  auto out = objtest::lines(o.output);
  ASSERT_EQ(out.size(), 4u) << o.output;
  EXPECT_EQ(out[0].rfind("Create folder [oss://bkt/u/] successfully, request id [", 0), 0u) << out[0];
  EXPECT_EQ(out[3].rfind("Create folder [oss://x/y/] successfully, request id [", 0), 0u) << out[3];

  fyr().clearLog();
  ASSERT_EQ(program.run({"mkdir", "oss://x/y/"}).exitCode, 0);
  EXPECT_EQ(putKeys().size(), 4u) << "a final slash makes no other levels";
}

TEST_F(Mkdir, ARefusedLevelIsReportedAndTheDeeperOnesAreStillSent) {
  fyr().addFault(testsupport::Fault::status(403).method("PUT").path("^/bkt/u%2F$").times(0));
  Outcome o = program.run({"mkdir", "oss://x"});
  EXPECT_EQ(o.exitCode, 8) << o.output;
  EXPECT_NE(o.output.find("Create folder [oss://bkt/u/] failed, status [403]"), std::string::npos) << o.output;
  EXPECT_EQ(putKeys().size(), 3u);
  EXPECT_TRUE(fyr().objectData(kBucket, "u/1001/x/").has_value());
}

TEST_F(Mkdir, OneNewFolderOnAFileSystemBucket) {
  fyr().reset();
  fyr().createBucket(kBucket, true);
  Outcome o = program.run({"mkdir", "oss://x/y"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(putKeys(), std::vector<std::string>{"u/1001/x/y/"});
  EXPECT_EQ(objtest::lines(o.output).at(0).rfind("Create folder [oss://x/y] successfully, request id [", 0), 0u)
      << o.output;
}

TEST_F(Mkdir, LocalFolders) {
  const std::string deep = dir.file("loc/a/b");
  Outcome o = program.run({"mkdir", deep});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_NE(o.output.find("Create folder(s) [" + deep + "] in the local file system successfully"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_EQ(program.run({"mkdir", deep}).exitCode, 0) << "an existing folder is fine";

  testfiles::write(dir.file("plain"), "x");
  EXPECT_EQ(program.run({"mkdir", dir.file("plain/sub")}).exitCode, 6);

  account_->set("http_status", "401");
  EXPECT_EQ(program.run({"mkdir", dir.file("loc/c")}).exitCode, 255) << "the account step comes first";
  EXPECT_FALSE(std::filesystem::exists(dir.file("loc/c")));
}

TEST_F(Mkdir, Refusals) {
  const std::string cwd = dir.file("cwd");
  std::filesystem::create_directories(cwd);
  auto inCwd = [cwd] {
    if (::chdir(cwd.c_str()) != 0) std::_Exit(120);
  };
  Outcome extra = program.run({"mkdir", "oss://x", "extra"}, nullptr, inCwd);
  EXPECT_EQ(extra.exitCode, 3) << extra.output;
  EXPECT_TRUE(std::filesystem::is_empty(cwd)) << "no local folder of the cloud URL's name";
  EXPECT_TRUE(putKeys().empty());

  fyr().addFault(testsupport::Fault::status(500).method("HEAD").path("^/bkt$").times(0));
  EXPECT_EQ(program.run({"mkdir", "oss://x"}).exitCode, 4);
  fyr().clearFaults();

  account_->set("base_path", "");
  Outcome root = program.run({"mkdir", "oss://"});
  EXPECT_EQ(root.exitCode, 3) << root.output;
  EXPECT_NE(root.output.find("Error: No folder(s) specified to create in the bucket [bkt]"), std::string::npos);
}

}  // namespace
