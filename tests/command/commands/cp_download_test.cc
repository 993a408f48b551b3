// The cp download branch: where a single object lands and the refusals before any transfer (in
// this process); then whole runs of the program: a big object in parallel ranges, sizes around
// the part boundaries, resuming after a kill or an interrupt, the target replaced only by a
// finished download, failures that leave the earlier file, and a prefix with hostile keys.

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "assist/crypto.h"
#include "assist/escape.h"
#include "assist/exit_codes.h"
#include "command/commands/cp_download.h"
#include "cp_program.h"
#include "permissions.h"
#include "upload_fixture.h"

namespace {

class CpDownload : public uploadtest::UploadEngine {
 protected:
  void SetUp() override {
    uploadtest::UploadEngine::SetUp();
    ASSERT_TRUE(assist::MkdirAll(checkpointDir() + "/download", 0755));
    standin().putObject(uploadtest::kBucket, "d/a.zip", "zip bytes");
  }
  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(CpDownload, SingleObjectTargets) {
  const std::string folder = dir.file("f");
  ASSERT_TRUE(assist::MkdirAll(folder, 0755));
  struct Case {
    std::string local;
    std::string lands;
  } cases[] = {
      {folder, folder + "/a.zip"},                  // an existing folder
      {dir.file("new") + "/", dir.file("new/a.zip")},  // a missing path typed as a folder
      {dir.file("named.bin"), dir.file("named.bin")},  // a file path
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.local);
    EXPECT_TRUE(command::doDownload(cmd, "oss://bkt/d/a.zip", tc.local));
    EXPECT_EQ(readFile(tc.lands), "zip bytes");
  }
}

TEST_F(CpDownload, RefusalsGiveTheirExitErrors) {
  const std::string file = dir.file("plain");
  { std::ofstream(file) << "x"; }
  const std::string folder = dir.file("f");
  ASSERT_TRUE(assist::MkdirAll(folder, 0755));
  struct Case {
    std::string url;
    std::string local;
    bool recursive;
    const assist::Sentinel* want;
  } cases[] = {
      {"oss://bkt", folder, false, &assist::InvalidArgsError},          // empty key
      {"oss://bkt/a//b", folder, false, &assist::InvalidArgsError},     // empty folder segment
      {"oss://bkt/d/..", folder, false, &assist::InvalidArgsError},     // last segment ".."
      {"oss://bkt/d/", file, true, &assist::InvalidArgsError},          // prefix into a file
      {"oss://bkt/missing", folder, false, &assist::ExecutedError},     // object not there
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.url);
    cmd.recursion.recursive = tc.recursive;
    auto st = command::doDownload(cmd, tc.url, tc.local);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(*tc.want)) << st.error().text();
  }
  EXPECT_EQ(readFile(file), "x");
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace

// cp downloads as the program runs them, in a forked child against the account stand-in and
// the fyr stand-in.
namespace {

using cptest::anyLineHas;
using cptest::kBase;
using cptest::Outcome;
using cptest::pathsBelow;
using cptest::reportRecords;
using testsupport::Fault;

using cptest::planRanges;
using cptest::pseudoRandom;

class CpDownloadRun : public cptest::CpStandinSuite {
 protected:
  void SetUp() override {
    cptest::CpStandinSuite::SetUp();
    std::filesystem::create_directories(local);
  }

  std::string checkpointOf(const std::string& userPath) const {
    return program.checkpointOf(cptest::kBucket, kBase + userPath);
  }
  // The Range headers of the object GETs in the log, in arrival order ("" for none).
  std::vector<std::string> getRanges(const std::string& userPath) {
    std::string path = "/" + std::string(cptest::kBucket) + "/";
    for (char c : std::string(kBase) + userPath) path += c == '/' ? std::string("%2F") : std::string(1, c);
    std::vector<std::string> out;
    for (const auto& r : fyr_->requestLog()) {
      if (r.method == "GET" && r.path == path) {
        out.push_back(r.header("Range").value_or(""));
      }
    }
    return out;
  }

  testsupport::TempDir dir;
  std::string local = dir.file("local");
};

TEST_F(CpDownloadRun, ABigObjectArrivesWholeInParallelRanges) {
  const int64_t size = 300LL * 1024 * 1024;
  std::string data = pseudoRandom(static_cast<size_t>(size), 17);
  const std::string md5 = assist::HexMd5(data);
  put("dir/big.bin", data);
  data.clear();
  data.shrink_to_fit();
  const std::string target = local + "/big.bin";
  Outcome o = program.cp({"oss://dir/big.bin", target, "-p=8"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_NE(o.output.find("Download successfully, 300.00MB, n/a, oss://dir/big.bin --> " + target + ", cost ["),
            std::string::npos)
      << o.output;
  auto digest = assist::Md5File(target);
  ASSERT_TRUE(digest);
  EXPECT_EQ(assist::Hex(*digest), md5);
  // Automatic part size below 1 GiB: 50 MiB.
  auto ranges = getRanges("dir/big.bin");
  std::sort(ranges.begin(), ranges.end(), [](const std::string& a, const std::string& b) {
    return std::stoll(a.substr(6)) < std::stoll(b.substr(6));
  });
  EXPECT_EQ(ranges, planRanges(size, 50LL * 1024 * 1024));
  EXPECT_EQ(pathsBelow(local), std::vector<std::string>{target});
  EXPECT_FALSE(std::filesystem::exists(checkpointOf("dir/big.bin")));
}

// Sizes around the part size (1 MiB here, the threshold too): a whole number of parts and one
// byte past it (a one-byte last part, asked for with its own range), exactly one part, and the
// empty object (one plain GET).
TEST_F(CpDownloadRun, SizesAroundPartBoundariesAskForExactlyTheirRanges) {
  program.writeConfig({{"defaultPartSize", "1MB"}, {"defaultBigfileThreshold", "1MB"}});
  const int64_t mib = 1024 * 1024;
  struct Case {
    int64_t size;
    std::vector<std::string> ranges;
  } cases[] = {
      {3 * mib + 1, planRanges(3 * mib + 1, mib)},
      {3 * mib, planRanges(3 * mib, mib)},
      {mib, {"bytes=0-1048575"}},
      {mib - 1, {""}},
      {0, {""}},
  };
  uint64_t seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string data = pseudoRandom(static_cast<size_t>(c.size), seed++);
    put("b/obj", data);
    fyr().clearLog();
    const std::string target = local + "/obj";
    Outcome o = program.cp({"oss://b/obj", target, "-p=2"});
    ASSERT_EQ(o.exitCode, 0) << o.output;
    EXPECT_EQ(testfiles::read(target), data);
    auto ranges = getRanges("b/obj");
    std::sort(ranges.begin(), ranges.end());
    auto want = c.ranges;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ranges, want);
    EXPECT_EQ(pathsBelow(local), std::vector<std::string>{target});
    EXPECT_FALSE(std::filesystem::exists(checkpointOf("b/obj")));
  }
}

// Kills (or interrupts) a ranged download while parts are in flight, then runs it again.
class CpDownloadResume : public CpDownloadRun, public ::testing::WithParamInterface<int> {};

TEST_P(CpDownloadResume, TheNextRunFetchesOnlyTheUnfinishedRanges) {
  const int sig = GetParam();
  program.writeConfig({{"defaultPartSize", "1MB"}, {"defaultBigfileThreshold", "1MB"}});
  const int64_t mib = 1024 * 1024;
  const std::string data = pseudoRandom(static_cast<size_t>(12 * mib), 23);
  put("r/obj.bin", data);
  const std::string target = local + "/obj.bin";
  testfiles::write(target, "previous");
  // From the fifth ranged GET on, every reply waits: the signal finds those parts in flight.
  fyr().addFault(Fault::stall(60).method("GET").header("Range").nth(5).times(0));
  Outcome first = program.cp({"oss://r/obj.bin", target, "-p=4"},
                             program.signalAfterParts(cptest::kBucket, std::string(kBase) + "r/obj.bin", 4, sig));
  cptest::expectEndedBy(first, sig);
  fyr().clearFaults();
  settleLog();

  // The earlier file is untouched; beside it only the temporary file the checkpoint names.
  EXPECT_EQ(testfiles::read(target), "previous");
  command::DownloadFileCheckpoint record;
  ASSERT_TRUE(command::loadCheckpoint(checkpointOf("r/obj.bin"), record));
  EXPECT_EQ(pathsBelow(local), (std::vector<std::string>{record.TempFileInfo.TempFileUrl, target}));
  std::vector<int> done = cptest::CpProgram::completedPartsIn(checkpointOf("r/obj.bin"));
  ASSERT_GE(done.size(), 4u);
  ASSERT_LT(done.size(), 12u);
  // An interrupt's clean-up removes the checkpoint's lock file; a kill leaves it to the next run.
  EXPECT_EQ(std::filesystem::exists(checkpointOf("r/obj.bin") + ".lock"), sig == SIGKILL);

  fyr().clearLog();
  Outcome second = program.cp({"oss://r/obj.bin", target, "-p=4"});
  ASSERT_EQ(second.exitCode, 0) << second.output;
  std::vector<std::string> want;
  auto all = planRanges(12 * mib, mib);
  for (int n = 1; n <= 12; ++n) {
    if (std::find(done.begin(), done.end(), n) == done.end()) want.push_back(all[static_cast<size_t>(n - 1)]);
  }
  auto got = getRanges("r/obj.bin");
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_TRUE(testfiles::read(target) == data);
  EXPECT_EQ(pathsBelow(local), std::vector<std::string>{target});
  EXPECT_FALSE(std::filesystem::exists(checkpointOf("r/obj.bin")));
}

INSTANTIATE_TEST_SUITE_P(Signals, CpDownloadResume, ::testing::Values(SIGKILL, SIGINT, SIGTERM, SIGHUP),
                         cptest::stopSignalName);

// Keys and targets holding carriage returns must come back from the checkpoint as they were
// saved, or the record never matches and the next run fetches every range again.
TEST_F(CpDownloadRun, AnInterruptedDownloadOfANameWithCarriageReturnsResumes) {
  program.writeConfig({{"defaultPartSize", "1MB"}, {"defaultBigfileThreshold", "1MB"}});
  const int64_t mib = 1024 * 1024;
  uint64_t seed = 41;
  for (const std::string name : {"a\r.bin", "b\r\n.bin", " \r "}) {
    SCOPED_TRACE(assist::EscapeControls(name));
    const std::string data = pseudoRandom(static_cast<size_t>(6 * mib), seed++);
    put("r/" + name, data);
    const std::string target = local + "/" + name;
    fyr().addFault(Fault::stall(60).method("GET").header("Range").nth(3).times(0));
    Outcome first = program.cp({"oss://r/" + name, target, "-p=2"},
                               program.signalAfterParts(cptest::kBucket, std::string(kBase) + "r/" + name, 2, SIGINT));
    cptest::expectEndedBy(first, SIGINT);
    fyr().clearFaults();
    settleLog();
    std::vector<int> done = cptest::CpProgram::completedPartsIn(checkpointOf("r/" + name));
    ASSERT_GE(done.size(), 2u);
    ASSERT_LT(done.size(), 6u);

    fyr().clearLog();
    Outcome second = program.cp({"oss://r/" + name, target, "-p=2"});
    ASSERT_EQ(second.exitCode, 0) << second.output;
    size_t ranged = 0;
    for (const auto& r : fyr().requestLog()) {
      if (r.method == "GET" && r.header("Range")) ++ranged;
    }
    EXPECT_EQ(ranged, 6 - done.size());
    EXPECT_TRUE(testfiles::read(target) == data);
    EXPECT_FALSE(std::filesystem::exists(checkpointOf("r/" + name)));
  }
}

// An interrupted single-request download leaves the earlier file and no temporary file: no
// checkpoint names one, so no later run would remove it. A kill's or a closed terminal's signal
// ends it as Ctrl-C does.
TEST_F(CpDownloadRun, AnInterruptedSingleRequestLeavesNoTemporaryFile) {
  put("s/obj", pseudoRandom(2000, 3));
  const std::string target = local + "/obj";
  testfiles::write(target, "previous");
  auto tempAppeared = [folder = local] {
    for (const auto& p : pathsBelow(folder)) {
      if (p.ends_with(".oss.temp")) return true;
    }
    return false;
  };
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    fyr().addFault(Fault::stall(60, 500).method("GET"));
    Outcome o = program.cp({"oss://s/obj", target}, cptest::CpProgram::signalWhen(tempAppeared, sig));
    fyr().clearFaults();
    EXPECT_EQ(o.exitCode, 9) << o.output;
    EXPECT_EQ(testfiles::read(target), "previous");
    EXPECT_EQ(pathsBelow(local), std::vector<std::string>{target});
  }
}

// A ranged download interrupted as soon as its temporary file exists (before or while its first
// record is saved) leaves that file only when a saved record names it, and the next run ends
// with nothing beside the target.
TEST_F(CpDownloadRun, AnInterruptBeforeTheFirstRecordLeavesNoStrayTemporaryFile) {
  program.writeConfig({{"defaultPartSize", "1000"}, {"defaultBigfileThreshold", "2500"}});
  const std::string data = pseudoRandom(30000, 5);
  put("i/obj", data);
  const std::string target = local + "/obj";
  auto tempAppeared = [folder = local] {
    for (const auto& p : pathsBelow(folder)) {
      if (p.ends_with(".oss.temp")) return true;
    }
    return false;
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fyr().addFault(Fault::stall(60).method("GET").times(0));
    Outcome first = program.cp({"oss://i/obj", target},
                               cptest::CpProgram::signalWhen(tempAppeared, SIGINT, std::chrono::microseconds(100)));
    fyr().clearFaults();
    EXPECT_EQ(first.exitCode, 9) << first.output;
    std::vector<std::string> beside = pathsBelow(local);
    command::DownloadFileCheckpoint record;
    if (command::loadCheckpoint(checkpointOf("i/obj"), record)) {
      EXPECT_EQ(beside, std::vector<std::string>{record.TempFileInfo.TempFileUrl});
    } else {
      EXPECT_TRUE(beside.empty()) << testing::PrintToString(beside);
    }
    Outcome second = program.cp({"oss://i/obj", target});
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_TRUE(testfiles::read(target) == data);
    EXPECT_EQ(pathsBelow(local), std::vector<std::string>{target});
    std::filesystem::remove(target);
  }
}

// A successful download replaces the target by a rename: a hard link to the earlier file keeps
// the earlier content, and the report lines of -fr name the item.
TEST_F(CpDownloadRun, TheTargetIsReplacedWholeAndReported) {
  program.writeConfig({{"defaultPartSize", "1000"}, {"defaultBigfileThreshold", "2500"}, {"humanReadableFormat", "false"}});
  struct Case {
    const char* name;
    size_t size;
  } cases[] = {{"one request", 2000}, {"ranges", 3001}};
  uint64_t seed = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = pseudoRandom(c.size, seed++);
    put("t/obj", data);
    const std::string target = local + "/obj";
    const std::string link = dir.file("old-link");
    std::filesystem::remove(link);
    testfiles::write(target, "previous");
    ASSERT_EQ(::link(target.c_str(), link.c_str()), 0);
    const std::string reports = dir.file(std::string("reports-") + c.name);
    Outcome o = program.cp({"oss://t/obj", target, "-fr", "-o=" + reports});
    ASSERT_EQ(o.exitCode, 0) << o.output;
    EXPECT_TRUE(testfiles::read(target) == data);
    EXPECT_EQ(testfiles::read(link), "previous");
    EXPECT_EQ(pathsBelow(local), std::vector<std::string>{target});
    EXPECT_NE(o.output.find("\nDownload successfully, " + std::to_string(c.size) + "B, n/a, oss://t/obj --> " + target +
                            ", cost ["),
              std::string::npos)
        << o.output;
    EXPECT_NE(o.output.find("Task id is: "), std::string::npos) << o.output;
    auto succeeded = reportRecords(reports, "succeed");
    EXPECT_TRUE(anyLineHas(succeeded, "[object size, md5 value, src --> dst, cost(ms), status code, success message, request id]"));
    EXPECT_TRUE(anyLineHas(succeeded, std::to_string(c.size) + "B, n/a, fyr://bkt/u/1001/t/obj --> " + target + ", cost ["));
    EXPECT_TRUE(anyLineHas(succeeded, "success message [download succeed], request id ["));
  }
}

// A failed download leaves the earlier local file as it was; beside it there is at most the
// temporary file that a kept checkpoint names. Exit status 6, the failure line on the console
// and in the failed report.
TEST_F(CpDownloadRun, AFailedDownloadLeavesThePreviousFile) {
  program.writeConfig({{"defaultPartSize", "1000"}, {"defaultBigfileThreshold", "2500"}, {"maxRetryCount", "0"},
                       {"humanReadableFormat", "false"}});
  struct Case {
    const char* name;
    size_t size;
    std::optional<Fault> fault;
    bool checkpointKept;
    std::string console;  // after "Download failed, oss://f/obj --> TARGET, cost [N]"
    bool readOnlyFolder = false;  // the target's folder has mode 0555, root's power over it taken
  } cases[] = {
      {"single request cut short", 2000, Fault::dropAfterBytes(500).method("GET").times(0), false, ", error ["},
      {"part answered 500", 3001, Fault::status(500).method("GET").header("Range").nth(2).times(0), true,
       ", status [500], error code [InternalError]"},
      {"part answered 200", 3001, Fault::ignoreRange().method("GET").nth(2), true,
       ", error [Invalid status code to download a part, expected [206], actual [200]]"},
      // The part is pinned to the ETag the download began with: the shrunk object is refused
      // (412), and the download ends without its record or its temporary file.
      {"object shrank under the parts", 3001, Fault::truncateObject(1500).method("GET").nth(2), false,
       ", error [Source object [oss://f/obj] changed during the download]"},
      {"part refused 403", 3001, Fault::status(403).method("GET").header("Range").nth(2).times(0), false,
       ", status [403], error code [AccessDenied]"},
      // Replies that are not the object (or not the part asked for) are never saved.
      {"200 with an HTML page", 2000, Fault::errorPage200().method("GET").path(".*obj").times(0), false,
       ", error [The reply to the download of [u/1001/f/obj] has ["},
      {"200 with an Error document", 2000, Fault::error200("InternalError").method("GET").path(".*obj").times(0), false,
       ", error [The reply to the download of [u/1001/f/obj] has ["},
      {"a body the server compressed", 2000, Fault::gzip().method("GET").path(".*obj").times(0), false,
       ", error [The reply to the download of [u/1001/f/obj] has ["},
      {"a part from another offset", 3001, Fault::offsetRange().method("GET").header("Range").nth(2), true,
       ", error [Invalid content range to download a part, expected [bytes 1000-1999], actual [bytes 2000-2999/3001]]"},
      // Refused before a byte is written: the longer body would run into the next part's place.
      {"a part the server compressed", 3001, Fault::gzip().method("GET").header("Range").nth(2), true,
       ", error [The reply to the download of a part got ["},
      // The error names the file that could not be made, not the removal of a file never made.
      {"a folder the user cannot write: one request", 2000, std::nullopt, false, ", error [open " + local + "/", true},
      {"a folder the user cannot write: ranges", 3001, std::nullopt, false, ", error [open " + local + "/", true},
  };
  uint64_t seed = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put("f/obj", pseudoRandom(c.size, seed++));
    std::filesystem::remove(checkpointOf("f/obj"));
    std::filesystem::remove_all(local);
    std::filesystem::create_directories(local);
    const std::string target = local + "/obj";
    testfiles::write(target, "previous");
    fyr().clearFaults();
    if (c.fault) fyr().addFault(*c.fault);
    const std::string reports = dir.file(std::string("reports-") + c.name);
    if (c.readOnlyFolder) ::chmod(local.c_str(), 0555);
    Outcome o = program.cp({"oss://f/obj", target, "-fr", "-p=1", "-o=" + reports}, [&] {
      if (c.readOnlyFolder) new testperm::FileAccessChecked();  // for the whole run; the child ends with it
    });
    ::chmod(local.c_str(), 0755);
    EXPECT_EQ(o.exitCode, 6) << o.output;
    EXPECT_EQ(testfiles::read(target), "previous");
    EXPECT_EQ(std::filesystem::exists(checkpointOf("f/obj")), c.checkpointKept);
    std::vector<std::string> want = {target};
    if (c.checkpointKept) {
      command::DownloadFileCheckpoint record;
      ASSERT_TRUE(command::loadCheckpoint(checkpointOf("f/obj"), record));
      want.push_back(record.TempFileInfo.TempFileUrl);
      std::sort(want.begin(), want.end());
    }
    EXPECT_EQ(pathsBelow(local), want);
    const std::string line = "\nDownload failed, oss://f/obj --> " + target + ", cost [";
    auto at = o.output.find(line);
    ASSERT_NE(at, std::string::npos) << o.output;
    auto close = o.output.find(']', at + line.size());
    ASSERT_NE(close, std::string::npos);
    EXPECT_EQ(o.output.compare(close + 1, c.console.size(), c.console), 0) << o.output;
    auto failedLines = reportRecords(reports, "failed");
    EXPECT_TRUE(anyLineHas(failedLines, std::to_string(c.size) + "B, fyr://bkt/u/1001/f/obj --> " + target + ", cost ["))
        << testing::PrintToString(failedLines);
    if (c.readOnlyFolder) {
      const std::string cause = ": Permission denied]";
      EXPECT_NE(o.output.find(cause, close), std::string::npos) << o.output;
      EXPECT_TRUE(anyLineHas(failedLines, cause)) << testing::PrintToString(failedLines);
      EXPECT_EQ(o.output.find("remove "), std::string::npos) << o.output;
      const std::string log = program.toolLog();
      EXPECT_NE(log.find(cause), std::string::npos) << log;
      EXPECT_EQ(log.find("remove " + local), std::string::npos) << log;
    }
  }
  fyr().clearFaults();
}

// What the download front refuses, with its console line and exit status, before any transfer.
TEST_F(CpDownloadRun, TheFrontRefusesWithItsExitStatus) {
  put("d/a.zip", "zip");
  const std::string file = dir.file("plain");
  testfiles::write(file, "x");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string line;
  } cases[] = {
      {{"oss://d/", file, "-r"}, 3,
       "Error: Cannot download to the folder [" + file + "] due to a file with the same name exits"},
      {{"oss://d/", file + "/sub", "-r"}, 3, "Error: "},  // the folder cannot be made below a file
      {{"oss://d//a.zip", local}, 3,
       "Error: Cannot download from [oss://bkt/u/1001/d//a.zip], the url contains empty folder"},
      {{"oss://d/missing.zip", local + "/m.zip"}, 6, "\nDownload failed, oss://d/missing.zip --> " + local + "/m.zip, cost ["},
      // The HEAD's reply has no body to name a code: a GET of the first byte names it.
      {{"oss://d/missing.zip", local + "/m.zip"}, 6,
       ", status [404], error code [NoSuchKey], error message [The specified key does not exist.], request id ["},
      // No answer on standard input means no: nothing is downloaded, and that is no error.
      {{"oss://d/", local}, 0,
       "Do you forget pass \"-r\" to recursively download? \nThis command will only download a empty folder as [" +
           local + "]. Please input (y/n) to confirm:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Outcome o = program.cp(c.args);
    EXPECT_EQ(o.exitCode, c.exitCode) << o.output;
    EXPECT_NE(o.output.find(c.line), std::string::npos) << c.line << "\n" << o.output;
  }
  EXPECT_EQ(testfiles::read(file), "x");
  EXPECT_EQ(pathsBelow(local), std::vector<std::string>{});

  // A prefix download first checks the bucket.
  fyr().reset();
  Outcome missing = program.cp({"oss://d/", local + "/new", "-r"});
  EXPECT_EQ(missing.exitCode, 4) << missing.output;
  EXPECT_NE(missing.output.find("Error: "), std::string::npos) << missing.output;
  EXPECT_FALSE(std::filesystem::exists(local + "/new"));
}

// cp -r of a prefix with nested keys, hostile ones among them: the good ones land below the
// folder, the hostile ones are failed items with the refusal, and nothing appears outside.
TEST_F(CpDownloadRun, APrefixWithHostileKeysStaysInsideTheFolder) {
  using namespace std::string_literals;
  const char* good[] = {"pre/a.txt", "pre/d/e/b.txt", "pre/f/", "pre/x..y"};
  // No file name holds a NUL: the path would end there, on pre/a.txt's file.
  const std::string hostile[] = {"pre/a/../../x", "pre//abs", "pre/b/./c", "pre/../../../escaped", "pre/a.txt\0x"s};
  for (const char* k : good) put(k, std::string(k).back() == '/' ? "" : std::string("data of ") + k);
  for (const std::string& k : hostile) put(k, "evil");
  // The target folder does not exist yet: cp makes it.
  const std::string outer = dir.file("outer");
  const std::string reports = dir.file("reports");
  // Typed relative to the current folder, as a user would.
  const std::string cwd = dir.path();
  Outcome o = program.cp({"oss://pre/", "./outer/inner/", "-r", "-f", "-o=" + reports}, [cwd] {
    if (::chdir(cwd.c_str()) != 0) std::_Exit(122);
  });
  EXPECT_EQ(o.exitCode, 8) << o.output;
  const std::string root = outer + "/inner";
  EXPECT_EQ(testfiles::read(root + "/pre/a.txt"), "data of pre/a.txt");
  EXPECT_EQ(testfiles::read(root + "/pre/d/e/b.txt"), "data of pre/d/e/b.txt");
  EXPECT_EQ(testfiles::read(root + "/pre/x..y"), "data of pre/x..y");
  EXPECT_EQ(pathsBelow(outer),
            (std::vector<std::string>{root, root + "/pre", root + "/pre/a.txt", root + "/pre/d", root + "/pre/d/e",
                                      root + "/pre/d/e/b.txt", root + "/pre/f", root + "/pre/x..y"}));
  EXPECT_FALSE(std::filesystem::exists(dir.file("escaped")));
  auto failedLines = reportRecords(reports, "failed");
  for (const std::string& k : hostile) {
    const std::string key = assist::EscapeControls(kBase + k);
    const std::string record = "4B, fyr://bkt/" + key + " --> " + root + "/" + assist::EscapeControls(k) +
                               ", n/a, n/a, n/a, error message [Cannot download the specified key [" + key +
                               "] in the bucket [bkt]], n/a";
    EXPECT_TRUE(std::find(failedLines.begin(), failedLines.end(), record) != failedLines.end())
        << record << "\n" << testing::PrintToString(failedLines);
  }
  auto succeeded = reportRecords(reports, "succeed");
  for (const char* k : good) {
    std::string local = root + "/" + k;
    if (local.back() == '/') local.pop_back();
    EXPECT_TRUE(anyLineHas(succeeded, ", n/a, fyr://bkt/" + std::string(kBase) + k + " --> " + local + ", cost ["))
        << k << "\n" << testing::PrintToString(succeeded);
  }
  EXPECT_TRUE(anyLineHas(succeeded, "17B, n/a, fyr://bkt/u/1001/pre/a.txt --> " + root + "/pre/a.txt, cost ["));
  EXPECT_NE(o.output.find("Succeed count is:   4         Failed count is:    5"), std::string::npos) << o.output;
}

// A ranged download in a folder download, stopped and run again beside a key that differs from
// its own by a NUL and what follows: the record of the big object matches again, so only the
// ranges it does not hold are asked for, and the NUL key fails alone in each run, writing nothing.
TEST_F(CpDownloadRun, AnInterruptedFolderDownloadBesideANulKeyResumes) {
  program.writeConfig({{"defaultPartSize", "1MB"}, {"defaultBigfileThreshold", "1MB"}});
  const std::string data = pseudoRandom(6 * 1024 * 1024, 43);
  put("n/big", data);
  put(std::string("n/big\0x", 7), "other object");
  const std::string checkpoint = checkpointOf("n/big");
  fyr().addFault(Fault::stall(60).method("GET").header("Range").nth(3).times(0));
  Outcome first = program.cp({"oss://n/", local, "-r", "-f", "-p=2"},
                             program.signalAfterParts(cptest::kBucket, std::string(kBase) + "n/big", 2, SIGINT));
  cptest::expectEndedBy(first, SIGINT);
  fyr().clearFaults();
  settleLog();
  std::vector<int> done = cptest::CpProgram::completedPartsIn(checkpoint);
  ASSERT_GE(done.size(), 2u);
  ASSERT_LT(done.size(), 6u);

  fyr().clearLog();
  const std::string reports = dir.file("reports");
  Outcome second = program.cp({"oss://n/", local, "-r", "-f", "-p=2", "-o=" + reports});
  EXPECT_EQ(second.exitCode, 8) << second.output;
  EXPECT_NE(second.output.find("Succeed count is:   1         Failed count is:    1"), std::string::npos)
      << second.output;
  EXPECT_TRUE(anyLineHas(reportRecords(reports, "failed"),
                         "error message [Cannot download the specified key [u/1001/n/big\\x00x] in the bucket [bkt]]"));
  std::set<std::string> ranges;  // which ranges were asked for, each once however often
  for (const auto& r : fyr().requestLog()) {
    if (r.method == "GET" && r.header("Range")) ranges.insert(*r.header("Range"));
    EXPECT_EQ(r.path.find("%00"), std::string::npos) << r.path;
  }
  EXPECT_EQ(ranges.size(), 6 - done.size());
  EXPECT_TRUE(testfiles::read(local + "/n/big") == data);
  EXPECT_EQ(pathsBelow(local), (std::vector<std::string>{local + "/n", local + "/n/big"}));
  EXPECT_FALSE(std::filesystem::exists(checkpoint));
}

}  // namespace
