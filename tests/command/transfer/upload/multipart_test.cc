// The multipart upload of one file against the fyr stand-in: the part bodies, resuming from a
// checkpoint, the checkpoints that must be discarded (cut, empty, inconsistent, stale), failing
// parts and completions, an upload the service forgot, and source changes. The driver's cases on
// the scripted service are in multipart_driver_test.cc.

#include "command/transfer/upload/multipart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assist/crypto.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/upload/upload.h"
#include "files.h"
#include "fyr/client.h"
#include "permissions.h"
#include "progress/counters.h"
#include "upload_file_fixture.h"

namespace {

using namespace uploadtest;

TEST_F(UploadFile, EachPartCarriesExactlyItsBytes) {
  std::string path = file("parts.zip", 6789);
  std::string data = testfiles::read(path);
  ASSERT_EQ(upload(path, "parts.zip"), 1);
  std::set<int> seen;
  for (const auto& r : standin().requestLog()) {
    if (r.method != "PUT" || !r.queryParam("partNumber")) continue;
    int n = std::stoi(*r.queryParam("partNumber"));
    seen.insert(n);
    // Part numbers start at 1, so part 7 begins at 6000. substr stops at the end of the data,
    // which leaves that last part 789 bytes of the 6789.
    size_t offset = static_cast<size_t>(n - 1) * 1000;
    std::string slice = data.substr(offset, 1000);
    EXPECT_EQ(r.bodyLength, static_cast<int64_t>(slice.size())) << n;
    EXPECT_EQ(r.bodyMd5, assist::HexMd5(slice)) << n;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(slice.size())) << n;
  }
  // A set is compared because parts run in parallel and may arrive in any order.
  EXPECT_EQ(seen, (std::set<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(standin().objectData(kBucket, "parts.zip"), data);
}

TEST_F(UploadFile, APartAnswered500IsSentAgainFromItsStart) {
  std::string path = file("retry.zip", 4000);
  // The fault answers one request only, so the second attempt at part 2 gets through: two requests
  // for that part, and the upload still succeeds.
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
  // Which parts got through depends on the order in which the parallel requests arrived, so the
  // expected set is taken from the record and not written out as numbers.
  std::set<int> missing;
  for (const auto& p : before.UploadParts) {
    if (!p.IsCompleted) missing.insert(p.PartNumber);
  }
  // Both bounds are needed for the test to mean anything: with nothing missing no part would be
  // sent, and with everything missing a resume would look like a fresh upload.
  ASSERT_FALSE(missing.empty());
  ASSERT_LT(missing.size(), before.UploadParts.size());
  ASSERT_NE(failed->lines().size(), 0u);

  standin().clearLog();
  ASSERT_EQ(upload(path, "resume.zip"), 1);
  auto log = standin().requestLog();
  auto sent = partNumbers(log);
  EXPECT_EQ(std::set<int>(sent.begin(), sent.end()), missing);
  // The set comparison hides repeats; equal sizes show that no missing part was sent twice.
  EXPECT_EQ(sent.size(), missing.size());
  // A POST with "uploads" starts a new multipart upload, so none may appear when the recorded
  // upload id is reused.
  EXPECT_EQ(countRequests(log, "POST", "uploads"), 0);
  EXPECT_EQ(standin().objectData(kBucket, "resume.zip"), testfiles::read(path));
  EXPECT_FALSE(exists(checkpointOf("resume.zip")));
}

// Each case damages a real checkpoint in its own way and expects a complete fresh upload. The old
// upload can be aborted only if its id can still be read from the damaged file, which is what
// abortsOld states.
TEST_F(UploadFile, CheckpointsThatCannotBeTrustedAreDiscardedAndTheirUploadAborted) {
  struct Case {
    const char* what;
    std::function<void(const std::string& checkpoint)> spoil;
    bool abortsOld;
  } cases[] = {
      {"cut",
       [](const std::string& cp) {
         std::string whole = testfiles::read(cp);
         // The closing tag has 11 characters, so the cut falls 9 characters after it: the upload
         // id is whole, but the XML after it is broken.
         testfiles::write(cp, whole.substr(0, whole.find("</UploadId>") + 20));
       },
       true},
      {"empty", [](const std::string& cp) { testfiles::write(cp, ""); }, false},
      {"not XML", [](const std::string& cp) { testfiles::write(cp, "garbage"); }, false},
      {"parts with a hole",
       [](const std::string& cp) {
         command::UploadFileCheckpoint r;
         ASSERT_TRUE(command::loadCheckpoint(cp, r));
         // Removing the second entry leaves parts 1, 3, 4 and so on. The record is written back
         // through the normal encoder, so the file still loads and only its part list gives it
         // away.
         r.UploadParts.erase(r.UploadParts.begin() + 1);
         ASSERT_TRUE(command::recordCheckpointFile(cp, r));
       },
       true},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string key = "spoilt" + std::to_string(n++) + ".zip";
    std::string path = interruptedUpload(key, key);
    // The id has to be read before the checkpoint is spoilt, because loadRecord expects a file
    // that loads.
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
    // 5500 bytes make six parts, and all six are sent: nothing recorded by the discarded
    // checkpoint is reused.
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
  // The interrupted run used 5500 bytes and the default seed, so both the size and the content
  // differ now. Resuming would mix parts of the old content with parts of the new.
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
  // The empty checkpoint path makes this call complete the upload at the service without removing
  // the checkpoint, which is the state a stopped run leaves.
  ASSERT_TRUE(command::completeMultipartUploadForUploadFile(cmd.context, r, ""));
  standin().clearLog();
  tasktest::resetCounters();

  ASSERT_EQ(upload(path, "made.zip"), 1);
  auto log = standin().requestLog();
  EXPECT_EQ(countRequests(log, "POST", "uploads"), 0);
  // No PUT at all, neither a part nor a whole object: the finished object is recognized and not
  // sent again.
  EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const auto& q) { return q.method == "PUT"; }));
  EXPECT_EQ(standin().objectData(kBucket, "made.zip"), testfiles::read(path));
  EXPECT_EQ(tasktest::listFolder(checkpointDir() + "/upload"), std::vector<std::string>{});
  // All 3500 bytes count as finished although this run sent none of them.
  EXPECT_EQ(progress::GetFinishedStream(), static_cast<int64_t>(testfiles::read(path).size()));
}

// Each case leaves a checkpoint with leave, makes the service lose the upload with forget, and
// uploads once more. That one call must notice the loss, start a new upload and succeed. It must
// do so whether the loss shows on a part or on the completion, and whether or not 404 is among the
// listed abort statuses.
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
         // The replacement has the same 3500 bytes in length as the source, so its size alone
         // cannot tell it from the upload's own object. This is the counterpart of the test above,
         // where the object was the upload's own and no new upload was started.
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
    // The run that left the checkpoint has already written failure lines, and the report is shared
    // by the cases, so only growth from here on counts.
    const size_t failedBefore = failed->lines().size();

    ASSERT_EQ(upload(path, key), 1);
    auto log = standin().requestLog();
    EXPECT_EQ(countRequests(log, "POST", "uploads"), 1);
    // The service no longer knows the old upload, so no abort is sent for it.
    EXPECT_FALSE(std::any_of(log.begin(), log.end(), [&](const auto& r) {
      return r.method == "DELETE" && r.queryParam("uploadId") == oldId;
    }));
    std::set<int> fresh;
    for (const auto& r : log) {
      // The abandoned attempt may have sent parts under the old id before it learned of the loss;
      // those requests are left out.
      if (r.method == "PUT" && r.queryParam("partNumber") && r.queryParam("uploadId") != oldId) {
        fresh.insert(std::stoi(*r.queryParam("partNumber")));
      }
    }
    std::set<int> all;
    // The division rounds up: 5500 bytes give parts 1 to 6, 3500 bytes give parts 1 to 4.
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
    // Parts 2, 3 and 4 are completed, 3000 bytes in the record, while part 1 still has to be sent.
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
  // At this point 2000 bytes are counted: part 2 from the record and part 1 as sent. Taking back
  // all the completed parts of the record as well as part 1 would subtract 4000 and end at -2000.
  maker.takeBack(record);
  EXPECT_EQ(progress::GetFinishedStream(), 0);
}

// The restart is for resumed uploads only. Here the upload was started by this same run, so its
// loss is a plain failure: one start request, no second try with a new upload, and no checkpoint
// left for a later run.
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

  // With times(0) the fault answers every matching request until clearFaults, so retries of the
  // completion fail too.
  standin().addFault(Fault::status(500).method("POST").query("uploadId").times(0));
  // A completion that was not confirmed must leave the checkpoint, since a later run needs it to
  // finish the upload.
  EXPECT_FALSE(command::completeMultipartUploadForUploadFile(cmd.context, r, checkpointOf("confirmed.zip")));
  EXPECT_TRUE(exists(checkpointOf("confirmed.zip")));
  standin().clearFaults();

  // A temporary file of an unfinished save is named after the checkpoint, with a UUID and .tmp
  // added. The confirmed completion has to clear it away together with the checkpoint.
  testfiles::write(leftover, "cut");
  auto done = command::completeMultipartUploadForUploadFile(cmd.context, r, checkpointOf("confirmed.zip"));
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_FALSE(done->checkpointKept);
  EXPECT_FALSE(exists(checkpointOf("confirmed.zip")));
  EXPECT_FALSE(exists(leftover));
  EXPECT_EQ(standin().objectData(kBucket, "confirmed.zip"), testfiles::read(path));
}

// Each case plants the temporary file of an unfinished save beside the checkpoint's place. The
// next upload must delete it, and must abort the upload it names only if that upload belongs to
// the same object; otherwise the upload would stay open at the service with nothing left that
// knows its id.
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
         return command::encodeCheckpoint(r).value();
       },
       true},
      {"the first save of a plan, cut after its upload id", false,
       [&](const std::string& path, const std::string& key, std::string& id) {
         auto r = startedRecord(path, key);
         id = r.UploadId;
         std::string whole = command::encodeCheckpoint(r).value();
         // The cut falls 4 characters after the closing tag, so the id can still be read although
         // the record is incomplete.
         return whole.substr(0, whole.find("</UploadId>") + 15);
       },
       true},
      {"a first save naming another object", false,
       [&](const std::string& path, const std::string&, std::string& id) {
         auto r = startedRecord(path, "other.zip");
         id = r.UploadId;
         return command::encodeCheckpoint(r).value();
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
    // startedRecord and interruptedUpload send requests of their own; clearing here leaves just
    // those of the upload under test.
    standin().clearLog();
    ASSERT_EQ(upload(path, key), 1);
    auto log = standin().requestLog();
    bool aborted = std::any_of(log.begin(), log.end(), [&](const auto& r) {
      return r.method == "DELETE" && !named.empty() && r.queryParam("uploadId") == named;
    });
    EXPECT_EQ(aborted, c.abortsNamed);
    EXPECT_EQ(standin().objectData(kBucket, key), testfiles::read(path));
    // The listing must be empty: the temporary file is gone, and so are the checkpoint and its
    // lock.
    EXPECT_EQ(tasktest::listFolder(checkpointDir() + "/upload"), std::vector<std::string>{});
    // The upload for other.zip was rightly left alone, so the test ends it itself to let the count
    // below reach zero.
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
  // 404 is in the fixture's list of abort statuses, so the task gives up for good: one abort
  // request and no completion.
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
  // 400 is not in the list of abort statuses, so the checkpoint and the open upload stay as a pair
  // that a later run can resume.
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
  // A POST with "uploadId" is the completion, whereas one with "uploads" starts an upload.
  EXPECT_EQ(countRequests(log, "POST", "uploadId"), 1);
  EXPECT_EQ(standin().objectData(kBucket, "complete.zip"), testfiles::read(path));
}

TEST_F(UploadFile, AListedStatusOnTheCompletionAbortsAndRemovesTheCheckpoint) {
  std::string path = file("refused.zip", 3500);
  // The list of abort statuses holds for the completion as it does for the parts; 409 is on it,
  // while the 500 used by uncompletedUpload is not and keeps the checkpoint.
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
  // The upload is started before its record can be saved. Without a record no later run could find
  // it, so it is aborted before a part is sent.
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
  // The folder is noticed before anything is sent, so there is no upload to clean up.
  EXPECT_TRUE(standin().requestLog().empty());
}

TEST_F(UploadFile, AFileTooLargeForThePartLimitStartsNoUpload) {
  std::string path = file("huge.zip", 10);
  struct stat info = statOf(path);
  // Planning goes by the status it is given, so a 10-byte file can stand for a huge one without
  // using the disk.
  info.st_size = 53687091200001;
  cmd.context.parts.partSize = -1;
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
    // Moving the given time back 10 seconds makes the file on disk look modified since the upload
    // began, without touching it.
    info.st_mtim.tv_sec -= 10;  // the state the upload started from
    std::string key = path.substr(path.find_last_of('/') + 1);
    command::configMap["checkSourceChange"] = "false";
    rereadSettings();
    EXPECT_EQ(uploadAs(path, key, info), 1);
    command::configMap["checkSourceChange"] = "true";
    rereadSettings();
    EXPECT_EQ(uploadAs(path, key, info), 0);
    ASSERT_FALSE(failed->lines().empty());
    // The report collects lines from both files, so the newest one is checked.
    EXPECT_NE(failed->lines().back().find("Source file [" + path + "] changed"), std::string::npos) << failed->lines().back();
  }
  // The single request's object stays; the multipart upload was aborted, its checkpoint removed.
  EXPECT_TRUE(standin().objectData(kBucket, "small.zip"));
  EXPECT_FALSE(exists(checkpointOf("big.zip")));
  EXPECT_EQ(standin().pendingUploads(kBucket), 0);
}

// The checkpoint may go only when the upload is known to be gone, which includes a 404. After a
// 500 or 400 it may still be open, and the checkpoint holds the id needed to abort it later.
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

}  // namespace
