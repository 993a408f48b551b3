/*
 * Runs the missing parts of a multipart copy and decides whether the source is still the version
 * that was planned. The concurrent run walks the record, counts the completed parts and submits a
 * job for each other one, which makes the part, books its result in the checkpoint and then adds
 * its progress. A refused or unconditional copy is checked by a HEAD that compares ETags. A
 * changed or vanished source found that way travels as its own error payload, by which a part's
 * run recognises it and sets the abort flag that stops the others. Jobs share the record, so
 * booking goes through the runner's lock.
 */
#include "command/transfer/copy/parts.h"

#include "command/core/account.h"
#include "command/core/client.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/core/misc.h"
#include "command/i18n/format.h"
#include "command/core/client.h"
#include "command/task/cloud_url.h"
#include "command/transfer/parts_runner.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/copy/copy.h"
#include "command/transfer/shared.h"
#include "fyr/error.h"
#include "progress/counters.h"

namespace command {

namespace {

// A source that changed or vanished while it was copied; the abort flag of a multipart copy
// stops the other parts on it.
struct sourceChangedError final : assist::ErrorPayload {
  // Only for display: isSourceChanged goes by the type of the payload, not by this text.
  std::string msg;
  std::string text() const override { return msg; }
};

// Removes one pair of surrounding quotes, so "abc" with and without them compares equal. The size
// test matters for a lone quote, which is front and back at once and would make size() - 2 wrap
// around. The result is a view into the caller's string.
std::string_view unquotedETag(std::string_view etag) {
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
  return etag;
}

// The failure to report for a pinned source a HEAD found changed or gone; none when it is the same.
assist::Status failureOfPinState(const PinnedSource& source, PinState state, const std::string& requestId) {
  // Both states become a source-changed error, so isSourceChanged holds for a vanished source as
  // well as for an overwritten one.
  if (state == PinState::kGone) {
    return assist::fail(copySourceChanged(sourceGoneText(source.key), requestId));
  }
  if (state == PinState::kChanged) return assist::fail(sourceChangedDuringCopy(source.key, requestId));
  return {};
}

}  // namespace

assist::Result<PinState> headPinnedSource(const PinnedSource& source, const fyr::FyrClient& client,
                                          const std::string& payer) {
  auto head = getObjectMetadataByClient(source.bucket, source.key, source.versionId, client, payer);
  if (!head) {
    const auto* fe = head.error().find<fyr::FyrError>();
    // A 404 is an answer about the source, not a failure of the call. Any other error leaves the
    // state unknown and is passed on as it is.
    if (fe != nullptr && fe->StatusCode == 404) return PinState::kGone;
    return assist::fail(head.error());
  }
  return unquotedETag(head->ETag) == unquotedETag(source.etag) ? PinState::kSame : PinState::kChanged;
}

// Builds the payload that isSourceChanged looks for and wraps it with the request id. A
// source-changed error made without this function would not be recognised as one.
assist::Error copySourceChanged(std::string message, const std::string& requestId) {
  auto changed = std::make_shared<sourceChangedError>();
  changed->msg = std::move(message);
  const assist::Error err = assist::Error::payload(changed);
  return wrapWithRequestId(&err, requestId);
}

assist::Error sourceChangedDuringCopy(const std::string& key, const std::string& requestId) {
  return copySourceChanged(
      i18n::format("Source object [%s] in your bucket changed during the copy", {ChangePrefixFromUser(key)}), requestId);
}

std::string sourceGoneText(const std::string& key) {
  return i18n::format("Source object [%s] in your bucket doesnot exist", {ChangePrefixFromUser(key)});
}

// Looks for the payload inside an errorWrapper; a bare error gives false. The plain-text errors of
// checkSourceChangedForCopyByClient give false too, which is why that function sets the abort flag
// itself.
bool isSourceChanged(const assist::Error& err) {
  const auto* wrapped = err.find<errorWrapper>();
  return wrapped != nullptr && wrapped->err != nullptr && wrapped->err->find<sourceChangedError>() != nullptr;
}

// 412 is the status for a condition that did not hold, here the ETag named in the copy request.
bool isPreconditionFailed(const assist::Error& err) {
  const auto* fe = err.find<fyr::FyrError>();
  return fe != nullptr && fe->StatusCode == 412;
}

// Called after a 412 to find out whether the source really changed. Success means that the ETag is
// still the same and the copy may be sent again without the condition; an error means that it
// changed, is gone or could not be read.
assist::Status unchangedAfterRefusedPin(const PinnedSource& source, const fyr::FyrClient& client,
                                        const std::string& payer, const assist::Error& refused,
                                        std::atomic<bool>* unpinnable) {
  // The id of the refused copy request, not of the HEAD that follows, goes into the error and the
  // warning.
  const std::string requestId = getErrorInfo(refused).requestId;
  auto state = headPinnedSource(source, client, payer);
  if (!state) return assist::fail(state.error());
  // failed is a Status, so it tests false when the source has changed or is gone.
  if (auto failed = failureOfPinState(source, *state, requestId); !failed) return failed;
  // exchange returns the old value, so among parts that share the flag only the first one warns:
  // it gets false, and later ones get true and stay quiet. With no flag every call warns.
  if (unpinnable == nullptr || !unpinnable->exchange(true)) {
    doLog(assist::Level::WARN,
          i18n::format("The copy of key [%s] in the bucket [%s] was refused with status [412], request id [%s], although "
                       "the source still has the ETag [%s]: copy it without the condition and check the source after "
                       "each request",
                       {source.key, source.bucket, requestId, source.etag}));
  }
  return {};
}

// The check after a copy sent without the condition. A HEAD that fails for another reason is an
// error here as well, because without the pin nothing else shows which version was copied.
assist::Status stillPinnedAfterCopy(const PinnedSource& source, const fyr::FyrClient& client, const std::string& payer,
                                    const std::string& requestId) {
  auto state = headPinnedSource(source, client, payer);
  if (!state) return assist::fail(wrapWithRequestId(&state.error(), requestId));
  return failureOfPinState(source, *state, requestId);
}

CopyProgress::CopyProgress(std::shared_ptr<progress::SingleBarChan> bar, bool ownBar, bool bytes)
    : bar_(std::move(bar)), ownBar_(ownBar), bytes_(bytes) {}

// A part finished by an earlier run moves the bar but not the effective stream, since this run
// transferred nothing for it.
void CopyProgress::completedPart(const CopyPart& part) {
  const int64_t length = part.RangeEnd - part.RangeStart + 1;
  if (bytes_) {
    send(length);
    finishedStream(length);
  } else {
    send(1);
    if (ownBar_) finishedCount(1);
  }
}

void CopyProgress::ranPart(const copyPartTask& task) {
  // The range includes both ends: 100 to 199 gives 100 bytes.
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

// Each total is cleared as it is read, so the object can count a fresh attempt from zero. If 3
// parts were counted singly, the bar gets -3.
void CopyProgress::takeBack() {
  if (bar_) bar_->Send64(-sent_.exchange(0));
  progress::AddEffectiveStream(-effective_.exchange(0));
  progress::AddFinishedStream(-finished_.exchange(0));
  progress::AddFinishedCount(-count_.exchange(0));
}

void CopyProgress::send(int64_t n) {
  // With no bar nothing is added to sent_, so takeBack has no bar amount to undo.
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
  // A part that starts after the abort ends with AbortError, which handleCopyPartResult does not
  // treat as a failure.
  if (abort != nullptr && abort->load() == 1) return assist::fail(AbortError);
  auto client = storageClient();
  if (!client) return assist::fail(client.error());
  fyr::CopyPartInput input;
  namePart(input);
  input.CopySourceBucket = srcBucket;
  input.CopySourceKey = srcKey;
  input.CopySourceVersionId = srcVersionId;
  // Every part names its range: a part without one would copy the whole source.
  input.setRange(rangeStart, rangeEnd);
  auto out = sendPinnedCopy<fyr::CopyPartOutput>(pinnedSource(), **client, payer, unpinnable,
                                                 [&](const std::string& ifMatch) {
                                                   // Set on each call, so the input can be sent again
                                                   // with another value while the range and the upload
                                                   // stay the same.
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
  // Runs after the part is written. On failure no PartEtag is returned, so the part is not booked
  // and stays missing in the record.
  if (auto changed = checkSourceChangedForCopyByClient(settings, srcBucket, srcKey, srcVersionId,
                                                       objectInfo.LastModified, abort, **client, payer);
      !changed) {
    return assist::fail(wrapWithRequestId(&changed.error(), out->RequestId));
  }
  return PartEtag{partNumber, out->ETag};
}

// Copies what the part needs out of the record, so the job does not read the shared record while
// other workers book into it. abort remains a pointer to the runner's flag.
void fillPartTask(copyPartTask& task, const transferCommand& c, const CopyObjectCheckpoint& record,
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
  task.payer = c.payer;
  task.settings = c.settings;
}

CopyRunOutcome copyBigObjectConcurrent(const transferCommand& c, CopyObjectCheckpoint& record,
                                       const std::string& checkpointFile, progress::SingleBarChan* bar, bool ownBar,
                                       CopyPartMaker& maker) {
  PartsRunner run(c.parallel);
  // Written by the workers and read after the wait; it tells the caller that the service no longer
  // knows the upload id.
  std::atomic<bool> uploadGone{false};
  for (const CopyPart& part : record.CopyParts) {
    // An abort stops further submissions. The parts not reached keep IsCompleted false in the
    // record.
    if (run.aborted()) break;
    if (part.IsCompleted) {
      maker.completedPart(part);
      continue;
    }
    copyPartTask task;
    fillPartTask(task, c, record, part, run.abortFlag());
    // The task is moved into the job, but the rest is captured by reference to locals and
    // parameters. That holds because run.wait() is called before this function returns.
    run.submit([task = std::move(task), &record, &checkpointFile, &run, &uploadGone, &maker] {
      auto result = maker.makePart(task);
      if (!result && isNoSuchUpload(result.error())) uploadGone.store(true);
      // The result is booked before the progress is added, and the booking's status is what the
      // job reports, so a checkpoint that could not be written counts as a failure too.
      assist::Status booked = handleCopyPartResult(record, checkpointFile, result, run.recordLock());
      maker.ranPart(task, result.has_value());
      return booked;
    });
  }
  // Only the copy's own bar is started here; a bar passed in from outside is left to its owner.
  if (ownBar && bar != nullptr) bar->Start();
  run.wait();
  // The flag, the first error and uploadGone are read only after the wait, when no job can change
  // them any more.
  return {run.aborted() ? 1 : 0, run.firstError(), uploadGone.load()};
}

assist::Status handleCopyPartResult(CopyObjectCheckpoint& record, const std::string& checkpointFile,
                                    const assist::Result<PartEtag>& result, std::mutex& lock) {
  if (!result) {
    // The part was skipped because the copy had already been aborted. Reporting success keeps it
    // from standing in for the error that caused the abort, and the record is left untouched.
    if (result.error().is(AbortError)) return {};
    return assist::fail(result.error());
  }
  // The lock is needed because several workers finish parts of the same record and checkpoint
  // file.
  return recordFinishedPart(record, record.CopyParts, *result, checkpointFile, lock);
}

assist::Status checkSourceChangedForCopyByClient(const TransferSettings& settings, const std::string& bucket,
                                                 const std::string& key,
                                                 const std::string& versionId, int64_t lastModified,
                                                 std::atomic<int32_t>* abort, const fyr::FyrClient& client,
                                                 const std::string& payer) {
  // Without the setting no HEAD is sent and the part stands as copied.
  if (!settings.checkSourceChange) return {};
  auto head = getObjectMetadataByClient(bucket, key, versionId, client, payer);
  if (!head) {
    const auto* fe = head.error().find<fyr::FyrError>();
    // Only a 404 proves that the source is gone. Any other HEAD failure, such as a 500 or an error
    // without a status, says nothing about it and lets the part stand.
    if (fe == nullptr || fe->StatusCode != 404) return {};
    setFlagOnce(abort);
    return assist::fail(sourceGoneText(key));
  }
  // Compared as Unix seconds, the unit of lastModified: 1000 recorded and 1001 now counts as
  // changed. The flag is set before returning, so the other parts stop as well.
  if (unixSeconds(head->LastModified) != lastModified) {
    setFlagOnce(abort);
    return assist::fail(
        i18n::format("Source object [%s] in the bucket [%s] changed", {ChangePrefixFromUser(key), bucket}));
  }
  return {};
}

}  // namespace command
