#include "command/transfer/upload/upload.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "assist/clock.h"
#include "assist/hint.h"
#include "assist/sys_error.h"
#include "command/core/client.h"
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
#include "command/transfer/upload/multipart.h"
#include "fyr/client.h"
#include "fyr/trait_reader.h"
#include "progress/counters.h"

namespace command {

namespace {

ItemOutcome failed(const assist::Error& err) {
  ItemOutcome r;
  r.error = err;
  return r;
}

// Aborts the upload a discarded record names and removes its file; an error when the upload
// may still exist (the record is kept so a later run can try again) or the file stays.
assist::Status discardCheckpoint(transferCommand& c, const std::string& path, const UploadFileCheckpoint& record) {
  if (!record.Bucket.empty() && !record.Key.empty() && !record.UploadId.empty()) {
    AbortOutcome aborted = abortMultipartUpload(c, record.Bucket, record.Key, record.UploadId);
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

ItemOutcome uploadSmallFile(transferCommand& c, const std::string& bucket, const std::string& key,
                            const std::string& filePath, const struct stat& info,
                            const std::map<std::string, std::string>* metadata, const std::string& acl,
                            const std::string& storageClass, std::shared_ptr<progress::SingleBarChan> bar,
                            std::shared_ptr<ratelimit::RateLimiter> limiter) {
  const int64_t size = info.st_size;
  std::shared_ptr<progress::SingleBarChan> ownBar;
  if (!bar && size > 0) {
    ownBar = newSingleFileBar(c.settings, size);
    bar = ownBar;
  }
  if (!limiter) limiter = c.createRateLimiter();

  fyr::MemoryReader empty("");
  std::unique_ptr<UploadBody> body;
  if (size > 0) {
    auto opened = UploadBody::open(filePath, 0, size, bar, limiter, c.settings);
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

  if (ownBar) ownBar->Start();
  auto out = (*client)->PutObject(&input);
  if (ownBar) ownBar->WaitToFinished();
  if (!out) return failed(out.error());
  if (auto changed = checkSourceChangedForUpload(c.settings, filePath, size, info.st_mtim.tv_sec, nullptr); !changed) {
    return failed(wrapWithRequestId(&changed.error(), out->RequestId));
  }
  ItemOutcome r;
  r.requestId = out->RequestId;
  r.status = out->StatusCode;
  return r;
}

namespace {

// A run stopped while it saved the first record of a new upload leaves that record only in a
// temporary file: the upload it names (when it is this object's) is aborted, so none stays open
// on the service. The temporary files themselves go with the next save.
void abortLeftoverUploads(transferCommand& c, const std::string& checkpointFile, const std::string& bucket,
                          const std::string& key) {
  for (const std::string& leftover : checkpointLeftovers(checkpointFile)) {
    auto bytes = readCheckpointBytes(leftover);
    if (!bytes) continue;
    UploadFileCheckpoint named;
    (void)decodeCheckpoint(*bytes, named);  // a cut record may still name its upload
    if (named.Bucket == bucket && named.Key == key && !named.UploadId.empty()) {
      abortMultipartUpload(c, bucket, key, named.UploadId);
    }
  }
}

// Reads the checkpoint at checkpointFile into record: true when it is a valid record of this
// file to resume; false when there is none or it was discarded (its upload aborted when it
// named one). An error when the path is a folder or a discarded record must stay.
assist::Result<bool> loadUploadCheckpoint(transferCommand& c, const std::string& checkpointFile,
                                          const std::string& bucket, const std::string& key,
                                          const std::string& filePath, const struct stat& info,
                                          UploadFileCheckpoint& record) {
  struct stat entry {};
  if (::stat(checkpointFile.c_str(), &entry) != 0) {
    abortLeftoverUploads(c, checkpointFile, bucket, key);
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
    if (auto dropped = discardCheckpoint(c, checkpointFile, named); !dropped) return assist::fail(dropped.error());
    record = UploadFileCheckpoint();
    return false;
  }
  if (!record.isValid(bucket, key, filePath, info)) {
    if (auto dropped = discardCheckpoint(c, checkpointFile, record); !dropped) return assist::fail(dropped.error());
    record = UploadFileCheckpoint();
    return false;
  }
  return true;
}

// Starts a new multipart upload into record and writes its first checkpoint; a checkpoint that
// cannot be written aborts the new upload.
assist::Status planUpload(transferCommand& c, const std::string& checkpointFile, const std::string& bucket,
                          const std::string& key, const std::string& filePath, const struct stat& info,
                          const std::map<std::string, std::string>* metadata, const std::string& acl,
                          const std::string& storageClass, UploadFileCheckpoint& record) {
  if (auto planned = prepareUploadFileCheckpoint(c, bucket, key, filePath, info, metadata, acl, storageClass, record);
      !planned) {
    return planned;
  }
  if (auto written = recordCheckpointFile(checkpointFile, record); !written) {
    AbortOutcome aborted = abortMultipartUpload(c, record.Bucket, record.Key, record.UploadId);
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
UploadAttempt sendAndComplete(transferCommand& c, UploadFileCheckpoint& record, const std::string& checkpointFile,
                              std::shared_ptr<progress::SingleBarChan> bar,
                              std::shared_ptr<ratelimit::RateLimiter> limiter, bool resumed) {
  auto failure = [](const assist::Error& err) {
    UploadAttempt out;
    out.reply.error = err;
    return out;
  };
  std::shared_ptr<progress::SingleBarChan> ownBar;
  if (!bar) {
    ownBar = newSingleFileBar(c.settings, record.FileInfo.Size);
    bar = ownBar;
  }
  UploadRunOutcome run = uploadBigFileConcurrent(c, record, checkpointFile, ownBar != nullptr, bar, limiter);
  if (ownBar) ownBar->WaitToFinished();

  // A resumed record whose upload the service has forgotten is not worth an abort: the caller
  // starts afresh.
  if (resumed && run.uploadGone) return UploadAttempt{{}, true};
  if (run.abort == 1) {
    if (auto dropped = discardCheckpoint(c, checkpointFile, record); !dropped) return failure(dropped.error());
  }
  if (run.error) return failure(*run.error);
  if (run.abort == 1) return failure(assist::Error(AbortError));

  CompletionHint hint(ownBar != nullptr);
  auto completed = completeMultipartUploadForUploadFile(c, record, checkpointFile);
  if (!completed) {
    // A forgotten upload whose object is not at the key (the completion looked there) was
    // aborted, or completed and overwritten since: the caller starts afresh.
    if (resumed && isNoSuchUpload(completed.error())) return UploadAttempt{{}, true};
    if (c.settings.isAbortStatusForResumableTasks(completed.error()) || isWrongPartList(completed.error())) {
      if (auto dropped = discardCheckpoint(c, checkpointFile, record); !dropped) return failure(dropped.error());
    }
    return failure(completed.error());
  }
  if (auto sized = checkCompletedSize(
          c, record.Bucket, record.Key, record.FileInfo.Size,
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

ItemOutcome uploadBigFile(transferCommand& c, const std::string& bucket, const std::string& key,
                          const std::string& filePath, const struct stat& info,
                          const std::map<std::string, std::string>* metadata, const std::string& acl,
                          const std::string& storageClass, std::shared_ptr<progress::SingleBarChan> bar,
                          std::shared_ptr<ratelimit::RateLimiter> limiter, PrintMode) {
  if (info.st_size == 0) return uploadSmallFile(c, bucket, key, filePath, info, metadata, acl, storageClass, bar, limiter);
  // Made before the upload is started, so that its tokens grow during those round trips.
  if (!limiter) limiter = c.createRateLimiter();

  const std::string checkpointFile = getCheckpointFile(c.checkpointDir, bucket, key, "", kUploadCheckpoint);
  // Another run uploading to this key works from this checkpoint and its upload: neither is touched.
  auto lock = CheckpointLock::acquire(checkpointFile);
  if (!lock) return failed(lock.error());
  UploadFileCheckpoint record;
  auto loaded = loadUploadCheckpoint(c, checkpointFile, bucket, key, filePath, info, record);
  if (!loaded) return failed(loaded.error());
  bool resumed = *loaded;
  if (!resumed) {
    if (auto planned = planUpload(c, checkpointFile, bucket, key, filePath, info, metadata, acl, storageClass, record);
        !planned) {
      return failed(planned.error());
    }
  }

  try {
    UploadAttempt attempt = sendAndComplete(c, record, checkpointFile, bar, limiter, resumed);
    if (attempt.uploadGone) {
      // The upload was completed or aborted after the record was written (a run stopped right
      // after its completion, or an abort from elsewhere): nothing is left to resume.
      doLog(assist::Level::WARN, i18n::format("The upload id [%s] of checkpoint file [%s] is unknown to the server, "
                                              "upload [%s] as key [%s] in the bucket [%s] again",
                                              {record.UploadId, checkpointFile, filePath, key, bucket}));
      takeBackAttempt(record, bar.get());
      if (auto removed = removeCheckpointFile(checkpointFile); !removed) return failed(removed.error());
      record = UploadFileCheckpoint();
      if (auto planned = planUpload(c, checkpointFile, bucket, key, filePath, info, metadata, acl, storageClass, record);
          !planned) {
        return failed(planned.error());
      }
      attempt = sendAndComplete(c, record, checkpointFile, bar, limiter, false);
    }
    return attempt.reply;
  } catch (...) {
    // An unexpected failure must not leave the upload open on the service.
    if (!record.UploadId.empty()) abortMultipartUpload(c, record.Bucket, record.Key, record.UploadId);
    throw;
  }
}

ItemResult uploadFile(transferCommand& c, const std::string& bucket, const std::string& key, const std::string& arcPath,
                      const std::string& filePath, const struct stat& info,
                      const std::map<std::string, std::string>* metadata, const std::string& acl,
                      const std::string& storageClass, std::shared_ptr<progress::SingleBarChan> bar,
                      std::shared_ptr<ratelimit::RateLimiter> limiter, PrintMode printMode,
                      const assist::Error* prepareError) {
  const int64_t modSeconds = info.st_mtim.tv_sec;
  const int64_t size = info.st_size;
  const std::string sizeText = normalizeBytes(size);
  auto refused = keyIsNoText(filePath, key);
  if (!refused) refused = fileIsNotRegular(filePath, info);
  if (refused) {
    return uploadItem(c, printMode, bucket, key, filePath, sizeText).run([&] {
      ItemOutcome out;
      out.error = *refused;
      return out;
    });
  }

  ItemResult hook = beforeUploadFile(c, bucket, key, arcPath, filePath, info, modSeconds, size, sizeText, bar.get(),
                                     printMode, prepareError);
  if (hook != ItemResult::kGoOn) return hook;
  hook = dryRunUploadFile(c, bucket, key, filePath, size, sizeText, bar.get(), printMode);
  if (hook != ItemResult::kGoOn) return hook;

  // The cost covers the transfer, the step after it and the archive step.
  return uploadItem(c, printMode, bucket, key, filePath, sizeText).run([&]() -> ItemOutcome {
    ItemOutcome out = (size < c.bigfileThreshold && size < kMaxPartSize)
                           ? uploadSmallFile(c, bucket, key, filePath, info, metadata, acl, storageClass, bar, limiter)
                           : uploadBigFile(c, bucket, key, filePath, info, metadata, acl, storageClass, bar, limiter,
                                           printMode);
    if (!out.error) {
      if (auto after = afterUploadFile(c, bucket, key, filePath, metadata, size, sizeText, out.requestId, out.md5,
                                       bar.get());
          !after) {
        out.error = after.error();
      }
    }
    if (!out.error && !arcPath.empty()) {
      doLog(assist::Level::INFO, i18n::format("Start archive file [%s]", {filePath}));
      if (auto archived = archiveFileCommit(c, bucket, key, arcPath, filePath, sizeText, modSeconds, size); !archived) {
        out.error = archived.error();
      }
    }
    return out;
  });
}

}  // namespace command
