// The download engine against the fyr stand-in: single and ranged downloads around the part
// boundaries, resumption from a checkpoint, replies cut short or of the wrong kind, refusals,
// a source that changed, and folder downloads with keys that must not become local paths.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "capture.h"
#include "command/core/config.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/download/download.h"
#include "command/transfer/download/big.h"
#include "command/transfer/download/small.h"
#include "fyr/client.h"
#include "progress/counters.h"
#include "upload_fixture.h"

namespace {

using uploadtest::kBucket;

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> filesBelow(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

class DownloadEngine : public uploadtest::UploadEngine {
 protected:
  void SetUp() override {
    uploadtest::UploadEngine::SetUp();
    ASSERT_TRUE(assist::MkdirAll(checkpointDir() + "/download", 0755));
    target = dir.file("out/obj.bin");
  }
  // The GET requests of the log.
  std::vector<testsupport::LoggedRequest> gets() {
    std::vector<testsupport::LoggedRequest> out;
    for (auto& r : standin().requestLog()) {
      if (r.method == "GET" && r.path.find("/" + std::string(kBucket) + "/") != std::string::npos) out.push_back(r);
    }
    return out;
  }
  int download(const std::string& key, const std::string& path) {
    return static_cast<int>(command::downloadFile(cmd, kBucket, key, "", path, nullptr, nullptr, nullptr,
                                                  command::PrintMode::kAloneWithRecords, nullptr));
  }
  std::string checkpointOf(const std::string& key) {
    return command::getCheckpointFile(checkpointDir(), kBucket, key, "", command::kDownloadCheckpoint);
  }
  std::string target;
};

// Sizes around the threshold (2500) and the part size (1000): single requests, one-part and
// many-part plans, a one-byte last part and the empty object.
TEST_F(DownloadEngine, SizesAroundPartBoundariesArriveWhole) {
  struct Case {
    int64_t size;
    std::vector<std::string> ranges;  // of the object's GETs, sorted ("" for none)
  } cases[] = {
      {0, {""}},
      {1, {""}},
      {2499, {""}},
      {2500, {"bytes=0-999", "bytes=1000-1999", "bytes=2000-2499"}},
      {3000, {"bytes=0-999", "bytes=1000-1999", "bytes=2000-2999"}},
      {3001, {"bytes=0-999", "bytes=1000-1999", "bytes=2000-2999", "bytes=3000-3000"}},
      {1, {""}},
  };
  unsigned seed = 1;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.size);
    standin().clearLog();
    std::string data = randomBytes(static_cast<size_t>(tc.size), seed++);
    standin().putObject(kBucket, "k", data);
    ASSERT_EQ(download("k", target), 1);
    EXPECT_EQ(readFile(target), data);
    std::vector<std::string> ranges;
    for (const auto& r : gets()) {
      ranges.push_back(r.header("Range").value_or(""));
      if (tc.ranges.size() > 1) {
        EXPECT_EQ(r.status, 206);
      }
    }
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, tc.ranges);
    EXPECT_EQ(filesBelow(dir.file("out")), std::vector<std::string>{target});
    EXPECT_FALSE(std::filesystem::exists(checkpointOf("k")));
  }
}

// A body cut short is retried (and its progress taken back); a 5xx is retried; a 200 to a ranged
// request in a many-part plan fails at once and keeps the checkpoint for the next run.
TEST_F(DownloadEngine, RetriesAndRefusalsOfParts) {
  const std::string data = randomBytes(3001, 7);
  standin().putObject(kBucket, "k", data);
  struct Case {
    const char* name;
    testsupport::Fault fault;
    int result;
    bool checkpointKept;
  } cases[] = {
      {"cut body", testsupport::Fault::dropAfterBytes(300).method("GET").nth(2), 1, false},
      {"503 once", testsupport::Fault::status(503).method("GET").nth(2), 1, false},
      {"200 for a range", testsupport::Fault::ignoreRange().method("GET").nth(2), 0, true},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::filesystem::remove_all(dir.file("out"));
    std::filesystem::remove(checkpointOf("k"));
    ASSERT_TRUE(assist::MkdirAll(dir.file("out"), 0755));
    { std::ofstream(target) << "previous"; }
    standin().clearFaults();
    standin().addFault(tc.fault);
    tasktest::resetCounters();
    EXPECT_EQ(download("k", target), tc.result);
    if (tc.result == 1) {
      EXPECT_EQ(readFile(target), data);
      EXPECT_EQ(progress::GetEffectiveStream(), 3001);
    } else {
      EXPECT_EQ(readFile(target), "previous");
    }
    EXPECT_EQ(std::filesystem::exists(checkpointOf("k")), tc.checkpointKept);
  }
}

// A part body longer than its range (the object grew after it was planned, and the service sent
// it whole) fails every attempt instead of passing for the part; so does a shorter one.
TEST_F(DownloadEngine, PartBodiesOfTheWrongLengthFail) {
  standin().putObject(kBucket, "k", randomBytes(1000, 4));
  auto meta = command::getObjectMetadataByClient(kBucket, "k", "", *command::fyrClient(), "");
  ASSERT_TRUE(meta);
  // Attributes without an ETag pin nothing, so the replaced object is served and its length
  // is what the part refuses.
  meta->ETag.clear();
  standin().putObject(kBucket, "k", randomBytes(3001, 5));
  cmd.bigfileThreshold = 1000;  // a one-part plan: a 200 reply is accepted, its length is not
  standin().addFault(testsupport::Fault::ignoreRange().method("GET").times(0));
  standin().clearLog();
  EXPECT_EQ(static_cast<int>(command::downloadFileWithMetaContext(cmd, kBucket, "k", "", &*meta, nullptr, target,
                                                                nullptr, nullptr, nullptr,
                                                                command::PrintMode::kAloneWithRecords, nullptr)),
            0);
  EXPECT_EQ(gets().size(), 3u);  // "maxRetryCount" 2
  ASSERT_EQ(failed->lines().size(), 1u);
  EXPECT_NE(failed->lines()[0].find("got [3001] bytes, expected [1000]"), std::string::npos) << failed->lines()[0];
  EXPECT_FALSE(std::filesystem::exists(target));
}

// A reply body goes into the file as it arrives: a write that fails (a full disk) ends the
// attempt for good and drops the connection; a reply that breaks off may be tried again.
TEST_F(DownloadEngine, AFailedWriteIsFinalAndABrokenReplyIsNot) {
  const std::string data = randomBytes(1 << 20, 11);
  standin().putObject(kBucket, "k", data);
  struct Case {
    const char* name;
    const char* file;
    std::optional<testsupport::Fault> fault;
    bool noRetry;
  } cases[] = {
      {"the disk is full", "/dev/full", std::nullopt, true},
      {"the reply breaks off", "/dev/null", testsupport::Fault::dropAfterBytes(300000).method("GET"), false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    standin().clearFaults();
    if (tc.fault) standin().addFault(*tc.fault);
    fyr::GetObjectInput input;
    input.Bucket = kBucket;
    input.Key = "k";
    auto reply = command::fyrClient()->GetObject(&input);
    ASSERT_TRUE(reply) << reply.error().text();
    auto file = assist::OpenFile(tc.file, O_WRONLY, 0);
    ASSERT_TRUE(file);
    command::CopyOutcome out =
        command::copyBodyToFile(cmd.settings, *reply->Body, *file, static_cast<int64_t>(data.size()), nullptr, nullptr);
    EXPECT_FALSE(out.result);
    EXPECT_EQ(out.noRetry, tc.noRetry);
    // What the attempt took from the reply, which the retry takes back from the bar and the
    // counters: a reply drained from what arrived with its headers may be taken whole before the
    // first write fails.
    EXPECT_GT(out.read, 0);
    if (tc.fault) {
      EXPECT_LE(out.read, 300000);
    }
  }
  standin().clearFaults();
  ASSERT_EQ(download("k", target), 1);  // the client goes on with a fresh connection
  EXPECT_EQ(readFile(target), data);
}

// A reply that runs past its length writes nothing beyond it: the bytes that follow in the file
// (the next part of a ranged download) stay as they were, whatever size the reply's pieces have,
// and the attempt may be tried again.
TEST_F(DownloadEngine, AReplyLongerThanItsPartWritesNothingBeyondIt) {
  struct Pieces final : assist::Reader {
    std::string text;
    size_t piece;
    size_t pos = 0;
    assist::Result<size_t> read(std::span<char> buf) override {
      const size_t n = std::min({buf.size(), piece, text.size() - pos});
      std::copy_n(text.data() + pos, n, buf.data());
      pos += n;
      return n;
    }
  };
  constexpr size_t kPart = 200000;
  for (size_t piece : {size_t{1000}, size_t{16384}, size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    const std::string path = dir.file("parts");
    std::ofstream(path, std::ios::binary) << std::string(2 * kPart, 'Z');
    Pieces body;
    body.text = randomBytes(2 * kPart, 21);
    body.piece = piece;
    auto file = assist::OpenFile(path, O_WRONLY, 0);
    ASSERT_TRUE(file);
    command::CopyOutcome out =
        command::copyBodyToFile(cmd.settings, body, *file, static_cast<int64_t>(kPart), nullptr, nullptr);
    EXPECT_FALSE(out.result);
    EXPECT_FALSE(out.noRetry);
    file->close();
    EXPECT_TRUE(readFile(path).substr(kPart) == std::string(kPart, 'Z')) << "the bytes after the part changed";
  }
}

// A refused part (403, 404) aborts the whole download without retry: checkpoint and temporary
// file are gone, the earlier local file is untouched.
TEST_F(DownloadEngine, ListedStatusAbortsWithoutRetry) {
  standin().putObject(kBucket, "k", randomBytes(3001, 9));
  for (int status : {403, 404}) {
    SCOPED_TRACE(status);
    ASSERT_TRUE(assist::MkdirAll(dir.file("out"), 0755));
    { std::ofstream(target) << "previous"; }
    standin().clearFaults();
    standin().clearLog();
    standin().addFault(testsupport::Fault::status(status).method("GET").times(0));
    cmd.parallel = 1;
    EXPECT_EQ(download("k", target), 0);
    EXPECT_EQ(gets().size(), 1u);
    EXPECT_EQ(readFile(target), "previous");
    EXPECT_EQ(filesBelow(dir.file("out")), std::vector<std::string>{target});
    EXPECT_FALSE(std::filesystem::exists(checkpointOf("k")));
  }
}

// A single request answered with a listed status (403, 404) is tried once; other statuses are
// tried again ("maxRetryCount" 2 here; the storage client repeats a 5xx itself as often). The
// earlier local file stays in every case.
TEST_F(DownloadEngine, SingleRequestRetriesAllButListedStatuses) {
  standin().putObject(kBucket, "small", randomBytes(2000, 8));
  ASSERT_TRUE(assist::MkdirAll(dir.file("out"), 0755));
  struct Case {
    int status;
    size_t gets;
  } cases[] = {{403, 1}, {404, 1}, {400, 3}, {429, 3}, {500, 9}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.status);
    { std::ofstream(target) << "previous"; }
    standin().clearFaults();
    standin().clearLog();
    standin().addFault(testsupport::Fault::status(tc.status).method("GET").times(0));
    EXPECT_EQ(download("small", target), 0);
    EXPECT_EQ(gets().size(), tc.gets);
    EXPECT_EQ(readFile(target), "previous");
    EXPECT_EQ(filesBelow(dir.file("out")), std::vector<std::string>{target});
  }
}

// Under -u an unchanged local file is skipped as done (result 2), a HEAD that fails with 500
// leaves the state of the source unknown (result 0, no GET), a missing object fails with its
// 404, and a local file of another size is downloaded.
TEST_F(DownloadEngine, UpdateRuleSkipsOnlyAnUnchangedFile) {
  const std::string body = randomBytes(2000, 12);
  cmd.update = true;
  struct Case {
    const char* name;
    std::string local;  // content of the local file before the run
    int headStatus;     // a fault on the HEAD, 0 for none
    const char* key;
    int result;
    size_t gets;
    const char* record;   // in the succeeded report for results 1 and 2, else in the failed one
    const char* console;  // a console line that must be printed
  } cases[] = {
      {"unchanged", body, 0, "k", 2, 0, "success message [skip since the source is not changed]",
       "skip since the source is not changed"},
      {"state unknown", body, 500, "k", 0, 0, "error message [skip since the status of source is unknown]",
       "skip since the status of source is unknown"},
      {"missing object", body, 0, "gone", 0, 0, "status [404]", "Download failed"},
      {"other size", "short", 0, "k", 1, 1, "success message [download succeed]", "Download successfully"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    standin().putObject(kBucket, "k", body);
    ASSERT_TRUE(assist::MkdirAll(dir.file("out"), 0755));
    { std::ofstream(target, std::ios::binary | std::ios::trunc) << tc.local; }
    // The local file is newer than the object.
    auto later = std::filesystem::last_write_time(target) + std::chrono::seconds(60);
    std::filesystem::last_write_time(target, later);
    standin().clearFaults();
    standin().clearLog();
    if (tc.headStatus != 0) standin().addFault(testsupport::Fault::status(tc.headStatus).method("HEAD").times(0));
    size_t succeededBefore = succeeded->lines().size();
    size_t failedBefore = failed->lines().size();
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    std::string console;
    int result = 0;
    {
      testcapture::Stdout capture;
      result = static_cast<int>(command::downloadFile(cmd, kBucket, tc.key, "", target, &st, nullptr, nullptr,
                                                      command::PrintMode::kAloneWithRecords, nullptr));
      console = capture.text();
    }
    EXPECT_EQ(result, tc.result);
    EXPECT_EQ(gets().size(), tc.gets);
    const auto& lines = tc.result > 0 ? succeeded->lines() : failed->lines();
    ASSERT_EQ(lines.size(), (tc.result > 0 ? succeededBefore : failedBefore) + 1);
    EXPECT_NE(lines.back().find(tc.record), std::string::npos) << lines.back();
    EXPECT_NE(console.find(tc.console), std::string::npos) << console;
    EXPECT_EQ(readFile(target), tc.result == 1 ? body : tc.local);
  }
}

// A single-request download whose reply is cut short never replaces the target.
TEST_F(DownloadEngine, CutSingleRequestKeepsPreviousFile) {
  standin().putObject(kBucket, "small", randomBytes(2000, 3));
  ASSERT_TRUE(assist::MkdirAll(dir.file("out"), 0755));
  { std::ofstream(target) << "previous"; }
  standin().addFault(testsupport::Fault::dropAfterBytes(100).method("GET").times(0));
  EXPECT_EQ(download("small", target), 0);
  EXPECT_EQ(readFile(target), "previous");
  EXPECT_EQ(filesBelow(dir.file("out")), std::vector<std::string>{target});
}

// After a failed run the next one fetches only the parts that were missing.
TEST_F(DownloadEngine, ResumeFetchesOnlyUnfinishedParts) {
  const std::string data = randomBytes(4500, 11);
  standin().putObject(kBucket, "k", data);
  cmd.parallel = 1;
  // Parts 1 and 2 arrive; part 3 fails on every attempt.
  standin().addFault(testsupport::Fault::status(500).method("GET").nth(3).times(0));
  EXPECT_EQ(download("k", target), 0);
  ASSERT_TRUE(std::filesystem::exists(checkpointOf("k")));
  EXPECT_FALSE(std::filesystem::exists(target));
  standin().clearFaults();
  standin().clearLog();
  EXPECT_EQ(download("k", target), 1);
  std::vector<std::string> ranges;
  for (const auto& r : gets()) ranges.push_back(r.header("Range").value_or(""));
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=2000-2999", "bytes=3000-3999", "bytes=4000-4499"}));
  EXPECT_EQ(readFile(target), data);
  EXPECT_FALSE(std::filesystem::exists(checkpointOf("k")));
}

// An object replaced between two runs (same size) is planned anew: the parts of the old object in
// the earlier temporary file are never mixed into the new one.
TEST_F(DownloadEngine, ResumeOfAReplacedObjectStartsOver) {
  standin().putObject(kBucket, "k", randomBytes(4500, 12));
  cmd.parallel = 1;
  standin().addFault(testsupport::Fault::status(500).method("GET").nth(3).times(0));
  EXPECT_EQ(download("k", target), 0);
  command::DownloadFileCheckpoint record;
  ASSERT_TRUE(command::loadCheckpoint(checkpointOf("k"), record));
  const std::string data = randomBytes(4500, 13);
  standin().putObject(kBucket, "k", data);
  standin().clearFaults();
  standin().clearLog();
  EXPECT_EQ(download("k", target), 1);
  EXPECT_EQ(gets().size(), 5u);
  EXPECT_EQ(readFile(target), data);
  EXPECT_FALSE(std::filesystem::exists(record.TempFileInfo.TempFileUrl));
  EXPECT_EQ(filesBelow(dir.file("out")), std::vector<std::string>{target});
}

// A checkpoint may only make this program remove its own temporary files.
TEST_F(DownloadEngine, ForeignFileNamedByCheckpointSurvives) {
  standin().putObject(kBucket, "k", randomBytes(3001, 5));
  const std::string precious = dir.file("precious.txt");
  { std::ofstream(precious) << "keep me"; }
  command::DownloadFileCheckpoint record;
  record.Bucket = kBucket;
  record.Key = "k";
  record.FileUrl = "elsewhere";
  record.TempFileInfo.TempFileUrl = precious;
  ASSERT_TRUE(command::recordCheckpointFile(checkpointOf("k"), record));
  EXPECT_EQ(download("k", target), 1);
  EXPECT_EQ(readFile(precious), "keep me");
}

// With "checkSourceChange" an object that changed after its HEAD fails and is not retried.
TEST_F(DownloadEngine, ChangedSourceFailsWithoutRetry) {
  command::configMap["checkSourceChange"] = "true";
  cmd.settings = command::readTransferSettings();
  for (int64_t size : {100, 3001}) {
    SCOPED_TRACE(size);
    standin().putObject(kBucket, "k", randomBytes(static_cast<size_t>(size), 2));
    auto meta = command::getObjectMetadataByClient(kBucket, "k", "", *command::fyrClient(), "");
    ASSERT_TRUE(meta);
    meta->LastModified -= std::chrono::seconds(30);  // as read before the object was replaced
    standin().clearLog();
    EXPECT_EQ(static_cast<int>(command::downloadFileWithMetaContext(cmd, kBucket, "k", "", &*meta, nullptr, target,
                                                                  nullptr, nullptr, nullptr,
                                                                  command::PrintMode::kAloneWithRecords, nullptr)),
              0);
    bool changed = false;
    for (const auto& line : failed->lines()) changed |= line.find("in the bucket [bkt] changed") != std::string::npos;
    EXPECT_TRUE(changed);
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(std::filesystem::exists(checkpointOf("k")));
  }
}

TEST(SafeRelativePath, RefusesPathsThatLeaveTheFolder) {
  struct Case {
    const char* key;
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
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(command::safeRelativePath(tc.key, tc.strip), tc.want) << tc.key;
  }
}

// Good keys land below the folder; hostile keys are failed items and nothing leaves the folder.
TEST_F(DownloadEngine, FolderDownloadRefusesHostileKeys) {
  cmd.force = true;
  const std::string root = dir.file("dl/inner");
  ASSERT_TRUE(assist::MkdirAll(root, 0755));
  for (const char* key : {"a.txt", "d/b.txt", "e/", "a/../../x", "/abs", "b/./c"}) {
    standin().putObject(kBucket, key, std::string("data of ") + key);
  }
  auto st = command::downloadDir(cmd, kBucket, "", root);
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
  cmd.force = true;
  cmd.jobs = 8;
  standin().setConfig("next_marker", "never");
  for (int i = 0; i < 1003; ++i) standin().putObject(kBucket, "p/k" + std::to_string(10000 + i), "x");
  const std::string root = dir.file("many");
  ASSERT_TRUE(assist::MkdirAll(root, 0755));
  EXPECT_TRUE(command::downloadDir(cmd, kBucket, "p/", root));
  EXPECT_EQ(filesBelow(root + "/p").size(), 1003u);
}

}  // namespace
