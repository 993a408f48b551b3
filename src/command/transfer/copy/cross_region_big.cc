/*
 * Copies a large object between regions in parts, each read from the source region and uploaded to
 * the destination. copyBigObjectCrr sorts out the empty source and an unusable checkpoint path,
 * then gives a CrossRegionParts to copyObjectInParts, which drives the parts through it. makePart
 * turns a planned part into a crrPartTask, whose Run repeats copyPartCrr until it succeeds, may
 * not be retried or runs out of attempts. The parts share the bar, the limiter and the abort flag.
 * Bytes reach the bar while they stream, so a failed attempt has to give back what it counted.
 */
#include "command/transfer/copy/cross_region_big.h"

#include <sys/stat.h>

#include "assist/time_util.h"
#include "command/core/account.h"
#include "command/core/client.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/core/misc.h"
#include "command/i18n/format.h"
#include "command/task/cloud_url.h"
#include "command/task/listing.h"
#include "command/transfer/parts_runner.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/copy/big.h"
#include "command/transfer/copy/parts.h"
#include "command/transfer/copy/cross_region_stream.h"
#include "command/transfer/shared.h"
#include "progress/counters.h"

namespace command {

namespace {

// The parts of a cross-region copy: each a ranged GET of the source (If-Match the plan's ETag)
// streamed into an UploadPart, its bytes counted into the bar while they stream.
class CrossRegionParts final : public CopyPartMaker {
 public:
  // The command and the request are kept by reference and must outlive this object.
  CrossRegionParts(transferCommand& c, const CopyRequest& r, int64_t size,
                   std::shared_ptr<ratelimit::RateLimiter> limiter)
      : c_(c), r_(r), size_(size), limiter_(std::move(limiter)) {}
  assist::Result<const fyr::FyrClient*> sourceClient() const override {
    const fyr::FyrClient* source = fyrClientCrr();
    if (source == nullptr) return assist::fail("The storage client of the source region is not ready");
    return source;
  }
  std::shared_ptr<progress::SingleBarChan> newBar(const CopyObjectCheckpoint& record) const override {
    return newSingleFileBar(c_.settings, record.ObjectInfo.Size);
  }
  // Has to run before any part: it supplies the bar and creates firstMetadata_, which makePart and
  // beforeCompletion dereference. Both the count and the holder start afresh, so nothing of an
  // earlier run is taken back or checked.
  void begin(std::shared_ptr<progress::SingleBarChan> bar, bool) override {
    bar_ = std::move(bar);
    counted_.store(0);
    firstMetadata_ = std::make_unique<SetOnce<std::map<std::string, std::string>>>();
  }
  void completedPart(const CopyPart& part) override {
    // Range ends are inclusive, hence the + 1: bytes 5242880 to 10485759 are 5242880 bytes. No
    // data streams for this part, so its whole length is counted at once.
    const int64_t length = part.RangeEnd - part.RangeStart + 1;
    if (bar_) bar_->Send64(length);
    progress::AddFinishedStream(length);
    counted_.fetch_add(length);
  }
  assist::Result<PartEtag> makePart(const copyPartTask& task) override {
    crrPartTask part;
    // Copies the planned fields into the base of the cross-region task; the fields set below are
    // the ones the plan does not hold.
    static_cast<copyPartTask&>(part) = task;
    part.verifyMd5 = c_.verifyMd5;
    part.bar = bar_;
    part.limiter = limiter_;
    auto copied = part.Run();
    if (!copied) return assist::fail(copied.error());
    firstMetadata_->set(copied->metadata);
    return copied->etag;
  }
  void ranPart(const copyPartTask& task, bool made) override {
    // Unlike completedPart, this leaves the bar alone, since the stream has already moved it. The
    // length is only remembered for takeBack; a part that failed has returned its bytes in Run.
    if (made) counted_.fetch_add(task.rangeEnd - task.rangeStart + 1);
  }
  // The exchange empties the count in the same step, so a second call takes back nothing.
  void takeBack() override { takeBackBytes(bar_.get(), counted_.exchange(0)); }
  // The source's MD5 as the first part's GET named it: a warning when there is none to check.
  std::string beforeCompletion() override {
    if (!c_.verifyMd5) return {};
    std::string md5;
    if (const auto& metadata = firstMetadata_->value()) {
      auto it = metadata->find("md5chksum");
      if (it != metadata->end()) md5 = it->second;
    }
    // A missing MD5 gives a warning and an empty result, and does not stop the copy.
    if (md5.empty()) {
      recordCrrWarning(c_, r_, normalizeBytes(size_),
                       i18n::format("Cannot get the valid md5 value of key [%s] in bucket [%s] to check",
                                    {r_.srcKey, r_.srcBucket}));
    }
    return md5;
  }
  const char* completionHint() const override { return kCrrCompletionHint; }
  bool checksCompletedSize() const override { return false; }

 private:
  transferCommand& c_;
  const CopyRequest& r_;
  int64_t size_;  // the source's, for the warning report
  std::shared_ptr<ratelimit::RateLimiter> limiter_;
  std::shared_ptr<progress::SingleBarChan> bar_;
  std::atomic<int64_t> counted_{0};  // bytes the bar and the counters received for finished parts
  std::unique_ptr<SetOnce<std::map<std::string, std::string>>> firstMetadata_;  // of the first part made
};

}  // namespace

// One attempt at one part. final tells Run not to try again, and counted tells it how many bytes
// the bar must get back if the attempt fails; both are reset first, so an early return reports a
// retryable failure with no bytes.
assist::Result<crrPartTask::Copied> crrPartTask::copyPartCrr(bool& final, int64_t& counted) const {
  final = false;
  counted = 0;
  const fyr::FyrClient* sourceClient = fyrClientCrr();
  auto client = storageClient();
  if (sourceClient == nullptr || !client) return assist::fail("The storage clients are not ready");
  auto got = getSourceCrr(srcBucket, srcKey, srcVersionId, rangeStart, rangeEnd, objectInfo, payer);
  if (!got) {
    // A range of another version would make a mixed object: no part may follow.
    if (settings.isAbortStatusForResumableTasks(got.error()) || isSourceChanged(got.error())) {
      setFlagOnce(abort);
      final = true;
    }
    return assist::fail(got.error());
  }
  const int64_t length = rangeEnd - rangeStart + 1;
  if (got->ContentLength != length) {
    // A reply of another length would put other bytes into the part.
    std::string requestId = got->RequestId;
    // No stream has taken over the body yet, so it is closed here.
    if (got->Body) got->Body->close();
    return assist::fail(objectSizeChanged(length, got->ContentLength, requestId));
  }
  // Copied before the reply is moved into the stream, because the caller still needs the metadata
  // afterwards.
  std::map<std::string, std::string> metadata = got->Metadata;
  CrrStream stream(std::move(*got), length, settings.readBufferIoSize, verifyMd5, bar, limiter);
  fyr::UploadPartInput input;
  namePart(input);
  input.PartSize = length;
  input.Body = stream.reader();
  auto out = (*client)->UploadPart(&input);
  // Read before the reply is tested: a failed upload may have streamed part of its data, and Run
  // can only take back what is reported here.
  counted = stream.counted();
  if (!out) {
    if (settings.isAbortStatusForResumableTasks(out.error())) {
      setFlagOnce(abort);
      final = true;
    }
    return assist::fail(out.error());
  }
  // Checked after the upload, so that a change of the source during the transfer is noticed too.
  // Repeating the part could not help, so the failure is final.
  if (auto changed =
          checkSourceChangedForCopyByClient(settings, srcBucket, srcKey, srcVersionId, objectInfo.LastModified, abort, *sourceClient, payer);
      !changed) {
    final = true;
    return assist::fail(wrapWithRequestId(&changed.error(), out->RequestId));
  }
  if (verifyMd5) {
    const std::string md5 = stream.hexMd5();
    // The ETag comes in quotes, so the computed hex digest is quoted before the two are compared.
    // final stays false on a mismatch, so the part may be sent again.
    if (out->ETag != "\"" + md5 + "\"") {
      const assist::Error mismatch = md5Mismatch(i18n::format(
          "Verify md5 failed after copying part [%d] of key [%s] in the bucket [%s], source md5 [%s] destination md5 [%s]",
          {partNumber, srcKey, srcBucket, md5, out->ETag}));
      return assist::fail(wrapWithRequestId(&mismatch, out->RequestId));
    }
  }
  return Copied{PartEtag{partNumber, out->ETag}, std::move(metadata)};
}

assist::Result<crrPartTask::Copied> crrPartTask::Run() const {
  struct PartAttempt : RetriedAttempt {
    std::optional<Copied> copied;
  };
  PartAttempt last = retryAttempts(settings.maxRetryCount, "Failed to copy part crr", bar.get(), [this] {
    PartAttempt tried;
    // Tested at the start of every attempt, so a part waiting for its retry sends nothing more
    // once another part has set the flag.
    if (abort != nullptr && abort->load() == 1) {
      tried.error = assist::Error(AbortError);
      tried.noRetry = true;
      return tried;
    }
    // The attempt's own fields serve as the out parameters, which is how the retry loop learns
    // whether to go on and how much to take back.
    auto copied = copyPartCrr(tried.noRetry, tried.bytes);
    if (copied) {
      tried.copied = std::move(*copied);
    } else {
      tried.error = copied.error();
    }
    return tried;
  });
  if (last.copied) return std::move(*last.copied);
  // The bytes of the last failed attempt never arrived either.
  takeBackBytes(bar.get(), last.bytes);
  // An abort is not this part's own failure and is not logged. The error can be dereferenced
  // because an attempt sets either copied or error.
  if (!last.error->is(AbortError)) {
    doLogError(&*last.error, assist::Level::ERROR,
               i18n::format("SrcBucket [%s], SrcKey [%s], DstBucket [%s], DstKey [%s], UploadId [%s], PartNumber [%d]",
                            {srcBucket, srcKey, dstBucket, dstKey, uploadId, partNumber}));
  }
  return assist::fail(*last.error);
}

ItemOutcome copyBigObjectCrr(transferCommand& c, const CopyRequest& r, const MetaContext& source,
                             std::shared_ptr<progress::SingleBarChan> bar, std::shared_ptr<ratelimit::RateLimiter> limiter) {
  // An empty source has no byte range to make a part of. It can get here when the big-file
  // threshold is 0, since 0 < 0 is false, and is then sent as a single object.
  if (source.Size == 0) return copySmallObjectCrrWithRetry(c, r, source, bar, limiter);
  const std::string checkpointFile = getCheckpointFile(c.checkpointDir, r.dstBucket, r.dstKey, r.versionId, kCopyCheckpoint);
  struct stat entry {};
  // Only an existing folder is refused. When stat fails, as for a copy that has no checkpoint yet,
  // the copy goes on.
  if (::stat(checkpointFile.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode)) {
    return ItemOutcome::failure(assist::Error::message(
        i18n::format("Checkpoint file for copying [%s]-[%s] is a folder", {r.dstBucket, r.dstKey})));
  }
  // Made once here and handed to every part, so the parts share one rate instead of each having
  // its own.
  if (!limiter) limiter = c.createRateLimiter();
  CrossRegionParts parts(c, r, source.Size, std::move(limiter));
  return copyObjectInParts(c, r, source, std::move(bar), parts);
}

}  // namespace command
