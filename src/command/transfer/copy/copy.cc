/*
 * Turns one server-side object copy into one reported item. copyObject reads the source with a
 * HEAD and passes the result on even when it failed, so copyObjectWithMetaContext reports a
 * missing source like other failures. There the item is built first, then copyItemPrelude may end
 * it, then a dry run may, and what is left runs inside item.run. The source's size picks the
 * single request or the multipart copy, and both advance the channel's bar.
 */
#include "command/transfer/copy/copy.h"

#include "command/core/account.h"
#include "command/core/misc.h"
#include "command/i18n/format.h"
#include "command/task/cloud_url.h"
#include "command/transfer/copy/checks.h"
#include "command/transfer/copy/multipart.h"
#include "command/transfer/copy/small.h"
#include "command/transfer/shared.h"
#include "command/transfer/part_limits.h"
#include "command/transfer/update_decision.h"
#include "fyr/client.h"
#include "progress/counters.h"
#include "progress/single_bar_chan.h"

namespace command {

namespace {

// Counts an object as copied without copying it (a skip or a dry run): its size in bytes mode,
// else the requests its copy would have taken.
void countAsCopied(const TransferContext& x, const assist::Result<MetaContext>& source,
                   progress::SingleBarChan* bar) {
  // The bar gets at least one step even for an empty or unreadable source, while the stream total
  // gets the real size. A 0-byte object sends 1 to the bar and 0 to the total; a 500-byte one
  // sends 500 to both.
  if (x.settings.showBytesForCopy) {
    int64_t size = source ? source->Size : 0;
    if (bar != nullptr) bar->Send64(size > 0 ? size : 1);
    progress::AddFinishedStream(size);
  } else if (bar != nullptr) {
    bar->Send64(copyRequestCount(x, source));
  }
}

}  // namespace

int64_t copyRequestCount(const TransferContext& x, const assist::Result<MetaContext>& source) {
  return source ? caculateCount(source->Size, x.parts.bigfileThreshold, x.parts.partSize) : 1;
}

TimePoint recordStartFuncForCopy(ItemBooking& c) { return recordTransferHeaders(c, "object size"); }

std::optional<ItemResult> copyItemPrelude(const TransferItem& item, const TransferContext& x, const CopyRequest& r,
                                          const assist::Result<MetaContext>& source,
                                          const std::function<void()>& countSkipped) {
  // The abort test comes first, so an item of a stopped batch does not cost the requests of the
  // update test.
  if (item.abortedInBatch()) return ItemResult::kFailed;
  if (x.switches.update) {
    UpdateDecision d = ensureKeyForCopy(x, source, r.dstBucket, r.dstKey);
    if (!d.needed && !d.error) return item.skipUnknown(false);
    if (!d.needed) {
      countSkipped();
      return item.skipUnchanged();
    }
  }
  return std::nullopt;
}

TransferItemNames objectPairNames(const TransferContext& x, const CopyRequest& r,
                                  const assist::Result<MetaContext>& source, std::string verb,
                                  std::string successWord) {
  const std::string versionSuffix = r.versionId.empty() ? "" : "?versionId=" + r.versionId;
  TransferItemNames names;
  names.verb = std::move(verb);
  names.successWord = std::move(successWord);
  names.sizeText = source ? x.settings.sizeText(source->Size) : "n/a";
  names.recordPath =
      "fyr://" + r.srcBucket + "/" + r.srcKey + versionSuffix + " --> fyr://" + r.dstBucket + "/" + r.dstKey;
  // The version suffix is added after ChangePrefixFromUser has rewritten the path, so that it is
  // not taken for a part of the key.
  names.consolePath = ChangePrefixFromUser("oss://" + r.srcBucket + "/" + r.srcKey) + versionSuffix + " --> " +
                      ChangePrefixFromUser("oss://" + r.dstBucket + "/" + r.dstKey);
  names.md5Column = false;
  return names;
}

ItemResult copyObjectWithMetaContext(const TransferContext& x, const CopyRequest& r,
                                     const assist::Result<MetaContext>& source, const ItemChannel& channel) {
  const TransferItem item(x.task.booking, channel.printMode, objectPairNames(x, r, source, "Copy", "copy succeed"),
                          kAbortStatusesDefault);
  progress::SingleBarChan* bar = channel.bar.get();

  if (auto ended = copyItemPrelude(item, x, r, source, [&] { countAsCopied(x, source, bar); })) return *ended;
  if (x.switches.dryRun) {
    // An unreadable source ends a dry run as a failure, before anything is counted on the bar.
    if (!source) return item.dryRunFailed(source.error(), "dry run done");
    countAsCopied(x, source, bar);
    return item.dryRunDone(
        i18n::format("\nCopy dry run successfully, %s, %s", {item.names().sizeText, item.names().consolePath}));
  }
  return item.run([&]() -> ItemOutcome {
    if (!source) return ItemOutcome::failure(source.error());
    // Both limits are strict and both are needed. A source of exactly bigfileThreshold bytes goes
    // to the multipart copy, and so does a 6 GiB source under a threshold set to 10 GiB, because
    // one CopyObject may not carry it.
    if (source->Size < x.parts.bigfileThreshold && source->Size < kMaxPartSize) {
      return copySmallObject(x, r, *source, bar);
    }
    return copyBigObject(x, r, *source, channel.bar);
  });
}

ItemResult copyObject(const TransferContext& x, const CopyRequest& r, const ItemChannel& channel) {
  return copyObjectWithMetaContext(x, r, headOfSource(x, r.srcBucket, r.srcKey, r.versionId), channel);
}

}  // namespace command
