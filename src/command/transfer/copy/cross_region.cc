#include "command/transfer/copy/cross_region.h"

#include <memory>

#include "assist/exit_codes.h"
#include "assist/time_util.h"
#include "command/core/client.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/core/misc.h"
#include "command/i18n/format.h"
#include "command/task/cloud_url.h"
#include "command/task/listing.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/copy/parts.h"
#include "command/transfer/copy/cross_region_big.h"
#include "command/transfer/copy/cross_region_stream.h"
#include "command/transfer/shared.h"
#include "fyr/error.h"
#include "progress/counters.h"

namespace command {

namespace {

constexpr const char* kAkPlaceholder = "*** Provide your Access Key ***";
constexpr const char* kSkPlaceholder = "*** Provide your Secret Key ***";
constexpr const char* kEndpointPlaceholder = "http://your-endpoint";

// One attempt of a single-request copy: the retry's view (error, no retry, the bytes it
// counted) and what a successful one gave.
struct CrrAttempt : RetriedAttempt {
  int status = 0;
  std::string requestId;
  std::string md5;
};

CrrAttempt failedAttempt(const assist::Error& err, bool final, int64_t counted = 0) {
  CrrAttempt out;
  out.error = err;
  out.noRetry = final;
  out.bytes = counted;
  return out;
}

}  // namespace

assist::Error md5Mismatch(std::string message) {
  auto mismatch = std::make_shared<verifyMd5Error>();
  mismatch->msg = std::move(message);
  return assist::Error::payload(mismatch);
}

namespace {

CrrAttempt copySmallObjectCrr(transferCommand& c, const CopyRequest& r, const MetaContext& source,
                              std::shared_ptr<progress::SingleBarChan> bar, std::shared_ptr<ratelimit::RateLimiter> limiter) {
  auto got = getSourceCrr(r.srcBucket, r.srcKey, r.versionId, -1, -1,
                          ObjectInfo{unixSeconds(source.LastModified), source.Size, source.ETag}, c.payer);
  if (!got) {
    return failedAttempt(got.error(),
                         c.settings.isAbortStatusForResumableTasks(got.error()) || isSourceChanged(got.error()));
  }
  const int64_t length = got->ContentLength < 0 ? 0 : got->ContentLength;
  if (length != source.Size) {
    std::string requestId = got->RequestId;
    if (got->Body) got->Body->close();
    return failedAttempt(assist::Error::message(objectSizeChanged(source.Size, length, requestId)), true);
  }
  if (!limiter) limiter = c.createRateLimiter();
  CrrStream stream(std::move(*got), length, c.settings.readBufferIoSize, c.verifyMd5, bar, limiter);

  const fyr::FyrClient* sourceClient = fyrClientCrr();
  ObjectAttributes attrs = ensureObjectAttributesByClient(c, r.srcBucket, r.srcKey, r.versionId, &source, r.metadata,
                                                          *sourceClient);
  auto client = storageClient();
  if (!client) return failedAttempt(client.error(), false);
  fyr::PutObjectInput input;
  input.Bucket = r.dstBucket;
  input.Key = r.dstKey;
  input.ACL = r.acl;
  giveCopyAttributes(input, std::move(attrs), r);
  input.ContentLength = length;
  input.Body = stream.reader();
  input.RequestPayer = c.payer;
  auto put = (*client)->PutObject(&input);
  const int64_t counted = stream.counted();
  if (!put) return failedAttempt(put.error(), c.settings.isAbortStatusForResumableTasks(put.error()), counted);
  if (auto changed = checkSourceChangedForCopyByClient(c.settings, r.srcBucket, r.srcKey, r.versionId,
                                                       unixSeconds(source.LastModified), nullptr, *sourceClient, c.payer);
      !changed) {
    return failedAttempt(wrapWithRequestId(&changed.error(), put->RequestId), true, counted);
  }
  const std::string md5 = c.verifyMd5 ? stream.hexMd5() : "";
  if (c.verifyMd5 && put->ETag != "\"" + md5 + "\"") {
    doLog(assist::Level::ERROR,
          i18n::format("Verify md5 failed after copying key [%s] in the bucket [%s], source md5 [%s] destination md5 "
                       "[%s], will try to delete copied key",
                       {r.srcKey, r.srcBucket, md5, put->ETag}));
    deleteCopiedKey(c, r, normalizeBytes(source.Size));
    const assist::Error mismatch = md5Mismatch(
        i18n::format("Verify md5 failed after copying key [%s] in the bucket [%s], source md5 [%s] destination md5 [%s]",
                     {r.srcKey, r.srcBucket, md5, put->ETag}));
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

std::string crrVersionSuffix(const std::string& versionId) {
  return versionId.empty() ? std::string() : "?versionId=" + versionId;
}

void deleteCopiedKey(transferCommand& c, const CopyRequest& r, const std::string& sizeText) {
  auto deleted = deleteObject(c, r.dstBucket, r.dstKey, "");
  if (deleted) {
    doLog(assist::Level::INFO, i18n::format("Delete key [%s] in the bucket [%s] successfully, request id [%s]",
                                            {r.dstKey, r.dstBucket, *deleted}));
    return;
  }
  ErrorInfo e = getErrorInfo(deleted.error());
  std::string message = i18n::format(
      "Delete key [%s] in the bucket [%s] failed - status [%d] - error code [%s] - error message [%s] - request id [%s]",
      {r.dstKey, r.dstBucket, e.status, e.code, e.message, e.requestId});
  recordCrrWarning(c, r, sizeText, message);
}

void recordCrrWarning(transferCommand& c, const CopyRequest& r, const std::string& sizeText, const std::string& message) {
  recordWarnMessage(c, message,
                    i18n::format("%s, fyr://%s/%s%s --> fyr://%s/%s, warn message [%s]",
                                 {sizeText, r.srcBucket, r.srcKey, crrVersionSuffix(r.versionId), r.dstBucket, r.dstKey,
                                  message}));
}

ItemOutcome copySmallObjectCrrWithRetry(transferCommand& c, const CopyRequest& r, const MetaContext& source,
                                        std::shared_ptr<progress::SingleBarChan> bar,
                                        std::shared_ptr<ratelimit::RateLimiter> limiter) {
  const fyr::FyrClient* sourceClient = fyrClientCrr();
  if (sourceClient == nullptr) {
    return ItemOutcome::failure(assist::Error::message("The storage client of the source region is not ready"));
  }
  auto head = getObjectMetadataByClient(r.srcBucket, r.srcKey, r.versionId, *sourceClient, c.payer);
  if (!head) return ItemOutcome::failure(head.error());
  if (head->Size != source.Size) {
    return ItemOutcome::failure(assist::Error::message(objectSizeChanged(source.Size, head->Size, head->RequestId)));
  }
  const bool ownBar = !bar && source.Size > 0;
  if (ownBar) {
    bar = newSingleFileBar(c.settings, source.Size);
    bar->Start();
  }
  CrrAttempt last = retryAttempts(c.settings.maxRetryCount, "Failed to copy object", bar.get(),
                                  [&] { return copySmallObjectCrr(c, r, source, bar, limiter); });
  // A last failed attempt's bytes never arrived either.
  if (last.error) takeBackBytes(bar.get(), last.bytes);
  if (ownBar) bar->WaitToFinished();
  ItemOutcome out;
  out.error = last.error;
  out.status = last.status;
  out.requestId = last.requestId;
  out.md5 = last.md5;
  return out;
}

bool createFyrClientCrr() {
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
  return true;
}

assist::Status ensureBucketCrr(const transferCommand& c, const std::string& bucket) {
  if (configValue("akCrr").empty() && configValue("skCrr").empty()) return {};
  const fyr::FyrClient* source = fyrClientCrr();
  if (source == nullptr) return assist::fail("The storage client of the source region is not ready");
  return c.ensureBucketByClient(bucket, *source);
}

assist::Status ensureBucketsAndStartActionCrr(transferCommand& c, const std::string& srcBucket,
                                              const std::string& dstBucket, const Action& action, bool recordEnd) {
  assist::Status checked = ensureBucketCrr(c, srcBucket);
  if (checked && (!configValue("ak").empty() || !configValue("sk").empty())) {
    auto client = storageClient();
    checked = client ? c.ensureBucketByClient(dstBucket, **client) : assist::Status(assist::fail(client.error()));
  }
  if (!checked) {
    printError(checked.error());
    doLog(assist::Level::ERROR, checked.error().text());
    return assist::fail(assist::CheckBucketStatusError);
  }
  return c.ensureOuputAndStartLogger(action, recordEnd);
}

assist::Status transferCommand::setObjectMd5(const std::string& bucket, const std::string& key,
                                             const std::string& versionId, const std::string& md5,
                                             const std::map<std::string, std::string>* metadata,
                                             std::string& requestId) const {
  auto client = storageClient();
  if (!client) return assist::fail(client.error());
  fyr::CopyObjectInput input;
  input.Bucket = bucket;
  input.Key = key;
  input.CopySourceBucket = bucket;
  input.CopySourceKey = key;
  input.CopySourceVersionId = versionId;
  input.MetadataDirective = "REPLACE_NEW";
  if (metadata != nullptr) input.Metadata = *metadata;
  input.Metadata["md5chksum"] = md5;
  input.RequestPayer = payer;
  auto out = (*client)->CopyObject(&input);
  if (!out) return assist::fail(out.error());
  requestId = out->RequestId;
  return {};
}

ItemResult copyObjectCrrWithMetaContext(transferCommand& c, const CopyRequest& r, const MetaContext* source,
                                        const assist::Error* sourceError, std::shared_ptr<progress::SingleBarChan> bar,
                                        std::shared_ptr<ratelimit::RateLimiter> limiter, PrintMode mode,
                                        const assist::Error* fastFailed) {
  const std::string path = "fyr://" + r.srcBucket + "/" + r.srcKey + crrVersionSuffix(r.versionId) + " --> fyr://" +
                           r.dstBucket + "/" + r.dstKey;
  TransferItemNames names;
  names.verb = "Copy";
  names.successWord = "copy done";
  names.sizeText = source != nullptr ? normalizeBytes(source->Size) : "n/a";
  // Both sides are named as stored: the source lies outside the account's root.
  names.recordPath = path;
  names.consolePath = path;
  names.md5Column = true;
  const TransferItem item(c, mode, std::move(names), kAbortStatusesDefault);
  const std::string sizeText = item.names().sizeText;
  auto skipAdvance = [&] {
    const int64_t size = source != nullptr ? source->Size : 0;
    if (bar) bar->Send64(size > 0 ? size : 1);
    progress::AddFinishedStream(size);
  };

  if (auto ended = copyItemPrelude(item, c, r, source, sourceError, fastFailed, skipAdvance)) return *ended;
  if (c.dryRun) {
    if (sourceError != nullptr) return item.dryRunFailed(*sourceError, "dry run done");
    std::string md5 = "n/a";
    if (c.verifyMd5 && source != nullptr) {
      auto it = source->Metadata.find("md5chksum");
      if (it != source->Metadata.end() && !it->second.empty()) md5 = it->second;
    }
    skipAdvance();
    if (writesRecords(mode)) {
      c.succeedLogger->doRecord(i18n::format("%s, %s, %s, n/a, n/a, success message [dry run done], n/a",
                                             {sizeText, md5, path}));
    }
    item.print(i18n::format("\nCopy dry run successfully, %s, %s, %s", {sizeText, md5, path}));
    return ItemResult::kDone;
  }
  return item.run([&]() -> ItemOutcome {
    if (sourceError != nullptr) return ItemOutcome::failure(*sourceError);
    if (source == nullptr) return ItemOutcome::failure(assist::Error::message("no source attributes"));
    ItemOutcome out = source->Size < c.bigfileThreshold && source->Size < kMaxPartSize
                          ? copySmallObjectCrrWithRetry(c, r, *source, bar, limiter)
                          : copyBigObjectCrr(c, r, *source, bar, limiter);
    if (!out.has_value()) return out;
    if (bar && source->Size < 1) bar->Send64(1);
    if (c.verifyMd5 && !out.md5.empty()) {
      const std::string version = c.bucketVersionOf(r.dstBucket);
      if (version == "unknown") {
        recordCrrWarning(c, r, sizeText,
                         i18n::format("Bucket [%s] cannot support setObjectMetadata interface, because of fyr version "
                                      "check failed - so skip set object md5",
                                      {r.dstBucket}));
      } else if (!version.empty() && version >= "3.0") {
        std::string requestId;
        if (auto set = c.setObjectMd5(r.dstBucket, r.dstKey, "", out.md5, r.metadata, requestId); !set) {
          ErrorInfo e = getErrorInfo(set.error());
          recordCrrWarning(c, r, sizeText,
                           i18n::format("Copy key [%s] in the bucket [%s] as key [%s] in the bucket [%s] successfully - "
                                        "but set object md5 failed status [%d] - error code [%s] - error message [%s] "
                                        "- request id [%s]",
                                        {r.srcKey, r.srcBucket, r.dstKey, r.dstBucket, e.status, e.code, e.message,
                                         e.requestId}));
        }
      } else {
        recordCrrWarning(c, r, sizeText,
                         i18n::format("Bucket [%s] cannot support setObjectMetadata interface - so skip set object md5",
                                      {r.dstBucket}));
      }
    } else if (c.verifyLength) {
      auto client = storageClient();
      auto head = client ? getObjectMetadataByClient(r.dstBucket, r.dstKey, "", **client, c.payer)
                         : assist::Result<MetaContext>(assist::fail(client.error()));
      if (!head) {
        recordCrrWarning(c, r, sizeText,
                         i18n::format("Copy key [%s] in the bucket [%s] as key [%s] in the bucket [%s] successfully - "
                                      "but can not verify length - %s",
                                      {r.srcKey, r.srcBucket, r.dstKey, r.dstBucket, head.error().text()}));
      } else if (head->Size != source->Size) {
        doLog(assist::Level::ERROR,
              i18n::format("Verify length failed after copying key [%s] in the bucket [%s], source length [%d] "
                           "destination length [%d], will try to delete copied key",
                           {r.srcKey, r.srcBucket, source->Size, head->Size}));
        deleteCopiedKey(c, r, sizeText);
        auto mismatch = std::make_shared<verifyLengthError>();
        mismatch->msg = i18n::format(
            "Verify length failed after copying key [%s] in the bucket [%s], source length [%d] destination length [%d]",
            {r.srcKey, r.srcBucket, source->Size, head->Size});
        const assist::Error err = assist::Error::payload(mismatch);
        return ItemOutcome::failure(wrapWithRequestId(&err, out.requestId));
      }
    }
    return out;
  });
}

ItemResult copyObjectCrr(transferCommand& c, const CopyRequest& r, std::shared_ptr<progress::SingleBarChan> bar,
                         std::shared_ptr<ratelimit::RateLimiter> limiter, PrintMode mode, const assist::Error* fastFailed) {
  const fyr::FyrClient* source = fyrClientCrr();
  assist::Result<MetaContext> head =
      source != nullptr ? getObjectMetadataByClient(r.srcBucket, r.srcKey, r.versionId, *source, c.payer)
                        : assist::Result<MetaContext>(assist::fail("The storage client of the source region is not ready"));
  return copyObjectCrrWithMetaContext(c, r, head ? &*head : nullptr, head ? nullptr : &head.error(), std::move(bar),
                                      std::move(limiter), mode, fastFailed);
}

}  // namespace command
