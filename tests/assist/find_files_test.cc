/*
 * Checks the folder search and the line search against small trees and files made for each test.
 * FindFilesV2 is compared with an exact list of paths, while FindMatches reports through a
 * callback that can end the search by setting a shared stop flag. Both must fail when the path
 * does not exist.
 */
#include "assist/find_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/testsupport.h"

namespace {

namespace fs = std::filesystem;

TEST(FindFiles, FilesWhosePathMatches) {
  testsupport::TempDir tmp;
  const std::string root = tmp.file("t");
  fs::create_directories(root + "/b/deep.cp");  // a folder whose name matches is not listed
  fs::create_directories(tmp.file("elsewhere"));
  std::ofstream(root + "/a.cp") << "x";
  std::ofstream(root + "/b/c.cp") << "x";
  std::ofstream(root + "/b/c.txt") << "x";
  std::ofstream(tmp.file("elsewhere/z.cp")) << "x";
  fs::create_symlink(tmp.file("elsewhere"), root + "/link.cp");  // a link is listed, not followed
  // Anchored at the end, so a.cp matches while c.txt does not; the link is listed because its own
  // name ends in .cp.
  RE2 re("\\.cp$");
  auto found = assist::FindFilesV2(root, re);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (std::vector<std::string>{root + "/a.cp", root + "/b/c.cp", root + "/link.cp"}));
  EXPECT_FALSE(assist::FindFilesV2(tmp.file("missing"), re));
}

TEST(FindFiles, MatchingLinesGiveTheirGroupsUntilStopped) {
  testsupport::TempDir tmp;
  std::ofstream(tmp.file("records")) << "  id=1 name=a \n\nnoise\nid=2 name=b\nid=3 name=c\n";
  RE2 re("id=(\\d+) name=(\\w)");
  std::atomic<int> stop{0};
  std::vector<std::vector<std::string>> calls;
  auto s = assist::FindMatches(tmp.file("records"), re, [&](const std::vector<std::string>& m) {
    calls.push_back(m);
    // The flag is set during the second callback, so the line with id=3 must not be reported.
    if (m[1] == "2") stop.store(1);
  }, stop);
  ASSERT_TRUE(s);
  // Element 0 is the text without the surrounding blanks, followed by the groups; the empty line
  // and the noise line cause no call.
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"id=1 name=a", "1", "a"}, {"id=2 name=b", "2", "b"}}));
  // The flag is still set from the search above, yet a missing file must be reported.
  EXPECT_FALSE(assist::FindMatches(tmp.file("missing"), re, [](const std::vector<std::string>&) {}, stop));
}

}  // namespace
