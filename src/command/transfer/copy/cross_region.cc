/*
 * Copies one object between regions by streaming it through the program, and checks the result.
 * createFyrClientCrr has to succeed before the copies start, since it gives the context the client
 * with which copyObjectCrr reads the source. copyObjectCrrWithMetaContext then takes the item
 * through the prelude, the dry run and the small or multipart stream, and gives a successful
 * outcome to checkCopiedObject. That step works on the destination through the context's ordinary
 * storage client. Trouble after the data has arrived becomes a warning, except a wrong length,
 * which deletes the destination and fails the item.
 */
#include "command/transfer/copy/cross_region.h"

#include <memory>

#include "command/core/client.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/core/misc.h"
#include "command/i18n/format.h"
#include "command/task/cloud_url.h"
#include "command/task/recursive.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/copy/multipart.h"
#include "command/transfer/copy/small.h"
#include "command/transfer/shared.h"
#include "command/transfer/part_limits.h"
#include "fyr/client.h"
#include "progress/counters.h"
#include "progress/single_bar_chan.h"

namespace command {

namespace {

// createFyrClientCrr compares these three texts with the configured values as whole strings, so
// they must stay identical to what an unedited configuration holds. A value that differs in one
// character counts as configured.
constexpr const char* kAkPlaceholder = "*** Provide your Access Key ***";
constexpr const char* kSkPlaceholder = "*** Provide your Secret Key ***";
constexpr const char* kEndpointPlaceholder = "http://your-endpoint";

// Sets the destination's user metadata to metadata (when given) plus "md5chksum" = md5
// (directive "REPLACE_NEW", the object copied onto itself); the request id.
assist::Result<std::string> setObjectMd5(const TransferContext& x, const std::string& bucket, const std::string& key,
                                         const std::string& md5,
                                         const std::optional<std::map<std::string, std::string>>& metadata) {
  // This is the destination's client, not the source region's: the object is rewritten where it
  // now lies.
  auto client = x.storage();
  if (!client) return assist::fail(client.error());
  fyr::CopyObjectInput input;
  input.Bucket = bucket;
  input.Key = key;
  input.CopySourceBucket = bucket;
  input.CopySourceKey = key;
  input.MetadataDirective = "REPLACE_NEW";
  if (metadata) input.Metadata = *metadata;
  // Set after the given metadata is copied in, so the computed MD5 replaces an "md5chksum" pair
  // the user may have passed.
  input.Metadata["md5chksum"] = md5;
  input.RequestPayer = x.payer();
  auto out = (*client)->CopyObject(&input);
  if (!out) return assist::fail(out.error());
  return out->RequestId;
}

// With -verifyMd5 the MD5 the copy computed goes into the destination's metadata where its
// bucket supports that (a warning otherwise); with -verifyLength the destination's size is read
// back, and a destination of another size is deleted and fails the copy. out is the copy's.
ItemOutcome checkCopiedObject(const TransferContext& x, const CopyRequest& r, const MetaContext& source,
                              const std::string& sizeText, ItemOutcome out) {
  // The two checks exclude each other. With both switches on, the length is read back only when
  // the copy returned no MD5.
  if (x.switches.verifyMd5 && !out.md5.empty()) {
    const std::string version = x.task.versions.bucketVersionOf(r.dstBucket);
    // The three cases are a version that could not be determined, one that supports the metadata
    // request, and the rest. "3.0" takes the second; "2.9" or an empty version takes the last.
    // None of them fails the item, since the data has already been copied.
    if (version == "unknown") {
      recordCrrWarning(x, r, sizeText,
                       i18n::format("Bucket [%s] cannot support setObjectMetadata interface, because of fyr version "
                                    "check failed - so skip set object md5",
                                    {r.dstBucket}));
    } else if (!version.empty() && version >= "3.0") {
      if (auto set = setObjectMd5(x, r.dstBucket, r.dstKey, out.md5, r.metadata); !set) {
        ErrorInfo e = getErrorInfo(set.error());
        recordCrrWarning(x, r, sizeText,
                         i18n::format("Copy key [%s] in the bucket [%s] as key [%s] in the bucket [%s] successfully - "
                                      "but set object md5 failed status [%d] - error code [%s] - error message [%s] "
                                      "- request id [%s]",
                                      {r.srcKey, r.srcBucket, r.dstKey, r.dstBucket, e.status, e.code, e.message,
                                       e.requestId}));
      }
    } else {
      recordCrrWarning(x, r, sizeText,
                       i18n::format("Bucket [%s] cannot support setObjectMetadata interface - so skip set object md5",
                                    {r.dstBucket}));
    }
  } else if (x.switches.verifyLength) {
    auto client = x.storage();
    // A failed client is turned into a failed HEAD, so both kinds of trouble end in the one
    // warning below.
    auto head = client ? getObjectMetadataByClient(r.dstBucket, r.dstKey, "", **client, x.payer())
                       : assist::Result<MetaContext>(assist::fail(client.error()));
    // Without a reply there is no proof of a wrong length, so the destination is kept and the copy
    // still counts as done.
    if (!head) {
      recordCrrWarning(x, r, sizeText,
                       i18n::format("Copy key [%s] in the bucket [%s] as key [%s] in the bucket [%s] successfully - "
                                    "but can not verify length - %s",
                                    {r.srcKey, r.srcBucket, r.dstKey, r.dstBucket, head.error().text()}));
    } else if (head->Size != source.Size) {
      doLog(assist::Level::ERROR,
            i18n::format("Verify length failed after copying key [%s] in the bucket [%s], source length [%d] "
                         "destination length [%d], will try to delete copied key",
                         {r.srcKey, r.srcBucket, source.Size, head->Size}));
      // For a source of 1000 bytes and a destination of 900, the short object is deleted before
      // the error is built. If the deletion fails, that is only a warning, and the item still
      // fails with the length mismatch.
      deleteCopiedKey(x, r, sizeText);
      auto mismatch = std::make_shared<verifyLengthError>();
      mismatch->msg = i18n::format(
          "Verify length failed after copying key [%s] in the bucket [%s], source length [%d] destination length [%d]",
          {r.srcKey, r.srcBucket, source.Size, head->Size});
      const assist::Error err = assist::Error::payload(mismatch);
      // The error was made locally and has no request id of its own, so it is given the one of the
      // copy.
      return ItemOutcome::failure(wrapWithRequestId(&err, out.requestId));
    }
  }
  return out;
}

}  // namespace

// The message travels inside a verifyMd5Error payload, which keeps the kind of failure
// recognisable by type and not just by its text. The part copy uses it when an uploaded part's
// ETag does not match.
assist::Error md5Mismatch(std::string message) {
  auto mismatch = std::make_shared<verifyMd5Error>();
  mismatch->msg = std::move(message);
  return assist::Error::payload(mismatch);
}

std::string crrVersionSuffix(const std::string& versionId) {
  return versionId.empty() ? std::string() : "?versionId=" + versionId;
}

// Returns nothing on purpose: the caller is already failing the item for another reason, and a
// deletion that fails must not replace that reason.
void deleteCopiedKey(const TransferContext& x, const CopyRequest& r, const std::string& sizeText) {
  auto deleted = deleteObject(x, r.dstBucket, r.dstKey, "");
  if (deleted) {
    doLog(assist::Level::INFO, i18n::format("Delete key [%s] in the bucket [%s] successfully, request id [%s]",
                                            {r.dstKey, r.dstBucket, *deleted}));
    return;
  }
  ErrorInfo e = getErrorInfo(deleted.error());
  std::string message = i18n::format(
      "Delete key [%s] in the bucket [%s] failed - status [%d] - error code [%s] - error message [%s] - request id [%s]",
      {r.dstKey, r.dstBucket, e.status, e.code, e.message, e.requestId});
  recordCrrWarning(x, r, sizeText, message);
}

// The message is handed over twice: bare, and as a report line that adds the size and both paths,
// so that the line can be understood on its own.
void recordCrrWarning(const TransferContext& x, const CopyRequest& r, const std::string& sizeText,
                      const std::string& message) {
  recordWarnMessage(x, message,
                    i18n::format("%s, fyr://%s/%s%s --> fyr://%s/%s, warn message [%s]",
                                 {sizeText, r.srcBucket, r.srcKey, crrVersionSuffix(r.versionId), r.dstBucket, r.dstKey,
                                  message}));
}

bool createFyrClientCrr(TransferContext& x) {
  const std::string ak = configValue("akCrr");
  const std::string sk = configValue("skCrr");
  const std::string endpoint = configValue("endpointCrr");
  if (ak == kAkPlaceholder || sk == kSkPlaceholder || endpoint == kEndpointPlaceholder || endpoint.empty()) {
    printLine("Warn: Please set akCrr, skCrr and endpointCrr in the configuration file!");
    return false;
  }
  if (auto made = refreshFyrClientCrr(configValue("autoChooseSecurityProvider") == "true"); !made) {
    printError(made.error());
    return false;
  }
  // Reached only when the refresh succeeded. On the earlier returns the context's source client
  // stays as it was, and sourceRegionClient reports a null one as an error.
  x.sourceClient = fyrClientCrr();
  return true;
}

assist::Result<const fyr::FyrClient*> sourceRegionClient(const TransferContext& x) {
  if (x.sourceClient == nullptr) return assist::fail("The storage client of the source region is not ready");
  return x.sourceClient;
}

ItemResult copyObjectCrrWithMetaContext(const TransferContext& x, const CopyRequest& r,
                                        const assist::Result<MetaContext>& source, const ItemChannel& channel) {
  const std::string path = "fyr://" + r.srcBucket + "/" + r.srcKey + crrVersionSuffix(r.versionId) + " --> fyr://" +
                           r.dstBucket + "/" + r.dstKey;
  TransferItemNames names;
  names.verb = "Copy";
  names.successWord = "copy done";
  names.sizeText = source ? x.settings.sizeText(source->Size) : "n/a";
  // Both sides are named as stored: the source lies outside the account's root.
  names.recordPath = path;
  names.consolePath = path;
  names.md5Column = true;
  const TransferItem item(x.task.booking, channel.printMode, std::move(names), kAbortStatusesDefault);
  // Read back from the item because names was moved into it above and may no longer be used.
  const std::string sizeText = item.names().sizeText;
  progress::SingleBarChan* bar = channel.bar.get();
  // Shared by the unchanged skip and the dry run, so both advance the progress by what a real copy
  // would have streamed. An empty or unreadable source still moves the bar by 1, but adds 0 to the
  // stream total.
  auto skipAdvance = [&] {
    const int64_t size = source ? source->Size : 0;
    if (bar != nullptr) bar->Send64(size > 0 ? size : 1);
    progress::AddFinishedStream(size);
  };

  if (auto ended = copyItemPrelude(item, x, r, source, skipAdvance)) return *ended;
  if (x.switches.dryRun) {
    if (!source) return item.dryRunFailed(source.error(), "dry run done");
    std::string md5 = "n/a";
    if (x.switches.verifyMd5) {
      // A dry run reads no data and cannot compute an MD5. It can only show the one stored in the
      // source's metadata, and "n/a" stays when there is none.
      if (std::string named = md5chksumOf(source->Metadata); !named.empty()) md5 = named;
    }
    skipAdvance();
    if (writesRecords(channel.printMode)) {
      // The record is written here and not through dryRunDone, because this report has an MD5
      // column to fill.
      x.task.booking.writeSucceeded(
          i18n::format("%s, %s, %s, n/a, n/a, success message [dry run done], n/a", {sizeText, md5, path}));
    }
    item.print(i18n::format("\nCopy dry run successfully, %s, %s, %s", {sizeText, md5, path}));
    return ItemResult::kDone;
  }
  return item.run([&]() -> ItemOutcome {
    if (!source) return ItemOutcome::failure(source.error());
    // The same strict limits as in the server-side copy: a source that reaches either one is
    // copied in parts.
    ItemOutcome out = source->Size < x.parts.bigfileThreshold && source->Size < kMaxPartSize
                          ? copySmallObjectCrrWithRetry(x, r, *source, channel)
                          : copyBigObjectCrr(x, r, *source, channel);
    // A failed copy leaves nothing to verify, so it must return before the checks, which could
    // otherwise change or delete an object this copy did not write.
    if (!out.has_value()) return out;
    // An empty object streams no bytes that could move the bar, so its single step is sent here,
    // equal to the one skipAdvance gives it.
    if (bar != nullptr && source->Size < 1) bar->Send64(1);
    return checkCopiedObject(x, r, *source, sizeText, std::move(out));
  });
}

ItemResult copyObjectCrr(const TransferContext& x, const CopyRequest& r, const ItemChannel& channel) {
  auto client = sourceRegionClient(x);
  // A source client that is not ready is passed on as a failed HEAD, so the object still gets its
  // item, with a record and a line, instead of being dropped.
  assist::Result<MetaContext> head =
      client ? getObjectMetadataByClient(r.srcBucket, r.srcKey, r.versionId, **client, x.payer())
             : assist::Result<MetaContext>(assist::fail(client.error()));
  return copyObjectCrrWithMetaContext(x, r, head, channel);
}

}  // namespace command
