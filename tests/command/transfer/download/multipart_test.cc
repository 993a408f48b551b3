// The ranged download against the fyr stand-in: retries and refusals of parts, parts of the
// wrong length, resumption from a checkpoint and the files a checkpoint may make it remove.

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assist/error.h"
#include "assist/file_util.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/download/multipart.h"
#include "download_fixture.h"
#include "fyr/client.h"
#include "progress/counters.h"

namespace {

using namespace downloadtest;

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
  cmd.context.parts.bigfileThreshold = 1000;  // a one-part plan: a 200 reply is accepted, its length is not
  standin().addFault(testsupport::Fault::ignoreRange().method("GET").times(0));
  standin().clearLog();
  EXPECT_EQ(downloadAsRead("k", target, *meta), 0);
  EXPECT_EQ(gets().size(), 3u);  // "maxRetryCount" 2
  ASSERT_EQ(failed->lines().size(), 1u);
  EXPECT_NE(failed->lines()[0].find("got [3001] bytes, expected [1000]"), std::string::npos) << failed->lines()[0];
  EXPECT_FALSE(std::filesystem::exists(target));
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
    cmd.context.parts.parallel = 1;
    EXPECT_EQ(download("k", target), 0);
    EXPECT_EQ(gets().size(), 1u);
    EXPECT_EQ(readFile(target), "previous");
    EXPECT_EQ(filesBelow(dir.file("out")), std::vector<std::string>{target});
    EXPECT_FALSE(std::filesystem::exists(checkpointOf("k")));
  }
}

// After a failed run the next one fetches only the parts that were missing.
TEST_F(DownloadEngine, ResumeFetchesOnlyUnfinishedParts) {
  const std::string data = randomBytes(4500, 11);
  standin().putObject(kBucket, "k", data);
  cmd.context.parts.parallel = 1;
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
  cmd.context.parts.parallel = 1;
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

// A checkpoint that cannot be resumed: a folder at its path fails the download and stays; a
// record that is empty, not XML or cut short is dropped and the object planned anew.
TEST_F(DownloadEngine, CheckpointsThatCannotBeResumed) {
  const std::string data = randomBytes(3001, 21);
  standin().putObject(kBucket, "k", data);
  struct Case {
    const char* what;
    std::function<void(const std::string& checkpoint)> spoil;
    bool fails;
  } cases[] = {
      {"a folder", [](const std::string& cp) { ASSERT_TRUE(assist::MkdirAll(cp, 0755)); }, true},
      {"empty", [](const std::string& cp) { std::ofstream(cp) << ""; }, false},
      {"not XML", [](const std::string& cp) { std::ofstream(cp) << "garbage"; }, false},
      {"cut", [](const std::string& cp) { std::ofstream(cp) << "<DownloadFileCheckpoint><Bucket>bkt</Buck"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(checkpointOf("k"));
    std::filesystem::remove_all(dir.file("out"));
    ASSERT_TRUE(assist::MkdirAll(dir.file("out"), 0755));
    c.spoil(checkpointOf("k"));
    const size_t failedBefore = failed->lines().size();
    standin().clearLog();
    EXPECT_EQ(download("k", target), c.fails ? 0 : 1);
    if (c.fails) {
      EXPECT_TRUE(gets().empty());
      ASSERT_EQ(failed->lines().size(), failedBefore + 1);
      const std::string line = failed->lines().back();
      EXPECT_NE(line.find("Checkpoint file for downloading [bkt]-[k] is a folder"), std::string::npos) << line;
      EXPECT_TRUE(std::filesystem::is_directory(checkpointOf("k")));
      EXPECT_FALSE(std::filesystem::exists(target));
    } else {
      EXPECT_EQ(gets().size(), 4u);
      EXPECT_EQ(readFile(target), data);
      EXPECT_FALSE(std::filesystem::exists(checkpointOf("k")));
    }
    EXPECT_EQ(filesBelow(dir.file("out")), c.fails ? std::vector<std::string>{} : std::vector<std::string>{target});
  }
}

// A new download's record names its temporary file before the file is made, so that a run
// stopped between the two leaves no file that no record names; a record that cannot be saved
// makes no file at all.
TEST_F(DownloadEngine, ThePlanIsSavedBeforeItsTemporaryFileIsMade) {
  ASSERT_TRUE(assist::MkdirAll(dir.file("out"), 0755));
  command::MetaContext meta;
  meta.Size = 3000;
  meta.ETag = "\"e\"";
  const command::DownloadRequest r{.bucket = kBucket, .key = "k", .versionId = "", .fileUrl = target, .meta = meta};
  command::DownloadFileCheckpoint record;
  std::optional<bool> fileAtSave;
  ASSERT_TRUE(command::prepareDownloadFileCheckpoint(context(), r, record, false, [&] {
    fileAtSave = std::filesystem::exists(record.TempFileInfo.TempFileUrl);
    EXPECT_FALSE(record.DownloadParts.empty());
    return assist::Status();
  }));
  EXPECT_EQ(fileAtSave, std::optional<bool>(false));
  EXPECT_EQ(std::filesystem::file_size(record.TempFileInfo.TempFileUrl), 3000u);
  std::filesystem::remove(record.TempFileInfo.TempFileUrl);

  command::DownloadFileCheckpoint refused;
  auto planned = command::prepareDownloadFileCheckpoint(context(), r, refused, false,
                                                        [] { return assist::Status(assist::fail("no room")); });
  ASSERT_FALSE(planned);
  EXPECT_EQ(planned.error().text(), "no room");
  EXPECT_FALSE(std::filesystem::exists(refused.TempFileInfo.TempFileUrl));
  EXPECT_EQ(filesBelow(dir.file("out")), std::vector<std::string>{});
}

}  // namespace
