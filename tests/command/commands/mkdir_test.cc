// mkdir: the level keys of a folder path, then through the real program: one folder object per
// level below the user's root on an object bucket (never the root or its parents, which the
// account service owns; the same for the parent folders of an upload, copy and move), one
// new-folder request on a file-system bucket, the local branch, and the refusals (no argument,
// the root alone, a cloud URL with bad arguments never becomes a local folder).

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

TEST_F(Mkdir, OneFolderObjectPerLevelBelowTheUsersRoot) {
  struct Case {
    const char* basePath;  // as the account service gives it
    std::vector<std::string> keys;
  } cases[] = {
      {"u/1001", {"u/1001/x/", "u/1001/x/y/"}},
      {"users/alice/", {"users/alice/x/", "users/alice/x/y/"}},
      {"", {"x/", "x/y/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.basePath);
    account_->set("base_path", c.basePath);
    for (const char* url : {"oss://x/y", "oss://x/y/"}) {
      fyr().clearLog();
      Outcome o = program.run({"mkdir", url});
      ASSERT_EQ(o.exitCode, 0) << o.output;
      EXPECT_EQ(putKeys(), c.keys) << url;
      auto out = objtest::lines(o.output);
      ASSERT_EQ(out.size(), 2u) << o.output;
      EXPECT_EQ(out[0].rfind("Create folder [oss://x/] successfully, request id [", 0), 0u) << out[0];
      EXPECT_EQ(out[1].rfind("Create folder [oss://x/y/] successfully, request id [", 0), 0u) << out[1];
    }
  }
}

TEST_F(Mkdir, ARefusedLevelIsReportedAndTheDeeperOnesAreStillSent) {
  fyr().addFault(testsupport::Fault::status(403).method("PUT").path("^/bkt/u%2F1001%2Fx%2F$").times(0));
  Outcome o = program.run({"mkdir", "oss://x/y"});
  EXPECT_EQ(o.exitCode, 8) << o.output;
  EXPECT_NE(o.output.find("Create folder [oss://x/] failed, status [403]"), std::string::npos) << o.output;
  EXPECT_EQ(putKeys().size(), 2u);
  EXPECT_TRUE(fyr().objectData(kBucket, "u/1001/x/y/").has_value());
}

// A key that holds the base path again, or a line feed, is shown whole and on one line, as ls
// shows it.
TEST_F(Mkdir, PathsShowAsListed) {
  Outcome o = program.run({"mkdir", "oss://u/1001/a\nb"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  auto out = objtest::lines(o.output);
  ASSERT_EQ(out.size(), 3u) << o.output;
  EXPECT_EQ(out[1].rfind("Create folder [oss://u/1001/] successfully", 0), 0u) << out[1];
  EXPECT_EQ(out[2].rfind("Create folder [oss://u/1001/a\\nb/] successfully", 0), 0u) << out[2];
}

// An upload, a copy and a move write the folder objects above their target from the user's root
// down, never the root or its parents.
TEST_F(Mkdir, ParentFoldersOfATransferStartBelowTheUsersRoot) {
  const std::string file = dir.file("f.zip");
  testfiles::write(file, "zip");
  put("src.zip", "zip");
  put("mv.zip", "zip");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> folders;
  } cases[] = {
      {{"cp", file, "oss://d/e/f.zip"}, {"u/1001/d/", "u/1001/d/e/"}},
      {{"cp", "oss://src.zip", "oss://c/"}, {"u/1001/c/"}},
      {{"mv", "oss://mv.zip", "oss://m/n/"}, {"u/1001/m/", "u/1001/m/n/"}},
      {{"cp", file, "oss://top.zip"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[2]);
    fyr().clearLog();
    Outcome o = program.run(c.args);
    ASSERT_EQ(o.exitCode, 0) << o.output;
    std::vector<std::string> folders;
    for (const auto& k : putKeys()) {
      if (k.ends_with("/")) folders.push_back(k);
    }
    EXPECT_EQ(folders, c.folders);
  }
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

  Outcome none = program.run({"mkdir"});
  EXPECT_EQ(none.exitCode, 3) << none.output;
  EXPECT_NE(none.output.find("Error: Invalid args, please refer to help doc"), std::string::npos) << none.output;

  // The root, with a base path or without, is no folder to make.
  for (const char* basePath : {"u/1001", ""}) {
    account_->set("base_path", basePath);
    Outcome root = program.run({"mkdir", "oss://"});
    EXPECT_EQ(root.exitCode, 3) << root.output;
    EXPECT_NE(root.output.find("Error: No folder(s) specified to create in the bucket [bkt]"), std::string::npos);
  }
  EXPECT_TRUE(putKeys().empty());
}

}  // namespace
