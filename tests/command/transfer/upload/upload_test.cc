// The upload of one file against the fyr stand-in: the size rule, the part bodies, resuming
// from a checkpoint, the checkpoints that must be discarded (cut, empty, inconsistent, stale),
// failing parts and completions, source changes, and the checks around the transfer.

#include "command/transfer/upload/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "assist/crypto.h"
#include "command/core/config.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/checkpoint_codec.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/upload/checks.h"
#include "command/transfer/upload/multipart.h"
#include "files.h"
#include "permissions.h"
#include "progress/counters.h"
#include "upload_fixture.h"

namespace {

using testsupport::Fault;
using uploadtest::countRequests;
using uploadtest::kBucket;
using uploadtest::partNumbers;

class UploadFile : public uploadtest::UploadEngine {
 protected:
  // Uploads path to key as one batch job (records, no console lines).
  int upload(const std::string& path, const std::string& key, const std::string& arcPath = "") {
    return uploadAs(path, key, statOf(path), arcPath);
  }
  // The same with the status the upload goes by.
  int uploadAs(const std::string& path, const std::string& key, const struct stat& info, const std::string& arcPath = "") {
    return static_cast<int>(command::uploadFile(cmd.context, {kBucket, key, path, info, std::nullopt, arcPath},
                                                {nullptr, nullptr, command::PrintMode::kBatchJob}));
  }
  // Reads the command's settings again from the configuration.
  void rereadSettings() {
    cmd.settings = command::readTransferSettings();
    cmd.buildContext();
  }
  std::string checkpointOf(const std::string& key) const {
    return command::getCheckpointFile(checkpointDir(), kBucket, key, "", command::kUploadCheckpoint);
  }
  command::UploadFileCheckpoint loadRecord(const std::string& key) const {
    command::UploadFileCheckpoint r;
    EXPECT_TRUE(command::loadCheckpoint(checkpointOf(key), r));
    return r;
  }
  bool exists(const std::string& path) const { return ::access(path.c_str(), F_OK) == 0; }
  // A file of `size` random bytes in the test folder.
  std::string file(const std::string& name, int64_t size, unsigned seed = 7) {
    std::string path = dir.file(name);
    uploadtest::writeRandomFile(path, size, seed);
    return path;
  }
  // Leaves a checkpoint whose every part is recorded: its completion is refused with 500.
  std::string uncompletedUpload(const std::string& key) {
    std::string path = file(key, 3500);
    standin().addFault(Fault::status(500).method("POST").query("uploadId").times(0));
    EXPECT_EQ(upload(path, key), 0);
    standin().clearFaults();
    return path;
  }
  // Leaves a checkpoint behind: every part from the third one fails with 500 on every attempt.
  std::string interruptedUpload(const std::string& name, const std::string& key) {
    std::string path = file(name, 5500);
    standin().addFault(Fault::status(500).method("PUT").query("partNumber").nth(3).times(0));
    EXPECT_EQ(upload(path, key), 0);
    standin().clearFaults();
    EXPECT_TRUE(exists(checkpointOf(key)));
    return path;
  }
};

TEST_F(UploadFile, SmallFilesGoInOneRequestAndBigOnesInParts) {
  struct Case {
    int64_t size;
    bool multipart;
  } cases[] = {{0, false}, {1, false}, {2499, false}, {2500, true}, {3001, true}};
  for (const auto& c : cases) {
    standin().clearLog();
    std::string key = "size/" + std::to_string(c.size) + ".zip";
    std::string path = file(std::to_string(c.size) + ".zip", c.size);
    ASSERT_EQ(upload(path, key), 1) << c.size;
    auto log = standin().requestLog();
    EXPECT_EQ(countRequests(log, "POST", "uploads"), c.multipart ? 1 : 0) << c.size;
    EXPECT_EQ(countRequests(log, "PUT", ""), c.multipart ? 0 : 1) << c.size;
    EXPECT_EQ(static_cast<int64_t>(partNumbers(log).size()), c.multipart ? (c.size + 999) / 1000 : 0) << c.size;
    EXPECT_EQ(standin().objectData(kBucket, key), testfiles::read(path)) << c.size;
    EXPECT_FALSE(exists(checkpointOf(key))) << c.size;
  }
  ASSERT_EQ(succeeded->lines().size(), std::size(cases));
  EXPECT_EQ(failed->lines().size(), 0u);
  EXPECT_NE(succeeded->lines()[0].find("0B, n/a, "), std::string::npos) << succeeded->lines()[0];
  EXPECT_NE(succeeded->lines()[0].find("--> fyr://bkt/size/0.zip, cost ["), std::string::npos);
  EXPECT_NE(succeeded->lines()[0].find("success message [upload succeed]"), std::string::npos);
}

TEST_F(UploadFile, EachPartCarriesExactlyItsBytes) {
  std::string path = file("parts.zip", 6789);
  std::string data = testfiles::read(path);
  ASSERT_EQ(upload(path, "parts.zip"), 1);
  std::set<int> seen;
  for (const auto& r : standin().requestLog()) {
    if (r.method != "PUT" || !r.queryParam("partNumber")) continue;
    int n = std::stoi(*r.queryParam("partNumber"));
    seen.insert(n);
    size_t offset = static_cast<size_t>(n - 1) * 1000;
    std::string slice = data.substr(offset, 1000);
    EXPECT_EQ(r.bodyLength, static_cast<int64_t>(slice.size())) << n;
    EXPECT_EQ(r.bodyMd5, assist::HexMd5(slice)) << n;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(slice.size())) << n;
  }
  EXPECT_EQ(seen, (std::set<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(standin().objectData(kBucket, "parts.zip"), data);
}

TEST_F(UploadFile, APartAnswered500IsSentAgainFromItsStart) {
  std::string path = file("retry.zip", 4000);
  standin().addFault(Fault::status(500).method("PUT").query("partNumber=2"));
  ASSERT_EQ(upload(path, "retry.zip"), 1);
  auto parts = partNumbers(standin().requestLog());
  EXPECT_EQ(std::count(parts.begin(), parts.end(), 2), 2);
  EXPECT_EQ(standin().objectData(kBucket, "retry.zip"), testfiles::read(path));
  // The progress of the failed attempt was taken back: every byte counted once.
  EXPECT_EQ(progress::GetFinishedStream(), 4000);
}

TEST_F(UploadFile, AResumedUploadSendsOnlyThePartsNotRecorded) {
  std::string path = interruptedUpload("resume.zip", "resume.zip");
  command::UploadFileCheckpoint before = loadRecord("resume.zip");
  std::set<int> missing;
  for (const auto& p : before.UploadParts) {
    if (!p.IsCompleted) missing.insert(p.PartNumber);
  }
  ASSERT_FALSE(missing.empty());
  ASSERT_LT(missing.size(), before.UploadParts.size());
  ASSERT_NE(failed->lines().size(), 0u);

  standin().clearLog();
  ASSERT_EQ(upload(path, "resume.zip"), 1);
  auto log = standin().requestLog();
  auto sent = partNumbers(log);
  EXPECT_EQ(std::set<int>(sent.begin(), sent.end()), missing);
  EXPECT_EQ(sent.size(), missing.size());
  EXPECT_EQ(countRequests(log, "POST", "uploads"), 0);
  EXPECT_EQ(standin().objectData(kBucket, "resume.zip"), testfiles::read(path));
  EXPECT_FALSE(exists(checkpointOf("resume.zip")));
}

TEST_F(UploadFile, CheckpointsThatCannotBeTrustedAreDiscardedAndTheirUploadAborted) {
  struct Case {
    const char* what;
    std::function<void(const std::string& checkpoint)> spoil;
    bool abortsOld;
  } cases[] = {
      {"cut",
       [](const std::string& cp) {
         std::string whole = testfiles::read(cp);
         testfiles::write(cp, whole.substr(0, whole.find("</UploadId>") + 20));
       },
       true},
      {"empty", [](const std::string& cp) { testfiles::write(cp, ""); }, false},
      {"not XML", [](const std::string& cp) { testfiles::write(cp, "garbage"); }, false},
      {"parts with a hole",
       [](const std::string& cp) {
         command::UploadFileCheckpoint r;
         ASSERT_TRUE(command::loadCheckpoint(cp, r));
         r.UploadParts.erase(r.UploadParts.begin() + 1);
         ASSERT_TRUE(command::recordCheckpointFile(cp, r));
       },
       true},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string key = "spoilt" + std::to_string(n++) + ".zip";
    std::string path = interruptedUpload(key, key);
    std::string oldId = loadRecord(key).UploadId;
    c.spoil(checkpointOf(key));
    standin().clearLog();
    ASSERT_EQ(upload(path, key), 1) << c.what;
    auto log = standin().requestLog();
    bool aborted = std::any_of(log.begin(), log.end(), [&](const auto& r) {
      return r.method == "DELETE" && r.queryParam("uploadId") == oldId;
    });
    EXPECT_EQ(aborted, c.abortsOld) << c.what;
    EXPECT_EQ(countRequests(log, "POST", "uploads"), 1) << c.what;
    EXPECT_EQ(partNumbers(log).size(), 6u) << c.what;
    EXPECT_EQ(standin().objectData(kBucket, key), testfiles::read(path)) << c.what;
    EXPECT_FALSE(exists(checkpointOf(key))) << c.what;
  }
  // The cut and the inconsistent records had their uploads aborted; the empty and the garbled
  // ones named none, so theirs are the only ones left open.
  EXPECT_EQ(standin().pendingUploads(kBucket), 2);
}

TEST_F(UploadFile, AChangedFileFindsItsCheckpointStale) {
  std::string path = interruptedUpload("stale.zip", "stale.zip");
  std::string oldId = loadRecord("stale.zip").UploadId;
  uploadtest::writeRandomFile(path, 5600, 99);
  standin().clearLog();
  ASSERT_EQ(upload(path, "stale.zip"), 1);
  auto log = standin().requestLog();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                          [&](const auto& r) { return r.method == "DELETE" && r.queryParam("uploadId") == oldId; }));
  EXPECT_EQ(standin().objectData(kBucket, "stale.zip"), testfiles::read(path));
  EXPECT_EQ(standin().pendingUploads(kBucket), 0);
}

TEST_F(UploadFile, AResumedCompletionTheServiceAlreadyMadeIsTakenAsDone) {
  // A run whose completion the service carried out, stopped before it heard so: the record has
  // every part, the service no longer knows the upload, and the object is the upload's own.
  std::string path = uncompletedUpload("made.zip");
  command::UploadFileCheckpoint r = loadRecord("made.zip");
  ASSERT_TRUE(command::completeMultipartUploadForUploadFile(cmd.context, r, ""));
  standin().clearLog();
  tasktest::resetCounters();

  ASSERT_EQ(upload(path, "made.zip"), 1);
  auto log = standin().requestLog();
  EXPECT_EQ(countRequests(log, "POST", "uploads"), 0);
  EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const auto& q) { return q.method == "PUT"; }));
  EXPECT_EQ(standin().objectData(kBucket, "made.zip"), testfiles::read(path));
  EXPECT_EQ(tasktest::listFolder(checkpointDir() + "/upload"), std::vector<std::string>{});
  EXPECT_EQ(progress::GetFinishedStream(), static_cast<int64_t>(testfiles::read(path).size()));
}

TEST_F(UploadFile, AResumedUploadTheServiceNoLongerKnowsStartsAfreshInTheSameRun) {
  auto completionRefused = [&](const std::string& key) { return uncompletedUpload(key); };
  auto abortElsewhere = [&](const std::string& key) {
    command::UploadFileCheckpoint r = loadRecord(key);
    EXPECT_TRUE(command::abortMultipartUpload(cmd.context, kBucket, key, r.UploadId).mayDrop);
  };
  // A run that completed the upload but was stopped before it removed the checkpoint.
  auto completeElsewhere = [&](const std::string& key) {
    command::UploadFileCheckpoint r = loadRecord(key);
    EXPECT_TRUE(command::completeMultipartUploadForUploadFile(cmd.context, r, ""));
  };
  struct Case {
    const char* what;
    std::function<std::string(const std::string& key)> leave;
    std::function<void(const std::string& key)> forget;
    const char* listed;
  } cases[] = {
      {"parts of an upload aborted elsewhere", [&](const std::string& k) { return interruptedUpload(k, k); },
       abortElsewhere, "401,403,404,405,409"},
      {"parts, 404 not listed", [&](const std::string& k) { return interruptedUpload(k, k); }, abortElsewhere,
       "401,403"},
      {"completion of an upload aborted elsewhere", completionRefused, abortElsewhere, "401,403,404,405,409"},
      {"completion of an upload completed, its object then replaced", completionRefused,
       [&](const std::string& key) {
         completeElsewhere(key);
         standin().putObject(kBucket, key, std::string(3500, 'r'));
       },
       "401,403,404,405,409"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string key = "forgotten" + std::to_string(n++) + ".zip";
    std::string path = c.leave(key);
    std::string oldId = loadRecord(key).UploadId;
    c.forget(key);
    command::configMap["abortHttpStatusForResumableTasks"] = c.listed;
    rereadSettings();
    standin().clearLog();
    tasktest::resetCounters();
    const size_t failedBefore = failed->lines().size();

    ASSERT_EQ(upload(path, key), 1);
    auto log = standin().requestLog();
    EXPECT_EQ(countRequests(log, "POST", "uploads"), 1);
    EXPECT_FALSE(std::any_of(log.begin(), log.end(), [&](const auto& r) {
      return r.method == "DELETE" && r.queryParam("uploadId") == oldId;
    }));
    std::set<int> fresh;
    for (const auto& r : log) {
      if (r.method == "PUT" && r.queryParam("partNumber") && r.queryParam("uploadId") != oldId) {
        fresh.insert(std::stoi(*r.queryParam("partNumber")));
      }
    }
    std::set<int> all;
    for (int part = 1; part <= static_cast<int>((testfiles::read(path).size() + 999) / 1000); ++part) all.insert(part);
    EXPECT_EQ(fresh, all) << "every part goes to the new upload";
    EXPECT_EQ(standin().objectData(kBucket, key), testfiles::read(path));
    EXPECT_EQ(tasktest::listFolder(checkpointDir() + "/upload"), std::vector<std::string>{});
    EXPECT_EQ(standin().pendingUploads(kBucket), 0);
    // Every byte counted once, although the abandoned attempt had counted its recorded parts.
    EXPECT_EQ(progress::GetFinishedStream(), static_cast<int64_t>(testfiles::read(path).size()));
    EXPECT_EQ(failed->lines().size(), failedBefore);
  }
}

TEST_F(UploadFile, AFreshStartTakesBackOnlyWhatTheAttemptCounted) {
  // An abort stops the queueing of a resumed record before it reaches every completed part:
  // those never counted must not be taken back (the count went below the file's bytes).
  command::UploadFileCheckpoint record;
  for (int n = 1; n <= 4; ++n) {
    command::UploadPart part;
    part.PartNumber = n;
    part.PartSize = 1000;
    part.IsCompleted = n != 1;
    record.UploadParts.push_back(part);
  }
  tasktest::resetCounters();
  command::UploadPartMaker maker(cmd.context, nullptr);
  maker.begin(nullptr, true);
  maker.completedPart(record.UploadParts[1]);  // the only completed part reached
  command::uploadPartTask sent;
  sent.partSize = 1000;
  progress::AddFinishedStream(1000);  // part 1, counted as its body was read
  maker.ranPart(sent, true);
  maker.takeBack(record);
  EXPECT_EQ(progress::GetFinishedStream(), 0);
}

TEST_F(UploadFile, AFreshUploadTheServiceForgetsStillFails) {
  std::string path = file("lost.zip", 3500);
  standin().addFault(Fault::status(404).with("code", "NoSuchUpload").method("PUT").query("partNumber=2"));
  EXPECT_EQ(upload(path, "lost.zip"), 0);
  EXPECT_EQ(countRequests(standin().requestLog(), "POST", "uploads"), 1);
  EXPECT_FALSE(exists(checkpointOf("lost.zip")));
}

TEST_F(UploadFile, TheCompletionRemovesItsCheckpointAsSoonAsTheServiceConfirms) {
  std::string path = uncompletedUpload("confirmed.zip");
  command::UploadFileCheckpoint r = loadRecord("confirmed.zip");
  std::string leftover = checkpointOf("confirmed.zip") + ".0f8fad5b-d9cb-469f-a165-70867728950e.tmp";

  standin().addFault(Fault::status(500).method("POST").query("uploadId").times(0));
  EXPECT_FALSE(command::completeMultipartUploadForUploadFile(cmd.context, r, checkpointOf("confirmed.zip")));
  EXPECT_TRUE(exists(checkpointOf("confirmed.zip")));
  standin().clearFaults();

  testfiles::write(leftover, "cut");
  auto done = command::completeMultipartUploadForUploadFile(cmd.context, r, checkpointOf("confirmed.zip"));
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_FALSE(done->checkpointKept);
  EXPECT_FALSE(exists(checkpointOf("confirmed.zip")));
  EXPECT_FALSE(exists(leftover));
  EXPECT_EQ(standin().objectData(kBucket, "confirmed.zip"), testfiles::read(path));
}

TEST_F(UploadFile, ASaveStoppedBeforeItsRenameLeavesNothingAfterTheNextUpload) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // The record of a multipart upload started for forKey, as its first save wrote it.
  auto startedRecord = [&](const std::string& path, const std::string& forKey) {
    auto r = command::prepareUploadFileCheckpoint(cmd.context, {kBucket, forKey, path, statOf(path), std::nullopt, ""});
    EXPECT_TRUE(r);
    return r ? *r : command::UploadFileCheckpoint();
  };
  struct Case {
    const char* what;
    bool checkpointToo;
    std::function<std::string(const std::string& path, const std::string& key, std::string& id)> leftover;
    bool abortsNamed;
  } cases[] = {
      {"the first save of a plan", false,
       [&](const std::string& path, const std::string& key, std::string& id) {
         auto r = startedRecord(path, key);
         id = r.UploadId;
         return command::encodeCheckpoint(r);
       },
       true},
      {"the first save of a plan, cut after its upload id", false,
       [&](const std::string& path, const std::string& key, std::string& id) {
         auto r = startedRecord(path, key);
         id = r.UploadId;
         std::string whole = command::encodeCheckpoint(r);
         return whole.substr(0, whole.find("</UploadId>") + 15);
       },
       true},
      {"a first save naming another object", false,
       [&](const std::string& path, const std::string&, std::string& id) {
         auto r = startedRecord(path, "other.zip");
         id = r.UploadId;
         return command::encodeCheckpoint(r);
       },
       false},
      {"a save after a part", true,
       [](const std::string&, const std::string&, std::string&) {
         return std::string("<UploadFileCheckpoint><Bucket>bkt</Buck");
       },
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string key = "leftover" + std::to_string(n++) + ".zip";
    std::string path = c.checkpointToo ? interruptedUpload(key, key) : file(key, 5500);
    std::string named;
    testfiles::write(checkpointOf(key) + "." + uuid + ".tmp", c.leftover(path, key, named));
    standin().clearLog();
    ASSERT_EQ(upload(path, key), 1);
    auto log = standin().requestLog();
    bool aborted = std::any_of(log.begin(), log.end(), [&](const auto& r) {
      return r.method == "DELETE" && !named.empty() && r.queryParam("uploadId") == named;
    });
    EXPECT_EQ(aborted, c.abortsNamed);
    EXPECT_EQ(standin().objectData(kBucket, key), testfiles::read(path));
    EXPECT_EQ(tasktest::listFolder(checkpointDir() + "/upload"), std::vector<std::string>{});
    if (!named.empty() && !c.abortsNamed) command::abortMultipartUpload(cmd.context, kBucket, "other.zip", named);
    EXPECT_EQ(standin().pendingUploads(kBucket), 0);
  }
  // A file this program did not name stays.
  std::string foreign = checkpointDir() + "/upload/notes.tmp";
  testfiles::write(foreign, "mine");
  ASSERT_EQ(upload(file("beside.zip", 3500), "beside.zip"), 1);
  EXPECT_EQ(tasktest::listFolder(checkpointDir() + "/upload"), std::vector<std::string>{"notes.tmp"});
}

TEST_F(UploadFile, AListedStatusOnAPartAbortsTheUploadAndRemovesTheCheckpoint) {
  std::string path = file("gone.zip", 5000);
  standin().addFault(Fault::status(404).method("PUT").query("partNumber=3"));
  EXPECT_EQ(upload(path, "gone.zip"), 0);
  auto log = standin().requestLog();
  EXPECT_EQ(countRequests(log, "DELETE", "uploadId"), 1);
  EXPECT_EQ(countRequests(log, "POST", "uploadId"), 0);
  EXPECT_FALSE(exists(checkpointOf("gone.zip")));
  EXPECT_EQ(standin().pendingUploads(kBucket), 0);
  ASSERT_EQ(failed->lines().size(), 1u);
  EXPECT_NE(failed->lines()[0].find("status [404]"), std::string::npos) << failed->lines()[0];
}

TEST_F(UploadFile, AnUnlistedPartFailureKeepsTheCheckpointAndTheUpload) {
  std::string path = file("kept.zip", 5000);
  standin().addFault(Fault::status(400).method("PUT").query("partNumber=2"));
  EXPECT_EQ(upload(path, "kept.zip"), 0);
  EXPECT_TRUE(exists(checkpointOf("kept.zip")));
  EXPECT_EQ(standin().pendingUploads(kBucket), 1);
}

TEST_F(UploadFile, AfterAFailedCompletionOnlyTheCompletionIsSentAgain) {
  std::string path = uncompletedUpload("complete.zip");
  for (const auto& p : loadRecord("complete.zip").UploadParts) EXPECT_TRUE(p.IsCompleted) << p.PartNumber;
  standin().clearLog();
  ASSERT_EQ(upload(path, "complete.zip"), 1);
  auto log = standin().requestLog();
  EXPECT_TRUE(partNumbers(log).empty());
  EXPECT_EQ(countRequests(log, "POST", "uploadId"), 1);
  EXPECT_EQ(standin().objectData(kBucket, "complete.zip"), testfiles::read(path));
}

TEST_F(UploadFile, AListedStatusOnTheCompletionAbortsAndRemovesTheCheckpoint) {
  std::string path = file("refused.zip", 3500);
  standin().addFault(Fault::status(409).method("POST").query("uploadId"));
  EXPECT_EQ(upload(path, "refused.zip"), 0);
  EXPECT_FALSE(exists(checkpointOf("refused.zip")));
  EXPECT_EQ(standin().pendingUploads(kBucket), 0);
}

TEST_F(UploadFile, ACheckpointThatCannotBeWrittenAbortsTheNewUpload) {
  std::string path = file("readonly.zip", 3500);
  std::string folder = checkpointDir() + "/upload";
  // The run's lock on the checkpoint can still be taken (its file is there), the record cannot
  // be written.
  testfiles::write(checkpointOf("readonly.zip") + ".lock", "");
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  int result;
  {
    testperm::FileAccessChecked checked;
    result = upload(path, "readonly.zip");
  }
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(result, 0);
  auto log = standin().requestLog();
  EXPECT_EQ(countRequests(log, "POST", "uploads"), 1);
  EXPECT_TRUE(partNumbers(log).empty());
  EXPECT_EQ(countRequests(log, "DELETE", "uploadId"), 1);
  EXPECT_EQ(standin().pendingUploads(kBucket), 0);
}

TEST_F(UploadFile, ACheckpointPathThatIsAFolderFailsTheUpload) {
  std::string path = file("folder.zip", 3500);
  ASSERT_EQ(::mkdir(checkpointOf("folder.zip").c_str(), 0755), 0);
  EXPECT_EQ(upload(path, "folder.zip"), 0);
  ASSERT_EQ(failed->lines().size(), 1u);
  EXPECT_NE(failed->lines()[0].find("Checkpoint file for uploading [bkt]-[folder.zip] is a folder"), std::string::npos);
  EXPECT_TRUE(standin().requestLog().empty());
}

TEST_F(UploadFile, AFileTooLargeForThePartLimitStartsNoUpload) {
  std::string path = file("huge.zip", 10);
  struct stat info = statOf(path);
  info.st_size = 53687091200001;
  cmd.partSize = -1;
  cmd.buildContext();
  auto planned = command::prepareUploadFileCheckpoint(cmd.context, {kBucket, "huge.zip", path, info, std::nullopt, ""});
  ASSERT_FALSE(planned);
  EXPECT_EQ(planned.error().text(), "The source file [" + path + "] is too large");
  EXPECT_TRUE(standin().requestLog().empty());
}

TEST_F(UploadFile, ASourceThatChangedIsCaughtOnlyWhenAskedFor) {
  std::string small = file("small.zip", 100);
  std::string big = file("big.zip", 3000);
  for (const std::string& path : {small, big}) {
    struct stat info = statOf(path);
    info.st_mtim.tv_sec -= 10;  // the state the upload started from
    std::string key = path.substr(path.find_last_of('/') + 1);
    command::configMap["checkSourceChange"] = "false";
    rereadSettings();
    EXPECT_EQ(uploadAs(path, key, info), 1);
    command::configMap["checkSourceChange"] = "true";
    rereadSettings();
    EXPECT_EQ(uploadAs(path, key, info), 0);
    ASSERT_FALSE(failed->lines().empty());
    EXPECT_NE(failed->lines().back().find("Source file [" + path + "] changed"), std::string::npos) << failed->lines().back();
  }
  // The single request's object stays; the multipart upload was aborted, its checkpoint removed.
  EXPECT_TRUE(standin().objectData(kBucket, "small.zip"));
  EXPECT_FALSE(exists(checkpointOf("big.zip")));
  EXPECT_EQ(standin().pendingUploads(kBucket), 0);
}

TEST_F(UploadFile, UpdateAndDryRunSendNothingWhenNothingIsToBeSent) {
  std::string path = file("same.zip", 100);
  struct timespec past[2] = {{::time(nullptr) - 100, 0}, {::time(nullptr) - 100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);  // older than the object it becomes
  ASSERT_EQ(upload(path, "same.zip"), 1);
  cmd.update = true;
  cmd.buildContext();
  standin().clearLog();
  EXPECT_EQ(upload(path, "same.zip"), 2);
  EXPECT_EQ(standin().requestLog().size(), 1u);  // the metadata request only
  EXPECT_NE(succeeded->lines().back().find("skip since the source is not changed"), std::string::npos);

  standin().addFault(Fault::status(500).method("HEAD").times(0));
  EXPECT_EQ(upload(path, "same.zip"), 0);
  EXPECT_NE(failed->lines().back().find("skip since the status of source is unknown"), std::string::npos);
  standin().clearFaults();

  cmd.update = false;
  cmd.dryRun = true;
  cmd.buildContext();
  standin().clearLog();
  EXPECT_EQ(upload(path, "dry.zip"), 1);
  EXPECT_TRUE(standin().requestLog().empty());
  EXPECT_NE(succeeded->lines().back().find("success message [dry run done]"), std::string::npos);
}

TEST_F(UploadFile, AnArchivedFileIsMovedOnlyAfterItsUpload) {
  std::string path = file("moved.zip", 3100);
  std::string data = testfiles::read(path);
  std::string arc = dir.file("arc/sub/moved.zip");
  ASSERT_EQ(upload(path, "moved.zip", arc), 1);
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(testfiles::read(arc), data);
  EXPECT_EQ(standin().objectData(kBucket, "moved.zip"), data);

  // An archive path that is a folder: the file stays, a warning is recorded, the item is done.
  std::string stays = file("stays.zip", 10);
  std::string blocked = dir.file("arc/blocked.zip");
  ASSERT_EQ(::mkdir(blocked.c_str(), 0755), 0);
  ASSERT_EQ(upload(stays, "stays.zip", blocked), 1);
  EXPECT_TRUE(exists(stays));
  ASSERT_EQ(warned->lines().size(), 1u);
  EXPECT_NE(warned->lines()[0].find("Archive file " + stays + " --> " + blocked + " failed due to"), std::string::npos);
  ASSERT_TRUE(cmd.firstWarning.first());
  EXPECT_NE(cmd.firstWarning.first()->text().find("Archive file"), std::string::npos);
}

TEST_F(UploadFile, AFileChangedBeforeItsArchiveLosesItsObject) {
  std::string path = file("changed.zip", 100);
  struct stat info = statOf(path);
  info.st_mtim.tv_sec -= 10;
  std::string arc = dir.file("arc2/changed.zip");
  EXPECT_EQ(uploadAs(path, "changed.zip", info, arc), 0);
  EXPECT_TRUE(exists(path));
  EXPECT_FALSE(exists(arc));
  EXPECT_FALSE(standin().objectData(kBucket, "changed.zip"));
  EXPECT_NE(failed->lines().back().find("Try to archive file but source file [" + path + "] changed"), std::string::npos);
}

TEST_F(UploadFile, AnAbortedTaskRecordsItsJobsWithoutSendingThem) {
  std::string path = file("late.zip", 10);
  cmd.abort.store(1);
  EXPECT_EQ(upload(path, "late.zip"), 0);
  EXPECT_TRUE(standin().requestLog().empty());
  EXPECT_NE(failed->lines().back().find("error code [AbortError], error message [Task is aborted]"), std::string::npos);
}

TEST_F(UploadFile, TheAbortHelperTellsWhetherTheCheckpointMayGo) {
  struct Case {
    int status;
    bool mayDrop;
  } cases[] = {{0, true}, {404, true}, {500, false}, {400, false}};
  for (const auto& c : cases) {
    if (c.status != 0) standin().addFault(Fault::status(c.status).method("DELETE").times(0));
    command::AbortOutcome out = command::abortMultipartUpload(cmd.context, kBucket, "k", "no-such-upload");
    standin().clearFaults();
    EXPECT_EQ(out.mayDrop, c.mayDrop) << c.status;
  }
}

TEST_F(UploadFile, OnlyTheFirstWarningIsKept) {
  command::recordWarnMessage(cmd.context, "first", "r1");
  command::recordWarnMessage(cmd.context, "second", "r2");
  command::recordWarnMessage(cmd.context, "", "");
  EXPECT_EQ(progress::GetWarningCount(), 2);
  EXPECT_EQ(cmd.firstWarning.first()->text(), "first");
  EXPECT_EQ(warned->lines(), (std::vector<std::string>{"r1", "r2"}));
}

TEST_F(UploadFile, CopiedAttributesMergeTheUsersMetadataWithTheSources) {
  standin().putObject(kBucket, "src", "x", {{"x", "2"}, {"y", "3"}, {"md5chksum", "m"}});
  std::map<std::string, std::string> mine = {{"x", "1"}, {"md5chksum", "mine"}};
  auto out = command::ensureObjectAttributesByClient(cmd.context, **cmd.context.storage(), kBucket, "src", "", nullptr, &mine);
  EXPECT_EQ(out.metadata, (std::map<std::string, std::string>{{"x", "1"}, {"y", "3"}, {"md5chksum", "m"}}));
  auto missing = command::ensureObjectAttributesByClient(cmd.context, **cmd.context.storage(), kBucket, "absent", "", nullptr, &mine);
  EXPECT_EQ(missing.metadata, mine);
}

}  // namespace
