/*
 * Takes one object from its request to a booked item result. downloadObject settles the cases that
 * need no transfer first (a failure known beforehand, an aborted batch, the update rule, a dry
 * run) and then runs the fetch inside the item step. The bytes come through an ObjectSource, which
 * clientSource fills with the single-request and the ranged download. A folder download enters at
 * downloadFileWithMetaContext with the listing's attributes, while downloadFile reads them first.
 */
#include "command/transfer/download/download.h"

#include <sys/stat.h>

#include <utility>

#include "assist/file_util.h"
#include "command/core/account.h"
#include "command/i18n/format.h"
#include "command/transfer/download/multipart.h"
#include "command/transfer/download/small.h"
#include "command/transfer/shared.h"
#include "progress/counters.h"

namespace command {

void countAsTransferred(const assist::Result<MetaContext>& meta, progress::SingleBarChan* bar) {
  int64_t size = meta ? meta->Size : 0;
  // An empty object, or one without attributes, still moves the bar by 1, while the stream count
  // gets 0.
  if (bar != nullptr) bar->Send64(size > 0 ? size : 1);
  progress::AddFinishedStream(size);
}

UpdateDecision ensureKeyForDownload(const DownloadRequest& r, PrintMode mode) {
  if (!r.meta) return updateDecisionOfFailedHead(r.meta.error());
  UpdateDecision d;
  if (!r.fileStat) {
    d.needed = true;
    return d;
  }
  if (S_ISDIR(r.fileStat->st_mode)) {
    // In a batch a folder object whose folder exists is up to date. In the other cases the
    // download goes on, and an ordinary object is then refused by refuseFolderAsObjectTarget.
    d.needed = !(mode == PrintMode::kBatchJob && r.key.ends_with('/'));
    return d;
  }
  if (static_cast<int64_t>(r.fileStat->st_size) != r.meta->Size) {
    d.needed = true;
    return d;
  }
  // Whole seconds are compared, and equal ones count as unchanged: with the file at 1000, an
  // object at 1000 is skipped and one at 1001 is fetched.
  d.needed = unixSeconds(r.meta->LastModified) > static_cast<int64_t>(r.fileStat->st_mtim.tv_sec);
  return d;
}

std::optional<assist::Error> makeFolderTarget(const DownloadRequest& r, progress::SingleBarChan* bar) {
  std::optional<assist::Error> error;
  if (!r.fileStat) {
    if (auto st = assist::MkdirAll(r.fileUrl, assist::kUserFolderMode); !st) error = st.error();
  } else if (!S_ISDIR(r.fileStat->st_mode)) {
    error = assist::Error::message(i18n::format("Cannot create the folder [%s] due to a same file exits", {r.fileUrl}));
  }
  // A folder that was already there counts as success and moves the bar too.
  if (!error && bar != nullptr) bar->Send64(1);
  return error;
}

std::optional<assist::Error> refuseFolderAsObjectTarget(const DownloadRequest& r) {
  if (!r.fileStat || !S_ISDIR(r.fileStat->st_mode)) return std::nullopt;
  return assist::Error::message(
      i18n::format("Cannot download to the file [%s] due to a folder with the same name exists", {r.fileUrl}));
}

ItemResult downloadObject(const TransferContext& x, const DownloadRequest& r, const ItemChannel& ch,
                          const ObjectSource& source) {
  TransferItemNames names;
  names.verb = "Download";
  names.successWord = "download succeed";
  names.sizeText = r.meta ? x.settings.sizeText(r.meta->Size) : "n/a";
  names.recordPath = source.recordPath;
  names.consolePath = source.consolePath;
  const TransferItem item(x.task.booking, ch.printMode, std::move(names), kAbortStatusesDefault);

  // This comes before the update rule and the dry run, so a refused key fails under those switches
  // as well.
  if (r.fastFailed) return item.failBeforeRun(r.fastFailed->text());
  if (item.abortedInBatch()) return ItemResult::kFailed;
  if (x.switches.update) {
    UpdateDecision d = ensureKeyForDownload(r, ch.printMode);
    // When the attributes could not be read and no download is called for, the object is skipped
    // as unknown and not counted as transferred. A decision that says needed goes on, and a failed
    // r.meta then fails the item below.
    if (!d.needed && !d.error) return item.skipUnknown(false);
    if (!d.needed) {
      countAsTransferred(r.meta, ch.bar.get());
      return item.skipUnchanged();
    }
  }
  if (x.switches.dryRun) {
    if (!r.meta) return item.dryRunFailed(r.meta.error(), "dry run done with error - " + r.meta.error().text());
    countAsTransferred(r.meta, ch.bar.get());
    return item.dryRunDone(i18n::format("\nDownload dry run successfully, %s, %s",
                                        {item.names().sizeText, item.names().consolePath}));
  }

  // Only an object transfer counts into the cost extremes (not a folder object, not an object
  // whose attributes could not be read).
  const bool folderKey = r.key.ends_with('/');
  return item.run(
      [&]() -> ItemOutcome {
        if (!r.meta) return ItemOutcome::failure(r.meta.error());
        ItemOutcome out;
        if (folderKey) {
          out.error = makeFolderTarget(r, ch.bar.get());
          return out;
        }
        if (auto refused = refuseFolderAsObjectTarget(r)) return ItemOutcome::failure(*refused);
        const int64_t size = r.meta->Size;
        // With a threshold of 100, 99 bytes go in one request and 100 in ranges. The test for 0
        // matters when the threshold is 0, since an empty object has no range to ask for.
        out = size < x.parts.bigfileThreshold || size == 0 ? source.single(r, ch) : source.ranged(r, ch);
        if (out.error) return out;
        // An empty object brings no bytes to move the bar, so its one step is sent here, after the
        // error check.
        if (ch.bar && size <= 0) ch.bar->Send64(1);
        if (source.afterLanding) source.afterLanding(r, out);
        return out;
      },
      r.meta && !folderKey);
}

ObjectSource clientSource(const TransferContext& x, const DownloadRequest& r) {
  const std::string versionSuffix = r.versionId.empty() ? "" : "?versionId=" + r.versionId;
  ObjectSource source;
  source.recordPath = "fyr://" + r.bucket + "/" + r.key + versionSuffix + " --> " + r.fileUrl;
  source.consolePath = ChangePrefixFromUser("oss://" + r.bucket + "/" + r.key) + versionSuffix + " --> " + r.fileUrl;
  source.single = [&x](const DownloadRequest& req, const ItemChannel& ch) { return downloadSmallFileWithRetry(x, req, ch); };
  source.ranged = [&x](const DownloadRequest& req, const ItemChannel& ch) { return downloadBigFile(x, req, ch); };
  return source;
}

ItemResult downloadFileWithMetaContext(const TransferContext& x, const DownloadRequest& r, const ItemChannel& ch) {
  return downloadObject(x, r, ch, clientSource(x, r));
}

ItemResult downloadFile(const TransferContext& x, DownloadRequest r, const ItemChannel& ch) {
  auto client = x.storage();
  // A client that cannot be had becomes the error in r.meta, so the driver still books the object
  // as an item instead of dropping it.
  r.meta = client
               ? getObjectMetadataByClient(r.bucket, r.key, r.versionId, **client, x.payer(), MissingObject::kFailure)
               : assist::Result<MetaContext>(assist::fail(client.error()));
  return downloadFileWithMetaContext(x, r, ch);
}

TimePoint recordStartFuncForDownload(ItemBooking& booking) { return recordTransferHeaders(booking, "object size"); }

}  // namespace command
