#include "command/transfer/copy/copy.h"

#include <chrono>

#include "command/core/account.h"
#include "command/core/client.h"
#include "command/core/config.h"
#include "command/core/misc.h"
#include "command/task/cloud_url.h"
#include "command/task/listing.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/copy/big.h"
#include "command/transfer/copy/parts.h"
#include "command/transfer/shared.h"
#include "fyr/client.h"
#include "fyr/error.h"
#include "progress/counters.h"

namespace command {

namespace {

// Counts an object as copied without copying it (a skip or a dry run): its size in bytes mode,
// else the requests its copy would have taken.
void countAsCopied(const TransferSettings& settings, const MetaContext* source, int64_t count,
                   progress::SingleBarChan* bar) {
  if (settings.showBytesForCopy) {
    int64_t size = source != nullptr ? source->Size : 0;
    if (bar != nullptr) bar->Send64(size > 0 ? size : 1);
    progress::AddFinishedStream(size);
  } else if (bar != nullptr) {
    bar->Send64(count);
  }
}

}  // namespace

TimePoint recordStartFuncForCopy(reportCommand& c) { return recordTransferHeaders(c, "object size"); }

UpdateDecision ensureKeyForCopy(const transferCommand& c, const MetaContext* source, const assist::Error* sourceError,
                                const std::string& dstBucket, const std::string& dstKey) {
  if (sourceError != nullptr || source == nullptr) {
    return updateDecisionOfFailedHead(sourceError != nullptr ? *sourceError
                                                             : assist::Error::message("no source attributes"));
  }
  auto client = storageClient();
  if (!client) return {true, {}};
  auto dst = getObjectMetadataByClient(dstBucket, dstKey, "", **client, c.payer);
  if (!dst) return {true, {}};
  if (dst->Size != source->Size) return {true, {}};
  // A listing names times to the millisecond, a HEAD only to the second: compare whole seconds,
  // or a copy made in its source's second would count as older than the source.
  using std::chrono::floor;
  using std::chrono::seconds;
  return {floor<seconds>(source->LastModified) > floor<seconds>(dst->LastModified), {}};
}

ItemOutcome copySmallObject(const transferCommand& c, const CopyRequest& r, const MetaContext& source,
                            progress::SingleBarChan* bar) {
  auto client = storageClient();
  if (!client) return ItemOutcome::failure(client.error());
  fyr::CopyObjectInput input;
  input.Bucket = r.dstBucket;
  input.Key = r.dstKey;
  input.CopySourceBucket = r.srcBucket;
  input.CopySourceKey = r.srcKey;
  input.CopySourceVersionId = r.versionId;
  input.ACL = r.acl;
  input.RequestPayer = c.payer;
  if (r.metadata != nullptr && !r.metadata->empty()) {
    input.MetadataDirective = "REPLACE";
    giveCopyAttributes(input, ensureObjectAttributes(c, r.srcBucket, r.srcKey, r.versionId, &source, r.metadata), r);
  } else {
    input.MetadataDirective = "COPY";
    input.StorageClass = r.storageClass;
  }
  // Pinned to the ETag the copy started from: an object overwritten since is not copied.
  const PinnedSource pinned{r.srcBucket, r.srcKey, r.versionId, source.ETag};
  auto out = sendPinnedCopy<fyr::CopyObjectOutput>(pinned, **client, c.payer, nullptr, [&](const std::string& ifMatch) {
    input.CopySourceIfMatch = ifMatch;
    return (*client)->CopyObject(&input);
  });
  if (!out) return ItemOutcome::failure(out.error());
  if (auto changed = checkSourceChangedForCopyByClient(c.settings, r.srcBucket, r.srcKey, r.versionId,
                                                       unixSeconds(source.LastModified), nullptr, **client, c.payer);
      !changed) {
    return ItemOutcome::failure(wrapWithRequestId(&changed.error(), out->RequestId));
  }
  if (bar != nullptr) {
    if (c.settings.showBytesForCopy) {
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

std::optional<ItemResult> copyItemPrelude(const TransferItem& item, const transferCommand& c, const CopyRequest& r,
                                          const MetaContext* source, const assist::Error* sourceError,
                                          const assist::Error* fastFailed, const std::function<void()>& countSkipped) {
  if (fastFailed != nullptr) return item.failBeforeRun(fastFailed->text());
  if (item.abortedInBatch()) return ItemResult::kFailed;
  if (c.update) {
    UpdateDecision d = ensureKeyForCopy(c, source, sourceError, r.dstBucket, r.dstKey);
    if (!d.needed && !d.error) return item.skipUnknown(false);
    if (!d.needed) {
      countSkipped();
      return item.skipUnchanged();
    }
  }
  return std::nullopt;
}

ItemResult copyObjectWithMetaContext(transferCommand& c, const CopyRequest& r, const MetaContext* source,
                                     const assist::Error* sourceError, std::shared_ptr<progress::SingleBarChan> bar,
                                     PrintMode mode, int64_t count, const assist::Error* fastFailed) {
  const std::string versionSuffix = r.versionId.empty() ? "" : "?versionId=" + r.versionId;
  TransferItemNames names;
  names.verb = "Copy";
  names.successWord = "copy succeed";
  names.sizeText = source != nullptr ? normalizeBytes(source->Size) : "n/a";
  names.recordPath =
      "fyr://" + r.srcBucket + "/" + r.srcKey + versionSuffix + " --> fyr://" + r.dstBucket + "/" + r.dstKey;
  names.consolePath = ChangePrefixFromUser("oss://" + r.srcBucket + "/" + r.srcKey) + versionSuffix + " --> " +
                      ChangePrefixFromUser("oss://" + r.dstBucket + "/" + r.dstKey);
  names.md5Column = false;
  const TransferItem item(c, mode, std::move(names), kAbortStatusesDefault);

  if (auto ended = copyItemPrelude(item, c, r, source, sourceError, fastFailed,
                                   [&] { countAsCopied(c.settings, source, count, bar.get()); })) {
    return *ended;
  }
  if (c.dryRun) {
    if (sourceError != nullptr) return item.dryRunFailed(*sourceError, "dry run done");
    countAsCopied(c.settings, source, count, bar.get());
    return item.dryRunDone(
        i18n::format("\nCopy dry run successfully, %s, %s", {item.names().sizeText, item.names().consolePath}));
  }
  return item.run([&]() -> ItemOutcome {
    if (sourceError != nullptr) return ItemOutcome::failure(*sourceError);
    if (source == nullptr) return ItemOutcome::failure(assist::Error::message("no source attributes"));
    if (source->Size < c.bigfileThreshold && source->Size < kMaxPartSize) {
      return copySmallObject(c, r, *source, bar.get());
    }
    return copyBigObject(c, r, *source, bar);
  });
}

ItemResult copyObject(transferCommand& c, const CopyRequest& r, std::shared_ptr<progress::SingleBarChan> bar,
                      PrintMode mode, const assist::Error* fastFailed) {
  auto client = storageClient();
  assist::Result<MetaContext> source =
      client ? getObjectMetadataByClient(r.srcBucket, r.srcKey, r.versionId, **client, c.payer)
             : assist::Result<MetaContext>(assist::fail(client.error()));
  const int64_t count = source ? caculateCount(source->Size, c.bigfileThreshold, c.partSize) : 1;
  return copyObjectWithMetaContext(c, r, source ? &*source : nullptr, source ? nullptr : &source.error(),
                                   std::move(bar), mode, count, fastFailed);
}

}  // namespace command
