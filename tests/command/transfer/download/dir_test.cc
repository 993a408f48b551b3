// The folder download: keys that must not become local paths, and a listing without NextMarker.

#include <gtest/gtest.h>

#include "command/transfer/download/dir.h"
#include "download_fixture.h"
#include "progress/counters.h"

namespace {

using namespace downloadtest;

TEST(SafeRelativePath, RefusesPathsThatLeaveTheFolder) {
  using namespace std::string_literals;
  struct Case {
    std::string key;
    const char* strip;
    std::optional<std::string> want;
  } cases[] = {
      {"p/a.txt", "p/", "a.txt"},
      {"p/d/", "p/", "d/"},
      {"p/a/../../x", "p/", std::nullopt},
      {"/abs", "", std::nullopt},
      {"b/./c", "", std::nullopt},
      {"a//b", "", std::nullopt},
      {"..", "", std::nullopt},
      {"q/x", "p/", std::nullopt},
      {"p/", "p/", std::nullopt},
      {"x..y/z.", "", "x..y/z."},
      {"p/a.txt\0x"s, "p/", std::nullopt},  // the path would end at the NUL, on p/a.txt's file
      {"p/\0/"s, "p/", std::nullopt},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(command::safeRelativePath(tc.key, tc.strip), tc.want) << tc.key;
  }
}

// Good keys land below the folder; hostile keys are failed items and nothing leaves the folder.
TEST_F(DownloadEngine, FolderDownloadRefusesHostileKeys) {
  cmd.recursion.force = true;
  const std::string root = dir.file("dl/inner");
  ASSERT_TRUE(assist::MkdirAll(root, 0755));
  for (const char* key : {"a.txt", "d/b.txt", "e/", "a/../../x", "/abs", "b/./c"}) {
    standin().putObject(kBucket, key, std::string("data of ") + key);
  }
  auto st = command::downloadDir(context(), cmd.booking, kBucket, "", root);
  EXPECT_FALSE(st);
  EXPECT_EQ(readFile(root + "/a.txt"), "data of a.txt");
  EXPECT_EQ(readFile(root + "/d/b.txt"), "data of d/b.txt");
  EXPECT_TRUE(std::filesystem::is_directory(root + "/e"));
  EXPECT_EQ(filesBelow(dir.file("dl")),
            (std::vector<std::string>{root, root + "/a.txt", root + "/d", root + "/d/b.txt", root + "/e"}));
  int refused = 0;
  for (const auto& line : failed->lines()) refused += line.find("Cannot download the specified key") != std::string::npos;
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(progress::GetFailedCount(), 3);
}

// A truncated listing without NextMarker goes on after its last key.
TEST_F(DownloadEngine, ListingWithoutNextMarkerContinues) {
  cmd.recursion.force = true;
  cmd.recursion.jobs = 8;
  standin().setConfig("next_marker", "never");
  for (int i = 0; i < 1003; ++i) standin().putObject(kBucket, "p/k" + std::to_string(10000 + i), "x");
  const std::string root = dir.file("many");
  ASSERT_TRUE(assist::MkdirAll(root, 0755));
  EXPECT_TRUE(command::downloadDir(context(), cmd.booking, kBucket, "p/", root));
  EXPECT_EQ(filesBelow(root + "/p").size(), 1003u);
}

}  // namespace
