// Where transfers put things and what they leave alone, as the program runs them against the
// account stand-in and the fyr stand-in: an object whose local path is a folder, a dry run of
// every command that has one, the user's root downloaded or copied, the filters written as the
// user sees the keys, a filter option given twice, and a name near the file system's limit
// downloaded in parts through a temporary folder on another file system.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command/transfer/checkpoint.h"
#include "cp_program.h"

namespace {

using cptest::anyLineHas;
using cptest::kBase;
using cptest::kBucket;
using cptest::Outcome;
using cptest::pathsBelow;
using cptest::reportRecords;
using testsupport::Fault;

// A name of n bytes: two-byte letters, a blank, then ASCII to the length.
std::string longName(size_t n) {
  std::string name;
  while (name.size() + 2 <= n / 2) name += "ü";
  name += " ";
  while (name.size() < n) name += "n";
  return name;
}

class CpTargets : public cptest::CpStandinSuite {
 protected:
  // Replaces what the stand-in holds by kBucket (a file-system bucket when fileSystem) with
  // the objects at their user paths.
  void plant(const std::vector<std::pair<std::string, std::string>>& objects, bool fileSystem = false) {
    fyr().reset();
    fyr().createBucket(kBucket, fileSystem);
    for (const auto& [path, data] : objects) put(path, data);
    fyr().clearLog();
  }
  // The requests of the last run that read or changed an object (not the listings, not the
  // bucket's own requests), as "METHOD path".
  std::vector<std::string> objectRequests() {
    settleLog();
    std::vector<std::string> out;
    const std::string bucketPath = "/" + std::string(kBucket) + "/";
    for (const auto& r : fyr().requestLog()) {
      if (r.path.size() > bucketPath.size() && r.path.starts_with(bucketPath)) out.push_back(r.method + " " + r.path);
    }
    return out;
  }
  // The methods of every request of the last run.
  std::set<std::string> methods() {
    settleLog();
    std::set<std::string> out;
    for (const auto& r : fyr().requestLog()) out.insert(r.method);
    return out;
  }
  // Runs `lumiraq <command> args...` (cp or mv).
  Outcome runCommand(const std::string& command, const std::vector<std::string>& args) {
    return command == "mv" ? program.mv(args) : program.cp(args);
  }

  testsupport::TempDir dir;
  std::string reports = dir.file("reports");
};

// In a folder download, an object whose local path is an existing folder (or a link to one)
// fails with its own line in the failed report, and nothing is written inside that folder; the
// other objects land and the run ends with 8. The same with -u. A single object downloaded into
// a folder keeps the rule of a named folder: it lands inside it under its key's last element,
// and fails when that name is a folder there.
TEST_F(CpTargets, AnObjectWhoseLocalPathIsAFolderFailsAloneInAFolderDownload) {
  program.writeConfig({{"defaultPartSize", "1000"}, {"defaultBigfileThreshold", "2500"}});
  const std::string out = dir.file("out");
  // A folder inside the target that a link at an object's local path leads to.
  const std::string elsewhere = out + "/elsewhere";
  struct Entry {
    std::string userPath;
    size_t size;
    enum { kNothing, kFolder, kLinkToFolder } local;
  } entries[] = {
      {"xyz/dir-test/file-dir", 20, Entry::kFolder},
      {"xyz/dir-test/other.zip", 30, Entry::kNothing},
      {"xyz/ünï cödé/spätes Ö b", 40, Entry::kFolder},
      {"xyz/dir-test/big.bin", 3001, Entry::kFolder},
      {"xyz/linked", 50, Entry::kLinkToFolder},
      {"xyz/" + longName(200), 3001, Entry::kNothing},
  };
  for (const char* update : {"", "-u"}) {
    SCOPED_TRACE(update);
    std::vector<std::pair<std::string, std::string>> objects;
    for (const auto& e : entries) objects.emplace_back(e.userPath, cptest::pseudoRandom(e.size, e.size));
    plant(objects);
    std::filesystem::remove_all(out);
    std::filesystem::remove_all(reports);
    std::filesystem::create_directories(elsewhere);
    for (const auto& e : entries) {
      const std::string local = out + "/" + e.userPath;
      if (e.local == Entry::kFolder) {
        std::filesystem::create_directories(local);
        testfiles::write(local + "/keep.txt", "mine");
      } else if (e.local == Entry::kLinkToFolder) {
        std::filesystem::create_directories(std::filesystem::path(local).parent_path());
        std::filesystem::create_directory_symlink(elsewhere, local);
      }
    }
    const std::vector<std::string> before = pathsBelow(out);

    std::vector<std::string> args = {"oss://xyz/", out, "-r", "-f", "-o=" + reports};
    if (*update != '\0') args.push_back(update);
    Outcome o = program.cp(args);
    EXPECT_EQ(o.exitCode, 8) << o.output;
    EXPECT_NE(o.output.find("Succeed count is:   2         Failed count is:    4"), std::string::npos) << o.output;
    auto failed = reportRecords(reports, "failed");
    std::vector<std::string> landed;
    for (const auto& e : entries) {
      const std::string local = out + "/" + e.userPath;
      if (e.local == Entry::kNothing) {
        EXPECT_EQ(testfiles::read(local), cptest::pseudoRandom(e.size, e.size)) << e.userPath;
        landed.push_back(local);
        continue;
      }
      const std::string item = "fyr://bkt/" + std::string(kBase) + e.userPath + " --> " + local + ", cost [";
      const std::string why = "status [0], error code [], error message [Cannot download to the file [" + local +
                              "] due to a folder with the same name exists], request id []";
      EXPECT_TRUE(std::any_of(failed.begin(), failed.end(), [&](const std::string& line) {
        return line.find(item) != std::string::npos && line.find(why) != std::string::npos;
      })) << e.userPath << "\n" << testing::PrintToString(failed);
    }
    // Nothing was asked for the refused objects (the two others took one request and four
    // parts), nothing new lies inside their folders.
    EXPECT_EQ(objectRequests().size(), 1u + 4u) << testing::PrintToString(objectRequests());
    std::vector<std::string> after = pathsBelow(out);
    std::vector<std::string> want = before;
    want.insert(want.end(), landed.begin(), landed.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(after, want);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  }

  // One object into a folder.
  put("one/file-dir", "one");
  const std::string into = dir.file("into");
  std::filesystem::create_directories(into + "/file-dir/inner");
  struct Single {
    std::string local;
    int exitCode;
    std::string line;
    std::string lands;
  } singles[] = {
      {into + "/", 6,
       "error [Cannot download to the file [" + into + "/file-dir] due to a folder with the same name exists]", ""},
      {into + "/file-dir", 0, "Download successfully, 3B, n/a, oss://one/file-dir --> " + into + "/file-dir/file-dir",
       into + "/file-dir/file-dir"},
  };
  for (const auto& s : singles) {
    SCOPED_TRACE(s.local);
    Outcome o = program.cp({"oss://one/file-dir", s.local});
    EXPECT_EQ(o.exitCode, s.exitCode) << o.output;
    EXPECT_NE(o.output.find(s.line), std::string::npos) << s.line << "\n" << o.output;
    if (!s.lands.empty()) {
      EXPECT_EQ(testfiles::read(s.lands), "one");
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(into + "/file-dir/inner"));
}

// A dry run of each command that has one changes nothing on the disk (no target folder, no
// archive, temporary or checkpoint folder; the report files are its output) and nothing in the
// bucket: it sends no request but reads.
TEST_F(CpTargets, ADryRunChangesNothingOnTheDiskOrInTheBucket) {
  const std::string local = dir.file("local");
  const std::string up = local + "/up ä";
  const std::string existing = local + "/existing";
  struct Case {
    std::string command;
    std::vector<std::string> args;
    bool fileSystem = false;
  } cases[] = {
      {"cp", {"oss://d/", local + "/neu ö/tiefer Ordner/", "-r", "-f"}},
      {"cp", {"oss://d/", local + "/flat/", "-r", "-f", "-flat", "-tempFileDir=" + local + "/tmp-r"}},
      {"cp", {"oss://d/", existing, "-r", "-f", "-u"}},
      {"cp", {"oss://", local + "/root", "-r", "-f"}},
      {"cp", {"oss://d/a.zip", local + "/neu/x/", "-tempFileDir=" + local + "/tmp"}},
      {"cp", {"oss://d/big.bin", local + "/neu2/big.bin", "-fr"}},
      {"cp", {up, "oss://up/x/", "-r", "-f", "-arcDir=" + local + "/arc"}},
      {"cp", {up + "/a.zip", "oss://one/y/z/", "-f", "-arcDir=" + local + "/arc1"}},
      {"cp", {up + "/a.zip", "oss://one/y/z/", "-fr", "-u"}},
      {"cp", {"oss://d/", "oss://copy/q/", "-r", "-f"}},
      {"cp", {"oss://d/a.zip", "oss://copy1/q/"}},
      {"mv", {"oss://d/", "oss://mv/q/", "-r", "-f"}},
      {"mv", {"oss://d/a.zip", "oss://mv1/q/"}},
      {"mv", {"oss://d/", "oss://mv/q/", "-r", "-f"}, true},
      {"mv", {"oss://d/", "oss://mv/q/", "-r", "-f", "-exclude=*.bin"}, true},
      {"mv", {"oss://d/a.zip", "oss://mv1/q/"}, true},
  };
  program.writeConfig({{"defaultPartSize", "1000"}, {"defaultBigfileThreshold", "2500"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + testing::PrintToString(c.args) + (c.fileSystem ? " (file-system bucket)" : ""));
    plant({{"d/a.zip", "zip"}, {"d/sub/", ""}, {"d/sub/b b.zip", "bb"}, {"d/big.bin", cptest::pseudoRandom(3001, 1)}},
          c.fileSystem);
    std::filesystem::remove_all(local);
    std::filesystem::remove_all(program.checkpointDir());
    std::filesystem::create_directories(up + "/sub");
    std::filesystem::create_directories(existing);
    testfiles::write(up + "/a.zip", "up");
    testfiles::write(up + "/sub/c.zip", "c");
    testfiles::write(existing + "/a.zip", "older");
    const std::vector<std::string> tree = pathsBelow(local);
    const std::vector<std::string> keys = fyr().keys(kBucket);

    std::filesystem::remove_all(reports);
    std::vector<std::string> args = c.args;
    args.push_back("-dryRun");
    args.push_back("-o=" + reports);
    Outcome o = runCommand(c.command, args);
    EXPECT_EQ(o.exitCode, 0) << o.output;
    // A single item says so on the console, a batch in its success report.
    EXPECT_TRUE(o.output.find("dry run") != std::string::npos ||
                anyLineHas(reportRecords(reports, "succeed"), "success message [dry run done]"))
        << o.output;
    EXPECT_EQ(pathsBelow(local), tree);
    EXPECT_EQ(testfiles::read(existing + "/a.zip"), "older");
    EXPECT_FALSE(std::filesystem::exists(program.checkpointDir()));
    EXPECT_EQ(fyr().keys(kBucket), keys);
    for (const auto& m : methods()) EXPECT_TRUE(m == "GET" || m == "HEAD") << m;
  }
}

// The user's root has no name: downloaded with -r, its contents land in the target folder
// itself, never below the last element of the base path the account service hands out. A
// folder keeps its own name as before, downloaded or copied.
TEST_F(CpTargets, TheUsersRootLendsItsContentsNoName) {
  const std::string out = dir.file("out");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> localPaths;  // below out
    std::set<std::string> newKeys;        // user paths
  } cases[] = {
      {{"oss://", out, "-r", "-f"}, {"a.zip", "d", "d/b b.zip", "d/ü"}, {}},
      {{"oss://", out + "/", "-r", "-f", "-flat"}, {"a.zip", "d", "d/b b.zip", "d/ü"}, {}},
      {{"oss://d", out, "-r", "-f"}, {"d", "d/b b.zip", "d/ü"}, {}},
      {{"oss://d/", out, "-r", "-f", "-flat"}, {"b b.zip", "ü"}, {}},
      {{"oss://d/", "oss://copy", "-r", "-f"}, {}, {"copy/d/", "copy/d/b b.zip", "copy/d/ü"}},
      {{"oss://d", "oss://copy/", "-r", "-f", "-flat"}, {}, {"copy/", "copy/b b.zip", "copy/ü"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The folder objects of the root and of d/, as uploads leave them, map onto the folder itself.
    plant({{"", ""}, {"a.zip", "a"}, {"d/", ""}, {"d/b b.zip", "b"}, {"d/ü", "u"}});
    std::filesystem::remove_all(out);
    Outcome o = program.cp(c.args);
    EXPECT_EQ(o.exitCode, 0) << o.output;
    std::vector<std::string> want;
    for (const auto& p : c.localPaths) want.push_back(out + "/" + p);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(pathsBelow(out), c.newKeys.empty() ? want : std::vector<std::string>{});
    std::set<std::string> keys = {"a.zip", "d/", "d/b b.zip", "d/ü"};
    keys.insert(c.newKeys.begin(), c.newKeys.end());
    EXPECT_EQ(userKeys(), keys);
  }
}

// -include and -exclude see a key as the user writes it after "oss://" (as ls shows it): the
// whole text, "*" across "/", folder keys only with -mf; downloads, copies and moves alike.
TEST_F(CpTargets, FiltersSeeTheKeyAsTheUserWritesIt) {
  const std::string out = dir.file("out");
  const std::vector<std::pair<std::string, std::string>> objects = {
      {"temp/test", "t"}, {"temp/test2/a", "a"}, {"temp/keep.zip", "k"}, {"temp/ünï cödé/ä b.zip", "u"}, {"temp/sub/", ""}};
  struct Case {
    std::string command;
    std::vector<std::string> filters;
    std::set<std::string> taken;  // the keys below temp/ that went (the folder key as "sub/")
  } cases[] = {
      {"cp", {"-exclude=temp/test"}, {"test2/a", "keep.zip", "ünï cödé/ä b.zip", "sub/"}},
      {"cp", {"-include=temp/*.zip"}, {"keep.zip", "ünï cödé/ä b.zip", "sub/"}},
      {"cp", {"-exclude=*test*"}, {"keep.zip", "ünï cödé/ä b.zip", "sub/"}},
      {"cp", {"-include=temp/ünï cödé/*"}, {"ünï cödé/ä b.zip", "sub/"}},
      {"cp", {"-include=" + std::string(kBase) + "temp/*"}, {"sub/"}},
      {"cp", {"-include=test"}, {"sub/"}},
      {"cp", {"-exclude=temp/sub/", "-mf"}, {"test", "test2/a", "keep.zip", "ünï cödé/ä b.zip"}},
      {"copy", {"-exclude=temp/test"}, {"test2/a", "keep.zip", "ünï cödé/ä b.zip", "sub/"}},
      {"copy", {"-include=temp/*.zip", "-mf"}, {"keep.zip", "ünï cödé/ä b.zip"}},
      {"mv", {"-exclude=temp/test"}, {"test2/a", "keep.zip", "ünï cödé/ä b.zip", "sub/"}},
      {"mv", {"-include=temp/*/*"}, {"test2/a", "ünï cödé/ä b.zip", "sub/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + testing::PrintToString(c.filters));
    plant(objects);
    std::filesystem::remove_all(out);
    std::vector<std::string> args = {"oss://temp/", c.command == "cp" ? out : "oss://dst/", "-r", "-f"};
    args.insert(args.end(), c.filters.begin(), c.filters.end());
    Outcome o = runCommand(c.command == "mv" ? "mv" : "cp", args);
    EXPECT_EQ(o.exitCode, 0) << o.output;
    std::set<std::string> taken;
    if (c.command == "cp") {
      for (const auto& p : pathsBelow(out + "/temp")) {
        std::string rel = p.substr(out.size() + 6);
        if (std::filesystem::is_directory(p)) {
          if (rel == "sub") taken.insert("sub/");
        } else {
          taken.insert(rel);
        }
      }
    } else {
      for (const auto& k : userKeys()) {
        if (k.starts_with("dst/temp/")) taken.insert(k.substr(9));
      }
    }
    EXPECT_EQ(taken, c.taken);
    if (c.command == "mv") {
      for (const auto& [path, data] : objects) {
        const bool moved = c.taken.contains(path.substr(5));
        if (path.ends_with("/")) continue;  // a folder key's removal is the clean-up's affair
        EXPECT_EQ(object(path).has_value(), !moved) << path;
      }
    }
  }
}

// A filter option holds one pattern: given twice, before or after the URLs, it is a usage error
// that says so, and nothing is transferred.
TEST_F(CpTargets, AFilterOptionGivenTwiceIsAUsageError) {
  put("r/a.gz", "gz");
  put("r/a.tar", "tar");
  const std::string up = dir.file("up");
  std::filesystem::create_directories(up);
  testfiles::write(up + "/a.gz", "gz");
  testfiles::write(up + "/a.tar", "tar");
  const std::string out = dir.file("out");
  struct Case {
    std::string command;
    std::vector<std::string> args;
    std::string option;
  } cases[] = {
      {"cp", {"-exclude=*.gz", "-exclude=*.tar", up, "oss://u/", "-r", "-f"}, "exclude"},
      {"cp", {up, "oss://u/", "-r", "-f", "-exclude=*.gz", "-exclude=*.tar"}, "exclude"},
      {"cp", {"-include=*.gz", "oss://r/", out, "-r", "-f", "--include=*.tar"}, "include"},
      {"cp", {"oss://r/", "oss://c/", "-r", "-f", "-include=*.gz", "-exclude=x", "-include=*.gz"}, "include"},
      {"mv", {"oss://r/", "oss://m/", "-r", "-f", "-exclude=*.gz", "-exclude", "*.tar"}, "exclude"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + testing::PrintToString(c.args));
    fyr().clearLog();
    Outcome o = runCommand(c.command, c.args);
    EXPECT_EQ(o.exitCode, 3) << o.output;
    EXPECT_NE(o.output.find("Error: flag provided more than once: -" + c.option + ", only one pattern is kept"),
              std::string::npos)
        << o.output;
    EXPECT_EQ(objectRequests(), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(userKeys(), (std::set<std::string>{"r/a.gz", "r/a.tar"}));
  }
}

// A name near the file system's limit (240 bytes, and 255, the most a name may hold),
// downloaded in parts with its temporary file in a folder on another file system: the
// temporary names stay short, the object arrives under its own name, and a failed run resumes
// from the temporary file its checkpoint names, fetching only the missing parts.
TEST_F(CpTargets, ANameNearTheLimitDownloadsInPartsThroughATemporaryFolderElsewhere) {
  struct stat here {}, shm {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &here) != 0 || here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system for the temporary folder";
  }
  char made[] = "/dev/shm/lumiraq-temp-XXXXXX";
  if (::mkdtemp(made) == nullptr) {
    const int err = errno;
    GTEST_SKIP() << "no second file system for the temporary folder: cannot make " << made << " ("
                 << std::strerror(err) << ")";
  }
  const std::string temp = made;
  program.writeConfig({{"defaultPartSize", "1000"}, {"defaultBigfileThreshold", "2500"}, {"maxRetryCount", "0"}});
  const std::string out = dir.file("out");
  for (size_t length : {240, 255}) {
    SCOPED_TRACE(length);
    const std::string name = longName(length);
    ASSERT_EQ(name.size(), length);
    const std::string data = cptest::pseudoRandom(4500, length);
    plant({{"big/" + name, data}});
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    const std::string target = out + "/" + name;
    const std::string checkpoint = program.checkpointOf(kBucket, std::string(kBase) + "big/" + name);

    // The third part fails (the others go on): the run ends with the checkpoint and its
    // temporary file kept.
    fyr().addFault(Fault::status(500).method("GET").header("Range").nth(3).times(1));
    Outcome first = program.cp({"oss://big/" + name, out + "/", "-tempFileDir=" + temp, "-p=1"});
    fyr().clearFaults();
    EXPECT_EQ(first.exitCode, 6) << first.output;
    command::DownloadFileCheckpoint record;
    ASSERT_TRUE(command::loadCheckpoint(checkpoint, record));
    EXPECT_EQ(std::filesystem::path(record.TempFileInfo.TempFileUrl).parent_path(), temp);
    EXPECT_EQ(pathsBelow(temp), std::vector<std::string>{record.TempFileInfo.TempFileUrl});
    const std::vector<int> done = cptest::CpProgram::completedPartsIn(checkpoint);
    EXPECT_EQ(done, (std::vector<int>{1, 2, 4, 5}));

    fyr().clearLog();
    Outcome second = program.cp({"oss://big/" + name, out + "/", "-tempFileDir=" + temp, "-p=1"});
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_TRUE(testfiles::read(target) == data);
    EXPECT_EQ(pathsBelow(out), std::vector<std::string>{target});
    EXPECT_EQ(pathsBelow(temp), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(checkpoint));
    std::vector<std::string> ranges;
    settleLog();
    for (const auto& r : fyr().requestLog()) {
      if (r.method == "GET" && r.header("Range")) ranges.push_back(*r.header("Range"));
    }
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, std::vector<std::string>{"bytes=2000-2999"});
  }
  std::filesystem::remove_all(temp);
}

}  // namespace
