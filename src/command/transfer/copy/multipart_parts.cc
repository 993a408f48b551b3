/*
 * Copies single parts of a multipart copy and keeps count of what they add to the progress. A task
 * is filled from the checkpoint record and then run: server-side as one CopyPart pinned to the
 * recorded ETag, across regions as a ranged GET streamed into an UploadPart, with retries. Both
 * test the source again after the part is written. Failures that rule out the remaining parts set
 * the shared abort flag, which is read before a part or a retry starts. The progress object
 * remembers its own additions, so a restart can subtract exactly those.
 */
#include "command/transfer/copy/multipart_parts.h"

#include "command/core/log.h"
#include "command/i18n/format.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/copy/cross_region.h"
#include "command/transfer/copy/cross_region_stream.h"
#include "command/transfer/shared.h"
#include "fyr/client.h"
#include "progress/counters.h"
#include "progress/single_bar_chan.h"

namespace command {

CopyProgress::CopyProgress(std::shared_ptr<progress::SingleBarChan> bar, bool ownBar, bool bytes)
    : bar_(std::move(bar)), ownBar_(ownBar), bytes_(bytes) {}

void CopyProgress::completedPart(const CopyPart& part) {
  // Both ends are inclusive, hence the + 1: a range of 0 to 99 is 100 bytes, and a range of 5 to 5
  // is one byte.
  const int64_t length = part.RangeEnd - part.RangeStart + 1;
  if (bytes_) {
    send(length);
    finishedStream(length);
  } else {
    send(1);
    if (ownBar_) finishedCount(1);
  }
}

// Unlike a part taken over from the checkpoint, a part that ran also adds to the effective stream,
// the bytes moved by this run.
void CopyProgress::ranPart(const copyPartTask& task) {
  const int64_t length = task.rangeEnd - task.rangeStart + 1;
  if (bytes_) {
    send(length);
    progress::AddEffectiveStream(length);
    effective_.fetch_add(length);
    finishedStream(length);
  } else {
    send(1);
  }
  if (ownBar_) finishedCount(1);
}

void CopyProgress::takeBack() {
  // exchange(0) reads and clears in one step, so a second call subtracts nothing. After two parts
  // of 100 bytes the bar gets -200 and sent_ is 0 again.
  if (bar_) bar_->Send64(-sent_.exchange(0));
  progress::AddEffectiveStream(-effective_.exchange(0));
  progress::AddFinishedStream(-finished_.exchange(0));
  progress::AddFinishedCount(-count_.exchange(0));
}

void CopyProgress::send(int64_t n) {
  // Without a bar sent_ stays 0 as well, which keeps it equal to what the bar really received.
  if (!bar_) return;
  bar_->Send64(n);
  sent_.fetch_add(n);
}

void CopyProgress::finishedStream(int64_t n) {
  progress::AddFinishedStream(n);
  finished_.fetch_add(n);
}

void CopyProgress::finishedCount(int64_t n) {
  progress::AddFinishedCount(n);
  count_.fetch_add(n);
}

assist::Result<PartEtag> copyPartTask::Run() const {
  // Tested before a client is fetched or a request made, so parts still queued when the copy is
  // aborted end at once.
  if (abort != nullptr && abort->load() == 1) return assist::fail(AbortError);
  auto client = context->storage();
  if (!client) return assist::fail(client.error());
  const TransferSettings& settings = context->settings;
  fyr::CopyPartInput input;
  namePart(input);
  input.CopySourceBucket = srcBucket;
  input.CopySourceKey = srcKey;
  input.CopySourceVersionId = srcVersionId;
  // Every part names its range: a part without one would copy the whole source.
  input.setRange(rangeStart, rangeEnd);
  // The condition is filled in by the callback, so the same input can be sent with whichever
  // ifMatch value sendPinnedCopy passes; all other fields stay as set above.
  auto out = sendPinnedCopy<fyr::CopyPartOutput>(pinnedSource(), **client, context->payer(), unpinnable,
                                                 [&](const std::string& ifMatch) {
                                                   input.CopySourceIfMatch = ifMatch;
                                                   return (*client)->CopyPart(&input);
                                                 });
  if (!out) {
    // Parts copied from another version would make a mixed object: none may follow.
    if (settings.isAbortStatusForResumableTasks(out.error()) || isSourceChanged(out.error())) setFlagOnce(abort);
    doLogError(&out.error(), assist::Level::ERROR,
               i18n::format("SrcBucket [%s], SrcKey [%s], DstBucket [%s], DstKey [%s], UploadId [%s], PartNumber [%d]",
                            {srcBucket, srcKey, dstBucket, dstKey, uploadId, partNumber}));
    return assist::fail(out.error());
  }
  // The part already exists in the upload here. Failing now withholds its PartEtag, so the caller
  // has nothing to book as finished; the error carries the request id of the CopyPart that
  // succeeded.
  if (auto changed = checkSourceChangedForCopyByClient(*context, **client, pinnedSource(), objectInfo.LastModified, abort);
      !changed) {
    return assist::fail(wrapWithRequestId(&changed.error(), out->RequestId));
  }
  return PartEtag{partNumber, out->ETag};
}

assist::Result<crrPartTask::Copied> crrPartTask::copyPartCrr(bool& final, int64_t& counted) const {
  // Both outputs are reset first, so every early return below means "may be retried, no bytes
  // counted" unless it says otherwise.
  final = false;
  counted = 0;
  auto sourceClient = context->sourceStorage();
  auto client = context->storage();
  if (!sourceClient || !client) return assist::fail("The storage clients are not ready");
  const TransferSettings& settings = context->settings;
  auto got = getSourceCrr(*context, pinnedSource(), objectInfo.Size, rangeStart, rangeEnd);
  if (!got) {
    // A range of another version would make a mixed object: no part may follow.
    if (settings.isAbortStatusForResumableTasks(got.error()) || isSourceChanged(got.error())) {
      setFlagOnce(abort);
      final = true;
    }
    return assist::fail(got.error());
  }
  const int64_t length = rangeEnd - rangeStart + 1;
  // For the range 0 to 99 a reply of 80 bytes is refused before anything is uploaded. final stays
  // false, so another attempt may follow. The body is closed here because no stream has taken it
  // over yet.
  if (got->ContentLength != length) {
    // A reply of another length would put other bytes into the part.
    std::string requestId = got->RequestId;
    if (got->Body) got->Body->close();
    return assist::fail(objectSizeChanged(length, got->ContentLength, requestId));
  }
  const bool verifyMd5 = context->switches.verifyMd5;
  // Copied out before the reply is moved into the stream on the next line.
  std::map<std::string, std::string> metadata = got->Metadata;
  CrrStream stream(std::move(*got), length, settings.readBufferIoSize, verifyMd5, bar, limiter);
  fyr::UploadPartInput input;
  namePart(input);
  input.PartSize = length;
  input.Body = stream.reader();
  auto out = (*client)->UploadPart(&input);
  // Read before the result is looked at, so that a failed upload also reports the bytes it must
  // take back.
  counted = stream.counted();
  if (!out) {
    if (settings.isAbortStatusForResumableTasks(out.error())) {
      setFlagOnce(abort);
      final = true;
    }
    return assist::fail(out.error());
  }
  if (auto changed =
          checkSourceChangedForCopyByClient(*context, **sourceClient, pinnedSource(), objectInfo.LastModified, abort);
      !changed) {
    // Whatever this test reports ends the attempts, even when the abort flag was not set.
    final = true;
    return assist::fail(wrapWithRequestId(&changed.error(), out->RequestId));
  }
  if (verifyMd5) {
    const std::string md5 = stream.hexMd5();
    // The ETag comes in quotes, so the bare hex digest is quoted before comparing. A mismatch
    // leaves final false and the part may be sent again.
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
  // Each attempt sets either copied or error, never both, and the code after the loop relies on
  // that when it dereferences last.error.
  PartAttempt last = retryAttempts(context->settings.maxRetryCount, "Failed to copy part crr", bar.get(), [this] {
    PartAttempt tried;
    // Tested before every attempt, so a failure in another part also ends the retries of this one.
    if (abort != nullptr && abort->load() == 1) {
      tried.error = assist::Error(AbortError);
      tried.noRetry = true;
      return tried;
    }
    // noRetry and bytes are handed over as final and counted, which is how one attempt steers the
    // retry loop.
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
  // An aborted part did not fail by itself, so only real failures are logged.
  if (!last.error->is(AbortError)) {
    doLogError(&*last.error, assist::Level::ERROR,
               i18n::format("SrcBucket [%s], SrcKey [%s], DstBucket [%s], DstKey [%s], UploadId [%s], PartNumber [%d]",
                            {srcBucket, srcKey, dstBucket, dstKey, uploadId, partNumber}));
  }
  return assist::fail(*last.error);
}

// The names, range and source details are copied out of the record, but abort and x are kept as
// pointers: both must outlive the task. The unpinnable flag is left as it was.
void fillPartTask(copyPartTask& task, const TransferContext& x, const CopyObjectCheckpoint& record,
                  const CopyPart& part, std::atomic<int32_t>* abort) {
  task.dstBucket = record.DestinationBucket;
  task.dstKey = record.DestinationKey;
  task.srcBucket = record.SourceBucket;
  task.srcKey = record.SourceKey;
  task.srcVersionId = record.SourceVersionId;
  task.uploadId = record.UploadId;
  task.partNumber = part.PartNumber;
  task.rangeStart = part.RangeStart;
  task.rangeEnd = part.RangeEnd;
  task.abort = abort;
  task.objectInfo = record.ObjectInfo;
  task.context = &x;
}

copyPartTask CopyPartMaker::taskOf(const CopyObjectCheckpoint& record, const CopyPart& part,
                                   std::atomic<int32_t>* abort) const {
  copyPartTask task;
  fillPartTask(task, x_, record, part, abort);
  return task;
}

}  // namespace command
