/*
 * Exercises the file helpers on real files in a temporary folder: path splitting, folder creation,
 * presized files written in parts, copying, moving, hashing, ownership and the buffer pool. Most
 * tests write a known pattern, call one helper and read the whole file back, so lost, repeated or
 * shifted bytes show up. Failure cases also check what is left on disk, since a refused copy or a
 * failed move must leave the old files as they were. The moves between file systems need a second
 * one and are skipped without it.
 */
#include "assist/file_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "assist/crypto.h"
#include "assist/sys_error.h"
#include "support/testsupport.h"

namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// helper under test sees all the bytes. Existing content is truncated.
void writeFile(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The letters run a, h, o, v, c and so on, repeating after 26 since 7 and 26 share no factor.
// Neither 1000 nor 8192 is a multiple of 26, so a block of that size written at another block's
// place changes the content: the parts at 0, 1000 and 2000 start with a, g and m.
std::string pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + (i * 7) % 26));
  return s;
}

// A fresh folder in /dev/shm when that is another file system than `here` and the user may
// write there; otherwise empty, with why not in `why` (the test skips: not every machine has one).
std::string folderOnAnotherFileSystem(const std::string& here, std::string& why) {
  struct stat a {}, b {};
  // Equal device numbers mean one file system, where a plain rename would succeed and the copying
  // path would not be reached.
  if (::stat("/dev/shm", &b) != 0 || ::stat(here.c_str(), &a) != 0 || a.st_dev == b.st_dev) {
    why = "no second file system to move across (/dev/shm is missing or on the same one)";
    return "";
  }
  // mkdtemp replaces the six X in place, so this must be a writable array and not a pointer to a
  // literal.
  char tmpl[] = "/dev/shm/lumiraq-move-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    // Saved at once, because later calls may overwrite errno before the message is built.
    const int err = errno;
    why = "no second file system to move across: " + assist::sysError("mkdtemp", tmpl, err).text();
    return "";
  }
  return tmpl;
}

// Leftovers beside a target, such as temporary copies.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, and the callers compare with exact lists.
  std::sort(names.begin(), names.end());
  return names;
}

// The folder part of a path, which a download's parent folder, a temporary file's folder and the
// configuration's folder are made from.
TEST(FileUtil, ParentOfEachShapeOfPath) {
  // The path is cut at its last slash and not tidied: "/a/b/" gives "/a/b", and "a//b" keeps one
  // slash as "a/". Without a slash the parent is ".", and the root is its own parent.
  struct Case {
    const char* path;
    const char* parent;
  } cases[] = {
      {"/a/b/c.txt", "/a/b"}, {"/a", "/"}, {"/", "/"}, {"a/b", "a"}, {"name", "."},
      {"", "."},              {"/a/b/", "/a/b"},       {"a//b", "a/"},
  };
  for (const auto& c : cases) EXPECT_EQ(assist::ParentOf(c.path), c.parent) << c.path;
}

// The last element of a path, which names a copied or moved key, a listed upload and the
// checkpoint's temporary files.
TEST(FileUtil, BaseNameOfEachShapeOfPath) {
  // Only the forward slash separates, so a backslash stays in the name. A path that ends in a
  // slash has an empty last element, which callers must expect.
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"a", "a"}, {"/a", "a"}, {"a/b", "b"}, {"a/b/", ""}, {"", ""}, {"/", ""}, {"x\\y.zip", "x\\y.zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(assist::BaseName(c.path), c.name) << c.path;
}

TEST(FileUtil, MkdirAllAndEnsureDirectory) {
  testsupport::TempDir tmp;
  ASSERT_TRUE(assist::MkdirAll(tmp.file("a/b/c"), 0777));
  EXPECT_TRUE(fs::is_directory(tmp.file("a/b/c")));
  EXPECT_TRUE(assist::MkdirAll(tmp.file("a/b/c/"), 0777));  // existing: no error
  writeFile(tmp.file("file"), "x");
  // A regular file in the way is an error, both as the last element and as a parent on the way to
  // it.
  EXPECT_FALSE(assist::MkdirAll(tmp.file("file"), 0777));
  EXPECT_FALSE(assist::MkdirAll(tmp.file("file/sub"), 0777));

  EXPECT_TRUE(assist::EnsureDirectory(tmp.file("e/f")));
  EXPECT_TRUE(fs::is_directory(tmp.file("e/f")));
  auto s = assist::EnsureDirectory(tmp.file("file"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "path [" + tmp.file("file") + "] is not a directory");
}

TEST(FileUtil, QuickCreateFileSetsTheLength) {
  testsupport::TempDir tmp;
  writeFile(tmp.file("big"), pattern(10000));
  // Covers shrinking an existing file of 10000 bytes, making a new one of 1 MiB and making an
  // empty one.
  const std::vector<std::pair<std::string, int64_t>> cases = {{"big", 100}, {"new", 1 << 20}, {"zero", 0}};
  for (const auto& [name, size] : cases) {
    ASSERT_TRUE(assist::QuickCreateFile(tmp.file(name), size)) << name;
    EXPECT_EQ(fs::file_size(tmp.file(name)), static_cast<uintmax_t>(size)) << name;
  }
  EXPECT_EQ(readFile(tmp.file("big")), std::string(100, '\0'));  // emptied, not kept
  EXPECT_FALSE(assist::QuickCreateFile(tmp.file("no/such/folder/f"), 1));
  EXPECT_FALSE(assist::QuickCreateFile(tmp.file("neg"), -1));
}

TEST(FileUtil, PartsWrittenAtOffsetsOfAPresizedFile) {
  testsupport::TempDir tmp;
  const std::string data = pattern(3000);
  ASSERT_TRUE(assist::QuickCreateFile(tmp.file("t"), 3000));
  // Writing part 2 first shows that the offset alone decides where bytes land, and that opening
  // the file again does not truncate it.
  for (int64_t part : {2, 0, 1}) {  // any order, each with its own handle
    auto f = assist::OpenFile(tmp.file("t"), O_WRONLY, 0);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->writeAt(std::span<const char>(data.data() + part * 1000, 1000), part * 1000));
    ASSERT_TRUE(f->closeChecked());
  }
  EXPECT_EQ(readFile(tmp.file("t")), data);
  auto f = assist::OpenFile(tmp.file("t"), O_RDONLY, 0);
  ASSERT_TRUE(f);
  std::string back(10, '\0');
  // Ten bytes are asked for at 2995 of 3000, so only five exist: a read that meets the end is a
  // success with a smaller count.
  auto n = f->readAt(back, 2995);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 5u);
  EXPECT_EQ(back.substr(0, 5), data.substr(2995));
}

TEST(FileUtil, CopyFileContentThroughAnyBufferSize) {
  testsupport::TempDir tmp;
  const std::string data = pattern(20000);  // more than two pool buffers
  writeFile(tmp.file("src"), data);
  // The sizes run from 0, which must still copy everything, over one byte at a time to a buffer
  // larger than the whole file. 20000 is no multiple of 8192, so the last block there is a partial
  // one of 3616 bytes.
  for (int buffer : {0, 1, 100, 8192, 100000}) {
    const std::string target = tmp.file("out/" + std::to_string(buffer) + "/copy");  // folders are made
    ASSERT_TRUE(assist::CopyFile(tmp.file("src"), target, buffer, buffer == 100)) << buffer;
    EXPECT_EQ(readFile(target), data) << buffer;
  }
  // The old target is longer than the source; without truncation, 30000 of its bytes would remain
  // after the copy.
  writeFile(tmp.file("old"), pattern(50000));
  ASSERT_TRUE(assist::CopyFile(tmp.file("src"), tmp.file("old"), 0, false));
  EXPECT_EQ(readFile(tmp.file("old")), data);  // an existing target is replaced whole
}

TEST(FileUtil, CopyFileRefusals) {
  testsupport::TempDir tmp;
  writeFile(tmp.file("src"), "content");
  fs::create_directory(tmp.file("dir"));
  // The alias has another path but the same inode, so comparing path strings would not detect that
  // both are one file.
  fs::create_hard_link(tmp.file("src"), tmp.file("alias"));
  struct Case {
    std::string from, to, error;  // error "" = any error
  };
  const std::vector<Case> cases = {
      {tmp.file("dir"), tmp.file("x"), "oldpath:" + tmp.file("dir") + " is a dir"},
      {tmp.file("src"), tmp.file("dir"), "newpath:" + tmp.file("dir") + " is a dir"},
      {tmp.file("missing"), tmp.file("x"), ""},
      {tmp.file("src"), tmp.file("src"), ""},    // the same file would be truncated
      {tmp.file("src"), tmp.file("alias"), ""},  // so would a second name of it
  };
  for (const auto& c : cases) {
    auto s = assist::CopyFile(c.from, c.to, 0, false);
    ASSERT_FALSE(s) << c.from << " -> " << c.to;
    if (!c.error.empty()) {
      EXPECT_EQ(s.error().text(), c.error);
    }
  }
  // Proves that the refusals come before the target is opened for writing, as the source is also
  // the target in two of the cases.
  EXPECT_EQ(readFile(tmp.file("src")), "content");
  EXPECT_FALSE(fs::exists(tmp.file("x")));
}

TEST(FileUtil, RenameReplacesAnExistingTarget) {
  testsupport::TempDir tmp;
  // An existing target is overwritten for either value of the flag, so false must not be read as a
  // promise to keep it.
  for (bool replace : {false, true}) {
    writeFile(tmp.file("new"), "new content");
    writeFile(tmp.file("target"), "old content");
    ASSERT_TRUE(assist::RenameFile(tmp.file("new"), tmp.file("target"), replace, 0, false));
    EXPECT_EQ(readFile(tmp.file("target")), "new content");
    EXPECT_FALSE(fs::exists(tmp.file("new")));
  }
  writeFile(tmp.file("a"), "a");
  // The target's folder does not exist yet, so a plain rename cannot succeed here.
  ASSERT_TRUE(assist::RenameFile(tmp.file("a"), tmp.file("sub/dir/a"), true, 0, false));  // fallback makes folders
  EXPECT_EQ(readFile(tmp.file("sub/dir/a")), "a");
}

TEST(FileUtil, FailedMoveKeepsTheOldTarget) {
  testsupport::TempDir tmp;
  fs::create_directory(tmp.file("srcdir"));
  writeFile(tmp.file("target"), "keep me");
  // A folder can be neither renamed onto a file nor copied: the move fails, the target stays.
  EXPECT_FALSE(assist::RenameFile(tmp.file("srcdir"), tmp.file("target"), true, 0, true));
  EXPECT_EQ(readFile(tmp.file("target")), "keep me");
  EXPECT_FALSE(assist::RenameFile(tmp.file("missing"), tmp.file("target"), true, 0, true));
  EXPECT_EQ(readFile(tmp.file("target")), "keep me");
  // The exact listing also shows that no temporary copy is left behind by the failures.
  EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"srcdir", "target"}));
}

TEST(FileUtil, MoveAcrossFileSystemsCopiesThenRenames) {
  testsupport::TempDir tmp;
  std::string why;
  const std::string tmpl = folderOnAnotherFileSystem(tmp.path(), why);
  // The skip is made here and not in the helper because GTEST_SKIP returns only from the function
  // it stands in.
  if (tmpl.empty()) GTEST_SKIP() << why;
  const std::string src = tmpl + "/src";
  const std::string data = pattern(30000);
  writeFile(src, data);
  writeFile(tmp.file("target"), "old content");
  // With 4096 bytes at a time, 30000 bytes take seven full blocks and one of 1328, so the copy has
  // to loop.
  auto s = assist::RenameFile(src, tmp.file("target"), true, 4096, false);
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // success.
  EXPECT_TRUE(s) << s.error().text();
  EXPECT_EQ(readFile(tmp.file("target")), data);
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"target"});  // no temporary file left
  // This folder lies outside the TempDir, so the test has to remove it itself.
  fs::remove_all(tmpl);
}

// The copy's temporary name beside the target fits the file system's limit whatever the
// target's name: a target of 255 bytes (the most a name may hold), in one- and two-byte
// characters, arrives under its own name.
TEST(FileUtil, MoveAcrossFileSystemsToATargetWithTheLongestName) {
  testsupport::TempDir tmp;
  std::string why;
  const std::string tmpl = folderOnAnotherFileSystem(tmp.path(), why);
  if (tmpl.empty()) GTEST_SKIP() << why;
  // Each ä takes two bytes in UTF-8, so the loop stops at exactly 250; the five bytes of "e b.z"
  // bring the name to 255. A cut at an arbitrary byte could split a character here.
  std::string umlauts;
  while (umlauts.size() < 250) umlauts += "ä";
  for (const std::string& name : {std::string(255, 'n'), umlauts + "e b.z"}) {
    SCOPED_TRACE(name.size());
    ASSERT_EQ(name.size(), 255u);
    const std::string src = tmpl + "/src";
    writeFile(src, pattern(5000));
    auto s = assist::RenameFile(src, tmp.file(name), true, 4096, false);
    EXPECT_TRUE(s) << s.error().text();
    EXPECT_EQ(readFile(tmp.file(name)), pattern(5000));
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{name});
    // Removed so that the next round's listing holds only its own name.
    fs::remove(tmp.file(name));
  }
  fs::remove_all(tmpl);
}

TEST(FileUtil, Md5File) {
  testsupport::TempDir tmp;
  // 8192 and 8193 lie on and just past the pool's buffer size, where a loop over blocks could drop
  // or repeat a byte; 0 covers the empty file.
  for (size_t n : {0, 1, 8192, 8193, 100000}) {
    const std::string data = pattern(n);
    writeFile(tmp.file("f"), data);
    auto d = assist::Md5File(tmp.file("f"));
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, assist::Md5(data)) << n;
  }
  auto missing = assist::Md5File(tmp.file("missing"));
  ASSERT_FALSE(missing);
  // The error must keep its cause, so that callers can tell a missing file from other failures.
  EXPECT_TRUE(assist::isNotExist(missing.error()));
}

TEST(FileUtil, AccessTimeAndOwner) {
  testsupport::TempDir tmp;
  writeFile(tmp.file("f"), "x");
  // The first entry is the access time, the second the modification time. They differ so that a
  // mix-up shows, and the fraction is the largest possible so that rounding up would give
  // 1600000001.
  const timespec times[2] = {{1600000000, 999999999}, {1600000500, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, tmp.file("f").c_str(), times, 0), 0);
  auto st = assist::Stat(tmp.file("f"));
  ASSERT_TRUE(st);
  EXPECT_EQ(assist::GetFileAccessTime(&*st).time_since_epoch().count(), 1600000000);  // fraction dropped
  // A null pointer is accepted and gives a fixed time far before the epoch.
  EXPECT_EQ(assist::GetFileAccessTime(nullptr).time_since_epoch().count(), -62135596800);

  ASSERT_TRUE(assist::Chown(tmp.file("f")));
  ASSERT_TRUE((st = assist::Stat(tmp.file("f"))));
  // The owner set is that of the process itself.
  EXPECT_EQ(st->st_uid, assist::processUid());
  EXPECT_EQ(st->st_gid, assist::processGid());
  EXPECT_FALSE(assist::Chown(tmp.file("missing")));
}

TEST(FileUtil, PoolReusesReturnedBuffers) {
  auto first = assist::GetByteArrayFromPool();
  ASSERT_TRUE(first);
  // Kept only to compare addresses: ownership moves into the pool, and getting the same address
  // back proves that the buffer was reused and not allocated again.
  auto* raw = first.get();
  assist::PutByteArrayToPool(std::move(first));
  auto again = assist::GetByteArrayFromPool();
  EXPECT_EQ(again.get(), raw);
  EXPECT_EQ(again->size(), 8192u);
  assist::PutByteArrayToPool(std::move(again));
  {
    assist::PooledBuffer held;
    EXPECT_EQ(held.span().size(), 8192u);
  }
}

}  // namespace
