#include "command/commands/cp_copy_crr.h"

#include "assist/exit_codes.h"
#include "command/commands/cp_copy_request.h"
#include "command/core/command.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/i18n/format.h"
#include "command/task/item_step.h"
#include "command/transfer/copy/copy.h"
#include "command/transfer/copy/dir.h"
#include "command/transfer/copy/cross_region.h"

namespace command {

assist::Status doCopyCrr(transferCommand& c, const std::string& sourceUrl, const std::string& destinationUrl) {
  // Two regions may hold the same path: the paths are compared only within one endpoint.
  const bool sameEndpoint = configValue("endpointCrr") == configValue("endpoint");
  if (sameEndpoint && sourceUrl == destinationUrl) {
    printLine("The source url and the destination url are same!");
    return assist::fail(assist::InvalidArgsError);
  }
  RequestAttributes attributes;
  CopyRequest request;
  if (auto prepared = prepareCopyRequest(c, sourceUrl, destinationUrl, attributes, request); !prepared) return prepared;
  const auto* metadata = request.metadata;
  if (!createFyrClientCrr()) return assist::fail(assist::InitializingError);
  if (c.verifyMd5) c.checkBucketVersion(request.dstBucket);
  printStart();
  c.ensureParentFolder(request.dstBucket, request.dstKey);

  if (c.recursive) {
    if (sameEndpoint && request.srcBucket == request.dstBucket) {
      if (copyFoldersNested(sourceUrl, destinationUrl)) return assist::fail(assist::InvalidArgsError);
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

  if (auto completed = completeCopyDestinationKey(request); !completed) return completed;
  if (!c.forceRecord) {
    c.printParams(false, true, false, false);
    ItemResult result = copyObjectCrr(c, request, nullptr, nullptr, PrintMode::kAlone, nullptr);
    if (auto first = c.firstWarning.first()) printWarn(*first);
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
