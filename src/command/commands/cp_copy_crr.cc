/*
 * Copies between two regions with two clients: the source is reached through the source region's
 * client and the destination through the storage client. doCopyCrr fills the request, creates the
 * source client and only then checks buckets and copies, since ensureBucketCrr and the copy calls
 * depend on that client. A folder runs through copyDir and a single object through copyObjectCrr;
 * the folder and the -fr forms are wrapped by ensureBucketsAndStartActionCrr, which checks the
 * buckets before it starts the reports.
 */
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

namespace {

// The source bucket's check through the source region's client (none when akCrr and skCrr are
// both empty).
assist::Status ensureBucketCrr(const transferCommand& c, const std::string& bucket) {
  // With neither key set there is nothing to sign the check with, so it counts as passed. One key
  // alone is enough to make it run.
  if (configValue("akCrr").empty() && configValue("skCrr").empty()) return {};
  auto source = sourceRegionClient(c.context);
  if (!source) return assist::fail(source.error());
  return c.ensureBucketByClient(bucket, **source);
}

// Checks the source bucket (ensureBucketCrr) and the destination bucket (on the storage client,
// unless anonymous); a failure is printed, logged and gives CheckBucketStatusError. Then the
// task's reports around action (ensureOuputAndStartLogger).
assist::Status ensureBucketsAndStartActionCrr(transferCommand& c, const std::string& srcBucket,
                                              const std::string& dstBucket, const Action& action, bool recordEnd) {
  // The two results share one variable: a failed source check skips the destination check, and its
  // error is the one reported.
  assist::Status checked = ensureBucketCrr(c, srcBucket);
  if (checked && (!configValue("ak").empty() || !configValue("sk").empty())) {
    auto client = c.context.storage();
    checked = client ? c.ensureBucketByClient(dstBucket, **client) : assist::Status(assist::fail(client.error()));
  }
  if (!checked) {
    printError(checked.error());
    doLog(assist::Level::ERROR, checked.error().text());
    return assist::fail(assist::CheckBucketStatusError);
  }
  return c.ensureOuputAndStartLogger(action, recordEnd);
}

}  // namespace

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
  if (!createFyrClientCrr(c.context)) return assist::fail(assist::InitializingError);
  // The version of the destination bucket matters only to the MD5 step, so the lookup is spared
  // when that switch is off.
  if (c.context.switches.verifyMd5) c.checkBucketVersion(request.dstBucket);
  printStart();
  c.ensureParentFolder(request.dstBucket, request.dstKey);

  if (c.recursion.recursive) {
    // Bucket names alone do not prove a shared place: the same name behind another endpoint is a
    // different bucket, so nesting is tested only when both agree.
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
          return copyDir(c.context, c.booking, request);
        },
        false);
  }

  if (auto completed = completeCopyDestinationKey(request); !completed) return completed;
  // Without -fr no bucket check runs first: a missing bucket shows up as a failed copy and so as
  // ExecutedError rather than CheckBucketStatusError.
  if (!c.forceRecord) {
    c.printParams(false, true, false, false);
    ItemResult result = copyObjectCrr(c.context, request, {});
    if (auto first = c.firstWarning.first()) printWarn(*first);
    if (succeeded(result)) return {};
    return assist::fail(assist::ExecutedError);
  }
  return ensureBucketsAndStartActionCrr(
      c, request.srcBucket, request.dstBucket,
      [&]() -> assist::Status {
        c.printParams(true, true, false, false);
        recordStartFuncForCopy(c.booking);
        return bookSingleItem(copyObjectCrr(c.context, request, {.printMode = PrintMode::kAloneWithRecords}));
      },
      true);
}

}  // namespace command
