/*
 * Copies the objects under a prefix as one task: the listing queues a job per selected object
 * while earlier jobs already run. The prefixes chosen at the start decide both what is listed and
 * how each key maps to its destination, and the same mapping finds outputs that would fall inside
 * the listing. Jobs report through a tally shared with the scan totals. copyDir needs the pool
 * before the scan, the totals after it, and the results only once the pool is shut down.
 */
#include "command/transfer/copy/dir.h"

#include "assist/clock.h"
#include "assist/exit_codes.h"
#include "assist/numbers.h"
#include "command/core/account.h"
#include "command/core/client.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/i18n/format.h"
#include "command/task/recursive.h"
#include "command/task/item_booking.h"
#include "command/transfer/listing_pager.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/copy/checks.h"
#include "command/transfer/copy/copy.h"
#include "command/transfer/copy/cross_region.h"
#include "command/transfer/shared.h"
#include "fyr/client.h"
#include "progress/counters.h"

namespace command {

// For keys under "a/b" copied to "d", flat cuts "a/b/", so "a/b/c" becomes "d/c". Without flat the
// cut is "a/", which keeps the folder's name and gives "d/b/c".
CopyPrefixes copyPrefixes(const std::string& srcPrefix, bool flat, std::string_view hiddenBase) {
  if (flat) {
    std::string p = srcPrefix;
    if (!p.empty() && !p.ends_with('/')) p += "/";
    return {p, p};
  }
  return {srcPrefix, lastSegmentCut(srcPrefix, hiddenBase)};
}

std::string copyDestinationKey(const std::string& key, const std::string& cutPrefix, const std::string& dstPrefix) {
  std::string_view rel(key);
  if (!cutPrefix.empty() && key.find(cutPrefix) != std::string::npos) rel.remove_prefix(cutPrefix.size());
  // A cut without a final "/" leaves one at the front: "a/b/c" without "a/b" is "/c", which would
  // otherwise double the separator added below.
  if (rel.starts_with('/')) rel.remove_prefix(1);
  std::string_view head(dstPrefix);
  if (head.ends_with('/')) head.remove_suffix(1);
  std::string out = std::string(head) + "/" + std::string(rel);
  // An empty destination prefix leaves only the separator in front, so "/c" becomes "c". If the
  // key was cut away entirely as well, the result is empty.
  if (out.starts_with('/')) out.erase(0, 1);
  return out;
}

std::string ownOutputOf(const std::string& srcBucket, const CopyPrefixes& prefixes, const std::string& dstBucket,
                        const std::string& dstPrefix) {
  if (srcBucket != dstBucket) return "";
  // Mapping the listed prefix as if it were a key gives the common start of the outputs. With
  // listing "dir/", an empty cut and destination "dir/sub/", this is "dir/sub/dir/", which lies
  // inside the listing.
  std::string out = copyDestinationKey(prefixes.listing, prefixes.cut, dstPrefix);
  if (out == prefixes.listing || !out.starts_with(prefixes.listing)) return "";
  return out;
}

CopyScanTotals submitCopyTask(const TransferContext& x, const CopyRequest& request, const CopyPrefixes& prefixes,
                              std::shared_ptr<progress::SingleBarChan> bar, concurrent::Pool& pool) {
  CopyScanTotals totals;
  ScanAbortLog atEnd(x.task.booking);
  // A cross-region copy lists its source through the source region's client.
  assist::Result<const fyr::FyrClient*> client = x.crossRegion ? sourceRegionClient(x) : x.storage();
  if (!client) {
    totals.error = client.error();
    return totals;
  }
  const bool bytes = x.crossRegion || x.settings.showBytesForCopy;
  // One limiter is made here and shared by the jobs, so the rate limit holds for the batch as a
  // whole. With none in the channel, each multipart cross-region copy would make its own.
  const ItemChannel channel{bar, x.crossRegion ? x.createRateLimiter() : nullptr, PrintMode::kBatchJob};
  const std::string& srcBucket = request.srcBucket;
  fyr::ListObjectsInput input;
  input.Bucket = srcBucket;
  input.Prefix = prefixes.listing;
  input.MaxKeys = 1000;
  input.RequestPayer = x.payer();
  ListingPager pager(clientPageFetcher(**client, input), srcBucket);
  const std::string hiddenBase = userBasePath();
  // Beyond one page the listing would name the copies made meanwhile, and copy them again. A
  // cross-region copy lists another region's bucket.
  const ListingBounds bounds{srcBucket, prefixes.listing,
                             x.crossRegion ? "" : ownOutputOf(srcBucket, prefixes, request.dstBucket, request.dstKey)};
  totals.error = walkListing(
      x.task.booking, pager, bounds,
      [](int64_t cost, const std::string& requestId) {
        return i18n::format("List objects in your bucket to copy successfully, cost [%d], request id [%s]",
                            {cost, requestId});
      },
      [&](const fyr::Content& entry) {
        const std::string& key = entry.Key;
        // An entry without a modification time is filtered as if it dated from the clock's epoch.
        const std::chrono::system_clock::time_point modified = entry.LastModified.value_or(TimePoint{});
        if (!x.passesListingFilters(key, modified, hiddenBase)) return;
        std::string dstKey = copyDestinationKey(key, prefixes.cut, request.dstKey);
        // Filters and the empty destination come before the question, so the user is asked only
        // about keys that can be copied.
        if (dstKey.empty()) return;
        if (!x.recursion->force &&
            !confirm(i18n::format(
                "Do you want copy key [%s] in your bucket to key [%s] in your bucket ? Please input (y/n) to confirm:",
                {ChangePrefixFromUser(key), ChangePrefixFromUser(dstKey)}))) {
          return;
        }
        const assist::Result<MetaContext> source = listedSource(entry);
        const int64_t count = copyRequestCount(x, source);
        // Counting starts after the last early return, so skipped and refused keys stay out of the
        // totals. In bytes mode, objects of 0 and 10 bytes add 10 units but 11 bar bytes.
        totals.totalUnits += bytes ? entry.Size : count;
        totals.barBytes += entry.Size > 0 ? entry.Size : 1;
        totals.count += 1;
        CopyRequest job = request;
        job.srcKey = key;
        // A version id belongs to a single key, so the request's own is not carried over to the
        // listed ones.
        job.versionId.clear();
        job.dstKey = std::move(dstKey);
        // The job may run after this callback and even submitCopyTask have returned, so it owns
        // copies of its request, source, channel and tally pointer. The context is captured by
        // reference and must outlive the pool's jobs.
        pool.ExecuteFunc([&x, job = std::move(job), source, channel, bytes, booked = totals.booked] {
          ItemResult result = x.crossRegion ? copyObjectCrrWithMetaContext(x, job, source, channel)
                                            : copyObjectWithMetaContext(x, job, source, channel);
          booked->book(result, bytes ? source->Size : 0, 1);
        });
      },
      [&](const std::string& lastMarker) {
        return i18n::format("List objects to copy finished, bucket [%s], prefix [%s], marker [%s]",
                            {srcBucket, prefixes.listing, lastMarker});
      });
  return totals;
}

assist::Status copyDir(const TransferContext& x, ItemBooking& task, const CopyRequest& request) {
  TimePoint start = recordStartFuncForCopy(task);
  std::unique_ptr<concurrent::Pool> pool = concurrent::NewRoutinePool(x.recursion->jobs, x.settings.jobsCacheCount);
  const bool bytes = x.crossRegion || x.settings.showBytesForCopy;
  auto bar = newTransferBar(x.settings);
  if (bytes) {
    bar->SetBytes(true);
    bar->SetTemplate(x.crossRegion ? kCrrBatchBarTemplate : kCopyDirBytesBarTemplate);
  } else {
    bar->SetTemplate(kBatchBarTemplate);
  }
  // Without -f no bar is drawn while questions are asked.
  if (x.recursion->force) bar->Start();

  // Returns once the listing has ended, though queued jobs may still be running.
  CopyScanTotals totals =
      submitCopyTask(x, request, copyPrefixes(request.srcKey, x.switches.flat, userBasePath()), bar, *pool);
  doLog(assist::Level::INFO, i18n::format("Number of objects to copy [%d]", {totals.count}));
  progress::SetTotalCount(totals.count);
  if (bytes) {
    progress::SetTotalStream(totals.totalUnits);
    // The bar's total includes the extra 1 for each empty object, while the stream total set above
    // keeps the real byte sum for the end records.
    bar->SetTotalCount(totals.barBytes);
  } else {
    bar->SetTotalCount(totals.totalUnits);
    // No byte summary in the end records of a task that counts requests.
    progress::SetTotalStream(-1);
  }
  // By now the questions are over and the totals are set, so the bar cannot mix with the prompts.
  if (!x.recursion->force) bar->Start();
  // Jobs add to the succeeded bytes and the failure tally until they end, so the pool is shut down
  // before either is read.
  pool->ShutDown();
  bar->WaitToFinished();
  task.recordEndWithMetricsV2(start, totals.count, progress::GetSucceedStream(), progress::GetTotalStream());
  // A failed listing does not undo the jobs queued from earlier pages; they have run and are in
  // the end records. The cause is logged here because the returned status carries only the general
  // error.
  if (totals.error) {
    logError(&*totals.error, assist::Level::ERROR, "\nList objects from your bucket to copy failed");
    return assist::fail(assist::UncompeletedError);
  }
  if (totals.booked->failed() > 0) return assist::fail(assist::UncompeletedError);
  return {};
}

}  // namespace command
