/*
 * Checks a request for a copy and then runs it in one of three ways. prepareCopyRequest turns both
 * paths into one CopyRequest, and the lambdas and copy calls below read that same object by
 * reference. With -r the work goes to copyDir; a single object goes to copyObject, either directly
 * or, with -fr, inside ensureBucketsAndStartAction, which brings the report files. The destination
 * key of a single object has to be completed before either call, as copyObject gets the request as
 * it stands.
 */
#include "command/commands/cp_copy.h"

#include <vector>

#include "assist/exit_codes.h"
#include "command/commands/cp_copy_request.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/i18n/format.h"
#include "command/task/item_step.h"
#include "command/transfer/copy/copy.h"
#include "command/transfer/copy/dir.h"

namespace command {

assist::Status doCopy(transferCommand& c, const std::string& sourceUrl, const std::string& destinationUrl) {
  // Only identical texts are refused: a copy of an object onto itself rewrites its metadata.
  if (sourceUrl == destinationUrl) {
    printLine("The source url and the destination url are same!");
    return assist::fail(assist::InvalidArgsError);
  }
  // Declared beside request and kept to the end of the function, because request refers to the
  // metadata held here.
  RequestAttributes attributes;
  CopyRequest request;
  if (auto prepared = prepareCopyRequest(c, sourceUrl, destinationUrl, attributes, request); !prepared) return prepared;
  printStart();
  // The destination's parent folders come before every further check, as the other branches do.
  c.ensureParentFolder(request.dstBucket, request.dstKey);
  const std::vector<std::string> buckets = {request.srcBucket, request.dstBucket};

  if (c.recursion.recursive) {
    // Equal keys in different buckets cannot overlap, so nesting is looked for within one bucket
    // only.
    if (request.srcBucket == request.dstBucket) {
      if (copyFoldersNested(sourceUrl, destinationUrl)) return assist::fail(assist::InvalidArgsError);
    }
    if (!c.compareLocation(request.srcBucket, request.dstBucket)) return assist::fail(assist::InvalidArgsError);
    return c.ensureBucketsAndStartAction(
        buckets,
        [&]() -> assist::Status {
          c.printParams(true, false, false, false);
          doLog(assist::Level::INFO,
                i18n::format("Copy objects from cloud folder [%s] in the bucket [%s] to cloud folder [%s] in the bucket [%s] ",
                             {request.srcKey, request.srcBucket, request.dstKey, request.dstBucket}));
          return copyDir(c.context, c.booking, request);
        },
        false);
  }

  if (auto completed = completeCopyDestinationKey(request); !completed) return completed;
  if (!c.forceRecord) {
    c.printParams(false, false, false, false);
    ItemResult result = copyObject(c.context, request, {});
    // The first warning collected during the copy is printed once it has ended, whether it
    // succeeded or not.
    if (auto first = c.firstWarning.first()) printWarn(*first);
    if (succeeded(result)) return {};
    return assist::fail(assist::ExecutedError);
  }
  if (!c.compareLocation(request.srcBucket, request.dstBucket)) return assist::fail(assist::InvalidArgsError);
  return c.ensureBucketsAndStartAction(
      buckets,
      [&]() -> assist::Status {
        c.printParams(true, false, false, false);
        recordStartFuncForCopy(c.booking);
        return bookSingleItem(copyObject(c.context, request, {.printMode = PrintMode::kAloneWithRecords}));
      },
      true);
}

}  // namespace command
