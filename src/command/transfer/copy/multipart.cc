#include "command/transfer/copy/multipart.h"

#include <sys/stat.h>

#include "command/core/account.h"
#include "command/core/log.h"
#include "command/i18n/format.h"
#include "command/task/cloud_url.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/copy/cross_region.h"
#include "command/transfer/copy/small.h"
#include "command/transfer/multipart_record.h"
#include "command/transfer/parts_runner.h"
#include "command/transfer/shared.h"
#include "command/transfer/part_limits.h"
#include "progress/counters.h"
#include "progress/single_bar_chan.h"

namespace command {

namespace {

// The bar template of a copy's own bar that counts parts.
constexpr const char* kCopyPartsBarTemplate = "{{bar .}} {{percent . }} {{counter . }} {{crtime . }}";

}  // namespace

void removeFinishedCopyCheckpoint(const std::string& path, const CopyObjectCheckpoint& record) {
  if (auto removed = removeCheckpointFile(path); !removed) {
    doLog(assist::Level::WARN,
          i18n::format("Copy key [%s] in the bucket [%s] to key [%s] in the bucket [%s] successfully, but remove "
                       "checkpoint file [%s] failed",
                       {record.SourceKey, record.SourceBucket, record.DestinationKey, record.DestinationBucket,
                        path}));
  }
}

// Reads the checkpoint at checkpointFile into record: true when it is a valid record of this
// copy to resume; false when there is none or it was dropped. An error when the path is a
// folder or a dropped record must stay.
assist::Result<bool> loadCopyCheckpoint(const TransferContext& x, const std::string& checkpointFile,
                                        const CopyRequest& r, const MetaContext& source,
                                        CopyObjectCheckpoint& record) {
  const ObjectInfo now{unixSeconds(source.LastModified), source.Size, source.ETag};
  return loadRecordToResume(
      x, checkpointFile, r.dstBucket, r.dstKey, record,
      [&](const CopyObjectCheckpoint& c) { return c.isValid(r.srcBucket, r.srcKey, r.versionId, r.dstBucket, r.dstKey, now); },
      [&] { return i18n::format("Checkpoint file for copying [%s] is a folder", {ChangePrefixFromUser(r.dstKey)}); });
}

namespace {

// Starts a new multipart copy into record, the destination's attributes read through maker's
// source client, and writes its first checkpoint; a checkpoint that cannot be written aborts the
// new upload.
assist::Status planCopy(const TransferContext& x, const std::string& checkpointFile, const CopyRequest& r,
                        const MetaContext& source, CopyObjectCheckpoint& record, const CopyPartMaker& maker) {
  auto client = x.storage();
  if (!client) return assist::fail(client.error());
  auto from = maker.sourceClient();
  if (!from) return assist::fail(from.error());
  if (auto planned = prepareCopyObjectCheckpointByClient(x, r, source, record, **from, **client); !planned) {
    return planned;
  }
  return saveFirstRecord(x, checkpointFile, record);
}

// Logs that the service no longer knows the upload record names, removes the record's file and
// plans the copy afresh into record; the first failure.
assist::Status restartCopyAfresh(const TransferContext& x, const std::string& checkpointFile, const CopyRequest& r,
                                 const MetaContext& source, CopyObjectCheckpoint& record, const CopyPartMaker& maker) {
  doLog(assist::Level::WARN, i18n::format("The upload id [%s] of checkpoint file [%s] is unknown to the server, "
                                          "copy key [%s] in the bucket [%s] to key [%s] in the bucket [%s] again",
                                          {record.UploadId, checkpointFile, r.srcKey, r.srcBucket, r.dstKey, r.dstBucket}));
  if (auto removed = removeCheckpointFile(checkpointFile); !removed) return removed;
  record = CopyObjectCheckpoint();
  return planCopy(x, checkpointFile, r, source, record, maker);
}

// The destination a completed copy made must hold as many bytes as the source: a service that
// ignored a part's range would have joined a longer object.
assist::Status checkCopiedSize(const TransferContext& x, const CopyObjectCheckpoint& record) {
  return checkCompletedSize(
      x, record.DestinationBucket, record.DestinationKey, record.ObjectInfo.Size,
      i18n::format("Cannot read the size of the copied key [%s] in your bucket", {ChangePrefixFromUser(record.DestinationKey)}),
      [&record](int64_t size) {
        return i18n::format("The copied key [%s] in your bucket holds [%d] bytes, but its source key [%s] holds [%d]",
                            {ChangePrefixFromUser(record.DestinationKey), size, ChangePrefixFromUser(record.SourceKey),
                             record.ObjectInfo.Size});
      });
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
  explicit ServerSideParts(const TransferContext& x) : CopyPartMaker(x) {}
  assist::Result<const fyr::FyrClient*> sourceClient() const override { return x_.storage(); }
  std::shared_ptr<progress::SingleBarChan> newBar(const CopyObjectCheckpoint& record) const override {
    return newSingleCopyBar(x_.settings, record);
  }
  void begin(std::shared_ptr<progress::SingleBarChan> bar, bool ownBar) override {
    counted_ = std::make_unique<CopyProgress>(std::move(bar), ownBar, x_.settings.showBytesForCopy);
    unpinnable_.store(false);
  }
  void completedPart(const CopyPart& part) override { counted_->completedPart(part); }
  assist::Result<PartEtag> makePart(const copyPartTask& task) override {
    copyPartTask pinned = task;
    pinned.unpinnable = &unpinnable_;
    return pinned.Run();
  }
  void ranPart(const copyPartTask& task, bool) override { counted_->ranPart(task); }
  void takeBack(const CopyObjectCheckpoint&) override { counted_->takeBack(); }
  const char* completionHint() const override { return kCopyCompletionHint; }
  bool checksCompletedSize() const override { return true; }

 private:
  std::unique_ptr<CopyProgress> counted_;
  std::atomic<bool> unpinnable_{false};  // the server cannot test the pin: the parts send none
};

// The parts of a cross-region copy: each a ranged GET of the source (If-Match the plan's ETag)
// streamed into an UploadPart, its bytes counted into the bar while they stream.
class CrossRegionParts final : public CopyPartMaker {
 public:
  CrossRegionParts(const TransferContext& x, const CopyRequest& r, int64_t size,
                   std::shared_ptr<ratelimit::RateLimiter> limiter)
      : CopyPartMaker(x), r_(r), size_(size), limiter_(std::move(limiter)) {}
  assist::Result<const fyr::FyrClient*> sourceClient() const override { return sourceRegionClient(x_); }
  std::shared_ptr<progress::SingleBarChan> newBar(const CopyObjectCheckpoint& record) const override {
    return newSingleFileBar(x_.settings, record.ObjectInfo.Size);
  }
  void begin(std::shared_ptr<progress::SingleBarChan> bar, bool) override {
    bar_ = std::move(bar);
    counted_.store(0);
    firstMetadata_ = std::make_unique<SetOnce<std::map<std::string, std::string>>>();
  }
  void completedPart(const CopyPart& part) override {
    const int64_t length = part.RangeEnd - part.RangeStart + 1;
    if (bar_) bar_->Send64(length);
    progress::AddFinishedStream(length);
    counted_.fetch_add(length);
  }
  assist::Result<PartEtag> makePart(const copyPartTask& task) override {
    crrPartTask part;
    static_cast<copyPartTask&>(part) = task;
    part.bar = bar_;
    part.limiter = limiter_;
    auto copied = part.Run();
    if (!copied) return assist::fail(copied.error());
    firstMetadata_->set(copied->metadata);
    return copied->etag;
  }
  void ranPart(const copyPartTask& task, bool made) override {
    if (made) counted_.fetch_add(task.rangeEnd - task.rangeStart + 1);
  }
  void takeBack(const CopyObjectCheckpoint&) override { takeBackBytes(bar_.get(), counted_.exchange(0)); }
  // The source's MD5 as the first part's GET named it: a warning when there is none to check.
  std::string beforeCompletion() override {
    if (!x_.switches.verifyMd5) return {};
    const auto& metadata = firstMetadata_->value();
    const std::string md5 = metadata ? md5chksumOf(*metadata) : std::string();
    if (md5.empty()) {
      recordCrrWarning(x_, r_, x_.settings.sizeText(size_),
                       i18n::format("Cannot get the valid md5 value of key [%s] in bucket [%s] to check",
                                    {r_.srcKey, r_.srcBucket}));
    }
    return md5;
  }
  const char* completionHint() const override { return kCrrCompletionHint; }
  bool checksCompletedSize() const override { return false; }

 private:
  const CopyRequest& r_;
  int64_t size_;  // the source's, for the warning report
  std::shared_ptr<ratelimit::RateLimiter> limiter_;
  std::shared_ptr<progress::SingleBarChan> bar_;
  std::atomic<int64_t> counted_{0};  // bytes the bar and the counters received for finished parts
  std::unique_ptr<SetOnce<std::map<std::string, std::string>>> firstMetadata_;  // of the first part made
};

}  // namespace

assist::Status prepareCopyObjectCheckpointByClient(const TransferContext& x, const CopyRequest& r,
                                                   const MetaContext& source, CopyObjectCheckpoint& record,
                                                   const fyr::FyrClient& client, const fyr::FyrClient& uploadClient) {
  // The plan comes first, so a source that cannot be planned leaves no multipart upload behind.
  PartPlan plan = planPartSize(source.Size, x.parts.partSize, false);
  if (plan.partSize > kMaxPartSize) {
    return assist::fail(i18n::format("The source key [%s] in your bucket is too large", {ChangePrefixFromUser(r.srcKey)}));
  }
  ObjectAttributes attrs = ensureObjectAttributesByClient(x, client, r.srcBucket, r.srcKey, r.versionId, &source, r.metadata);
  fyr::InitiateMultipartUploadInput input;
  input.Bucket = r.dstBucket;
  input.Key = r.dstKey;
  giveCopyAttributes(input, std::move(attrs), r);
  input.ACL = r.acl;
  input.RequestPayer = x.payer();
  auto out = uploadClient.InitiateMultipartUpload(&input);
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

assist::Result<fyr::CompleteMultipartUploadOutput> completeMultipartUploadForCopyObject(const TransferContext& x,
                                                                                       const CopyObjectCheckpoint& record) {
  auto client = x.storage();
  if (!client) return assist::fail(client.error());
  fyr::CompleteMultipartUploadInput input =
      completionOf(record.DestinationBucket, record.DestinationKey, record.UploadId, x.payer(), record.CopyParts);
  auto out = completeOrRecogniseJoined(x.payer(), **client, input, record.ObjectInfo.Size);
  if (!out) return assist::fail(out.error());
  doLog(assist::Level::DEBUG, i18n::format("Complete multipart upload [%s] in the bucket [%s] successfully, request id [%s]",
                                           {record.DestinationKey, record.DestinationBucket, out->RequestId}));
  return out;
}

namespace {

// The copy's record for the driver: its checkpoint under the "copy" place, plan, completion and
// messages.
class CopyEngine final : public MultipartEngine<CopyObjectCheckpoint, CopyPart> {
 public:
  CopyEngine(const TransferContext& x, const CopyRequest& r, const MetaContext& source, const CopyPartMaker& maker)
      : x_(x),
        r_(r),
        source_(source),
        maker_(maker),
        checkpointFile_(getCheckpointFile(x.folders.checkpointDir, r.dstBucket, r.dstKey, r.versionId, kCopyCheckpoint)) {}
  const std::string& checkpointFile() const override { return checkpointFile_; }
  assist::Result<bool> load(CopyObjectCheckpoint& record) override {
    return loadCopyCheckpoint(x_, checkpointFile_, r_, source_, record);
  }
  assist::Status plan(CopyObjectCheckpoint& record) override {
    return planCopy(x_, checkpointFile_, r_, source_, record, maker_);
  }
  assist::Status discard(const CopyObjectCheckpoint& record) override {
    return discardRecord(x_, checkpointFile_, record);
  }
  void abortOpen(const CopyObjectCheckpoint& record) override {
    if (!record.UploadId.empty()) {
      abortMultipartUpload(x_, record.DestinationBucket, record.DestinationKey, record.UploadId);
    }
  }
  assist::Status restart(CopyObjectCheckpoint& record) override {
    return restartCopyAfresh(x_, checkpointFile_, r_, source_, record, maker_);
  }
  // The record is removed, and a failure to remove it logged, before the size is checked.
  assist::Result<CompleteOutcome> complete(const CopyObjectCheckpoint& record) override {
    auto completed = completeMultipartUploadForCopyObject(x_, record);
    if (!completed) return assist::fail(completed.error());
    removeFinishedCopyCheckpoint(checkpointFile_, record);
    return CompleteOutcome{completed->RequestId, completed->StatusCode, std::nullopt};
  }
  assist::Status checkCompletedSize(const CopyObjectCheckpoint& record, const std::string& requestId) const override {
    if (auto sized = checkCopiedSize(x_, record); !sized) return assist::fail(wrapWithRequestId(&sized.error(), requestId));
    return {};
  }
  // complete logged it already.
  void logKeptRecord(const CopyObjectCheckpoint&) const override {}

 private:
  const TransferContext& x_;
  const CopyRequest& r_;
  const MetaContext& source_;
  const CopyPartMaker& maker_;
  std::string checkpointFile_;
};

}  // namespace

ItemOutcome copyObjectInParts(const TransferContext& x, const CopyRequest& r, const MetaContext& source,
                              std::shared_ptr<progress::SingleBarChan> bar, CopyPartMaker& maker) {
  CopyEngine engine(x, r, source, maker);
  return runMultipart(x, engine, std::move(bar), maker);
}

ItemOutcome copyBigObject(const TransferContext& x, const CopyRequest& r, const MetaContext& source,
                          std::shared_ptr<progress::SingleBarChan> bar) {
  if (source.Size == 0) return copySmallObject(x, r, source, bar.get());
  ServerSideParts parts(x);
  return copyObjectInParts(x, r, source, std::move(bar), parts);
}

ItemOutcome copyBigObjectCrr(const TransferContext& x, const CopyRequest& r, const MetaContext& source,
                             const ItemChannel& channel) {
  if (source.Size == 0) return copySmallObjectCrrWithRetry(x, r, source, channel);
  const std::string checkpointFile =
      getCheckpointFile(x.folders.checkpointDir, r.dstBucket, r.dstKey, r.versionId, kCopyCheckpoint);
  struct stat entry {};
  if (::stat(checkpointFile.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode)) {
    return ItemOutcome::failure(assist::Error::message(
        i18n::format("Checkpoint file for copying [%s]-[%s] is a folder", {r.dstBucket, r.dstKey})));
  }
  CrossRegionParts parts(x, r, source.Size, channel.limiter ? channel.limiter : x.createRateLimiter());
  return copyObjectInParts(x, r, source, channel.bar, parts);
}

}  // namespace command
