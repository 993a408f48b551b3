/*
 * Puts one object at its destination by one of two routes. The in-region route builds a single
 * CopyObject input, sends it pinned, tests the source again and only then advances the bar. The
 * cross-region route settles the source client, the size and the bar once, then runs attempts that
 * each open a fresh GET, stream it into a PutObject, test the source and compare MD5s. An attempt
 * hands back its error, whether that is final, and the bytes it counted, so that a failed one can
 * be undone on the bar before the outcome is returned.
 */
#include "command/transfer/copy/small.h"

#include "command/core/log.h"
#include "command/core/misc.h"
#include "command/i18n/format.h"
#include "command/task/cloud_url.h"
#include "command/transfer/copy/checks.h"
#include "command/transfer/copy/cross_region.h"
#include "command/transfer/copy/cross_region_stream.h"
#include "command/transfer/shared.h"
#include "fyr/client.h"
#include "progress/counters.h"
#include "progress/single_bar_chan.h"

namespace command {

// source supplies the ETag to pin, the modification time to compare afterwards and the size to
// count, so it must describe the very version to be copied. Any failure returns before the bar
// moves.
ItemOutcome copySmallObject(const TransferContext& x, const CopyRequest& r, const MetaContext& source,
                            progress::SingleBarChan* bar) {
  auto client = x.storage();
  if (!client) return ItemOutcome::failure(client.error());
  fyr::CopyObjectInput input;
  input.Bucket = r.dstBucket;
  input.Key = r.dstKey;
  input.CopySourceBucket = r.srcBucket;
  input.CopySourceKey = r.srcKey;
  input.CopySourceVersionId = r.versionId;
  input.ACL = r.acl;
  input.RequestPayer = x.payer();
  // Absent and empty metadata are treated alike: both take the "COPY" branch, which sets the
  // storage class itself because giveCopyAttributes runs only for "REPLACE".
  if (r.metadata && !r.metadata->empty()) {
    input.MetadataDirective = "REPLACE";
    giveCopyAttributes(input,
                       ensureObjectAttributes(x, r.srcBucket, r.srcKey, r.versionId, &source, r.metadata), r);
  } else {
    input.MetadataDirective = "COPY";
    input.StorageClass = r.storageClass;
  }
  // Pinned to the ETag the copy started from: an object overwritten since is not copied.
  const PinnedSource pinned{r.srcBucket, r.srcKey, r.versionId, source.ETag};
  // The lambda can run twice on the same input: first with the ETag, then with an empty string if
  // the server cannot test the condition. Assigning CopySourceIfMatch on each call clears the
  // earlier value. The null flag fits a lone request, which has no sibling parts to tell.
  auto out = sendPinnedCopy<fyr::CopyObjectOutput>(pinned, **client, x.payer(), nullptr, [&](const std::string& ifMatch) {
    input.CopySourceIfMatch = ifMatch;
    return (*client)->CopyObject(&input);
  });
  if (!out) return ItemOutcome::failure(out.error());
  // The destination already exists here, so the error carries the request id of the copy that
  // wrote it. There is no abort flag to set, as no other request belongs to this copy.
  if (auto changed = checkSourceChangedForCopyByClient(x, **client, pinned, unixSeconds(source.LastModified), nullptr);
      !changed) {
    return ItemOutcome::failure(wrapWithRequestId(&changed.error(), out->RequestId));
  }
  if (bar != nullptr) {
    if (x.settings.showBytesForCopy) {
      // An empty object still moves the bar by 1, while the process-wide counters get its true
      // size, 0.
      bar->Send64(source.Size > 0 ? source.Size : 1);
      progress::AddEffectiveStream(source.Size);
      progress::AddFinishedStream(source.Size);
    } else {
      bar->Send64(1);
    }
  }
  ItemOutcome done;
  done.status = out->StatusCode;
  done.requestId = out->RequestId;
  return done;
}

namespace {

// One attempt of a single-request cross-region copy: the retry's view (error, no retry, the
// bytes it counted) and what a successful one gave.
struct CrrAttempt : RetriedAttempt {
  int status = 0;
  std::string requestId;
  // Hex MD5 of the streamed bytes; empty when verification is off or the attempt failed.
  std::string md5;
};

// counted keeps its default of 0 for failures that come before the PutObject; later ones must pass
// the stream's count, or the retry would leave those bytes on the bar.
CrrAttempt failedAttempt(const assist::Error& err, bool final, int64_t counted = 0) {
  CrrAttempt out;
  out.error = err;
  out.noRetry = final;
  out.bytes = counted;
  return out;
}

CrrAttempt copySmallObjectCrr(const TransferContext& x, const fyr::FyrClient& sourceClient, const CopyRequest& r,
                              const MetaContext& source, const ItemChannel& channel) {
  const PinnedSource pinned{r.srcBucket, r.srcKey, r.versionId, source.ETag};
  auto got = getSourceCrr(x, pinned, source.Size, -1, -1);
  if (!got) {
    // A changed source is final because another attempt would pin the same outdated ETag and be
    // refused again.
    return failedAttempt(got.error(),
                         x.settings.isAbortStatusForResumableTasks(got.error()) || isSourceChanged(got.error()));
  }
  // A reply without a length counts as 0, so it passes only for an empty source; with a source of
  // 10 bytes it ends as a size mismatch.
  const int64_t length = got->ContentLength < 0 ? 0 : got->ContentLength;
  if (length != source.Size) {
    std::string requestId = got->RequestId;
    // No stream has taken the reply over yet, so its body has to be closed here.
    if (got->Body) got->Body->close();
    return failedAttempt(assist::Error::message(objectSizeChanged(source.Size, length, requestId)), true);
  }
  std::shared_ptr<ratelimit::RateLimiter> limiter = channel.limiter ? channel.limiter : x.createRateLimiter();
  // The reply is moved into the stream, so got must not be read below. The stream has to outlive
  // PutObject, which reads its body through it.
  CrrStream stream(std::move(*got), length, x.settings.readBufferIoSize, x.switches.verifyMd5, channel.bar, limiter);

  ObjectAttributes attrs =
      ensureObjectAttributesByClient(x, sourceClient, r.srcBucket, r.srcKey, r.versionId, &source, r.metadata);
  auto client = x.storage();
  if (!client) return failedAttempt(client.error(), false);
  fyr::PutObjectInput input;
  input.Bucket = r.dstBucket;
  input.Key = r.dstKey;
  input.ACL = r.acl;
  giveCopyAttributes(input, std::move(attrs), r);
  input.ContentLength = length;
  input.Body = stream.reader();
  input.RequestPayer = x.payer();
  auto put = (*client)->PutObject(&input);
  // Read before the result is tested, so that a PUT failing after 3 MB still reports those 3 MB to
  // be taken back.
  const int64_t counted = stream.counted();
  if (!put) return failedAttempt(put.error(), x.settings.isAbortStatusForResumableTasks(put.error()), counted);
  if (auto changed =
          checkSourceChangedForCopyByClient(x, sourceClient, pinned, unixSeconds(source.LastModified), nullptr);
      !changed) {
    return failedAttempt(wrapWithRequestId(&changed.error(), put->RequestId), true, counted);
  }
  const bool verifyMd5 = x.switches.verifyMd5;
  const std::string md5 = verifyMd5 ? stream.hexMd5() : "";
  // The ETag is compared with its quotes: an MD5 of abc matches only "abc" in quotes.
  if (verifyMd5 && put->ETag != "\"" + md5 + "\"") {
    doLog(assist::Level::ERROR,
          i18n::format("Verify md5 failed after copying key [%s] in the bucket [%s], source md5 [%s] destination md5 "
                       "[%s], will try to delete copied key",
                       {r.srcKey, r.srcBucket, md5, put->ETag}));
    deleteCopiedKey(x, r, x.settings.sizeText(source.Size));
    const assist::Error mismatch = md5Mismatch(
        i18n::format("Verify md5 failed after copying key [%s] in the bucket [%s], source md5 [%s] destination md5 [%s]",
                     {r.srcKey, r.srcBucket, md5, put->ETag}));
    // Not final: the bad copy was given up above, so a further attempt may write the key afresh.
    return failedAttempt(wrapWithRequestId(&mismatch, put->RequestId), false, counted);
  }
  CrrAttempt done;
  done.bytes = counted;
  done.status = put->StatusCode;
  done.requestId = put->RequestId;
  done.md5 = md5;
  return done;
}

}  // namespace

ItemOutcome copySmallObjectCrrWithRetry(const TransferContext& x, const CopyRequest& r, const MetaContext& source,
                                        const ItemChannel& channel) {
  auto sourceClient = sourceRegionClient(x);
  if (!sourceClient) return ItemOutcome::failure(sourceClient.error());
  // Checked once, ahead of the bar and the attempts, so a stale size fails before any data is
  // transferred.
  auto head = getObjectMetadataByClient(r.srcBucket, r.srcKey, r.versionId, **sourceClient, x.payer());
  if (!head) return ItemOutcome::failure(head.error());
  if (head->Size != source.Size) {
    return ItemOutcome::failure(assist::Error::message(objectSizeChanged(source.Size, head->Size, head->RequestId)));
  }
  // Works on a copy of the channel, so a bar made here reaches the attempts without changing the
  // caller's. An empty source gets no bar of its own.
  ItemChannel attempt = channel;
  const bool ownBar = !attempt.bar && source.Size > 0;
  if (ownBar) {
    attempt.bar = newSingleFileBar(x.settings, source.Size);
    attempt.bar->Start();
  }
  CrrAttempt last = retryAttempts(x.settings.maxRetryCount, "Failed to copy object", attempt.bar.get(),
                                  [&] { return copySmallObjectCrr(x, **sourceClient, r, source, attempt); });
  // A last failed attempt's bytes never arrived either.
  if (last.error) takeBackBytes(attempt.bar.get(), last.bytes);
  // Only a bar started here is waited for; one given by the caller is left running for the caller
  // to finish.
  if (ownBar) attempt.bar->WaitToFinished();
  ItemOutcome out;
  out.error = last.error;
  // After a failure the status stays 0 and the request id empty, since failedAttempt sets neither.
  out.status = last.status;
  out.requestId = last.requestId;
  out.md5 = last.md5;
  return out;
}

}  // namespace command
