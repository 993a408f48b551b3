#include "command/transfer/upload/upload.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "assist/clock.h"
#include "assist/hint.h"
#include "assist/sys_error.h"
#include "command/core/console.h"
#include "command/task/helpers.h"
#include "command/i18n/format.h"
#include "command/task/listing.h"
#include "command/core/log.h"
#include "command/core/misc.h"
#include "command/task/cloud_url.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/checkpoint_codec.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/shared.h"
#include "command/transfer/upload/body.h"
#include "command/transfer/upload/checks.h"
#include "command/transfer/transfer.h"
#include "command/transfer/upload/multipart.h"
#include "fyr/client.h"
#include "fyr/trait_reader.h"
#include "progress/counters.h"

namespace command {

namespace {

// Aborts the upload a discarded record names and removes its file; an error when the upload
// may still exist (the record is kept so a later run can try again) or the file stays.
assist::Status discardCheckpoint(const TransferContext& x, const std::string& path, const UploadFileCheckpoint& record) {
  if (!record.Bucket.empty() && !record.Key.empty() && !record.UploadId.empty()) {
    AbortOutcome aborted = abortMultipartUpload(x, record.Bucket, record.Key, record.UploadId);
    if (!aborted.mayDrop) return assist::fail(*aborted.error);
  }
  return removeCheckpointFile(path);
}

// Waiting hint of an upload's own bar while the service joins the parts.
class CompletionHint {
 public:
  explicit CompletionHint(bool show) {
    if (!show) return;
    hint_.emplace();
    hint_->Message = "Waiting for the uploaded key to be completed on server side";
    hint_->Start();
  }
  ~CompletionHint() {
    if (hint_) hint_->End();
  }
  CompletionHint(const CompletionHint&) = delete;
  CompletionHint& operator=(const CompletionHint&) = delete;

 private:
  std::optional<assist::HintV2> hint_;
};

}  // namespace

namespace {

// A run stopped while it saved the first record of a new upload leaves that record only in a
// temporary file: the upload it names (when it is this object's) is aborted, so none stays open
// on the service. The temporary files themselves go with the next save.
void abortLeftoverUploads(const TransferContext& x, const std::string& checkpointFile, const std::string& bucket,
                          const std::string& key) {
  for (const std::string& leftover : checkpointLeftovers(checkpointFile)) {
    auto bytes = readCheckpointBytes(leftover);
    if (!bytes) continue;
    UploadFileCheckpoint named;
    (void)decodeCheckpoint(*bytes, named);  // a cut record may still name its upload
    if (named.Bucket == bucket && named.Key == key && !named.UploadId.empty()) {
      abortMultipartUpload(x, bucket, key, named.UploadId);
    }
  }
}

// Reads the checkpoint at checkpointFile into record: true when it is a valid record of this
// file to resume; false when there is none or it was discarded (its upload aborted when it
// named one). An error when the path is a folder or a discarded record must stay.
assist::Result<bool> loadUploadCheckpoint(const TransferContext& x, const std::string& checkpointFile,
                                          const UploadRequest& request, UploadFileCheckpoint& record) {
  const std::string& bucket = request.bucket;
  const std::string& key = request.key;
  struct stat entry {};
  if (::stat(checkpointFile.c_str(), &entry) != 0) {
    abortLeftoverUploads(x, checkpointFile, bucket, key);
    return false;
  }
  if (S_ISDIR(entry.st_mode)) {
    return assist::fail(
        assist::Error::message(i18n::format("Checkpoint file for uploading [%s]-[%s] is a folder", {bucket, key})));
  }
  if (auto loaded = loadCheckpoint(checkpointFile, record); !loaded) {
    // A cut record still names its upload when the cut came late enough: abort that one
    // (only when it is this object's), so no orphan upload stays behind.
    doLog(assist::Level::WARN, i18n::format("Checkpoint file [%s] is not a whole record, %s",
                                            {checkpointFile, loaded.error().text()}));
    UploadFileCheckpoint named;
    if (record.Bucket == bucket && record.Key == key) named = record;
    if (auto dropped = discardCheckpoint(x, checkpointFile, named); !dropped) return assist::fail(dropped.error());
    record = UploadFileCheckpoint();
    return false;
  }
  if (!record.isValid(bucket, key, request.filePath, request.info)) {
    if (auto dropped = discardCheckpoint(x, checkpointFile, record); !dropped) return assist::fail(dropped.error());
    record = UploadFileCheckpoint();
    return false;
  }
  return true;
}

// Starts a new multipart upload into record and writes its first checkpoint; a checkpoint that
// cannot be written aborts the new upload.
assist::Status planUpload(const TransferContext& x, const std::string& checkpointFile, const UploadRequest& request,
                          UploadFileCheckpoint& record) {
  auto planned = prepareUploadFileCheckpoint(x, request);
  if (!planned) return assist::fail(planned.error());
  record = std::move(*planned);
  if (auto written = recordCheckpointFile(checkpointFile, record); !written) {
    AbortOutcome aborted = abortMultipartUpload(x, record.Bucket, record.Key, record.UploadId);
    if (!aborted.mayDrop) return assist::fail(*aborted.error);
    return written;
  }
  return {};
}

// A completion the service refused because the parts the record names are not the upload's:
// the record cannot be resumed, ever.
bool isWrongPartList(const assist::Error& err) {
  const auto* fe = err.find<fyr::FyrError>();
  return fe != nullptr && (fe->Code == "InvalidPart" || fe->Code == "InvalidPartOrder");
}

// How one attempt at the parts and the completion ended.
struct UploadAttempt {
  ItemOutcome reply;
  bool uploadGone = false;  // the service no longer knows the record's upload id
};

// Sends the parts the record lacks and completes the upload, booking the abort flag and a
// refused completion as the driver must: the upload aborted and the checkpoint removed where
// nothing can be resumed, both kept where the next run can go on.
UploadAttempt sendAndComplete(const TransferContext& x, UploadFileCheckpoint& record, const std::string& checkpointFile,
                              ItemChannel channel, bool resumed) {
  auto failure = [](const assist::Error& err) {
    UploadAttempt out;
    out.reply.error = err;
    return out;
  };
  std::shared_ptr<progress::SingleBarChan> ownBar;
  if (!channel.bar) {
    ownBar = newSingleFileBar(x.settings, record.FileInfo.Size);
    channel.bar = ownBar;
  }
  UploadRunOutcome run = uploadBigFileConcurrent(x, record, checkpointFile, ownBar != nullptr, channel);
  if (ownBar) ownBar->WaitToFinished();

  // A resumed record whose upload the service has forgotten is not worth an abort: the caller
  // starts afresh.
  if (resumed && run.uploadGone) return UploadAttempt{{}, true};
  if (run.abort == 1) {
    if (auto dropped = discardCheckpoint(x, checkpointFile, record); !dropped) return failure(dropped.error());
  }
  if (run.error) return failure(*run.error);
  if (run.abort == 1) return failure(assist::Error(AbortError));

  CompletionHint hint(ownBar != nullptr);
  auto completed = completeMultipartUploadForUploadFile(x, record, checkpointFile);
  if (!completed) {
    // A forgotten upload whose object is not at the key (the completion looked there) was
    // aborted, or completed and overwritten since: the caller starts afresh.
    if (resumed && isNoSuchUpload(completed.error())) return UploadAttempt{{}, true};
    if (x.settings.isAbortStatusForResumableTasks(completed.error()) || isWrongPartList(completed.error())) {
      if (auto dropped = discardCheckpoint(x, checkpointFile, record); !dropped) return failure(dropped.error());
    }
    return failure(completed.error());
  }
  if (auto sized = checkCompletedSize(
          x, record.Bucket, record.Key, record.FileInfo.Size,
          i18n::format("Cannot check the size of key [%s] in the bucket [%s] after the upload completed",
                       {record.Key, record.Bucket}),
          [&record](int64_t size) {
            return i18n::format("The key [%s] in the bucket [%s] has [%d] bytes after the upload completed, but the "
                                "file [%s] has [%d] bytes",
                                {record.Key, record.Bucket, size, record.FileUrl, record.FileInfo.Size});
          });
      !sized) {
    return failure(sized.error());
  }
  if (completed->checkpointKept) {
    doLog(assist::Level::WARN,
          i18n::format("Upload big file [%s] as key [%s] in the bucket [%s] successfully, but remove checkpoint file [%s] failed",
                       {record.FileUrl, record.Key, record.Bucket, checkpointFile}));
  }
  UploadAttempt done;
  done.reply.requestId = completed->requestId;
  done.reply.status = completed->status;
  return done;
}

// Takes the parts an abandoned attempt had counted (those credited from the checkpoint and those
// it sent) back out of the caller's bar and FinishedStream, so the fresh upload counts each byte once.
void takeBackAttempt(const UploadFileCheckpoint& record, progress::SingleBarChan* callersBar) {
  int64_t counted = 0;
  for (const UploadPart& part : record.UploadParts) {
    if (part.IsCompleted) counted += part.PartSize;
  }
  if (callersBar != nullptr) callersBar->Send64(-counted);
  progress::AddFinishedStream(-counted);
}

}  // namespace

ItemOutcome uploadBigFile(const TransferContext& x, const UploadRequest& request, const ItemChannel& given) {
  if (request.info.st_size == 0) return uploadSmallFile(x, request, given);
  ItemChannel channel = given;
  // Made before the upload is started, so that its tokens grow during those round trips.
  if (!channel.limiter) channel.limiter = x.newRateLimiter();

  const std::string checkpointFile =
      getCheckpointFile(x.folders.checkpointDir, request.bucket, request.key, "", kUploadCheckpoint);
  // Another run uploading to this key works from this checkpoint and its upload: neither is touched.
  auto lock = CheckpointLock::acquire(checkpointFile);
  if (!lock) return ItemOutcome::failure(lock.error());
  UploadFileCheckpoint record;
  auto loaded = loadUploadCheckpoint(x, checkpointFile, request, record);
  if (!loaded) return ItemOutcome::failure(loaded.error());
  bool resumed = *loaded;
  if (!resumed) {
    if (auto planned = planUpload(x, checkpointFile, request, record); !planned) {
      return ItemOutcome::failure(planned.error());
    }
  }

  try {
    UploadAttempt attempt = sendAndComplete(x, record, checkpointFile, channel, resumed);
    if (attempt.uploadGone) {
      // The upload was completed or aborted after the record was written (a run stopped right
      // after its completion, or an abort from elsewhere): nothing is left to resume.
      doLog(assist::Level::WARN, i18n::format("The upload id [%s] of checkpoint file [%s] is unknown to the server, "
                                              "upload [%s] as key [%s] in the bucket [%s] again",
                                              {record.UploadId, checkpointFile, request.filePath, request.key,
                                               request.bucket}));
      takeBackAttempt(record, channel.bar.get());
      if (auto removed = removeCheckpointFile(checkpointFile); !removed) return ItemOutcome::failure(removed.error());
      record = UploadFileCheckpoint();
      if (auto planned = planUpload(x, checkpointFile, request, record); !planned) {
        return ItemOutcome::failure(planned.error());
      }
      attempt = sendAndComplete(x, record, checkpointFile, channel, false);
    }
    return attempt.reply;
  } catch (...) {
    // An unexpected failure must not leave the upload open on the service.
    if (!record.UploadId.empty()) abortMultipartUpload(x, record.Bucket, record.Key, record.UploadId);
    throw;
  }
}

ItemResult uploadFile(const TransferContext& x, const UploadRequest& request, const ItemChannel& channel) {
  const int64_t size = request.info.st_size;
  const std::string sizeText = x.settings.sizeText(size);
  auto item = [&] { return uploadItem(x, channel.printMode, request.bucket, request.key, request.filePath, sizeText); };
  auto refused = keyIsNoText(request.filePath, request.key);
  if (!refused) refused = fileIsNotRegular(request.filePath, request.info);
  if (refused) return item().run([&] { return ItemOutcome::failure(*refused); });

  ItemResult hook = beforeUploadFile(x, request, channel);
  if (hook != ItemResult::kGoOn) return hook;
  hook = dryRunUploadFile(x, request, channel);
  if (hook != ItemResult::kGoOn) return hook;

  // The cost covers the transfer, the step after it and the archive step.
  return item().run([&]() -> ItemOutcome {
    ItemOutcome out = (size < x.parts.bigfileThreshold && size < kMaxPartSize) ? uploadSmallFile(x, request, channel)
                                                                               : uploadBigFile(x, request, channel);
    if (!out.error) {
      if (auto after = afterUploadFile(request, channel.bar.get()); !after) out.error = after.error();
    }
    if (!out.error && !request.arcPath.empty()) {
      doLog(assist::Level::INFO, i18n::format("Start archive file [%s]", {request.filePath}));
      if (auto archived = archiveFileCommit(x, request); !archived) out.error = archived.error();
    }
    return out;
  });
}

}  // namespace command
