/*
 * Carries an upload in parts from plan to completion around one UploadFileCheckpoint.
 * prepareUploadFileCheckpoint fills that record, UploadPartMaker copies from it into tasks whose
 * Run sends one byte range and returns its ETag, and completeMultipartUploadForUploadFile names
 * the record's parts to the service. The tasks of a file share an atomic abort flag, set by a
 * listed error status or a changed source. begin has to come before taskOf and completedPart,
 * which use the bar it stores.
 */
#include "command/transfer/upload/multipart.h"

#include <sys/stat.h>

#include "command/task/cloud_url.h"
#include "command/core/console.h"
#include "command/i18n/format.h"
#include "command/core/log.h"
#include "command/core/misc.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/shared.h"
#include "command/transfer/part_limits.h"
#include "command/transfer/upload/body.h"
#include "fyr/client.h"
#include "progress/counters.h"

namespace command {

assist::Result<PartEtag> uploadPartTask::Run() const {
  // The flag is read once, before the file is opened, so a part already under way when a sibling
  // sets it still runs to its end.
  if (abort != nullptr && abort->load() == 1) return assist::fail(AbortError);
  auto body = UploadBody::open(fileUrl, offset, partSize, barCh, limiter, settings);
  if (!body) return assist::fail(body.error());
  if (client == nullptr) return assist::fail("the storage client is not initialised");

  fyr::UploadPartInput input;
  input.Bucket = bucket;
  input.Key = key;
  input.UploadId = uploadId;
  input.PartNumber = partNumber;
  // The reader is borrowed from body, which therefore has to live until UploadPart has returned.
  input.Body = (*body)->reader();
  input.PartSize = partSize;
  input.RequestPayer = payer;
  auto out = client->UploadPart(&input);
  if (!out) {
    (*body)->takeBackProgress();
    // Only an error the settings list raises the flag, and parts not yet begun then return
    // AbortError; after another error they can still be sent.
    if (settings.isAbortStatusForResumableTasks(out.error())) setFlagOnce(abort);
    doLogError(&out.error(), assist::Level::ERROR,
               i18n::format("Bucket [%s], Key [%s], UploadId [%s], PartNumber [%d]", {bucket, key, uploadId, partNumber}));
    return assist::fail(out.error());
  }
  // Without its ETag the part cannot be named at the completion: it is not uploaded.
  if (out->ETag.empty()) {
    const assist::Error noEtag = assist::Error::message(
        i18n::format("The reply to the upload of part [%d] of key [%s] carries no ETag", {partNumber, key}));
    doLogError(&noEtag, assist::Level::ERROR,
               i18n::format("Bucket [%s], Key [%s], UploadId [%s], PartNumber [%d]", {bucket, key, uploadId, partNumber}));
    return assist::fail(wrapWithRequestId(&noEtag, out->RequestId));
  }
  // Tested after the send, because a change made while the part was being read would escape a test
  // made before it.
  if (auto changed = checkSourceChangedForUpload(settings, fileUrl, fileInfo.Size, fileInfo.LastModified, abort);
      !changed) {
    return assist::fail(wrapWithRequestId(&changed.error(), out->RequestId));
  }
  return PartEtag{partNumber, out->ETag};
}

assist::Result<UploadFileCheckpoint> prepareUploadFileCheckpoint(const TransferContext& x, const UploadRequest& request) {
  const int64_t size = request.info.st_size;
  // The plan comes first, so a file that cannot be planned leaves no multipart upload behind.
  PartPlan plan = planPartSize(size, x.parts.partSize, false);
  // A file beyond the limits shows as a planned part size above the maximum, not as an error:
  // 10000 parts of 5 GiB make 50000 GiB the largest file.
  if (plan.partSize > kMaxPartSize) {
    return assist::fail(i18n::format("The source file [%s] is too large", {request.filePath}));
  }

  auto client = x.storage();
  if (!client) return assist::fail(client.error());
  fyr::InitiateMultipartUploadInput input;
  input.Bucket = request.bucket;
  input.Key = request.key;
  // Only the initiation carries the metadata; the part and completion inputs get none, so a
  // resumed upload keeps what its first run gave.
  if (request.metadata) input.Metadata = *request.metadata;
  input.RequestPayer = x.payer();
  auto out = (*client)->InitiateMultipartUpload(&input);
  if (!out) return assist::fail(out.error());
  doLog(assist::Level::DEBUG, i18n::format("Initiate multipart upload [%s] in the bucket [%s] successfully, request id [%s]",
                                           {request.key, request.bucket, out->RequestId}));

  // Nothing is on disk yet: planUpload saves this record, and aborts the new upload when that
  // fails.
  UploadFileCheckpoint record;
  record.Bucket = request.bucket;
  record.Key = request.key;
  record.FileUrl = request.filePath;
  record.UploadId = out->UploadId;
  // Whole seconds, the unit checkSourceChangedForUpload compares in; a finer time here would make
  // unchanged files look changed.
  record.FileInfo.LastModified = request.info.st_mtim.tv_sec;
  record.FileInfo.Size = size;
  record.UploadParts = planUploadParts(size, plan);
  return record;
}

// x is kept by reference and its client goes into the tasks as a plain pointer, so the context
// must outlive both.
UploadPartMaker::UploadPartMaker(const TransferContext& x, std::shared_ptr<ratelimit::RateLimiter> limiter)
    : x_(x), limiter_(std::move(limiter)) {}

std::shared_ptr<progress::SingleBarChan> UploadPartMaker::newBar(const UploadFileCheckpoint& record) const {
  return newSingleFileBar(x_.settings, record.FileInfo.Size);
}

void UploadPartMaker::begin(std::shared_ptr<progress::SingleBarChan> bar, bool ownBar) {
  bar_ = std::move(bar);
  callersBar_ = ownBar ? nullptr : bar_;
}

// No body is read for a part the checkpoint already holds, so its bytes enter the bar,
// FinishedStream and counted_ here.
void UploadPartMaker::completedPart(const UploadPart& part) {
  if (bar_) bar_->Send64(part.PartSize);
  progress::AddFinishedStream(part.PartSize);
  counted_ += part.PartSize;
}

void UploadPartMaker::ranPart(const uploadPartTask& task, bool made) {
  // A made part's bytes were counted as its body was read; a failed one took them back.
  if (made) counted_ += task.partSize;
}

uploadPartTask UploadPartMaker::taskOf(const UploadFileCheckpoint& record, const UploadPart& part,
                                       std::atomic<int32_t>* abort) const {
  uploadPartTask task;
  task.bucket = record.Bucket;
  task.key = record.Key;
  task.fileUrl = record.FileUrl;
  task.uploadId = record.UploadId;
  task.partNumber = part.PartNumber;
  task.offset = part.Offset;
  task.partSize = part.PartSize;
  task.abort = abort;
  task.barCh = bar_;
  task.limiter = limiter_;
  task.fileInfo = record.FileInfo;
  // Copied without the test x.storage() makes, which is why Run checks the pointer for null
  // itself.
  task.client = x_.client;
  task.payer = x_.payer();
  task.settings = x_.settings;
  return task;
}

void UploadPartMaker::takeBack(const UploadFileCheckpoint&) {
  // The exchange empties the counter, so a second call subtracts nothing. With one credited part
  // of 8 bytes and one sent part of 5, counted is 13 and -13 goes out below.
  const int64_t counted = counted_.exchange(0);
  if (callersBar_) callersBar_->Send64(-counted);
  progress::AddFinishedStream(-counted);
}

const char* UploadPartMaker::completionHint() const {
  return "Waiting for the uploaded key to be completed on server side";
}

assist::Result<CompleteOutcome> completeMultipartUploadForUploadFile(const TransferContext& x,
                                                                     const UploadFileCheckpoint& record,
                                                                     const std::string& checkpointFile) {
  auto client = x.storage();
  if (!client) return assist::fail(client.error());
  fyr::CompleteMultipartUploadInput input =
      completionOf(record.Bucket, record.Key, record.UploadId, x.payer(), record.UploadParts);
  auto out = completeOrRecogniseJoined(x.payer(), **client, input, record.FileInfo.Size);
  if (!out) return assist::fail(out.error());
  CompleteOutcome done{out->RequestId, out->StatusCode, std::nullopt};
  if (!checkpointFile.empty()) {
    // The object exists by now, so a checkpoint that cannot be removed does not fail the upload;
    // its error travels in checkpointKept.
    if (auto removed = removeCheckpointFile(checkpointFile); !removed) done.checkpointKept = removed.error();
  }
  doLog(assist::Level::DEBUG, i18n::format("Complete multipart upload [%s] in the bucket [%s] successfully, request id [%s]",
                                           {record.Key, record.Bucket, out->RequestId}));
  return done;
}

assist::Status checkSourceChangedForUpload(const TransferSettings& settings, const std::string& path, int64_t size,
                                           int64_t lastModified, std::atomic<int32_t>* abort) {
  if (!settings.checkSourceChange) return {};
  struct stat st {};
  bool examined = ::lstat(path.c_str(), &st) == 0;
  // A link given without -link was uploaded with its target's content, so its target is what
  // must not change.
  if (examined && S_ISLNK(st.st_mode)) examined = ::stat(path.c_str(), &st) == 0;
  // A link whose target is gone passes lstat but fails stat, and so ends here like a missing path.
  if (!examined) {
    setFlagOnce(abort);
    return assist::fail(i18n::format("Source file [%s] doesnot exist", {path}));
  }
  // Either difference is enough: a file planned with 100 bytes at second 50 and rewritten with 100
  // bytes at second 51 counts as changed.
  if (static_cast<int64_t>(st.st_size) != size || static_cast<int64_t>(st.st_mtim.tv_sec) != lastModified) {
    // Stops the parts not yet begun, since parts read before and after the change must not be
    // joined into one object.
    setFlagOnce(abort);
    return assist::fail(i18n::format("Source file [%s] changed", {path}));
  }
  return {};
}

}  // namespace command
