// cp against a peer that answers wrongly and a disk that others share, as the program runs it
// (a forked child against the account stand-in and the fyr stand-in): replies that are not the
// object or not the part fail the item and leave nothing in place of the earlier file, edited
// checkpoints never steer a path or an object's size, two runs of one object keep out of each
// other's way, listings and names cannot lead a file outside its folder or forge a line, and
// what the program creates stays its user's.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "assist/crypto.h"
#include "assist/strings.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/parts_log.h"
#include "cp_program.h"
#include "files.h"
#include "fyr/client.h"
#include "fyr/trait_reader.h"
#include "upload_fixture.h"

namespace {

using cptest::anyLineHas;
using cptest::kBase;
using cptest::kBucket;
using cptest::Outcome;
using cptest::pathsBelow;
using cptest::reportRecords;
using testsupport::Fault;

std::string pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + static_cast<char>((i * 7 + i / 251) % 97));
  return s;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class CpUntrusted : public cptest::CpStandinSuite {
 protected:
  void SetUp() override {
    cptest::CpStandinSuite::SetUp();
    std::filesystem::create_directories(local);
    // Small parts, so a few KiB make a multipart upload or a ranged download; no retries.
    program.writeConfig({{"defaultPartSize", "1000"},
                         {"defaultBigfileThreshold", "2500"},
                         {"maxRetryCount", "0"},
                         {"humanReadableFormat", "false"}});
  }
  std::string downloadCheckpoint(const std::string& userPath) const {
    return program.checkpointOf(kBucket, kBase + userPath);
  }
  std::string uploadCheckpoint(const std::string& userPath) const {
    return command::getCheckpointFile(program.checkpointDir(), kBucket, kBase + userPath, "", command::kUploadCheckpoint);
  }
  std::string copyCheckpoint(const std::string& userPath) const {
    return command::getCheckpointFile(program.checkpointDir(), kBucket, kBase + userPath, "", command::kCopyCheckpoint);
  }
  // A client of the stand-in with the keys it checks, for setting up uploads by hand.
  fyr::FyrClient client() const {
    auto made = fyr::New(cptest::kAk, cptest::kSk, fyr_->endpoint(), {fyr::WithMaxRetryCount(0)});
    EXPECT_TRUE(made) << made.error().text();
    return std::move(*made);
  }

  testsupport::TempDir dir;
  std::string local = dir.file("local");
};

// A reply that trickles (a byte every half second) fails its attempt after socketTimeout and
// is tried again; the retry that gets a whole reply saves the object.
TEST_F(CpUntrusted, ATricklingReplyIsTriedAgain) {
  program.writeConfig({{"socketTimeout", "1"}, {"maxRetryCount", "1"}});
  const std::string data = pattern(2000, 'r');
  put("s/obj", data);
  const std::string target = local + "/obj";
  fyr().addFault(Fault::trickle(500, 100).method("GET"));
  Outcome o = program.cp({"oss://s/obj", target});
  fyr().clearFaults();
  EXPECT_EQ(o.exitCode, 0) << o.output;
  EXPECT_TRUE(testfiles::read(target) == data);
  EXPECT_EQ(pathsBelow(local), std::vector<std::string>{target});
  int gets = 0;
  for (const auto& r : fyr().requestLog()) gets += r.method == "GET" ? 1 : 0;
  EXPECT_EQ(gets, 2);
}

// A reply that does not carry what the part or the object needs fails the upload; nothing at
// the key passes for the file.
TEST_F(CpUntrusted, AnUploadTrustsNoReplyWithoutWhatItNeeds) {
  struct Case {
    const char* name;
    size_t size;
    Fault fault;
    std::string console;
  } cases[] = {
      {"a part reply without ETag", 3001, Fault::omitHeader("etag").method("PUT").query("partNumber").nth(2),
       "The reply to the upload of part [2] of key [" + std::string(kBase) + "u/obj] carries no ETag"},
      {"a part answered 200 with an Error document", 3001,
       Fault::error200("AccessDenied").method("PUT").query("partNumber").times(0), "error code [AccessDenied]"},
      {"a PUT answered 200 with an Error document", 2000, Fault::error200("AccessDenied").method("PUT").times(0),
       "error code [AccessDenied]"},
  };
  char seed = 'k';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("up.zip");
    testfiles::write(path, pattern(c.size, seed++));
    fyr().clearFaults();
    fyr().addFault(c.fault);
    Outcome o = program.cp({path, "oss://u/obj", "-p=1"});
    EXPECT_EQ(o.exitCode, 6) << o.output;
    EXPECT_NE(o.output.find("\nUpload failed, " + path + " --> oss://u/obj"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find(c.console), std::string::npos) << o.output;
    EXPECT_FALSE(object("u/obj").has_value());
  }
  fyr().clearFaults();
}

// Checkpoints of uploads edited by hand: a completed part whose size was changed (the plan still
// covers the file) completes an object of another size, which fails the item; parts the
// service refuses at the completion drop the checkpoint and its upload, and the next run
// starts afresh.
TEST_F(CpUntrusted, AnEditedUploadCheckpointNeverPassesForTheFile) {
  const std::string key = std::string(kBase) + "e/obj";
  const std::string path = dir.file("edited.zip");
  const std::string data = pattern(2500, 'e');
  testfiles::write(path, data);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  std::filesystem::create_directories(program.checkpointDir() + "/upload");
  fyr::FyrClient storage = client();

  // A record of an upload whose first part (1000 bytes) was sent, with the given plan.
  auto plant = [&](int64_t firstPartSize, const std::string& firstEtag) {
    fyr::InitiateMultipartUploadInput init;
    init.Bucket = kBucket;
    init.Key = key;
    auto started = storage.InitiateMultipartUpload(&init);
    ASSERT_TRUE(started) << started.error().text();
    fyr::MemoryReader body(data.substr(0, 1000));
    fyr::UploadPartInput part;
    part.Bucket = kBucket;
    part.Key = key;
    part.UploadId = started->UploadId;
    part.PartNumber = 1;
    part.Body = &body;
    part.PartSize = 1000;
    auto sent = storage.UploadPart(&part);
    ASSERT_TRUE(sent) << sent.error().text();
    command::UploadFileCheckpoint record;
    record.Bucket = kBucket;
    record.Key = key;
    record.FileUrl = path;
    record.UploadId = started->UploadId;
    record.FileInfo = {info.st_mtim.tv_sec, 2500};
    command::UploadPart first;
    first.PartNumber = 1;
    first.ETag = firstEtag.empty() ? sent->ETag : firstEtag;
    first.Offset = 0;
    first.PartSize = firstPartSize;
    first.IsCompleted = true;
    record.UploadParts.push_back(first);
    for (int64_t at = firstPartSize, n = 2; at < 2500; at += 1000, ++n) {
      command::UploadPart p;
      p.PartNumber = static_cast<int>(n);
      p.Offset = at;
      p.PartSize = std::min<int64_t>(1000, 2500 - at);
      record.UploadParts.push_back(p);
    }
    ASSERT_TRUE(command::recordCheckpointFile(uploadCheckpoint("e/obj"), record));
  };

  {
    SCOPED_TRACE("a completed part's size changed");
    plant(1500, "");
    if (HasFatalFailure()) return;
    Outcome o = program.cp({path, "oss://e/obj"});
    EXPECT_EQ(o.exitCode, 6) << o.output;
    EXPECT_NE(o.output.find("The key [" + key + "] in the bucket [bkt] has [2000] bytes after the upload completed, "
                            "but the file [" + path + "] has [2500] bytes"),
              std::string::npos)
        << o.output;
    EXPECT_FALSE(std::filesystem::exists(uploadCheckpoint("e/obj")));
  }
  {
    SCOPED_TRACE("a part the service does not have");
    plant(1000, "\"00000000000000000000000000000000\"");
    if (HasFatalFailure()) return;
    Outcome o = program.cp({path, "oss://e/obj"});
    EXPECT_EQ(o.exitCode, 6) << o.output;
    EXPECT_NE(o.output.find("error code [InvalidPart]"), std::string::npos) << o.output;
    EXPECT_FALSE(std::filesystem::exists(uploadCheckpoint("e/obj")));
    EXPECT_EQ(fyr().pendingUploads(kBucket), 0);
    Outcome again = program.cp({path, "oss://e/obj"});
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_TRUE(object("e/obj") == data);
  }
}

// A download checkpoint whose temporary file was edited to name another file: the record is
// not used, that file is neither moved onto the target nor removed, and the download starts
// afresh.
TEST_F(CpUntrusted, ADownloadCheckpointNamesOnlyItsOwnTemporaryFile) {
  const std::string data = pattern(3001, 't');
  put("t/obj", data);
  const std::string target = local + "/obj";
  const std::string elsewhere = dir.file("elsewhere");
  std::filesystem::create_directories(elsewhere);
  struct Case {
    const char* name;
    std::string victim;
  } cases[] = {
      {"our name form in another folder", elsewhere + "/0f8fad5b-d9cb-469f-a165-70867728950e.oss.temp"},
      {"another name in our folder", local + "/notes.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(local);
    std::filesystem::create_directories(local);
    // A failed part keeps the checkpoint and its temporary file.
    fyr().addFault(Fault::status(500).method("GET").header("Range").nth(2).times(0));
    Outcome failed = program.cp({"oss://t/obj", target, "-p=1"});
    fyr().clearFaults();
    ASSERT_EQ(failed.exitCode, 6) << failed.output;
    command::DownloadFileCheckpoint record;
    ASSERT_TRUE(command::loadCheckpoint(downloadCheckpoint("t/obj"), record));
    // The victim has the temporary file's length, as an edit that wants it taken would make it.
    testfiles::write(c.victim, std::string(3001, 'v'));
    std::filesystem::remove(record.TempFileInfo.TempFileUrl);
    record.TempFileInfo.TempFileUrl = c.victim;
    ASSERT_TRUE(command::recordCheckpointFile(downloadCheckpoint("t/obj"), record));

    Outcome o = program.cp({"oss://t/obj", target, "-p=1"});
    EXPECT_EQ(o.exitCode, 0) << o.output;
    EXPECT_TRUE(testfiles::read(target) == data);
    EXPECT_EQ(testfiles::read(c.victim), std::string(3001, 'v'));
    EXPECT_FALSE(std::filesystem::exists(downloadCheckpoint("t/obj")));
    std::filesystem::remove(c.victim);
  }
}

// Two runs of one object at once: the second finds the checkpoint locked and fails at once
// for that item, touching neither the checkpoint nor the first run's temporary file or
// upload; the first run then ends well.
TEST_F(CpUntrusted, ASecondRunOfTheSameObjectKeepsOutOfTheFirstsWay) {
  const std::string data = pattern(4000, 'l');
  const std::string path = dir.file("lock.zip");
  testfiles::write(path, data);
  put("l/obj", data);
  struct Case {
    const char* name;
    std::vector<std::string> first, second;
    Fault stall;
    std::string checkpoint;
    int openUploads;  // the first run's, while it waits
  } cases[] = {
      {"downloads to two folders", {"oss://l/obj", local + "/a/obj", "-p=1"}, {"oss://l/obj", local + "/b/obj"},
       Fault::stall(60).method("GET").header("Range").nth(2).times(0), downloadCheckpoint("l/obj"), 0},
      {"uploads of one file to one key", {path, "oss://l/up", "-p=1"}, {path, "oss://l/up"},
       Fault::stall(60).method("PUT").query("partNumber").nth(2).times(0), uploadCheckpoint("l/up"), 1},
      {"copies of one object to one key", {"oss://l/obj", "oss://l/copy", "-p=1"}, {"oss://l/obj", "oss://l/copy"},
       Fault::stall(60).method("PUT").header("x-amz-copy-source-range").nth(2).times(0), copyCheckpoint("l/copy"), 1},
  };
  std::filesystem::create_directories(local + "/a");
  std::filesystem::create_directories(local + "/b");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fyr().addFault(c.stall);
    std::future<Outcome> first = std::async(std::launch::async, [&] { return program.cp(c.first); });
    // The first run has saved a part (a line of the record's parts log) and waits on the next one.
    const std::string checkpoint = c.checkpoint;
    const std::string log = command::partsLogPath(checkpoint);
    auto saved = [&log] {
      std::string text = std::filesystem::exists(log) ? testfiles::read(log) : "";
      return std::count(text.begin(), text.end(), '\n') >= 2;
    };
    for (int i = 0; i < 500 && !saved(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(saved());
    const std::string before = testfiles::read(checkpoint) + testfiles::read(log);
    const std::vector<std::string> localBefore = pathsBelow(local);

    Outcome second = program.cp(c.second);
    EXPECT_EQ(second.exitCode, 6) << second.output;
    EXPECT_NE(second.output.find("is in use, the same object is being transferred by another run"), std::string::npos)
        << second.output;
    EXPECT_EQ(testfiles::read(checkpoint) + testfiles::read(log), before);
    EXPECT_EQ(pathsBelow(local), localBefore);
    EXPECT_EQ(fyr().pendingUploads(kBucket), c.openUploads);

    fyr().clearFaults();
    Outcome done = first.get();
    EXPECT_EQ(done.exitCode, 0) << done.output;
    EXPECT_FALSE(std::filesystem::exists(checkpoint));
    EXPECT_FALSE(std::filesystem::exists(log));
  }
  EXPECT_TRUE(testfiles::read(local + "/a/obj") == data);
  EXPECT_FALSE(std::filesystem::exists(local + "/b/obj"));
  EXPECT_TRUE(object("l/up") == data);
  EXPECT_TRUE(object("l/copy") == data);
}

// A listing that names keys outside the prefix asked for: they are skipped with a warning in
// the log, the rest lands as it should and the task ends well.
TEST_F(CpUntrusted, KeysOutsideTheListedPrefixAreSkipped) {
  put("p/a.txt", "inside");
  fyr().addFault(Fault::extraKeys({std::string(kBase) + "other/secret", "u/../escape", "p/x"}).method("GET").times(0));
  Outcome o = program.cp({"oss://p/", local, "-r", "-f"});
  fyr().clearFaults();
  EXPECT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(pathsBelow(local), (std::vector<std::string>{local + "/p", local + "/p/a.txt"}));
  EXPECT_EQ(testfiles::read(local + "/p/a.txt"), "inside");
  const std::string log = program.toolLog();
  for (const std::string& k : {std::string(kBase) + "other/secret", std::string("u/../escape"), std::string("p/x")}) {
    EXPECT_NE(log.find("Skip the key [" + k + "] in the bucket [bkt], it does not begin with the listed prefix [" +
                       std::string(kBase) + "p/]"),
              std::string::npos)
        << k;
  }
}

// Under any umask, checkpoints are the user's alone (files 0600, folders 0700) and nothing the
// program creates is writable by others.
TEST_F(CpUntrusted, WhatTheProgramCreatesIsNotWritableByOthers) {
  put("m/big", pattern(3001, 'm'));
  put("m/d/small", "small");
  const std::string path = dir.file("big.zip");
  testfiles::write(path, pattern(3001, 'n'));
  auto openUmask = [] { ::umask(0); };
  Outcome tree = program.cp({"oss://m/", local + "/tree", "-r", "-f"}, openUmask);
  EXPECT_EQ(tree.exitCode, 0) << tree.output;
  // A failed part keeps each checkpoint (and the download's temporary file).
  fyr().addFault(Fault::status(500).method("GET").header("Range").nth(2).times(0));
  Outcome down = program.cp({"oss://m/big", local + "/big", "-p=1"}, openUmask);
  fyr().clearFaults();
  EXPECT_EQ(down.exitCode, 6) << down.output;
  fyr().addFault(Fault::status(500).method("PUT").query("partNumber").nth(2).times(0));
  Outcome up = program.cp({path, "oss://m/up", "-p=1"}, openUmask);
  fyr().clearFaults();
  EXPECT_EQ(up.exitCode, 6) << up.output;

  for (const std::string& checkpoint : {downloadCheckpoint("m/big"), uploadCheckpoint("m/up")}) {
    ASSERT_TRUE(std::filesystem::exists(checkpoint)) << checkpoint;
    EXPECT_EQ(modeOf(checkpoint), 0600u) << checkpoint;
    EXPECT_EQ(modeOf(std::filesystem::path(checkpoint).parent_path().string()), 0700u) << checkpoint;
  }
  EXPECT_EQ(modeOf(program.checkpointDir()), 0700u);
  std::vector<std::string> created = pathsBelow(local);
  ASSERT_FALSE(created.empty());
  for (const auto& p : created) EXPECT_EQ(modeOf(p) & 0002, 0u) << p;
}

// A report line that cannot be written is an error on the console and the command ends
// non-zero; the transfer's own line is still printed. Uploads, copies between cloud paths and
// batch copies alike.
TEST_F(CpUntrusted, AReportThatCannotBeWrittenIsAnError) {
  const std::string path = dir.file("small.zip");
  testfiles::write(path, "small");
  struct Case {
    std::vector<std::string> args;  // the report folder is added
    std::string slowPath;           // the request that waits a moment, so the limit is set while it runs
    std::string line;               // the transfer's own line, or the batch's count
    std::string lands;              // the object it made
  } cases[] = {
      {{path, "oss://r/small.zip", "-fr"}, ".*small\\.zip", "\nUpload successfully, 5B, n/a, " + path + " --> oss://r/small.zip, cost [", "r/small.zip"},
      {{"oss://s/small.zip", "oss://r/copied.zip", "-fr"}, ".*copied\\.zip", "\nCopy successfully, 5B, oss://s/small.zip --> oss://r/copied.zip, cost [", "r/copied.zip"},
      {{"oss://s/", "oss://t/", "-r", "-f"}, ".*small\\.zip", "\nSucceed count is:   1         Failed count is:    0", "t/s/small.zip"},
  };
  put("s/small.zip", "small");
  for (auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const std::string reports = dir.file("reports-" + c.lands.substr(0, c.lands.find('.')));
    c.args.push_back("-o=" + reports);
    fyr().addFault(Fault::stall(1).method("PUT").path(c.slowPath));
    Outcome o = program.cp(c.args, cptest::CpProgram::filesFullOnceReportsExist(reports));
    fyr().clearFaults();
    EXPECT_EQ(o.exitCode, 6) << o.output;
    EXPECT_NE(o.output.find(c.line), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("Error: Cannot write the report file [" + reports + "/"), std::string::npos) << o.output;
    EXPECT_EQ(object(c.lands), "small");
  }
}

// Odd local names: an empty path is a usage error; a name that is not UTF-8 is a failed item
// at upload (keys are text), and its siblings go on; control characters in names are shown
// escaped on the console and in the report lines.
TEST_F(CpUntrusted, OddLocalNamesAreRefusedOrShownEscaped) {
  Outcome empty = program.cp({"", "oss://x/", "-r", "-f"});
  EXPECT_EQ(empty.exitCode, 3) << empty.output;
  EXPECT_NE(empty.output.find("Error: the local path is empty"), std::string::npos) << empty.output;

  const std::string tree = dir.file("tree");
  std::filesystem::create_directories(tree);
  const std::string bad = tree + "/bad\xff.zip";
  testfiles::write(bad, "bad");
  testfiles::write(tree + "/good.zip", "good");
  const std::string reports = dir.file("reports");
  Outcome folder = program.cp({tree, "oss://n/", "-r", "-f", "-o=" + reports});
  EXPECT_EQ(folder.exitCode, 8) << folder.output;
  EXPECT_EQ(object("n/tree/good.zip"), "good");
  for (const auto& k : fyr().keys(kBucket)) EXPECT_TRUE(assist::isValidUtf8(k)) << k;
  EXPECT_TRUE(anyLineHas(reportRecords(reports, "failed"),
                         "error message [The name of [" + tree + "/bad\\xff.zip] is not valid UTF-8, it cannot be uploaded as key ["))
      << testing::PrintToString(reportRecords(reports, "failed"));
  Outcome single = program.cp({bad, "oss://n/"});
  EXPECT_EQ(single.exitCode, 6) << single.output;
  EXPECT_NE(single.output.find("is not valid UTF-8"), std::string::npos) << single.output;

  const std::string odd = dir.file("line\nfeed\x1b[2J.zip");
  testfiles::write(odd, "odd");
  const std::string oddReports = dir.file("odd-reports");
  Outcome shown = program.cp({odd, "oss://o/", "-fr", "-o=" + oddReports});
  EXPECT_EQ(shown.exitCode, 0) << shown.output;
  const std::string escaped = dir.file("line\\nfeed\\x1b[2J.zip");
  EXPECT_NE(shown.output.find("\nUpload successfully, 3B, n/a, " + escaped + " --> oss://o/line\\nfeed\\x1b[2J.zip"),
            std::string::npos)
      << shown.output;
  EXPECT_EQ(shown.output.find('\x1b'), std::string::npos);
  auto lines = reportRecords(oddReports, "succeed");
  EXPECT_TRUE(anyLineHas(lines, escaped + " --> fyr://bkt/u/1001/o/line\\nfeed\\x1b[2J.zip, cost ["))
      << testing::PrintToString(lines);
  EXPECT_EQ(object("o/line\nfeed\x1b[2J.zip"), "odd");

  put("c/x\ty", "tab");
  const std::string downReports = dir.file("down-reports");
  Outcome down = program.cp({"oss://c/", local, "-r", "-f", "-o=" + downReports});
  EXPECT_EQ(down.exitCode, 0) << down.output << testing::PrintToString(reportRecords(downReports, "failed"));
  EXPECT_EQ(testfiles::read(local + "/c/x\ty"), "tab");
  EXPECT_TRUE(anyLineHas(reportRecords(downReports, "succeed"), "fyr://bkt/u/1001/c/x\\ty --> " + local + "/c/x\\ty, cost ["))
      << testing::PrintToString(reportRecords(downReports, "succeed"));
}

}  // namespace
