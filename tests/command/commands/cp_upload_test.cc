// cp uploads as the program runs them, in a forked child against the account stand-in and the
// fyr stand-in: big files in parallel parts, resuming after the process was killed or
// interrupted, folders with filters and links, report files, and the refusals of the cp front.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "assist/crypto.h"
#include "assist/escape.h"
#include "command/transfer/checkpoint.h"
#include "cp_program.h"
#include "files.h"
#include "upload_fixture.h"

namespace {

using testsupport::Fault;
using uploadtest::partNumbers;

using cptest::anyLineHas;
using cptest::kBase;
using cptest::kBucket;
using cptest::Outcome;

class CpUpload : public cptest::CpStandinSuite {
 protected:
  // Runs `lumiraq cp args...`; before runs in the child first.
  Outcome cp(const std::vector<std::string>& args, std::function<void()> before = {}) {
    return program.cp(args, std::move(before));
  }
  void writeConfig(const std::map<std::string, std::string>& overrides) { program.writeConfig(overrides); }
  const testsupport::TempDir& dir() const { return program.dir(); }
  std::string checkpointOf(const std::string& key) const {
    return command::getCheckpointFile(program.checkpointDir(), kBucket, key, "", command::kUploadCheckpoint);
  }
  // The parts the checkpoint of key records as completed (empty when there is none).
  std::set<int> recordedParts(const std::string& key) const {
    command::UploadFileCheckpoint r;
    std::set<int> done;
    if (!command::loadCheckpoint(checkpointOf(key), r)) return done;
    for (const auto& p : r.UploadParts) {
      if (p.IsCompleted) done.insert(p.PartNumber);
    }
    return done;
  }
  std::vector<std::string> filesInCheckpointFolder() const { return program.checkpointFiles(); }
};

TEST_F(CpUpload, ABigFileGoesInParallelPartsAndArrivesWhole) {
  std::string path = dir().file("big.zip");
  uploadtest::writeRandomFile(path, 300LL * 1024 * 1024, 11);
  Outcome o = cp({path, "oss://dir/", "-p=8"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_NE(o.output.find("Upload successfully, 300.00MB, n/a, " + path + " --> oss://dir/big.zip, cost ["),
            std::string::npos)
      << o.output;
  auto data = object("dir/big.zip");
  ASSERT_TRUE(data);
  EXPECT_EQ(assist::HexMd5(*data), uploadtest::fileMd5(path));
  EXPECT_EQ(partNumbers(fyr().requestLog()).size(), 15u);  // 20 MiB parts
  EXPECT_FALSE(std::filesystem::exists(checkpointOf(std::string(kBase) + "dir/big.zip")));
}

// Kills (or interrupts) a multipart upload while parts are in flight, then runs it again.
class CpResume : public CpUpload, public ::testing::WithParamInterface<int> {};

TEST_P(CpResume, TheNextRunSendsOnlyThePartsNotRecorded) {
  const int sig = GetParam();
  writeConfig({{"defaultPartSize", "1MB"}, {"defaultBigfileThreshold", "1MB"}});
  std::string path = dir().file("resume.zip");
  uploadtest::writeRandomFile(path, 12LL * 1024 * 1024, 21);
  const std::string key = std::string(kBase) + "dir/resume.zip";
  // From the fifth part on, every part waits: the kill finds them in flight.
  fyr().addFault(Fault::stall(60).method("PUT").query("partNumber").nth(5).times(0));
  Outcome first = cp({path, "oss://dir/resume.zip", "-p=4"},
                     cptest::CpProgram::signalWhen([this, key] { return recordedParts(key).size() >= 4; }, sig));
  if (sig == SIGKILL) {
    EXPECT_EQ(first.signal, SIGKILL);
  } else {
    EXPECT_EQ(first.exitCode, 9) << first.output;
  }
  fyr().clearFaults();
  settleLog();

  std::set<int> done = recordedParts(key);
  ASSERT_GE(done.size(), 4u);
  ASSERT_LT(done.size(), 12u);
  // An interrupt's clean-up removes the checkpoint's lock file; a kill leaves it to the next run.
  EXPECT_EQ(std::filesystem::exists(checkpointOf(key) + ".lock"), sig == SIGKILL);
  fyr().clearLog();
  Outcome second = cp({path, "oss://dir/resume.zip", "-p=4"});
  ASSERT_EQ(second.exitCode, 0) << second.output;
  auto log = fyr().requestLog();
  auto sent = partNumbers(log);
  std::string seen;
  for (const auto& r : log) seen += r.method + " " + r.query + " " + std::to_string(r.status) + " " + r.fault + "\n";
  std::set<int> expected;
  for (int n = 1; n <= 12; ++n) {
    if (!done.contains(n)) expected.insert(n);
  }
  EXPECT_EQ(std::set<int>(sent.begin(), sent.end()), expected);
  EXPECT_EQ(sent.size(), expected.size()) << seen;
  auto data = object("dir/resume.zip");
  ASSERT_TRUE(data);
  EXPECT_EQ(assist::HexMd5(*data), uploadtest::fileMd5(path));
  EXPECT_EQ(filesInCheckpointFolder(), std::vector<std::string>{});
}

TEST_P(CpResume, ARunStoppedWhileTheServiceCompletedItsUploadSendsNothingAgain) {
  const int sig = GetParam();
  writeConfig({{"defaultPartSize", "1MB"}, {"defaultBigfileThreshold", "1MB"}});
  std::string path = dir().file("done.zip");
  uploadtest::writeRandomFile(path, 3LL * 1024 * 1024 + 5, 23);
  // The service completes the upload, then holds its reply: the stop comes before the program
  // hears of the completion, so its checkpoint names an upload that is already finished.
  fyr().addFault(Fault::stall(60, 0).method("POST").query("uploadId"));
  Outcome first = cp({path, "oss://dir/done.zip", "-p=2"},
                     cptest::CpProgram::signalWhen([this] { return object("dir/done.zip").has_value(); }, sig));
  EXPECT_EQ(sig == SIGKILL ? first.signal : first.exitCode, sig == SIGKILL ? SIGKILL : 9) << first.output;
  fyr().clearFaults();
  settleLog();
  ASSERT_FALSE(filesInCheckpointFolder().empty());
  fyr().clearLog();

  Outcome second = cp({path, "oss://dir/done.zip", "-p=2"});
  ASSERT_EQ(second.exitCode, 0) << second.output;
  // The completion is refused as unknown; the object the upload made is found and taken.
  auto log = fyr().requestLog();
  EXPECT_EQ(uploadtest::countRequests(log, "POST", "uploads"), 0);
  EXPECT_EQ(partNumbers(log).size(), 0u);
  auto data = object("dir/done.zip");
  ASSERT_TRUE(data);
  EXPECT_EQ(assist::HexMd5(*data), uploadtest::fileMd5(path));
  EXPECT_EQ(filesInCheckpointFolder(), std::vector<std::string>{});
  EXPECT_EQ(fyr().pendingUploads(kBucket), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, CpResume, ::testing::Values(SIGKILL, SIGINT, SIGTERM, SIGHUP),
                         cptest::stopSignalName);

// A signal the program was started with ignored stays ignored (nohup, a shell's trap '' or
// background job): the upload goes on past it and finishes whole with status 0. One that was
// not ignored still ends the run.
TEST_F(CpUpload, ASignalIgnoredAtStartStaysIgnored) {
  writeConfig({{"defaultPartSize", "1MB"}, {"defaultBigfileThreshold", "1MB"}});
  std::string path = dir().file("long.zip");
  uploadtest::writeRandomFile(path, 4LL * 1024 * 1024, 29);
  const std::string key = std::string(kBase) + "dir/long.zip";
  struct Case {
    const char* name;
    int ignored;
    int sent;
    int exitCode;
  } cases[] = {
      {"nohup", SIGHUP, SIGHUP, 0},
      {"background job", SIGINT, SIGINT, 0},
      {"trap TERM", SIGTERM, SIGTERM, 0},
      {"nohup, then kill", SIGHUP, SIGTERM, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(program.checkpointDir());
    // The third part waits: the signal comes while the upload runs.
    fyr().addFault(Fault::stall(2).method("PUT").query("partNumber").nth(3));
    auto signal = cptest::CpProgram::signalWhen([this, key] { return recordedParts(key).size() >= 2; }, c.sent);
    Outcome o = cp({path, "oss://dir/long.zip", "-p=1"}, [ignored = c.ignored, signal] {
      ::signal(ignored, SIG_IGN);
      signal();
    });
    fyr().clearFaults();
    settleLog();
    EXPECT_EQ(o.exitCode, c.exitCode) << o.output;
    if (c.exitCode == 0) {
      auto data = object("dir/long.zip");
      ASSERT_TRUE(data);
      EXPECT_EQ(assist::HexMd5(*data), uploadtest::fileMd5(path));
      EXPECT_EQ(filesInCheckpointFolder(), std::vector<std::string>{});
    }
  }
}

// A name holding carriage returns must come back from the checkpoint as it was saved, or the
// record never matches and the next run sends every part again. (A key of blanks only is
// refused before any transfer, so the record never holds one.)
TEST_F(CpUpload, AnInterruptedUploadOfANameWithCarriageReturnsResumes) {
  writeConfig({{"defaultPartSize", "1MB"}, {"defaultBigfileThreshold", "1MB"}});
  uint64_t seed = 31;
  for (const std::string name : {"a\r.zip", "b\r\n.zip", " \r .zip"}) {
    SCOPED_TRACE(assist::EscapeControls(name));
    std::string path = dir().file(name);
    uploadtest::writeRandomFile(path, 6LL * 1024 * 1024, seed++);
    const std::string key = std::string(kBase) + "dir/" + name;
    // From the third part on, every part waits: the interrupt finds them in flight.
    fyr().addFault(Fault::stall(60).method("PUT").query("partNumber").nth(3).times(0));
    Outcome first = cp({path, "oss://dir/" + name, "-p=2"},
                       cptest::CpProgram::signalWhen([this, key] { return recordedParts(key).size() >= 2; }, SIGINT));
    EXPECT_EQ(first.exitCode, 9) << first.output;
    fyr().clearFaults();
    settleLog();
    std::set<int> done = recordedParts(key);
    ASSERT_GE(done.size(), 2u);
    ASSERT_LT(done.size(), 6u);

    fyr().clearLog();
    Outcome second = cp({path, "oss://dir/" + name, "-p=2"});
    ASSERT_EQ(second.exitCode, 0) << second.output;
    std::set<int> expected;
    for (int n = 1; n <= 6; ++n) {
      if (!done.contains(n)) expected.insert(n);
    }
    auto sent = partNumbers(fyr().requestLog());
    EXPECT_EQ(std::set<int>(sent.begin(), sent.end()), expected);
    EXPECT_EQ(sent.size(), expected.size());
    EXPECT_EQ(uploadtest::countRequests(fyr().requestLog(), "POST", "uploads"), 0) << "no new upload is started";
    auto data = object("dir/" + name);
    ASSERT_TRUE(data);
    EXPECT_EQ(assist::HexMd5(*data), uploadtest::fileMd5(path));
    EXPECT_EQ(filesInCheckpointFolder(), std::vector<std::string>{});
  }
}

TEST_F(CpUpload, AFolderUploadsItsArchivesAndReportsEveryItem) {
  std::string src = dir().file("src");
  std::filesystem::create_directories(src + "/sub/deep");
  for (const char* f : {"a.zip", "notes.txt", "skip.tar.gz", "sub/b.tar", "sub/deep/c.7z", "sub/deep/d.rar"}) {
    testfiles::write(src + "/" + f, std::string("content of ") + f);
  }
  struct Case {
    std::vector<std::string> options;
    std::string prefix;
    std::set<std::string> keys;
  } cases[] = {
      {{"-exclude=*skip*"},
       "one/",
       {"one/src/", "one/src/a.zip", "one/src/sub/", "one/src/sub/b.tar", "one/src/sub/deep/", "one/src/sub/deep/c.7z",
        "one/src/sub/deep/d.rar"}},
      {{"-include=*deep*", "-flat"},
       "two/",
       {"two/", "two/sub/", "two/sub/deep/", "two/sub/deep/c.7z", "two/sub/deep/d.rar"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string out = dir().file("reports" + std::to_string(n++));
    std::vector<std::string> args = {src, "oss://" + c.prefix, "-r", "-f", "-o=" + out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Outcome o = cp(args);
    ASSERT_EQ(o.exitCode, 0) << o.output;
    // The prefix's own folder object comes from the parent folders of the target as well, so
    // the keys are compared below it and the report shows whether the walk made it.
    std::set<std::string> got, want;
    for (const auto& k : userKeys()) {
      if (k.rfind(c.prefix, 0) == 0 && k != c.prefix) got.insert(k);
    }
    for (const auto& k : c.keys) {
      if (k != c.prefix) want.insert(k);
    }
    EXPECT_EQ(got, want) << c.prefix;
    auto succeeded = cptest::reportRecords(out, "succeed");
    for (const auto& k : c.keys) {
      EXPECT_TRUE(anyLineHas(succeeded, "--> fyr://bkt/" + std::string(kBase) + k + ", cost [")) << k;
    }
    EXPECT_TRUE(anyLineHas(succeeded, "[file size, md5 value, src --> dst, cost(ms), status code, success message, request id]"));
    // The only file that passed the name filters but is no archive is named on the console.
    if (c.prefix == "one/") {
      EXPECT_NE(o.output.find("Error: Unsupported file type [" + src + "/notes.txt]"), std::string::npos) << o.output;
    }
  }
}

TEST_F(CpUpload, LinksAreFollowedOnlyWithLink) {
  std::string data = dir().file("data");
  std::filesystem::create_directories(data + "/inner");
  testfiles::write(data + "/a.zip", "a content");
  testfiles::write(data + "/inner/b.zip", "b content");
  std::string target = dir().file("target.zip");
  uploadtest::writeRandomFile(target, 3000, 5);
  ASSERT_EQ(::symlink(target.c_str(), (data + "/file-link.zip").c_str()), 0);
  // The linked folder lies outside the tree: one inside it is uploaded once, under its own name.
  std::string elsewhere = dir().file("elsewhere");
  std::filesystem::create_directories(elsewhere);
  testfiles::write(elsewhere + "/b.zip", "b content");
  ASSERT_EQ(::symlink(elsewhere.c_str(), (data + "/dir-link").c_str()), 0);

  // Without -link a linked file is sent with its target's size and content, a linked folder is
  // only a folder object.
  Outcome plain = cp({data, "oss://plain/", "-r", "-f", "-o=" + dir().file("r1")});
  ASSERT_EQ(plain.exitCode, 0) << plain.output;
  EXPECT_EQ(object("plain/data/file-link.zip"), testfiles::read(target));
  EXPECT_TRUE(object("plain/data/dir-link/"));
  EXPECT_FALSE(object("plain/data/dir-link/b.zip"));
  EXPECT_TRUE(object("plain/data/inner/b.zip"));

  // A single linked file, too.
  Outcome single = cp({data + "/file-link.zip", "oss://single/"});
  ASSERT_EQ(single.exitCode, 0) << single.output;
  EXPECT_EQ(object("single/file-link.zip"), testfiles::read(target));

  // With -link the linked folder is walked under the link's name.
  Outcome linked = cp({data, "oss://linked/", "-r", "-f", "-link", "-o=" + dir().file("r2")});
  ASSERT_EQ(linked.exitCode, 0) << linked.output;
  EXPECT_EQ(object("linked/data/dir-link/b.zip"), "b content");
  EXPECT_EQ(object("linked/data/file-link.zip"), testfiles::read(target));
}

TEST_F(CpUpload, ALinkCycleIsReportedOnceUnderLink) {
  std::string data = dir().file("data");
  std::filesystem::create_directories(data);
  testfiles::write(data + "/a.zip", "a");
  ASSERT_EQ(::symlink(data.c_str(), (data + "/l").c_str()), 0);
  std::string out = dir().file("reports");
  Outcome o = cp({data, "oss://x/", "-r", "-f", "-link", "-o=" + out});
  EXPECT_EQ(o.exitCode, 8) << o.output;
  EXPECT_TRUE(object("x/data/a.zip"));
  // The folder was entered already: the link to it is the circle, never walked.
  EXPECT_FALSE(object("x/data/l/a.zip"));
  EXPECT_FALSE(object("x/data/l/"));
  auto failedLines = cptest::reportRecords(out, "failed");
  EXPECT_EQ(std::count_if(failedLines.begin(), failedLines.end(),
                          [](const auto& l) { return l.find("result in a circle with folder") != std::string::npos; }),
            1);
}

TEST_F(CpUpload, AMovingFolderUploadEmptiesTheSource) {
  std::string src = dir().file("move");
  std::filesystem::create_directories(src + "/sub");
  testfiles::write(src + "/sub/a.zip", "a");
  testfiles::write(src + "/keep.txt", "not an archive");
  std::string arc = dir().file("arc");
  Outcome o = cp({src, "oss://m/", "-r", "-f", "-arcDir=" + arc, "-o=" + dir().file("r")});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(testfiles::read(arc + "/move/sub/a.zip"), "a");
  EXPECT_FALSE(std::filesystem::exists(src + "/sub"));
  EXPECT_TRUE(std::filesystem::exists(src + "/keep.txt"));
  EXPECT_EQ(object("m/move/sub/a.zip"), "a");
}

TEST_F(CpUpload, TheFrontRefusesWhatItCannotDo) {
  std::string folder = dir().file("folder");
  std::filesystem::create_directories(folder);
  testfiles::write(dir().file("notes.txt"), "x");
  testfiles::write(dir().file("a.zip"), "x");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string line;
  } cases[] = {
      {{folder, "oss://d/"}, 3, "Error: Must pass -r to upload folder!"},
      {{dir().file("notes.txt"), "oss://d/"}, 9, "Error: Unsupported file type [" + dir().file("notes.txt") + "]"},
      {{dir().file("missing.zip"), "oss://d/"}, 1, "Error: "},
      {{"oss://d/a.zip", "oss://e/", "-j=11"}, 3, "Error: The max jobs for copy is 10"},
      {{dir().file("a.zip")}, 3, "Error: Invalid args, please refer to help doc"},
      {{dir().file("a.zip"), "oss://d/", "-public"}, 3,
       "Error: Invalid args, public datasets are downloadable only, please refer to help doc"},
      {{dir().file("a.zip"), dir().file("b.zip")}, 3, "Error: Missing a valid cloud_url"},
  };
  for (const auto& c : cases) {
    Outcome o = cp(c.args);
    EXPECT_EQ(o.exitCode, c.exitCode) << c.args[0] << "\n" << o.output;
    EXPECT_NE(o.output.find(c.line), std::string::npos) << c.line << "\n" << o.output;
  }
  // The unsupported file's parent folder object was made before the refusal.
  EXPECT_TRUE(object("d/"));
  EXPECT_FALSE(object("d/notes.txt"));
}

// Started in a folder that was removed since: a relative source names nothing, which is a clear
// error and exit 3 before anything is made; an absolute source still uploads.
TEST_F(CpUpload, ARelativeSourceNeedsAnExistingCurrentFolder) {
  testfiles::write(dir().file("a.zip"), "x");
  const std::string gone = dir().file("gone");
  auto inRemovedFolder = [gone] {
    std::filesystem::create_directories(gone + "/sub");
    if (::chdir(gone.c_str()) != 0 || ::rmdir((gone + "/sub").c_str()) != 0 || ::rmdir(gone.c_str()) != 0) {
      std::_Exit(122);
    }
  };
  const std::string why = "], the current folder cannot be read (it may have been removed): No such file or directory";
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"a.zip", "oss://w/"}, "Error: Cannot find the local path [a.zip" + why},
      {{".", "oss://w/", "-r", "-f"}, "Error: Cannot find the local path [." + why},
      {{"sub/", "oss://w/", "-r", "-f"}, "Error: Cannot find the local path [sub/" + why},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Outcome o = cp(c.args, inRemovedFolder);
    EXPECT_EQ(o.exitCode, 3) << o.output;
    EXPECT_NE(o.output.find(c.line), std::string::npos) << o.output;
  }
  EXPECT_TRUE(fyr().keys(kBucket).empty());
  Outcome o = cp({dir().file("a.zip"), "oss://w/"}, inRemovedFolder);
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(object("w/a.zip"), "x");
}

TEST_F(CpUpload, ASingleFileWithReportsCountsItself) {
  std::string path = dir().file("one.zip");
  testfiles::write(path, "one");
  std::string out = dir().file("reports");
  Outcome o = cp({path, "oss://r/named.zip", "-fr", "-o=" + out});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(object("r/named.zip"), "one");
  auto lines = cptest::reportRecords(out, "succeed");
  EXPECT_TRUE(anyLineHas(lines, "3B, n/a, " + path + " --> fyr://bkt/u/1001/r/named.zip, cost ["));
  EXPECT_NE(o.output.find("Task id is: "), std::string::npos) << o.output;
}

}  // namespace
