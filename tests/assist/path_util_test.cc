/*
 * Checks the path helpers, partly on plain text and partly on real folders and links made in a
 * temporary folder. Prefix, dot segment and nesting tests look at the text alone. GetRealPath and
 * FindDirsToDelete need the file system, so their tests first build a small tree and then compare
 * the paths returned. Tests with relative paths change the working folder through InFolder, which
 * puts it back at the end of the scope.
 */
#include "assist/path_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "support/testsupport.h"

namespace {

namespace fs = std::filesystem;

void touch(const std::string& path) { std::ofstream(path) << "x"; }

// Runs the test from dir and returns to the previous working folder afterwards.
class InFolder {
 public:
  // saved_ is filled before the body changes the folder, so it holds the old one. The working
  // folder belongs to the whole process, so other threads would see the change too.
  explicit InFolder(const std::string& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST(PathUtil, IsFyrFilePath) {
  EXPECT_TRUE(assist::IsFyrFilePath("oss://bucket/key"));
  EXPECT_TRUE(assist::IsFyrFilePath("oss://"));
  // The prefix is matched with its case and only at the very start of the path.
  EXPECT_FALSE(assist::IsFyrFilePath("OSS://bucket"));
  EXPECT_FALSE(assist::IsFyrFilePath("/oss://x"));
}

TEST(PathUtil, HasDotSegment) {
  for (std::string_view path : {"..", ".", "../etc", "a/../b", "a/./b", "a/..", "a/.", "/..", "u/1001/../../etc/"}) {
    EXPECT_TRUE(assist::HasDotSegment(path)) << path;
  }
  // Only a whole segment of one or two dots counts. Three dots, or dots that are part of a longer
  // name such as ..b, are ordinary names.
  for (std::string_view path : {"", "a", "a/b/", ".hidden", "a/..b/c", "a/b../c", "...", "a/.../b", "a//b", "/"}) {
    EXPECT_FALSE(assist::HasDotSegment(path)) << path;
  }
}

TEST(PathUtil, NormalizeFilePath) {
  testsupport::TempDir tmp;
  // The working folder is reported with its links resolved, so w must be in the same form to match
  // the results.
  std::string w = fs::canonical(tmp.path()).string();
  // Declared after tmp and so destroyed before it: the process leaves the folder before the folder
  // is removed.
  InFolder in(w);
  // Relative paths are joined to the working folder, so a/../b/./c/ becomes w/b/c without its last
  // slash. Going up from the root stays at the root.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/../b/./c/", w + "/b/c"}, {"/a//b/../c/", "/a/c"}, {"/..", "/"}, {"/", "/"},
      {".", w},                     {"", w},                 {"../x", fs::path(w).parent_path().string() + "/x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(assist::NormalizeFilePath(in), want) << in;
}

TEST(PathUtil, GetRealPathFollowsLinks) {
  testsupport::TempDir tmp;
  const std::string x = tmp.file("x");
  fs::create_directory(x);
  touch(x + "/b");
  fs::create_symlink("b", x + "/rel");                 // relative text, against the link's folder
  fs::create_symlink(x + "/rel", tmp.file("chain"));   // a link to a link
  fs::create_symlink("  b \n", x + "/blanks");         // link texts are trimmed
  fs::create_symlink(x, tmp.file("dirlink"));
  for (int i = 0; i < 15; ++i) {  // a long chain without a loop is followed to its end
    // long0 points to x/b and each later link to the one before it, so long14 reaches the file
    // after fifteen steps.
    fs::create_symlink(i == 0 ? x + "/b" : tmp.file("long" + std::to_string(i - 1)), tmp.file("long" + std::to_string(i)));
  }
  const std::vector<std::pair<std::string, std::string>> cases = {
      {x + "/rel", x + "/b"}, {tmp.file("chain"), x + "/b"}, {x + "/blanks", x + "/b"},
      {tmp.file("long14"), x + "/b"}, {tmp.file("dirlink"), x},
  };
  struct stat want {};
  ASSERT_EQ(::stat((x + "/b").c_str(), &want), 0);
  for (const auto& [path, real] : cases) {
    auto r = assist::GetRealPath(path);
    ASSERT_TRUE(r) << path << ": " << r.error().text();
    EXPECT_EQ(r->path, real) << path;
    // The inode shows that info describes the file at the end of the chain and not a link. want
    // was taken from x/b, so the row that ends in the folder x is left out.
    if (real == x + "/b") {
      EXPECT_EQ(r->info.st_ino, want.st_ino) << path;
    }
  }
}

TEST(PathUtil, GetRealPathWithoutLinks) {
  testsupport::TempDir tmp;
  InFolder in(tmp.path());
  fs::create_directories("a/b");
  touch("a/f");
  auto r = assist::GetRealPath("a//b/");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->path, "a/b");  // not made absolute
  EXPECT_TRUE(S_ISDIR(r->info.st_mode));
  auto f = assist::GetRealPath("a///f");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->path, "a/f");
  auto root = assist::GetRealPath("//");
  ASSERT_TRUE(root);
  // The root must keep its one slash, although trailing slashes are dropped elsewhere.
  EXPECT_EQ(root->path, "/");
  EXPECT_FALSE(assist::GetRealPath("missing"));
}

TEST(PathUtil, GetRealPathEndsLoopsAndDanglingLinks) {
  testsupport::TempDir tmp;
  // One link that points to itself and a pair that point to each other: following either must stop
  // with an error, not run for ever.
  fs::create_symlink(tmp.file("self"), tmp.file("self"));
  fs::create_symlink(tmp.file("pong"), tmp.file("ping"));
  fs::create_symlink(tmp.file("ping"), tmp.file("pong"));
  for (const char* name : {"self", "ping"}) {
    auto r = assist::GetRealPath(tmp.file(name));
    ASSERT_FALSE(r) << name;
    // A loop is reported in the words used for a missing file, not with the system's own message
    // for too many links.
    EXPECT_EQ(r.error().text(), "No such file or directory");
  }
  fs::create_symlink(tmp.file("gone"), tmp.file("dangling"));
  EXPECT_FALSE(assist::GetRealPath(tmp.file("dangling")));
}

TEST(PathUtil, PathListNested) {
  struct Case {
    std::vector<std::string> paths;
    const char* error;  // nullptr: no error
  };
  // /d/a and /d/ab share their first letters but not a folder, so comparing bare prefixes would be
  // wrong. Two equal paths do count as nested. The message names the inner path first, whatever
  // the order in the list, and the two need not be neighbours.
  const std::vector<Case> cases = {
      {{"/d/a", "/d/ab"}, nullptr},
      {{"/d/a", "/d/b", "/e"}, nullptr},
      {{}, nullptr},
      {{"/d/a", "/d/a/b"}, "The path [/d/a/b] is nested with path [/d/a]"},
      {{"/d/a/b", "/d/a"}, "The path [/d/a/b] is nested with path [/d/a]"},
      {{"/d/a", "/d/a"}, "The path [/d/a] is nested with path [/d/a]"},
      {{"/x", "/d/a/b", "/y", "/d/a"}, "The path [/d/a/b] is nested with path [/d/a]"},
  };
  for (const auto& c : cases) {
    auto s = assist::PathListNested(c.paths);
    if (c.error == nullptr) {
      EXPECT_TRUE(s) << s.error().text();
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().text(), c.error);
    }
  }
}

TEST(PathUtil, FindDirsToDelete) {
  testsupport::TempDir tmp;
  const std::string d = fs::canonical(tmp.path()).string() + "/d";
  fs::create_directories(d + "/a/x");
  fs::create_directories(d + "/z");
  fs::create_directories(tmp.file("outside/deep"));
  touch(d + "/b");
  touch(d + "/a/x/f");
  fs::create_symlink(tmp.file("outside"), d + "/c");  // a link to a folder: listed, not walked
  fs::create_symlink(d + "/b", d + "/e");             // a link to a file: skipped
  fs::create_symlink(d + "/gone", d + "/f");          // dangling: skipped
  auto dirs = assist::FindDirsToDelete(d);
  ASSERT_TRUE(dirs);
  // The start folder comes first and each folder stands before its children, so going through the
  // list backwards meets the deepest ones first. The link c is listed, but outside/deep behind it
  // is not.
  EXPECT_EQ(*dirs, (std::vector<std::string>{d, d + "/a", d + "/a/x", d + "/c", d + "/z"}));

  // Starting from a plain file is no error and gives an empty list, while a missing path is an
  // error.
  auto file = assist::FindDirsToDelete(d + "/b");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->empty());
  EXPECT_FALSE(assist::FindDirsToDelete(d + "/missing"));
}

}  // namespace
