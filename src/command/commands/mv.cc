/*
 * Moves one object, or with -r a folder, between two cloud paths. mvAction checks the words, URLs
 * and options, fills a MoveRequest and asks for the source bucket's file-system status, which has
 * to be known first because it decides whether a rename is possible. Control then goes to
 * moveFolder or moveOne, and both may rewrite the request's destination key before they pass it to
 * movePosixDir, moveDir or moveObject. initMv hands the action's result to the booking, which has
 * the last word on the exit status.
 */
#include "command/commands/mv.h"

#include <memory>
#include <vector>

#include "assist/exit_codes.h"
#include "assist/file_util.h"
#include "command/core/account.h"
#include "command/core/client.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/core/option_parser.h"
#include "command/i18n/catalog.h"
#include "command/i18n/format.h"
#include "command/task/cloud_url.h"
#include "command/task/helpers.h"
#include "command/task/item_step.h"
#include "command/transfer/copy/copy.h"
#include "command/transfer/move/move.h"
#include "command/transfer/move/dir.h"
#include "fyr/client.h"

namespace command {

namespace {

void printMvHelp() {
  const i18n::PrinterWrapper* p = i18n::GetCurrentPrinter();
  printSummary(*p, "move objects");
  const std::string s = commandCommonSyntax();
  printNumberedSyntax(
      *p, {"lumiraq mv oss://srcbucket/key oss://dstbucket/[dest] [-dryRun] [-u] [-p=1] [-meta=aaa:bbb#ccc:ddd] [-fr] "
           "[-o=xxx]" + s,
           "lumiraq mv oss://srcbucket[/src_prefix] oss://dstbucket[/dest_prefix] -r [-dryRun] [-f] [-u] [-flat] [-j=1] "
           "[-p=1] [-meta=aaa:bbb#ccc:ddd] [-ps=auto] [-include=*.xxx] [-exclude=*.xxx] [-timeRange=time1-time2] [-mf] "
           "[-o=xxx]" + s});
  p->Printf("Options:");
  printOptionHelp(*p, "-dryRun", "conduct a dry run");
  printOptionHelp(*p, "-r", "batch move objects by prefix");
  printOptionHelp(*p, "-f", "force mode, the progress will not be suspended while objects are to be moved");
  printOptionHelp(*p, "-fr", "force to generate the record files");
  printOptionHelp(*p, "-u", "move the changed sources only");
  printOptionHelp(*p, "-flat", "move the sources without the relative parent prefix");
  printOptionHelp(*p, "-j=1", "the maximum number of movement jobs, the default value can be set in the config file");
  printOptionHelp(*p, "-p=1",
                  "the maximum number of concurrent movement tasks (a task is a sub-job), the default value can be "
                  "set in the config file");
  printOptionHelp(*p, "-meta=aaa:bbb#ccc:ddd", "the customized metadata of each object to be moved");
  printOptionHelp(*p, "-include=*.xxx", "the to be moved objects whose names match this pattern will be included");
  printOptionHelp(*p, "-exclude=*.xxx", "the to be moved objects whose names match this pattern will be excluded");
  printOptionHelp(*p, "-timeRange=time1-time2", "the time range, between which the objects will be moved");
  printOptionHelp(*p, "-mf",
                  "the including pattern, the excluding pattern and the time range pattern will task effect on folders");
  printOptionHelp(*p, "-o=xxx", "the output dir, used to record the movement results");
  commandCommonHelp(*p);
  commandRequestPayerHelp(*p);
}

// The slash makes a name comparable as a whole folder: "b/a" is a part of "b/ab", but "b/a/" is
// not a part of "b/ab/".
std::string withFinalSlash(const std::string& url) { return url.ends_with('/') ? url : url + "/"; }

// The destination key of a single move: an empty key or a folder gets the source's last element.
std::string completedDestination(const std::string& dstKey, const std::string& srcKey) {
  // Moving "a/x.txt" to "backup/" gives "backup/x.txt"; to "backup" it gives "backup", since
  // without the slash the key is taken as the new object name.
  return dstKey.empty() || dstKey.ends_with('/') ? dstKey + assist::BaseName(srcKey) : dstKey;
}

// The destination of a server-side folder rename without -flat: the source's last name under
// the destination key (so a/b to c is c/b, and a/b/ to c is c/).
std::string renamedFolderKey(const std::string& dstKey, const std::string& srcKey) {
  const std::string name = assist::BaseName(srcKey);
  // Joining with an empty key would put a slash in front of the name, so the bare name is
  // returned. Otherwise withFinalSlash keeps the slash from doubling: both "c" and "c/" with
  // source "a/b" give "c/b".
  if (dstKey.empty()) return name;
  return withFinalSlash(dstKey) + name;
}

void printNotSame(const std::string& sourceUrl, const std::string& destinationUrl) {
  printLine("Error: The source url [%s] and the destination url [%s] are same!", ChangePrefixFromUser(sourceUrl),
            ChangePrefixFromUser(destinationUrl));
}

// A single move whose completed destination is its own source would copy the object onto
// itself and then delete it.
bool movesOntoItself(const mvCommand& c, const std::string& sourceUrl, const std::string& destinationUrl) {
  // Recursive moves are left to the nesting check in moveFolder.
  if (c.recursion.recursive) return false;
  std::string srcBucket, srcKey, dstBucket, dstKey;
  // A URL that cannot be split is not reported here; mvAction splits both again and prints the
  // error.
  if (!splitCloudUrl(sourceUrl, srcBucket, srcKey) || !splitCloudUrl(destinationUrl, dstBucket, dstKey)) return false;
  // Moving "a/x" to "a/" in one bucket completes to "a/x" and is refused, although the two URLs
  // differ as text. An empty source key is left for moveOne, which has its own message for it.
  return !srcKey.empty() && srcBucket == dstBucket && completedDestination(dstKey, srcKey) == srcKey;
}

// Prefers a single rename of the folder and falls back to moveDir when the buckets differ, the
// file-system feature is off, a filter is set, or -flat comes with an empty destination key.
assist::Status moveFolder(mvCommand& c, MoveRequest& request, const std::string& sourceUrl,
                          const std::string& destinationUrl) {
  if (request.srcBucket == request.dstBucket) {
    const std::string src = withFinalSlash(sourceUrl);
    const std::string dst = withFinalSlash(destinationUrl);
    // Tested in both directions, so neither folder may lie inside the other: "b/a/" and "b/a/c/"
    // are refused, "b/a/" and "b/ab/" are not. A bucket's root contains all its folders, so it
    // cannot be source or destination of a recursive move within that bucket.
    if (src.find(dst) != std::string::npos || dst.find(src) != std::string::npos) {
      printLine("The source cloud_url and the destination cloud_url are nested");
      return assist::fail(assist::InvalidArgsError);
    }
  }
  if (!c.compareLocation(request.srcBucket, request.dstBucket)) return assist::fail(assist::InvalidArgsError);
  // A rename takes the folder as a whole and cannot leave objects out, so one filter is enough to
  // rule it out.
  const bool filtered = !c.filters.include.empty() || !c.filters.exclude.empty() || !c.filters.timeRange.empty();
  if (request.canRename && !filtered && !c.context.switches.flat) {
    request.dstKey = renamedFolderKey(request.dstKey, request.srcKey);
    return movePosixDir(c.context, request);
  }
  // An unfiltered rename gets this far only with -flat. The destination key is then used as it
  // stands, so "a/b" to "c" becomes "c" instead of "c/b". An empty key offers no name to rename
  // to, and moveDir takes over.
  if (request.canRename && !filtered && !request.dstKey.empty()) return movePosixDir(c.context, request);
  return c.ensureBucketsAndStartAction(
      {request.srcBucket, request.dstBucket},
      [&]() -> assist::Status {
        c.printParams(true, false, false, false);
        doLog(assist::Level::INFO,
              i18n::format("Move objects from cloud folder [%s] in the bucket [%s] to cloud folder [%s] in the bucket [%s] ",
                           {request.srcKey, request.srcBucket, request.dstKey, request.dstBucket}));
        return moveDir(c.context, c.booking, request);
      },
      false);
}

assist::Status moveOne(mvCommand& c, MoveRequest& request) {
  if (request.srcKey.empty()) {
    printLine("Error: The source object key is empty!");
    return assist::fail(assist::InvalidArgsError);
  }
  // Where a rename is possible, one request could carry off a whole folder, so the source's
  // attributes are fetched first and a folder is refused without -r.
  if (request.canRename) {
    auto client = c.context.storage();
    if (!client) {
      printError(client.error());
      return assist::fail(assist::ExecutedError);
    }
    fyr::GetAttributeInput input;
    input.Bucket = request.srcBucket;
    input.Key = request.srcKey;
    auto attributes = (*client)->GetAttribute(&input);
    if (!attributes) {
      printError(
          explainRefusedHead(attributes.error(), input.Bucket, input.Key, "", **client, "", MissingObject::kFailure));
      return assist::fail(assist::ExecutedError);
    }
    // The test for -1 has to come along: -1 has all its bits set, so the bit test alone would take
    // it for a folder.
    if (attributes->Mode != -1 && (attributes->Mode & 0x4000) != 0) {
      printLine("Error: Must pass -r to move folder!");
      return assist::fail(assist::InvalidArgsError);
    }
  }
  // Completed before the two paths part, so the plain and the recorded move use the same final
  // key.
  request.dstKey = completedDestination(request.dstKey, request.srcKey);
  // Without -fr a single move skips the bucket and location checks below and shows its outcome on
  // the console only; with it, the same moveObject call runs inside the recorded action.
  if (!c.forceRecord) {
    c.printParams(false, false, false, false);
    ItemResult result = moveObject(c.context, request, {});
    if (auto first = c.firstWarning.first()) printWarn(*first);
    if (succeeded(result)) return {};
    return assist::fail(assist::ExecutedError);
  }
  if (!c.compareLocation(request.srcBucket, request.dstBucket)) return assist::fail(assist::InvalidArgsError);
  return c.ensureBucketsAndStartAction(
      {request.srcBucket, request.dstBucket},
      [&]() -> assist::Status {
        c.printParams(true, false, false, false);
        recordStartFuncForCopy(c.booking);
        return bookSingleItem(moveObject(c.context, request, {.printMode = PrintMode::kAloneWithRecords}));
      },
      true);
}

assist::Status mvAction(mvCommand& c) {
  if (auto st = requestAccountAndClient(c, false, false); !st) return st;
  const std::vector<std::string> words = c.positional();
  if (words.size() < 2) {
    c.showHelp();
    printLine("Error: Invalid args, please refer to help doc");
    return assist::fail(assist::InvalidArgsError);
  }
  auto urls = c.prepareUrls(words);
  if (!urls) {
    printError(urls.error());
    return assist::fail(assist::InvalidArgsError);
  }
  if (!getRequestPayerType(c.payer).valid) return assist::fail(assist::InvalidArgsError);
  // prepareUrls can yield other modes as well; only a pair of cloud URLs goes on from here.
  if (urls->mode != kCopy) {
    printLine("Error: The source url [%s] or the destination url [%s] is not the valid cloud_url!",
              ChangePrefixFromUser(urls->source), ChangePrefixFromUser(urls->destination));
    return assist::fail(assist::InvalidArgsError);
  }
  // Equal texts are refused with and without -r; movesOntoItself adds the single moves that become
  // equal only after the destination key is completed.
  if (urls->source == urls->destination || movesOntoItself(c, urls->source, urls->destination)) {
    printNotSame(urls->source, urls->destination);
    return assist::fail(assist::InvalidArgsError);
  }
  if (!c.prepareOptions()) return assist::fail(assist::InvalidArgsError);
  RequestAttributes attributes = c.checkParams();
  if (!attributes.valid) return assist::fail(assist::ExecutedError);

  MoveRequest request;
  if (auto split = splitCloudUrl(urls->source, request.srcBucket, request.srcKey); !split) {
    printError(split.error());
    return assist::fail(assist::InvalidArgsError);
  }
  if (auto split = splitCloudUrl(urls->destination, request.dstBucket, request.dstKey); !split) {
    printError(split.error());
    return assist::fail(assist::InvalidArgsError);
  }
  printStart();
  request.versionId = c.versionId;
  request.acl = attributes.acl;
  request.storageClass = attributes.storageClass;
  request.metadata = attributes.metadata;

  assist::Status statusError;
  const std::string status = c.checkBucketFSStatus(request.srcBucket, statusError);
  if (!statusError) {
    printError(statusError.error());
    return assist::fail(assist::CheckBucketStatusError);
  }
  request.isPosix = status == "enabled";
  // A rename stays within one bucket. Between two buckets the move is not a rename, even when the
  // source has the file-system feature.
  request.canRename = request.isPosix && request.srcBucket == request.dstBucket;

  // Ten is still accepted, eleven is refused. Both limits are tested after prepareOptions and
  // before the first step that works on the destination.
  if (c.recursion.jobs > 10) {
    printLine("Error: The max jobs for move is 10");
    return assist::fail(assist::InvalidArgsError);
  }
  if (c.context.parts.parallel > 10) {
    printLine("Error: The max parallel for move is 10");
    return assist::fail(assist::InvalidArgsError);
  }
  // Gets the destination key as typed, since moveFolder and moveOne extend it only later.
  c.ensureParentFolder(request.dstBucket, request.dstKey);
  if (c.recursion.recursive) return moveFolder(c, request, urls->source, urls->destination);
  return moveOne(c, request);
}

}  // namespace

CommandPtr initMv() {
  auto c = std::make_shared<mvCommand>();
  c->key = "mv";
  c->usage = {"cloud_url cloud_url [options...]"};
  c->description = "move objects";
  c->skipCheckAkSk = true;
  c->define = [c = c.get()](OptionParser& fs) {
    c->init();
    c->defineBasic(fs);
    c->defineFolderFlags(fs);
  };
  c->helpFunc = printMvHelp;
  // A move whose report lost lines has not done all it was asked.
  c->action = [c = c.get()]() -> assist::Status { return c->booking.withReportsWritten(mvAction(*c)); };
  return c;
}

}  // namespace command
