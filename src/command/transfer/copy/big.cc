#include "command/transfer/copy/big.h"

#include <sys/stat.h>

#include "command/core/account.h"
#include "command/core/client.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/core/misc.h"
#include "command/i18n/format.h"
#include "command/core/client.h"
#include "command/task/cloud_url.h"
#include "command/transfer/checkpoint_codec.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/shared.h"
#include "progress/counters.h"

namespace command {

namespace {

// The bar template of a copy's own bar that counts parts.
constexpr const char* kCopyPartsBarTemplate = "{{bar .}} {{percent . }} {{counter . }} {{crtime . }}";

}  // namespace

// Aborts the upload a dropped record names (when it names one) and removes its file; an error
// when the upload may still exist (the record then stays, so a later run can try again) or the
// file cannot be removed.
assist::Status discardCheckpoint(const transferCommand& c, const std::string& path, const CopyObjectCheckpoint& record) {
  if (!record.DestinationBucket.empty() && !record.DestinationKey.empty() && !record.UploadId.empty()) {
    AbortOutcome aborted = abortMultipartUpload(c, record.DestinationBucket, record.DestinationKey, record.UploadId);
    if (!aborted.mayDrop) return assist::fail(*aborted.error);
  }
  return removeCheckpointFile(path);
}

void removeFinishedCopyCheckpoint(const std::string& path, const CopyObjectCheckpoint& record) {
  if (auto removed = removeCheckpointFile(path); !removed) {
    doLog(assist::Level::WARN,
          i18n::format("Copy key [%s] in the bucket [%s] to key [%s] in the bucket [%s] successfully, but remove "
                       "checkpoint file [%s] failed",
                       {record.SourceKey, record.SourceBucket, record.DestinationKey, record.DestinationBucket,
                        path}));
  }
}

namespace {

// A run stopped while it saved the first record of a new copy leaves that record only in a
// temporary file: the upload it names (when it is this destination's) is aborted, so none stays
// open on the service. The temporary files themselves go with the next save.
void abortLeftoverUploads(const transferCommand& c, const std::string& checkpointFile, const CopyRequest& r) {
  for (const std::string& leftover : checkpointLeftovers(checkpointFile)) {
    auto bytes = readCheckpointBytes(leftover);
    if (!bytes) continue;
    CopyObjectCheckpoint named;
    (void)decodeCheckpoint(*bytes, named);  // a cut record may still name its upload
    if (named.DestinationBucket == r.dstBucket && named.DestinationKey == r.dstKey && !named.UploadId.empty()) {
      abortMultipartUpload(c, r.dstBucket, r.dstKey, named.UploadId);
    }
  }
}

}  // namespace

// Reads the checkpoint at checkpointFile into record: true when it is a valid record of this
// copy to resume; false when there is none or it was dropped. An error when the path is a
// folder or a dropped record must stay.
assist::Result<bool> loadCopyCheckpoint(const transferCommand& c, const std::string& checkpointFile,
                                        const CopyRequest& r, const MetaContext& source,
                                        CopyObjectCheckpoint& record) {
  struct stat entry {};
  if (::stat(checkpointFile.c_str(), &entry) != 0) {
    abortLeftoverUploads(c, checkpointFile, r);
    return false;
  }
  if (S_ISDIR(entry.st_mode)) {
    return assist::fail(i18n::format("Checkpoint file for copying [%s] is a folder", {ChangePrefixFromUser(r.dstKey)}));
  }
  if (auto loaded = loadCheckpoint(checkpointFile, record); !loaded) {
    // A cut record may still name its upload: abort that one when it is this destination's.
    doLog(assist::Level::WARN, i18n::format("Checkpoint file [%s] is not a whole record, %s",
                                            {checkpointFile, loaded.error().text()}));
    CopyObjectCheckpoint named;
    if (record.DestinationBucket == r.dstBucket && record.DestinationKey == r.dstKey) named = record;
    if (auto dropped = discardCheckpoint(c, checkpointFile, named); !dropped) return assist::fail(dropped.error());
    record = CopyObjectCheckpoint();
    return false;
  }
  const ObjectInfo now{unixSeconds(source.LastModified), source.Size, source.ETag};
  if (!record.isValid(r.srcBucket, r.srcKey, r.versionId, r.dstBucket, r.dstKey, now)) {
    if (auto dropped = discardCheckpoint(c, checkpointFile, record); !dropped) return assist::fail(dropped.error());
    record = CopyObjectCheckpoint();
    return false;
  }
  return true;
}

namespace {

// Starts a new multipart copy into record, the destination's attributes read through maker's
// source client, and writes its first checkpoint; a checkpoint that cannot be written aborts the
// new upload.
assist::Status planCopy(const transferCommand& c, const std::string& checkpointFile, const CopyRequest& r,
                        const MetaContext& source, CopyObjectCheckpoint& record, const CopyPartMaker& maker) {
  auto client = storageClient();
  if (!client) return assist::fail(client.error());
  auto from = maker.sourceClient();
  if (!from) return assist::fail(from.error());
  const fyr::FyrClient& attributes = *from != nullptr ? **from : **client;
  if (auto planned = prepareCopyObjectCheckpointByClient(c, r, source, record, attributes, *client); !planned) {
    return planned;
  }
  if (auto written = recordCheckpointFile(checkpointFile, record); !written) {
    AbortOutcome aborted = abortMultipartUpload(c, record.DestinationBucket, record.DestinationKey, record.UploadId);
    if (!aborted.mayDrop) return assist::fail(*aborted.error);
    return written;
  }
  return {};
}

// Logs that the service no longer knows the upload record names, removes the record's file and
// plans the copy afresh into record; the first failure.
assist::Status restartCopyAfresh(const transferCommand& c, const std::string& checkpointFile, const CopyRequest& r,
                                 const MetaContext& source, CopyObjectCheckpoint& record, const CopyPartMaker& maker) {
  doLog(assist::Level::WARN, i18n::format("The upload id [%s] of checkpoint file [%s] is unknown to the server, "
                                          "copy key [%s] in the bucket [%s] to key [%s] in the bucket [%s] again",
                                          {record.UploadId, checkpointFile, r.srcKey, r.srcBucket, r.dstKey, r.dstBucket}));
  if (auto removed = removeCheckpointFile(checkpointFile); !removed) return removed;
  record = CopyObjectCheckpoint();
  return planCopy(c, checkpointFile, r, source, record, maker);
}

// The destination a completed copy made must hold as many bytes as the source: a service that
// ignored a part's range would have joined a longer object.
assist::Status checkCopiedSize(const transferCommand& c, const CopyObjectCheckpoint& record) {
  return checkCompletedSize(
      c, record.DestinationBucket, record.DestinationKey, record.ObjectInfo.Size,
      i18n::format("Cannot read the size of the copied key [%s] in your bucket", {ChangePrefixFromUser(record.DestinationKey)}),
      [&record](int64_t size) {
        return i18n::format("The copied key [%s] in your bucket holds [%d] bytes, but its source key [%s] holds [%d]",
                            {ChangePrefixFromUser(record.DestinationKey), size, ChangePrefixFromUser(record.SourceKey),
                             record.ObjectInfo.Size});
      });
}

// How one attempt at the parts and the completion ended.
struct CopyAttempt {
  ItemOutcome reply;
  bool uploadGone = false;  // the service no longer knows the record's upload id
};

// Makes the parts the record lacks and completes the upload, booking the abort flag and a
// refused completion as the copy must: upload aborted and checkpoint removed where nothing can
// be resumed, both kept where the next run can go on.
CopyAttempt copyAndComplete(const transferCommand& c, CopyObjectCheckpoint& record, const std::string& checkpointFile,
                            const std::shared_ptr<progress::SingleBarChan>& bar, bool ownBar, CopyPartMaker& maker,
                            bool resumed) {
  auto failure = [](const assist::Error& err) {
    CopyAttempt out;
    out.reply.error = err;
    return out;
  };
  CopyRunOutcome run = copyBigObjectConcurrent(c, record, checkpointFile, bar.get(), ownBar, maker);
  if (ownBar) bar->WaitToFinished();

  // A resumed record whose upload the service has forgotten is not worth an abort: the caller
  // starts afresh.
  if (resumed && run.uploadGone) return CopyAttempt{{}, true};
  if (run.abort == 1) {
    if (auto dropped = discardCheckpoint(c, checkpointFile, record); !dropped) return failure(dropped.error());
  }
  if (run.error) return failure(*run.error);
  if (run.abort == 1) return failure(assist::Error(AbortError));

  const std::string md5 = maker.beforeCompletion();
  WaitingHint hint(ownBar, maker.completionHint());
  auto completed = completeMultipartUploadForCopyObject(c, record);
  if (!completed) {
    // A forgotten upload whose object is not at the destination (the completion looked there)
    // was aborted, or completed and overwritten since: copying afresh gives the object.
    if (resumed && isNoSuchUpload(completed.error())) return CopyAttempt{{}, true};
    if (c.settings.isAbortStatusForResumableTasks(completed.error())) {
      if (auto dropped = discardCheckpoint(c, checkpointFile, record); !dropped) return failure(dropped.error());
    }
    return failure(completed.error());
  }
  removeFinishedCopyCheckpoint(checkpointFile, record);
  if (maker.checksCompletedSize()) {
    if (auto sized = checkCopiedSize(c, record); !sized) {
      return failure(wrapWithRequestId(&sized.error(), completed->RequestId));
    }
  }
  CopyAttempt done;
  done.reply.status = completed->StatusCode;
  done.reply.requestId = completed->RequestId;
  done.reply.md5 = md5;
  return done;
}

// The copy's own bar: bytes of the source, or its parts.
std::shared_ptr<progress::SingleBarChan> newSingleCopyBar(const TransferSettings& settings,
                                                         const CopyObjectCheckpoint& record) {
  if (settings.showBytesForCopy) return newSingleFileBar(settings, record.ObjectInfo.Size);
  auto bar = newTransferBar(settings);
  bar->SetTemplate(kCopyPartsBarTemplate);
  const auto parts = static_cast<int64_t>(record.CopyParts.size());
  bar->SetTotalCount(parts);
  progress::SetTotalCount(parts);
  return bar;
}

// The parts of a server-side copy: each a CopyPart pinned to the plan's ETag, counted in bytes
// or in parts (CopyProgress).
class ServerSideParts final : public CopyPartMaker {
 public:
  explicit ServerSideParts(const transferCommand& c) : c_(c) {}
  assist::Result<const fyr::FyrClient*> sourceClient() const override { return nullptr; }
  std::shared_ptr<progress::SingleBarChan> newBar(const CopyObjectCheckpoint& record) const override {
    return newSingleCopyBar(c_.settings, record);
  }
  void begin(std::shared_ptr<progress::SingleBarChan> bar, bool ownBar) override {
    counted_ = std::make_unique<CopyProgress>(std::move(bar), ownBar, c_.settings.showBytesForCopy);
    unpinnable_.store(false);
  }
  void completedPart(const CopyPart& part) override { counted_->completedPart(part); }
  assist::Result<PartEtag> makePart(const copyPartTask& task) override {
    copyPartTask pinned = task;
    pinned.unpinnable = &unpinnable_;
    return pinned.Run();
  }
  void ranPart(const copyPartTask& task, bool) override { counted_->ranPart(task); }
  void takeBack() override { counted_->takeBack(); }
  const char* completionHint() const override { return kCopyCompletionHint; }
  bool checksCompletedSize() const override { return true; }

 private:
  const transferCommand& c_;
  std::unique_ptr<CopyProgress> counted_;
  std::atomic<bool> unpinnable_{false};  // the server cannot test the pin: the parts send none
};

}  // namespace

assist::Status prepareCopyObjectCheckpointByClient(const transferCommand& c, const CopyRequest& r,
                                                   const MetaContext& source, CopyObjectCheckpoint& record,
                                                   const fyr::FyrClient& client, const fyr::FyrClient* uploadClient) {
  // The plan comes first, so a source that cannot be planned leaves no multipart upload behind.
  PartPlan plan = planPartSize(source.Size, c.partSize, false);
  if (plan.partSize > kMaxPartSize) {
    return assist::fail(i18n::format("The source key [%s] in your bucket is too large", {ChangePrefixFromUser(r.srcKey)}));
  }
  ObjectAttributes attrs =
      ensureObjectAttributesByClient(c, r.srcBucket, r.srcKey, r.versionId, &source, r.metadata, client);
  fyr::InitiateMultipartUploadInput input;
  input.Bucket = r.dstBucket;
  input.Key = r.dstKey;
  giveCopyAttributes(input, std::move(attrs), r);
  input.ACL = r.acl;
  input.RequestPayer = c.payer;
  auto out = (uploadClient != nullptr ? *uploadClient : client).InitiateMultipartUpload(&input);
  if (!out) return assist::fail(out.error());
  doLog(assist::Level::DEBUG, i18n::format("Initiate multipart upload [%s] in the bucket [%s] successfully, request id [%s]",
                                           {r.dstKey, r.dstBucket, out->RequestId}));
  record.DestinationBucket = r.dstBucket;
  record.DestinationKey = r.dstKey;
  record.SourceBucket = r.srcBucket;
  record.SourceKey = r.srcKey;
  record.SourceVersionId = r.versionId;
  record.UploadId = out->UploadId;
  record.ObjectInfo = {unixSeconds(source.LastModified), source.Size, source.ETag};
  record.CopyParts = planCopyParts(source.Size, plan);
  return {};
}

assist::Result<fyr::CompleteMultipartUploadOutput> completeMultipartUploadForCopyObject(const transferCommand& c,
                                                                                       const CopyObjectCheckpoint& record) {
  auto client = storageClient();
  if (!client) return assist::fail(client.error());
  fyr::CompleteMultipartUploadInput input =
      completionOf(record.DestinationBucket, record.DestinationKey, record.UploadId, c.payer, record.CopyParts);
  auto out = completeOrRecogniseJoined(c, **client, input, record.ObjectInfo.Size);
  if (!out) return assist::fail(out.error());
  doLog(assist::Level::DEBUG, i18n::format("Complete multipart upload [%s] in the bucket [%s] successfully, request id [%s]",
                                           {record.DestinationKey, record.DestinationBucket, out->RequestId}));
  return out;
}

ItemOutcome copyObjectInParts(const transferCommand& c, const CopyRequest& r, const MetaContext& source,
                              std::shared_ptr<progress::SingleBarChan> bar, CopyPartMaker& maker) {
  const std::string checkpointFile = getCheckpointFile(c.checkpointDir, r.dstBucket, r.dstKey, r.versionId, kCopyCheckpoint);
  // Another run copying to this destination works from this checkpoint and its upload: neither is touched.
  auto lock = CheckpointLock::acquire(checkpointFile);
  if (!lock) return ItemOutcome::failure(lock.error());
  CopyObjectCheckpoint record;
  auto loaded = loadCopyCheckpoint(c, checkpointFile, r, source, record);
  if (!loaded) return ItemOutcome::failure(loaded.error());
  bool resumed = *loaded;
  if (!resumed) {
    if (auto planned = planCopy(c, checkpointFile, r, source, record, maker); !planned) {
      return ItemOutcome::failure(planned.error());
    }
  }
  try {
    const bool ownBar = !bar;
    if (ownBar) bar = maker.newBar(record);
    maker.begin(bar, ownBar);
    CopyAttempt attempt = copyAndComplete(c, record, checkpointFile, bar, ownBar, maker, resumed);
    if (attempt.uploadGone) {
      // The upload was completed or aborted after the record was written: nothing is left to
      // resume, and the copy starts afresh.
      maker.takeBack();
      if (auto st = restartCopyAfresh(c, checkpointFile, r, source, record, maker); !st) {
        return ItemOutcome::failure(st.error());
      }
      if (ownBar) bar = maker.newBar(record);
      maker.begin(bar, ownBar);
      attempt = copyAndComplete(c, record, checkpointFile, bar, ownBar, maker, false);
    }
    return attempt.reply;
  } catch (...) {
    // An unexpected failure must not leave the upload open on the service.
    if (!record.UploadId.empty()) {
      abortMultipartUpload(c, record.DestinationBucket, record.DestinationKey, record.UploadId);
    }
    throw;
  }
}

ItemOutcome copyBigObject(const transferCommand& c, const CopyRequest& r, const MetaContext& source,
                          std::shared_ptr<progress::SingleBarChan> bar) {
  if (source.Size == 0) return copySmallObject(c, r, source, bar.get());
  ServerSideParts parts(c);
  return copyObjectInParts(c, r, source, std::move(bar), parts);
}

}  // namespace command
