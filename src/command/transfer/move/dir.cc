/*
 * Moves a folder either object by object through a worker pool or with one rename request, and
 * removes the folder keys that the first way leaves empty. On the object path submitMoveTask lists
 * and queues, moveDir then gives the bar its final total and drains the pool, and only after that
 * reads the tally the jobs share with it. That tally, with the listing's own totals, decides
 * whether cleanEmptyDir may run at all. cleanEmptyDir works from callbacks that share one map of
 * folders under a lock, passing each reason to stay from child to parent. The rename path in
 * movePosixDir uses neither pool nor clean-up.
 */
#include "command/transfer/move/dir.h"

#include <mutex>
#include <unordered_map>

#include "assist/clock.h"
#include "assist/exit_codes.h"
#include "assist/hint.h"
#include "command/core/account.h"
#include "command/core/client.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/i18n/format.h"
#include "command/task/cloud_url.h"
#include "command/task/recursive.h"
#include "command/transfer/folder_walk.h"
#include "command/transfer/listing_pager.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/copy/checks.h"
#include "command/transfer/copy/copy.h"
#include "command/transfer/copy/dir.h"
#include "command/transfer/settings.h"
#include "command/transfer/shared.h"
#include "progress/counters.h"

namespace command {

namespace {

// What the listing of a folder move counted.
struct MoveScanTotals {
  int64_t tasks = 0;    // the objects' estimated requests
  int64_t bytes = 0;    // their sizes, an empty object counting 1
  int64_t objects = 0;  // objects queued
  int64_t leftBehind = 0;  // listed objects not queued: filtered out, declined, or without a new key
  // Set when no client could be had or a page could not be fetched. Jobs queued before the failure
  // stay queued, so the counts above remain meaningful beside it.
  std::optional<assist::Error> error;
  // Shared because each job holds its own pointer and may still be running after submitMoveTask
  // has returned.
  std::shared_ptr<ItemTally> booked = std::make_shared<ItemTally>();  // what the queued jobs booked
};

// Lists the source under prefixes.listing page by page and queues one move job per selected
// object on pool; keys under ownOutput are objects this run has moved there. Stops before the
// next page or entry once the task is aborted.
MoveScanTotals submitMoveTask(const TransferContext& x, const MoveRequest& request, const CopyPrefixes& prefixes,
                              const std::string& ownOutput, const std::shared_ptr<progress::SingleBarChan>& bar,
                              concurrent::Pool& pool) {
  MoveScanTotals totals;
  ScanAbortLog atEnd(x.task.booking);
  auto client = x.storage();
  if (!client) {
    totals.error = client.error();
    return totals;
  }
  fyr::ListObjectsInput input;
  input.Bucket = request.srcBucket;
  input.Prefix = prefixes.listing;
  // Without a key limit the pager names no page size of its own, so this value stays in each
  // request.
  input.MaxKeys = kListPageKeys;
  input.RequestPayer = x.payer();
  ListingPager pager(clientPageFetcher(**client, input), request.srcBucket);
  const std::string hiddenBase = userBasePath();
  // Beyond one page the listing would name the objects moved meanwhile, and move them again.
  const ListingBounds bounds{request.srcBucket, prefixes.listing, ownOutput};
  totals.error = walkListing(
      x.task.booking, pager, bounds,
      [&](int64_t cost, const std::string& requestId) {
        return i18n::format("List objects in the bucket [%s] to [%s] successfully, cost [%d], request id [%s]",
                            {request.srcBucket, "move", cost, requestId});
      },
      [&](const fyr::Content& entry) {
        const std::string& key = entry.Key;
        // An entry without a date is filtered as if it carried the default time point.
        const TimePoint modified = entry.LastModified.value_or(TimePoint{});
        if (!x.passesListingFilters(key, modified, hiddenBase)) {
          ++totals.leftBehind;
          return;
        }
        // Each job owns a copy of the request with its own two keys, while request.dstKey stays
        // the destination folder from which the next entry's key is built.
        MoveRequest job = request;
        job.srcKey = key;
        job.dstKey = copyDestinationKey(key, prefixes.cut, request.dstKey);
        // An entry without a destination key is set aside before any question is asked. The
        // question itself is put here, on the listing thread, so a declined object never reaches
        // the pool.
        if (job.dstKey.empty() ||
            (!x.recursion->force && !confirm(i18n::format(
                             "Do you want [%s] key [%s] in the bucket to key [%s] in the bucket? Please input (y/n) to confirm:",
                             {"move", ChangePrefixFromUser(key), ChangePrefixFromUser(job.dstKey)})))) {
          ++totals.leftBehind;
          return;
        }
        // The attributes come from the listing entry. When they could not be had, the job fails
        // that one object; otherwise their ETag, if there is one, is what the job compares by HEAD
        // before it deletes the source.
        const assist::Result<MetaContext> source = listedSource(entry);
        // The job sends this same estimate to the bar when it skips an unchanged object or only
        // does a dry run, so progress and total agree there.
        totals.tasks += copyRequestCount(x, source);
        totals.bytes += entry.Size > 0 ? entry.Size : 1;
        totals.objects += 1;
        // Everything local is captured by value, since this call has returned before late jobs
        // run. Only x is held by reference and must therefore outlive the pool's work.
        pool.ExecuteFunc([&x, job = std::move(job), source, bar, booked = totals.booked] {
          ItemResult result = moveObjectWithMetaContext(x, job, source, {bar, nullptr, PrintMode::kBatchJob});
          booked->book(result, 0, 1);
        });
      },
      [&](const std::string& lastMarker) {
        return i18n::format("List objects to [%s] finished, bucket [%s], folder [%s] prefix [%s], marker [%s]",
                            {"move", request.srcBucket, request.srcKey, prefixes.listing, lastMarker});
      });
  return totals;
}

// The clean-up's waiting hint: the folder keys handled so far, once there are any.
std::string cleanUpHint(const std::atomic<int64_t>& handled) {
  // With 0 handled the text ends without a number; with 3 it ends in "[3]".
  const int64_t n = handled.load();
  return i18n::format("Waitting for clean up move surplus %s", {n == 0 ? std::string() : "[" + std::to_string(n) + "]"});
}

}  // namespace

// Example: a/ lists a/x/ and a/y/, and a/y/ holds an object a/y/f. The key a/x/ is deleted, a/y/
// is marked to stay and on finishing marks a/ as well, so deleted ends at 1.
CleanOutcome cleanEmptyDir(const TransferContext& x, const fyr::FyrClient& client, const std::string& bucket,
                           const std::string& root, std::atomic<int64_t>& handled, int workers,
                           const std::string& ownOutput) {
  // Per listed folder: whether it must stay (something besides its own key, a listing error, a
  // sub-folder that stayed) and the folder that listed it. A parent finishes after all its
  // children, so its entry is there when a child reports to it.
  struct Folder {
    std::string parent;
    // Only ever goes from false to true, so the order in which pages and children report does not
    // matter.
    bool keep = false;
  };
  // Guards folders and outcome.error, which the walk's callbacks share; deleted is atomic and is
  // counted outside it.
  std::mutex lock;
  std::unordered_map<std::string, Folder> folders;
  CleanOutcome outcome;
  std::atomic<int64_t> deleted{0};

  FolderWalk::Steps steps;
  steps.page = [&](const std::string& folder, const fyr::ListObjectsOutput& page, const std::function<FolderChild()>&) {
    std::lock_guard<std::mutex> guard(lock);
    Folder& f = folders[folder];
    for (const fyr::Content& entry : page.Contents) {
      // A folder on a file-system bucket may list its own key, which does not count as content. In
      // a/ the entry "a/" is passed over, while "a/f" makes the folder stay.
      if (entry.Key != folder) f.keep = true;
    }
    // Creates the child's entry with the link that finish later follows upwards.
    for (const std::string& sub : page.CommonPrefixes) folders[sub].parent = folder;
  };
  steps.listError = [&](const std::string& folder, const assist::Error& err) {
    std::lock_guard<std::mutex> guard(lock);
    // A folder that could not be listed may hold objects nobody saw, so its key must stay.
    folders[folder].keep = true;
    if (!outcome.error) outcome.error = err;
  };
  steps.finish = [&](const std::string& folder) {
    Folder f;
    {
      // The entry is taken out under the lock so that the delete request below runs without
      // holding it. No child needs it any more, as they have all finished.
      std::lock_guard<std::mutex> guard(lock);
      if (auto it = folders.find(folder); it != folders.end()) {
        f = std::move(it->second);
        folders.erase(it);
      }
    }
    // A folder that holds where the move wrote is not walked to the end, and keeps its key.
    if (!ownOutput.empty() && ownOutput.starts_with(folder)) f.keep = true;
    // Stays false both for a kept folder and for a failed deletion, so in either case the parent
    // is told to stay.
    bool gone = false;
    // Only a key ending in "/" is a folder key; a root given as "dir" would name an ordinary
    // object and is left alone.
    if (!f.keep && folder.ends_with('/')) {
      handled.fetch_add(1);
      auto removed = deleteObject(x, bucket, folder, "");
      if (removed) {
        gone = true;
        deleted.fetch_add(1);
        doLog(assist::Level::INFO, i18n::format("Delete source key [%s] in the bucket [%s] successfully - request id [%s]",
                                                {folder, bucket, *removed}));
      } else {
        // A refused deletion is only logged and does not set outcome.error, so it alone does not
        // fail the move.
        ErrorInfo info = getErrorInfo(removed.error());
        doLog(assist::Level::INFO,
              i18n::format("Delete source key [%s] in the bucket [%s] failed - status [%d] - error code [%s] - error "
                           "message [%s] - request id [%s]",
                           {folder, bucket, info.status, info.code, info.message, info.requestId}));
      }
    }
    // Only the root has no parent; a folder that stayed keeps every folder above it.
    if (gone || f.parent.empty()) return;
    std::lock_guard<std::mutex> guard(lock);
    if (auto it = folders.find(f.parent); it != folders.end()) it->second.keep = true;
  };

  // Must be set before steps is moved into the walk below.
  steps.ownOutput = ownOutput;
  fyr::ListObjectsInput input;
  input.Bucket = bucket;
  input.RequestPayer = x.payer();
  FolderWalk walk(client, input, std::move(steps), workers);
  walk.run(root);
  outcome.deleted = deleted.load();
  return outcome;
}

// Example: of 10 listed objects 1 is filtered out and 9 are moved. The result is success, but the
// source's folder keys stay. Had one of the 9 failed, the result would be UncompletedError.
assist::Status moveDir(const TransferContext& x, ItemBooking& booking, const MoveRequest& request) {
  TimePoint start = recordStartFuncForCopy(booking);
  std::unique_ptr<concurrent::Pool> pool =
      concurrent::NewRoutinePool(x.recursion->jobs, x.settings.jobsCacheCount);
  auto bar = newTransferBar(x.settings);
  bar->SetTemplate(kBatchBarTemplate);
  // Without -f no bar is drawn while questions are asked.
  if (x.recursion->force) bar->Start();

  const CopyPrefixes prefixes = copyPrefixes(request.srcKey, x.switches.flat, userBasePath());
  // Moving a/ into a/b/ of the same bucket writes inside the folder being listed. This prefix
  // keeps the new objects from being moved again and the clean-up from removing the folders above
  // them.
  const std::string ownOutput = ownOutputOf(request.srcBucket, prefixes, request.dstBucket, request.dstKey);
  MoveScanTotals totals = submitMoveTask(x, request, prefixes, ownOutput, bar, *pool);
  doLog(assist::Level::INFO, i18n::format("Number of objects to move [%d]", {totals.objects}));
  // The records count objects while the bar counts estimated requests; both totals are known only
  // now that the listing is over.
  progress::SetTotalCount(totals.objects);
  bar->SetTotalCount(totals.tasks);
  // No byte summary in the end records of a move.
  progress::SetTotalStream(-1);
  if (!x.recursion->force) bar->Start();
  // The clean-up and the final status depend on what the jobs booked, so the tally is read only
  // after these two calls.
  pool->ShutDown();
  bar->WaitToFinished();

  // An aborted task may have left objects unlisted, and a dry run moved nothing, so in both cases
  // the source folders are still in use.
  if (request.isPosix && !booking.isAborted() && !x.switches.dryRun) {
    // A source object still present for another reason, such as one kept because the destination's
    // content differs, is caught by cleanEmptyDir's own listings.
    if (totals.error || totals.leftBehind > 0 || totals.booked->failed() > 0) {
      doLog(assist::Level::INFO,
            i18n::format("Skip cleaning up the source folder [%s] in the bucket [%s]: not every object under it was moved",
                         {request.srcKey, request.srcBucket}));
    } else if (auto client = x.storage()) {
      // The hint reads this while the walk adds to it, so it must outlive both; End is called
      // before it goes out of scope.
      std::atomic<int64_t> handled{0};
      assist::HintV2 hint;
      hint.MessageFunc = [&handled] { return cleanUpHint(handled); };
      hint.Start();
      CleanOutcome cleaned = cleanEmptyDir(x, **client, request.srcBucket, request.srcKey, handled, 0, ownOutput);
      hint.End();
      // No object failed by this point, but folder keys may remain, so the move still counts as
      // uncompleted.
      if (cleaned.error) {
        logError(&*cleaned.error, assist::Level::ERROR,
                 i18n::format("\nList source dir from bucket [%s] to clean failed", {request.srcBucket}));
        return assist::fail(assist::UncompeletedError);
      }
    }
  }

  // Comes before the error checks so that a failed listing or failed objects still leave an end
  // record.
  booking.recordEndWithMetricsV2(start, totals.objects, progress::GetSucceedStream(), progress::GetTotalStream());
  if (totals.error) {
    logError(&*totals.error, assist::Level::ERROR, "\nList objects from your bucket to move failed");
    return assist::fail(assist::UncompeletedError);
  }
  if (totals.booked->failed() > 0) return assist::fail(assist::UncompeletedError);
  return {};
}

// The question comes before the dry-run test, so a dry run without -f asks too.
assist::Status movePosixDir(const TransferContext& x, const MoveRequest& request) {
  // The console shows keys passed through ChangePrefixFromUser, while the DEBUG log lines keep
  // them as they are sent.
  const std::string srcShown = ChangePrefixFromUser("oss://" + request.srcBucket + "/" + request.srcKey);
  const std::string dstShown = ChangePrefixFromUser("oss://" + request.dstBucket + "/" + request.dstKey);
  if (!x.recursion->force &&
      !confirm(i18n::format("Do you want move key [%s] in the bucket to key [%s] in the bucket ? Please input (y/n) to confirm:",
                            {ChangePrefixFromUser(request.srcKey), ChangePrefixFromUser(request.dstKey)}))) {
    return {};
  }
  if (x.switches.dryRun) {
    printLine("\nMove dry run done, %s --> %s", srcShown, dstShown);
    doLog(assist::Level::DEBUG, i18n::format("Move dry run done, fyr://%s/%s --> fyr://%s/%s",
                                             {request.srcBucket, request.srcKey, request.dstBucket, request.dstKey}));
    return {};
  }
  auto client = x.storage();
  if (!client) {
    printError(client.error());
    return assist::fail(assist::ExecutedError);
  }
  // The input names no destination bucket, so the rename stays within srcBucket. Callers must take
  // this path only when both buckets are the same.
  fyr::RenameFolderInput input;
  input.Bucket = request.srcBucket;
  input.Key = request.srcKey;
  input.NewObjectKey = request.dstKey;
  input.RequestPayer = x.payer();
  // Timing starts here so that the cost covers the request alone and not the wait for an answer.
  TimePoint begin = assist::clock().now();
  auto renamed = (*client)->RenameFolder(&input);
  const int64_t cost = elapsedMillis(begin, assist::clock().now());
  // A refused rename ends the move; there is no fallback to moving object by object.
  if (!renamed) {
    logError(&renamed.error(), assist::Level::ERROR,
             i18n::format("\nMove failed, %s --> %s, cost [%d]", {srcShown, dstShown, cost}));
    return assist::fail(assist::ExecutedError);
  }
  printLine("\nMove successfully, %s --> %s, cost [%d], status [%d], request id [%s]", srcShown, dstShown, cost,
            renamed->StatusCode, renamed->RequestId);
  doLog(assist::Level::DEBUG,
        i18n::format("Move successfully, fyr://%s/%s --> fyr://%s/%s, cost [%d], status [%d], request id [%s]",
                     {request.srcBucket, request.srcKey, request.dstBucket, request.dstKey, cost,
                      renamed->StatusCode, renamed->RequestId}));
  return {};
}

}  // namespace command
