// cp's folder walk against what real disks hold, as the program runs it in a forked child
// against the account stand-in and the fyr stand-in: links that lead back above themselves,
// to one folder by several ways or through one another (-link), chains of links thousands
// deep, entries that cannot be read, FIFOs, sockets and links to them, a backslash in a name
// beside a real sub-folder, and sources of a list that would meet in one key.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cp_program.h"
#include "files.h"
#include "permissions.h"

namespace {

using cptest::anyLineHas;
using cptest::joinedLines;
using cptest::kBase;
using cptest::Outcome;
using cptest::reportRecords;

size_t countWith(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.find(text) != std::string::npos; }));
}

// A `before` for the child: a walk that waits on a FIFO ends the run by SIGALRM, not the test.
void endIfStuck() { ::alarm(120); }

// A `before` that also takes away root's power over permission bits for the whole run (every
// thread the program starts inherits it); the child ends with the run, so it is never given back.
void endIfStuckWithPermissions() {
  endIfStuck();
  new testperm::FileAccessChecked();
}

class CpUploadWalk : public cptest::CpStandinSuite {
 public:
  // Tree builders, for the cases' own build steps too.
  const testsupport::TempDir& dir() const { return program.dir(); }
  // Writes data to the file at rel below the test's folder, making its folders.
  std::string file(const std::string& rel, const std::string& data = "data") {
    std::string path = dir().file(rel);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testfiles::write(path, data);
    return path;
  }
  std::string folder(const std::string& rel) {
    std::string path = dir().file(rel);
    std::filesystem::create_directories(path);
    return path;
  }
  void link(const std::string& target, const std::string& rel) {
    ASSERT_EQ(::symlink(target.c_str(), dir().file(rel).c_str()), 0) << rel << ": " << std::strerror(errno);
  }
  void fifo(const std::string& rel) { ASSERT_EQ(::mkfifo(dir().file(rel).c_str(), 0644), 0) << rel; }
  // A socket file bound at rel (the socket itself is closed again; the file stays).
  void socketFile(const std::string& rel) {
    std::string path = dir().file(rel);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(addr.sun_path)) << path;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << std::strerror(errno);
    ::close(fd);
  }
 protected:
  // The user's keys below prefix (the prefix's own folder object left out).
  std::set<std::string> keysBelow(const std::string& prefix) {
    std::set<std::string> out;
    for (const auto& k : userKeys()) {
      if (k.starts_with(prefix) && k != prefix) out.insert(k.substr(prefix.size()));
    }
    return out;
  }
  std::string reports(const std::string& name) const { return dir().file("reports-" + name); }
};

// Under -link a link to a folder is followed unless its target is the folder that holds it or
// one above that on the way the walk came; such a link is one failed record of a circle, and
// the rest of the tree is uploaded. A folder reached by several ways is uploaded under each.
TEST_F(CpUploadWalk, UnderLinkOnlyAWayBackAboveIsACircle) {
  struct Failure {
    std::string path;  // below the case's folder
    std::string key;   // below the target
    std::string text;  // in the record's message
  };
  struct Case {
    std::string name;
    std::function<void(CpUploadWalk&)> build;  // builds the tree t-<name> (the source)
    std::set<std::string> keys;                // below "<name>/"
    std::vector<Failure> failures;
    std::map<std::string, std::string> contents;  // objects below "<name>/" and their bytes
    std::vector<std::string> lines;  // whole messages in the failed report, "{D}" the case's folder
    std::map<std::string, std::string> config;
    std::vector<std::string> options;
    std::string alsoListed;  // a second source, below the case's folder: the two go as a list
    int exitCode = -1;       // -1: 0 without failures, else 8
    std::function<void()> before = endIfStuck;
  };
  const std::string circle = "result in a circle with folder";
  const std::vector<Case> cases = {
      {"peers",  // a link to a file and one to a sibling folder: both hold the target's bytes
       [](CpUploadWalk& t) {
         t.file("peers/t/realfiles/foo.zip", "foo bytes");
         t.link("realfiles/foo.zip", "peers/t/a-goodsymlink.zip");
         t.link("realfiles", "peers/t/c-goodsymlink");
       },
       {"t/", "t/a-goodsymlink.zip", "t/c-goodsymlink/", "t/c-goodsymlink/foo.zip", "t/realfiles/",
        "t/realfiles/foo.zip"},
       {},
       {{"t/a-goodsymlink.zip", "foo bytes"}, {"t/c-goodsymlink/foo.zip", "foo bytes"}, {"t/realfiles/foo.zip", "foo bytes"}}},
      {"loops",  // a link to the tree's top from a sub-folder, and one to its own folder
       [](CpUploadWalk& t) {
         t.file("loops/t/a.zip");
         t.file("loops/t/sub/b.zip");
         t.link("..", "loops/t/sub/loop");
         t.link(".", "loops/t/self");
       },
       {"t/", "t/a.zip", "t/sub/", "t/sub/b.zip"},
       {{"t/self", "t/self", circle}, {"t/sub/loop", "t/sub/loop", circle}},
       {},
       {"the symbolic-link folder [{D}/t/sub/loop] --> [{D}/t] result in a circle with folder [{D}/t/], path to check is "
        "[{D}/t-{D}/t/sub/loop/]"}},
      {"parent",  // a link to the folder above never uploads the tree a second time below it
       [](CpUploadWalk& t) {
         t.file("parent/t/m.zip");
         t.file("parent/t/more/x.zip");
         t.link("..", "parent/t/more/linked-dir");
       },
       {"t/", "t/m.zip", "t/more/", "t/more/x.zip"},
       {{"t/more/linked-dir", "t/more/linked-dir", circle}}},
      {"twice",  // two links to one folder outside the tree: each way is walked
       [](CpUploadWalk& t) {
         t.file("twice/shared/s.zip", "shared");
         t.file("twice/t/a.zip");
         t.link("../shared", "twice/t/l1");
         t.link(t.dir().file("twice/shared"), "twice/t/l2");
       },
       {"t/", "t/a.zip", "t/l1/", "t/l1/s.zip", "t/l2/", "t/l2/s.zip"},
       {},
       {{"t/l1/s.zip", "shared"}, {"t/l2/s.zip", "shared"}}},
      {"sibling",  // a link that sorts before the folder it names: both names are uploaded
       [](CpUploadWalk& t) {
         t.file("sibling/t/real/r.zip");
         t.link("real", "sibling/t/a-link");
       },
       {"t/", "t/a-link/", "t/a-link/r.zip", "t/real/", "t/real/r.zip"}},
      {"inner",  // a link inside a followed folder to a folder of the tree, not above the link
       [](CpUploadWalk& t) {
         t.file("inner/out/o.zip");
         t.file("inner/t/in/i.zip");
         t.link("../out", "inner/t/o");
         t.link(t.dir().file("inner/t/in"), "inner/out/back");
       },
       {"t/", "t/in/", "t/in/i.zip", "t/o/", "t/o/o.zip", "t/o/back/", "t/o/back/i.zip"}},
      {"back",  // a link inside a followed folder back to the tree's top: above it on the way
       [](CpUploadWalk& t) {
         t.file("back/p/p.zip");
         t.file("back/t/a.zip");
         t.link("../p", "back/t/a-link");
         t.link("../t", "back/p/home");
       },
       {"t/", "t/a.zip", "t/a-link/", "t/a-link/p.zip"},
       {{"p/home", "t/a-link/home", circle}},
       {},
       {"the symbolic-link folder [{D}/p/home] --> [{D}/t] result in a circle with folder [{D}/t/], path to check is "
        "[{D}/p-{D}/p/home/]"}},
      {"chain",  // links through folders not met before are all followed, below each other
       [](CpUploadWalk& t) {
         t.file("chain/o1/one.zip");
         t.file("chain/o2/two.zip");
         t.folder("chain/t");
         t.link("../o1", "chain/t/l1");
         t.link("../o2", "chain/o1/l2");
       },
       {"t/", "t/l1/", "t/l1/one.zip", "t/l1/l2/", "t/l1/l2/two.zip"}},
      {"diamond",  // two ways into one folder that links on: everything below it twice
       [](CpUploadWalk& t) {
         t.file("diamond/z/f.zip");
         t.folder("diamond/x");
         t.folder("diamond/t");
         t.link("../x", "diamond/t/a");
         t.link("../x", "diamond/t/b");
         t.link("../z", "diamond/x/y");
       },
       {"t/", "t/a/", "t/a/y/", "t/a/y/f.zip", "t/b/", "t/b/y/", "t/b/y/f.zip"}},
      {"above",  // a link to the folder that holds the tree: followed once, back at itself a circle
       [](CpUploadWalk& t) {
         t.file("above/t/a.zip");
         t.file("above/b.zip");
         t.link("..", "above/t/up");
       },
       {"t/", "t/a.zip", "t/up/", "t/up/b.zip", "t/up/t/", "t/up/t/a.zip"},
       {{"t/up", "t/up/t/up", circle}},
       {},
       {"the symbolic-link folder [{D}/t/up] --> [{D}] result in a circle with folder [{D}/t-{D}/t/up/], "
        "path to check is [{D}-{D}/t/up/]"}},
      {"locked",  // a link to a folder that cannot be listed: one failed item
       [](CpUploadWalk& t) {
         t.file("locked/t/a.zip");
         t.file("locked/shut/in.zip");
         t.link("../shut", "locked/t/l");
         ASSERT_EQ(::chmod(t.dir().file("locked/shut").c_str(), 0), 0);
       },
       {"t/", "t/a.zip"},
       {{"shut", "t/l/", "Permission denied"}},
       {},
       {},
       {},
       {},
       "",
       8,
       endIfStuckWithPermissions},
      {"accesstime",  // the access-time check walks a loop once too, and the upload books it
       [](CpUploadWalk& t) {
         t.file("accesstime/t/a.zip");
         t.file("accesstime/o/o.zip");
         t.link(".", "accesstime/t/sub-loop");
         t.link("../o", "accesstime/t/x1");
         t.link("../o", "accesstime/t/x2");
       },
       {"t/", "t/a.zip", "t/x1/", "t/x1/o.zip", "t/x2/", "t/x2/o.zip"},
       {{"t/sub-loop", "t/sub-loop", circle}},
       {},
       {},
       {{"accessTimeAccordingFolders", "true"}},
       {"-at", "-timeRange=20000101-*"}},
      {"listed",  // a list of the tree and a link to it: two sources, two names
       [](CpUploadWalk& t) {
         t.file("listed/t/a.zip", "listed a");
         t.link("t", "listed/l");
       },
       {"t/", "t/a.zip", "l/", "l/a.zip"},
       {},
       {{"t/a.zip", "listed a"}, {"l/a.zip", "listed a"}},
       {},
       {},
       {},
       "l"},
      {"panic",  // panicForSymbolicLinkCircle: the first circle ends the run, its reports written
       [](CpUploadWalk& t) {
         t.file("panic/t/a.zip");
         t.link(".", "panic/t/loop");
         t.link(".", "panic/t/loop2");
       },
       {},
       {{"t/loop", "t/loop", circle}},
       {},
       {"the symbolic-link folder [{D}/t/loop] --> [{D}/t] result in a circle with folder [{D}/t/], path to check is "
        "[{D}/t-{D}/t/loop/]"},
       {{"panicForSymbolicLinkCircle", "true"}},
       {"-dryRun"},
       "",
       255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.build(*this);
    program.writeConfig(c.config);
    const std::string folder = dir().file(c.name);
    const std::string tree = folder + "/t";
    const std::string source = c.alsoListed.empty() ? tree : tree + "," + folder + "/" + c.alsoListed;
    std::vector<std::string> args = {source, "oss://" + c.name + "/", "-r", "-f", "-link", "-o=" + reports(c.name)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const int mode = c.alsoListed.empty() ? 0 : 1;
    Outcome o = program.cpWith(args, [mode](command::cpCommand& cp) { cp.multiSourceMode = mode; }, c.before);
    EXPECT_EQ(o.exitCode, c.exitCode >= 0 ? c.exitCode : c.failures.empty() ? 0 : 8) << o.output;
    EXPECT_EQ(keysBelow(c.name + "/"), c.keys);
    for (const auto& [key, data] : c.contents) EXPECT_EQ(object(c.name + "/" + key), data) << key;
    auto failed = reportRecords(reports(c.name), "failed");
    EXPECT_EQ(countWith(failed, " --> fyr://"), c.failures.size()) << joinedLines(failed);
    for (const auto& f : c.failures) {
      EXPECT_TRUE(anyLineHas(failed, "n/a, " + folder + "/" + f.path + " --> fyr://bkt/" + std::string(kBase) + c.name +
                                         "/" + f.key + ", n/a"))
          << f.path << "\n" << joinedLines(failed);
      EXPECT_TRUE(anyLineHas(failed, f.text)) << f.path << "\n" << joinedLines(failed);
    }
    for (std::string line : c.lines) {
      for (size_t at = 0; (at = line.find("{D}", at)) != std::string::npos; at += folder.size()) {
        line.replace(at, 3, folder);
      }
      EXPECT_TRUE(anyLineHas(failed, "error message [" + line + "]")) << line << "\n" << joinedLines(failed);
    }
    EXPECT_NE(o.output.find("Failed count is:    " + std::to_string(c.failures.size())), std::string::npos) << o.output;
    const size_t firstId = o.output.find("Task id is: ");
    EXPECT_EQ(o.output.find("Task id is: ", firstId + 1), std::string::npos) << "the task id is printed once\n" << o.output;
  }
  ::chmod(dir().file("locked/shut").c_str(), 0755);
}

// Only links are weighed under -link: a folder mounted inside itself (a bind mount, seen with
// the device and inode of the folder above it) is walked as the walk without -link walks it,
// and the run ends with status 0. The mount lives in the child's own mount namespace.
TEST_F(CpUploadWalk, UnderLinkAFolderMountedInsideItselfIsWalkedAsWithoutLink) {
  const std::string tree = folder("bm");
  file("bm/b.zip", "b");
  const std::string mountPoint = folder("bm/sub/m");
  const std::string mounted = dir().file("mounted");
  auto bindMount = [tree, mountPoint, mounted] {
    endIfStuck();
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount(tree.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) == 0) {
      testfiles::write(mounted, "yes");
    }
  };
  const std::set<std::string> keys = {"bm/", "bm/b.zip", "bm/sub/", "bm/sub/m/", "bm/sub/m/b.zip", "bm/sub/m/sub/",
                                      "bm/sub/m/sub/m/"};
  for (const char* target : {"plain", "linked"}) {
    SCOPED_TRACE(target);
    std::vector<std::string> args = {tree, std::string("oss://") + target + "/", "-r", "-f",
                                     "-o=" + reports(target)};
    if (std::string(target) == "linked") args.push_back("-link");
    Outcome o = program.cp(args, bindMount);
    if (!std::filesystem::exists(mounted)) GTEST_SKIP() << "no bind mount can be made here";
    EXPECT_EQ(o.exitCode, 0) << o.output;
    EXPECT_EQ(keysBelow(std::string(target) + "/"), keys);
  }
}

// A chain of links thousands of folders long is walked without using the thread's stack for
// it: the run ends normally, with the file at the chain's end (a dry run, as its key is far
// longer than any service takes).
TEST_F(CpUploadWalk, AChainOfLinksThousandsDeepIsWalkedToItsEnd) {
  constexpr int kDepth = 4000;
  const std::string pool = folder("pool");
  for (int i = 0; i < kDepth; ++i) {
    const std::string name = pool + "/d" + std::to_string(i);
    ASSERT_EQ(::mkdir(name.c_str(), 0755), 0);
    if (i + 1 < kDepth) {
      ASSERT_EQ(::symlink(("../d" + std::to_string(i + 1)).c_str(), (name + "/n").c_str()), 0);
    }
  }
  testfiles::write(pool + "/d" + std::to_string(kDepth - 1) + "/end.zip", "end");
  Outcome o = program.cp({pool + "/d0", "oss://deep/", "-r", "-f", "-link", "-dryRun", "-disableDirObject",
                          "-o=" + reports("deep")},
                         endIfStuck);
  ASSERT_EQ(o.exitCode, 0) << o.output.substr(0, 4000);
  std::string key = "deep/d0/";
  for (int i = 1; i < kDepth; ++i) key += "n/";
  auto succeeded = reportRecords(reports("deep"), "succeed");
  EXPECT_TRUE(anyLineHas(succeeded, "/end.zip --> fyr://bkt/" + std::string(kBase) + key + "end.zip, "));
  EXPECT_TRUE(keysBelow("deep/").empty());
}

// An entry that cannot be read is one failed item named in the failed report; every other entry
// is still tried, in the plain walk and in the concurrent scan alike.
TEST_F(CpUploadWalk, AnUnreadableEntryFailsAloneAndTheWalkGoesOn) {
  const std::string tree = folder("pw");
  file("pw/0first.zip");
  file("pw/a-locked/in.zip");
  file("pw/b.zip");
  file("pw/c-unreadable.zip");
  file("pw/z-dir/z.zip");
  ASSERT_EQ(::chmod((tree + "/a-locked").c_str(), 0), 0);
  ASSERT_EQ(::chmod((tree + "/c-unreadable.zip").c_str(), 0), 0);
  struct Case {
    const char* name;
    std::map<std::string, std::string> config;
  } cases[] = {{"plain", {}}, {"scan", {{"memoryEconomicalScanForUpload", "false"}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    program.writeConfig(c.config);
    const std::string prefix = std::string(c.name) + "/";
    Outcome o = program.cp({tree, "oss://" + prefix, "-r", "-f", "-o=" + reports(c.name)}, endIfStuckWithPermissions);
    EXPECT_EQ(o.exitCode, 8) << o.output;
    EXPECT_EQ(keysBelow(prefix), (std::set<std::string>{"pw/", "pw/0first.zip", "pw/b.zip", "pw/z-dir/", "pw/z-dir/z.zip"}));
    auto failed = reportRecords(reports(c.name), "failed");
    EXPECT_EQ(countWith(failed, "Permission denied"), 2u) << joinedLines(failed);
    for (const char* name : {"a-locked", "c-unreadable.zip"}) {
      EXPECT_TRUE(anyLineHas(failed, tree + "/" + name + " --> fyr://bkt/" + std::string(kBase) + prefix + "pw/" + name))
          << name << "\n" << joinedLines(failed);
    }
    EXPECT_NE(o.output.find("Failed count is:    2"), std::string::npos) << o.output;
  }
  ::chmod((tree + "/a-locked").c_str(), 0755);
}

// Only regular files are uploaded: a FIFO, a socket or a link to one is refused before it is
// opened (a FIFO would wait for a writer), with its name and kind, and nothing is stored.
TEST_F(CpUploadWalk, AFileThatIsNoRegularFileIsRefusedWithItsKind) {
  folder("sp");
  fifo("sp/f.zip");
  socketFile("sp/s.zip");
  link(dir().file("sp/f.zip"), "sp/to-fifo.zip");
  file("sp/ok.zip", "ok");
  const std::string sp = dir().file("sp");
  auto refusal = [](const std::string& path, const std::string& kind) {
    return "Cannot upload [" + path + "], it is a " + kind + ", not a regular file";
  };
  struct Case {
    std::string name;
    std::vector<std::string> args;  // before the target
    int exitCode;
    std::vector<std::string> lines;  // on the console or in the failed report
    std::set<std::string> keys;      // below the target
    int multiSource = 0;
  } cases[] = {
      {"fifo", {sp + "/f.zip"}, 6, {"Upload failed, " + sp + "/f.zip --> oss://fifo/f.zip", refusal(sp + "/f.zip", "FIFO")}, {}},
      {"socket", {sp + "/s.zip"}, 6, {refusal(sp + "/s.zip", "socket")}, {}},
      {"link", {sp + "/to-fifo.zip"}, 6, {refusal(sp + "/to-fifo.zip", "symbolic link to a FIFO")}, {}},
      {"followed", {sp + "/to-fifo.zip", "-link"}, 6, {refusal(sp + "/f.zip", "FIFO")}, {}},
      {"folder",
       {sp, "-r", "-f"},
       8,
       {refusal(sp + "/f.zip", "FIFO"), refusal(sp + "/s.zip", "socket"),
        refusal(sp + "/to-fifo.zip", "symbolic link to a FIFO")},
       {"sp/", "sp/ok.zip"}},
      {"folder-link", {sp, "-r", "-f", "-link"}, 8, {refusal(sp + "/f.zip", "FIFO")}, {"sp/", "sp/ok.zip"}},
      {"dry-run", {sp, "-r", "-f", "-dryRun"}, 8, {refusal(sp + "/s.zip", "socket")}, {}},
      {"list", {sp + "/f.zip," + sp + "/ok.zip"}, 8, {refusal(sp + "/f.zip", "FIFO")}, {"ok.zip"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, "oss://" + c.name + "/");
    args.push_back("-o=" + reports(c.name));
    const int mode = c.multiSource;
    Outcome o = program.cpWith(
        args, [mode](command::cpCommand& cp) { cp.multiSourceMode = mode; }, endIfStuck);
    EXPECT_EQ(o.exitCode, c.exitCode) << o.output;
    std::vector<std::string> seen = testfiles::lines(o.output);
    if (std::filesystem::exists(reports(c.name))) {
      auto failed = reportRecords(reports(c.name), "failed");
      seen.insert(seen.end(), failed.begin(), failed.end());
    }
    for (const auto& line : c.lines) EXPECT_TRUE(anyLineHas(seen, line)) << line << "\n" << joinedLines(seen);
    EXPECT_EQ(keysBelow(c.name + "/"), c.keys);
    // A refused single file writes not even the folder object of its target.
    if (c.exitCode == 6) {
      EXPECT_FALSE(userKeys().contains(c.name + "/")) << c.name;
    }
  }
}

// On this system a backslash is an ordinary character of a file name: it stays in the key, and
// the file beside it in a real sub-folder keeps its own object.
TEST_F(CpUploadWalk, ABackslashInANameStaysInTheKey) {
  file("bs/x\\y.zip", "backslash");
  file("bs/x/y.zip", "sub-folder");
  Outcome o = program.cp({dir().file("bs"), "oss://bsu/", "-r", "-f"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(keysBelow("bsu/"), (std::set<std::string>{"bs/", "bs/x/", "bs/x/y.zip", "bs/x\\y.zip"}));
  EXPECT_EQ(object("bsu/bs/x\\y.zip"), "backslash");
  EXPECT_EQ(object("bsu/bs/x/y.zip"), "sub-folder");

  // The uploaded folder's own name keeps its backslash too.
  file("top\\dir/a.zip", "top");
  o = program.cp({dir().file("top\\dir"), "oss://bst/", "-r", "-f"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(keysBelow("bst/"), (std::set<std::string>{"top\\dir/", "top\\dir/a.zip"}));
}

// Sources of a list that would meet in one key never overwrite each other: the second file is
// one failed item that names the first, and the first keeps its object.
TEST_F(CpUploadWalk, ListedSourcesThatMeetInOneKeyNeverOverwriteEachOther) {
  const std::string a1 = file("one/a.zip", "first a");
  const std::string a2 = file("two/a.zip", "second a");
  const std::string d1 = folder("one/d");
  const std::string d2 = folder("two/d");
  file("one/d/same.zip", "first same");
  file("one/d/only1.zip", "1");
  file("two/d/same.zip", "second same");
  file("two/d/only2.zip", "2");
  struct Case {
    std::string name;
    std::vector<std::string> sources;
    std::vector<std::string> options;
    std::map<std::string, std::string> objects;  // below the target, with their content
    std::vector<std::pair<std::string, std::string>> refused;  // the later path and the earlier one
  } cases[] = {
      {"files", {a1, a2}, {}, {{"a.zip", "first a"}}, {{a2, a1}}},
      {"folders",
       {d1, d2},
       {"-r", "-f"},
       {{"d/", ""}, {"d/same.zip", "first same"}, {"d/only1.zip", "1"}, {"d/only2.zip", "2"}},
       {{d2 + "/same.zip", d1 + "/same.zip"}}},
      {"flat",
       {d1, a2, d2},
       {"-r", "-f", "-flat"},
       {{"same.zip", "first same"}, {"only1.zip", "1"}, {"only2.zip", "2"}, {"a.zip", "second a"}},
       {{d2 + "/same.zip", d1 + "/same.zip"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string list;
    for (const auto& s : c.sources) list += (list.empty() ? "" : ",") + s;
    std::vector<std::string> args = {list, "oss://" + c.name + "/", "-o=" + reports(c.name)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Outcome o = program.cpWith(args, [](command::cpCommand& cp) { cp.multiSourceMode = 1; }, endIfStuck);
    EXPECT_EQ(o.exitCode, 8) << o.output;
    std::set<std::string> want;
    for (const auto& [key, data] : c.objects) {
      want.insert(key);
      EXPECT_EQ(object(c.name + "/" + key), data) << key;
    }
    EXPECT_EQ(keysBelow(c.name + "/"), want);
    auto failed = reportRecords(reports(c.name), "failed");
    EXPECT_EQ(countWith(failed, " --> fyr://"), c.refused.size()) << joinedLines(failed);
    for (const auto& [later, earlier] : c.refused) {
      EXPECT_TRUE(anyLineHas(failed, later + " --> fyr://bkt/"));
      EXPECT_TRUE(anyLineHas(failed, "another file of this task, [" + earlier + "], is uploaded to the same key"))
          << joinedLines(failed);
    }
  }
}

}  // namespace
