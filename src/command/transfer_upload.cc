/*
 * Uploads one local file as one object, either in a single PutObject request or as a multipart
 * upload that a later run can resume from a checkpoint file. uploadFile drives it: checks and the
 * dry run may end it early, the size picks the path, and the after-step, the archiving and the
 * records follow. Both paths answer with an uploadReply whose error is set on failure. On the
 * multipart path an upload given up is aborted on the service before its checkpoint file is
 * removed, because that file is what tells a later run the upload's id.
 */
#include "command/transfer_upload.h"

#include <unistd.h>

#include <cerrno>

#include "assist/clock.h"
#include "assist/hint.h"
#include "assist/sys_error.h"
#include "command/config.h"
#include "command/console.h"
#include "command/i18n/format.h"
#include "command/listing.h"
#include "command/log.h"
#include "command/misc.h"
#include "command/cloud_url.h"
#include "command/transfer_checkpoint.h"
#include "command/transfer_checkpoint_helpers.h"
#include "command/transfer_upload_body.h"
#include "command/transfer_upload_checks.h"
#include "command/transfer_upload_multipart.h"
#include "fyr/client.h"
#include "fyr/trait_reader.h"
#include "progress/counters.h"

namespace command {

namespace {

uploadReply failed(const assist::Error& err) {
  uploadReply r;
  r.error = err;
  return r;
}

// Removes a checkpoint file; one that is already gone is removed.
assist::Status removeCheckpoint(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return assist::fail(assist::sysError("remove", path, errno));
}

// Aborts the upload a discarded record names and removes its file; an error when the upload
// may still exist (the record is kept so a later run can try again) or the file stays.
assist::Status discardCheckpoint(transferCommand& c, const std::string& path, const UploadFileCheckpoint& record) {
  // A record lacking any of the three names no upload to abort, so only its file is removed;
  // uploadBigFile passes a blank record for that purpose.
  if (!record.Bucket.empty() && !record.Key.empty() && !record.UploadId.empty()) {
    abortOutcome aborted = abortMultipartUpload(c, record.Bucket, record.Key, record.UploadId);
    // Reading error here relies on abortMultipartUpload setting it whenever mayDrop is false; the
    // other callers below rely on the same.
    if (!aborted.mayDrop) return assist::fail(*aborted.error);
  }
  return removeCheckpoint(path);
}

// Waiting hint of an upload's own bar while the service joins the parts.
class completionHint {
 public:
  // With show false hint_ stays empty and the destructor has nothing to end.
  explicit completionHint(bool show) {
    if (!show) return;
    hint_.emplace();
    hint_->Message = "Waiting for the uploaded key to be completed on server side";
    hint_->Start();
  }
  // Ends the hint on every way out of the scope, early returns and exceptions included.
  ~completionHint() {
    if (hint_) hint_->End();
  }
  // A copy would end the same hint a second time.
  completionHint(const completionHint&) = delete;
  completionHint& operator=(const completionHint&) = delete;

 private:
  std::optional<assist::HintV2> hint_;
};

}  // namespace

// Sets the total on the bar and on the progress stream as well. The bar is returned unstarted;
// whoever creates it must see to its start and wait for it.
std::shared_ptr<progress::SingleBarChan> newSingleFileBar(int64_t total) {
  auto bar = progress::NewSingleBarChan(configValue("showProgressBar"));
  bar->SetTemplate(kSingleFileBarTemplate);
  bar->SetBytes(true);
  bar->SetTotalCount(total);
  progress::SetTotalStream(total);
  return bar;
}

// Sends the whole file in one request. A bar passed in belongs to the caller and is neither
// started nor waited for here; without one, a non-empty file gets its own. A null limiter is
// replaced by a new one from the command.
uploadReply uploadSmallFile(transferCommand& c, const std::string& bucket, const std::string& key,
                            const std::string& filePath, const struct stat& info,
                            const std::map<std::string, std::string>* metadata, const std::string& acl,
                            const std::string& storageClass, std::shared_ptr<progress::SingleBarChan> bar,
                            std::shared_ptr<ratelimit::RateLimiter> limiter) {
  const int64_t size = info.st_size;
  std::shared_ptr<progress::SingleBarChan> ownBar;
  if (!bar && size > 0) {
    ownBar = newSingleFileBar(size);
    bar = ownBar;
  }
  if (!limiter) limiter = c.createRateLimiter();

  // input.Body is a plain pointer to this reader or to body's, so both are declared out here to
  // outlive the PutObject call.
  fyr::MemoryReader empty("");
  std::unique_ptr<uploadBody> body;
  if (size > 0) {
    auto opened = uploadBody::open(filePath, 0, size, bar, limiter);
    if (!opened) return failed(opened.error());
    body = std::move(*opened);
  }

  auto client = storageClient();
  if (!client) return failed(client.error());
  fyr::PutObjectInput input;
  input.Bucket = bucket;
  input.Key = key;
  if (metadata != nullptr) input.Metadata = *metadata;
  input.ACL = acl;
  input.StorageClass = storageClass;
  input.ContentLength = size;
  input.RequestPayer = c.payer;
  input.Body = body ? body->reader() : static_cast<assist::Reader*>(&empty);

  // Started only once the file is open and the client exists, so the early returns above leave no
  // running bar behind.
  if (ownBar) ownBar->Start();
  auto out = (*client)->PutObject(&input);
  // Waited for before the result is looked at, so the bar is finished on failure too.
  if (ownBar) ownBar->WaitToFinished();
  if (!out) return failed(out.error());
  // Tested after the request, against the size and modification time read before it, to catch a
  // file that changed while it was being sent. The object is already stored by then, so the error
  // carries the request id of that successful request.
  if (auto changed = checkSourceChangedForUpload(filePath, size, info.st_mtim.tv_sec, nullptr); !changed) {
    return failed(wrapWithRequestId(&changed.error(), out->RequestId));
  }
  uploadReply r;
  r.requestId = out->RequestId;
  r.status = out->StatusCode;
  return r;
}

// Finds or makes a checkpoint record, sends the parts it describes, then completes the upload.
// Failures that are not abort cases leave both the upload and its checkpoint file, which is what
// lets the next run resume.
uploadReply uploadBigFile(transferCommand& c, const std::string& bucket, const std::string& key,
                          const std::string& filePath, const struct stat& info,
                          const std::map<std::string, std::string>* metadata, const std::string& acl,
                          const std::string& storageClass, std::shared_ptr<progress::SingleBarChan> bar,
                          std::shared_ptr<ratelimit::RateLimiter> limiter, int printMode) {
  (void)printMode;
  // An empty file has no parts to send. It can get here when bigfileThreshold is 0, since 0 < 0 is
  // false in uploadFile.
  if (info.st_size == 0) return uploadSmallFile(c, bucket, key, filePath, info, metadata, acl, storageClass, bar, limiter);

  // The name depends on bucket and key but not on filePath, so another source file for the same
  // key meets the same record; isValid weighs that record against filePath and info.
  const std::string checkpointFile = getCheckpointFile(c.checkpointDir, bucket, key, "", kUploadCheckpoint);
  UploadFileCheckpoint record;
  bool resume = false;
  struct stat entry {};
  if (::stat(checkpointFile.c_str(), &entry) == 0) {
    if (S_ISDIR(entry.st_mode)) {
      return failed(assist::Error::message(
          i18n::format("Checkpoint file for uploading [%s]-[%s] is a folder", {bucket, key})));
    }
    if (auto loaded = loadCheckpoint(checkpointFile, record); !loaded) {
      // A cut record still names its upload when the cut came late enough: abort that one
      // (only when it is this object's), so no orphan upload stays behind.
      doLog(assist::Level::WARN, i18n::format("Checkpoint file [%s] is not a whole record, %s",
                                              {checkpointFile, loaded.error().text()}));
      // Stays blank when the record belongs to another object, so that object's upload is not
      // aborted and only the file goes.
      UploadFileCheckpoint named;
      if (record.Bucket == bucket && record.Key == key) named = record;
      if (auto dropped = discardCheckpoint(c, checkpointFile, named); !dropped) return failed(dropped.error());
      // Cleared so that nothing of the discarded record reaches the new plan.
      record = UploadFileCheckpoint();
    } else if (!record.isValid(bucket, key, filePath, info)) {
      if (auto dropped = discardCheckpoint(c, checkpointFile, record); !dropped) return failed(dropped.error());
      record = UploadFileCheckpoint();
    } else {
      resume = true;
    }
  }

  // metadata, acl and storageClass are used only when a new upload is prepared; a resumed one goes
  // on with the record as loaded.
  if (!resume) {
    if (auto planned = prepareUploadFileCheckpoint(c, bucket, key, filePath, info, metadata, acl, storageClass, record);
        !planned) {
      return failed(planned.error());
    }
    // The record must be on disk before parts are sent. If it cannot be written, the new upload is
    // aborted at once, as no later run could find it.
    if (auto written = recordCheckpointFile(checkpointFile, record); !written) {
      abortOutcome aborted = abortMultipartUpload(c, record.Bucket, record.Key, record.UploadId);
      if (!aborted.mayDrop) return failed(*aborted.error);
      return failed(written.error());
    }
  }

  try {
    std::shared_ptr<progress::SingleBarChan> ownBar;
    if (!bar) {
      ownBar = newSingleFileBar(record.FileInfo.Size);
      bar = ownBar;
    }
    if (!limiter) limiter = c.createRateLimiter();

    uploadRunOutcome run = uploadBigFileConcurrent(c, record, checkpointFile, ownBar != nullptr, bar, limiter);
    if (ownBar) ownBar->WaitToFinished();

    // An abort means the upload cannot go on, so it and its checkpoint file are dropped before the
    // error is returned. An error without the abort mark skips this and keeps both.
    if (run.abort == 1) {
      abortOutcome aborted = abortMultipartUpload(c, record.Bucket, record.Key, record.UploadId);
      if (!aborted.mayDrop) return failed(*aborted.error);
      if (auto removed = removeCheckpoint(checkpointFile); !removed) return failed(removed.error());
    }
    if (run.error) return failed(*run.error);
    // Reached when the run was aborted without an error of its own.
    if (run.abort == 1) return failed(assist::Error(AbortError));

    completionHint hint(ownBar != nullptr);
    auto completed = completeMultipartUploadForUploadFile(c, record);
    if (!completed) {
      // Only errors that rule out a resume drop the upload; after any other, the next run can try
      // to complete it again.
      if (isAbortStatusForResumableTasks(completed.error())) {
        abortOutcome aborted = abortMultipartUpload(c, record.Bucket, record.Key, record.UploadId);
        if (!aborted.mayDrop) return failed(*aborted.error);
        if (auto removed = removeCheckpoint(checkpointFile); !removed) return failed(removed.error());
      }
      return failed(completed.error());
    }
    // The object is complete by now, so a checkpoint file that stays is only a warning and the
    // upload still counts as a success.
    if (auto removed = removeCheckpoint(checkpointFile); !removed) {
      doLog(assist::Level::WARN,
            i18n::format("Upload big file [%s] as key [%s] in the bucket [%s] successfully, but remove checkpoint file [%s] failed",
                         {filePath, key, bucket, checkpointFile}));
    }
    uploadReply r;
    r.requestId = completed->requestId;
    r.status = completed->status;
    return r;
  } catch (...) {
    // An unexpected failure must not leave the upload open on the service.
    abortMultipartUpload(c, record.Bucket, record.Key, record.UploadId);
    throw;
  }
}

// Returns 1 on success and 0 on failure, or the value of a hook that settled the item before any
// transfer.
int uploadFile(transferCommand& c, const std::string& bucket, const std::string& key, const std::string& arcPath,
               const std::string& filePath, const struct stat& info, const std::map<std::string, std::string>* metadata,
               const std::string& acl, const std::string& storageClass, std::shared_ptr<progress::SingleBarChan> bar,
               std::shared_ptr<ratelimit::RateLimiter> limiter, int printMode, const assist::Error* prepareError) {
  const int64_t modSeconds = info.st_mtim.tv_sec;
  const int64_t size = info.st_size;
  const std::string sizeText = normalizeBytes(size);

  // A negative hook value means go on; zero or more is the final result.
  int hook = beforeUploadFile(c, bucket, key, arcPath, filePath, info, modSeconds, size, sizeText, bar.get(), printMode,
                              prepareError);
  if (hook >= 0) return hook;
  hook = dryRunUploadFile(c, bucket, key, filePath, size, sizeText, bar.get(), printMode);
  if (hook >= 0) return hook;

  TimePoint start = assist::clock().now();
  // Both limits are strict: with a threshold of 100 bytes, a file of 99 goes in one request and
  // one of 100 in parts. kMaxPartSize bounds the single request even when the threshold is set
  // higher.
  uploadReply reply = (size < c.bigfileThreshold && size < kMaxPartSize)
                          ? uploadSmallFile(c, bucket, key, filePath, info, metadata, acl, storageClass, bar, limiter)
                          : uploadBigFile(c, bucket, key, filePath, info, metadata, acl, storageClass, bar, limiter,
                                          printMode);
  // The steps below run only while this is empty, and a failure in one of them makes the item
  // failed although its object was uploaded.
  std::optional<assist::Error> error = reply.error;
  if (!error) {
    if (auto after = afterUploadFile(c, bucket, key, filePath, metadata, size, sizeText, reply.requestId, reply.md5,
                                     bar.get());
        !after) {
      error = after.error();
    }
  }
  if (!error && !arcPath.empty()) {
    doLog(assist::Level::INFO, i18n::format("Start archive file [%s]", {filePath}));
    if (auto archived = archiveFileCommit(c, bucket, key, arcPath, filePath, sizeText, modSeconds, size); !archived) {
      error = archived.error();
    }
  }
  // The cost covers the after-step and the archiving as well as the transfer.
  int64_t cost = elapsedMillis(start, assist::clock().now());
  const std::string md5 = reply.md5.empty() ? "n/a" : reply.md5;
  const std::string target = "fyr://" + bucket + "/" + key;

  // Modes 1 and 2 write the success and failure records. Mode 2 then adds to the shared cost
  // totals instead of printing a result, so mode 1 both records and prints, and other modes only
  // print.
  if (printMode == 1 || printMode == 2) {
    if (error) {
      ErrorInfo info = c.checkAbort(*error, std::span<const int>(kAbortStatusesUpload));
      c.failedLogger->doRecord(i18n::format(
          "%s, %s --> %s, cost [%d], status [%d], error code [%s], error message [%s], request id [%s]",
          {sizeText, filePath, target, cost, info.status, info.code, info.message, info.requestId}));
    } else {
      c.succeedLogger->doRecord(i18n::format(
          "%s, %s, %s --> %s, cost [%d], status [%d], success message [upload succeed], request id [%s]",
          {sizeText, md5, filePath, target, cost, reply.status, reply.requestId}));
    }
  }
  if (printMode == 2) {
    c.ensureMaxCostAndMinCost(cost);
    c.totalCost.fetch_add(cost);
  } else if (error) {
    logError(&*error, assist::Level::INFO,
             i18n::format("\nUpload failed, %s --> %s, cost [%d]", {filePath, userCloudUrl(bucket, key), cost}));
  } else {
    printf("\nUpload successfully, %s, %s, %s --> %s, cost [%d], status [%d], request id [%s]", sizeText, md5, filePath,
           userCloudUrl(bucket, key), cost, reply.status, reply.requestId);
    doLog(assist::Level::DEBUG,
          i18n::format("Upload successfully, %s, %s, %s --> %s, cost [%d], status [%d], request id [%s]",
                       {sizeText, md5, filePath, target, cost, reply.status, reply.requestId}));
  }
  return error ? 0 : 1;
}

}  // namespace command
