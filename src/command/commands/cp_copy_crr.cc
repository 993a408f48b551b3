#include "command/commands/cp_copy_crr.h"

#include "assist/exit_codes.h"
#include "command/core/command.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/i18n/format.h"
#include "command/task/cloud_url.h"
#include "command/task/item_step.h"
#include "command/transfer/transfer_copy.h"
#include "command/transfer/transfer_copy_dir.h"
#include "command/transfer/transfer_crr.h"

namespace command {

namespace {

std::string withFinalSlash(const std::string& url) { return url.ends_with('/') ? url : url + "/"; }

std::string lastElement(const std::string& key) {
  size_t slash = key.rfind('/');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

}  // namespace

assist::Status doCopyCrr(transferCommand& c, const std::string& sourceUrl, const std::string& destinationUrl) {
  // Two regions may hold the same path: the paths are compared only within one endpoint.
  const bool sameEndpoint = configValue("endpointCrr") == configValue("endpoint");
  if (sameEndpoint && sourceUrl == destinationUrl) {
    printLine("The source url and the destination url are same!");
    return assist::fail(assist::InvalidArgsError);
  }
  RequestAttributes attributes = c.checkParams();
  if (!attributes.valid) return assist::fail(assist::InvalidArgsError);
  const auto* metadata = attributes.metadata ? &*attributes.metadata : nullptr;
  CopyRequest request;
  request.versionId = c.versionId;
  request.metadata = metadata;
  request.acl = attributes.acl;
  request.storageClass = attributes.storageClass;
  assist::Status split = splitCloudUrl(sourceUrl, request.srcBucket, request.srcKey);
  if (split) split = splitCloudUrl(destinationUrl, request.dstBucket, request.dstKey);
  if (!split) {
    printError(split.error());
    return assist::fail(assist::InvalidArgsError);
  }
  if (!createFyrClientCrr()) return assist::fail(assist::InitializingError);
  if (c.verifyMd5) c.checkBucketVersion(request.dstBucket);
  printStart();
  c.ensureParentFolder(request.dstBucket, request.dstKey);

  if (c.recursive) {
    if (sameEndpoint && request.srcBucket == request.dstBucket) {
      const std::string src = withFinalSlash(sourceUrl);
      const std::string dst = withFinalSlash(destinationUrl);
      if (src.find(dst) != std::string::npos || dst.find(src) != std::string::npos) {
        printLine("The source cloud_url and the destination cloud_url are nested");
        return assist::fail(assist::InvalidArgsError);
      }
    }
    return ensureBucketsAndStartActionCrr(
        c, request.srcBucket, request.dstBucket,
        [&]() -> assist::Status {
          c.printParams(true, true, false, false);
          doLog(assist::Level::INFO,
                i18n::format("Copy objects from cloud folder [%s] in the bucket [%s] to cloud folder [%s] in the bucket [%s] ",
                             {request.srcKey, request.srcBucket, request.dstKey, request.dstBucket}));
          return copyDir(c, request.srcBucket, request.srcKey, request.dstBucket, request.dstKey, metadata, request.acl,
                         request.storageClass);
        },
        false);
  }

  if (request.srcKey.empty()) {
    printLine("Error: The source object key is empty!");
    return assist::fail(assist::InvalidArgsError);
  }
  if (request.dstKey.empty() || request.dstKey.ends_with('/')) request.dstKey += lastElement(request.srcKey);
  if (!c.forceRecord) {
    c.printParams(false, true, false, false);
    ItemResult result = copyObjectCrr(c, request, nullptr, nullptr, PrintMode::kAlone, nullptr);
    if (auto first = c.warn.load()) printWarn(*first);
    if (succeeded(result)) return {};
    return assist::fail(assist::ExecutedError);
  }
  return ensureBucketsAndStartActionCrr(
      c, request.srcBucket, request.dstBucket,
      [&]() -> assist::Status {
        c.printParams(true, true, false, false);
        recordStartFuncForCopy(c);
        return bookSingleItem(copyObjectCrr(c, request, nullptr, nullptr, PrintMode::kAloneWithRecords, nullptr));
      },
      true);
}

}  // namespace command
