// The batch delete of rm on an object bucket: the prefix is listed a page of up to 1000 keys at
// a time, and the accepted keys of each page go in one DeleteObjects request on the delete pool
// while the listing goes on. A reply that names no result for a key sent leaves that object
// possibly in place, so such a key is a failed item. A key the request's XML cannot carry (a
// control character) is deleted on its own instead, so that it fails neither itself nor the
// rest of its page.

#include <unordered_set>
#include <vector>

#include "assist/clock.h"
#include "assist/exit_codes.h"
#include "command/commands/rm.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/i18n/format.h"
#include "command/task/listing.h"
#include "command/transfer/listing_pager.h"
#include "command/transfer/shared.h"
#include "fyr/convert.h"
#include "progress/counters.h"

namespace command {

namespace {

void deleteMultiObjects(rmCommand& c, const std::string& bucket, const std::vector<fyr::ObjectToDelete>& batch,
                        progress::SingleBarChan& bar) {
  if (c.isAborted()) {
    for (const auto& o : batch) {
      c.failedLogger->doRecord(i18n::format("Bucket [%s], key [%s], %s, n/a, n/a, error code [%s], error message [%s], n/a",
                                            {bucket, o.Key, versionText(o.VersionId), "AbortError", "Task is aborted"}));
    }
    return;
  }
  fyr::DeleteObjectsInput input;
  input.Bucket = bucket;
  input.Quiet = false;
  input.Objects = batch;
  input.RequestPayer = c.payer;
  TimePoint start = assist::clock().now();
  auto client = c.storage();
  auto reply = client ? (*client)->DeleteObjects(&input) : assist::Result<fyr::DeleteObjectsOutput>(std::unexpected(client.error()));
  const int64_t cost = elapsedMillis(start, assist::clock().now());
  const auto count = static_cast<int64_t>(batch.size());
  progress::AddFinishedCount(count);
  if (!reply) {
    progress::AddTransaction(1);
    progress::AddFailedCount(count);
    ErrorInfo info = c.checkAbort(reply.error(), kAbortStatusesUpload);
    for (const auto& o : batch) {
      c.failedLogger->doRecord(i18n::format(
          "Bucket [%s], key [%s], %s, n/a, status [%d], error code [%s], error message [%s], request id [%s]",
          {bucket, o.Key, versionText(o.VersionId), info.status, info.code, info.message, info.requestId}));
    }
    return;
  }
  std::unordered_set<std::string> named;
  for (const auto& d : reply->Deleteds) {
    named.insert(d.Key);
    c.succeedLogger->doRecord(i18n::format("Bucket [%s], key [%s], %s, cost [%d], status [%d], request id [%s]",
                                           {bucket, d.Key, versionText(d.VersionId), cost, reply->StatusCode,
                                            reply->RequestId}));
  }
  for (const auto& e : reply->Errors) {
    named.insert(e.Key);
    c.failedLogger->doRecord(i18n::format(
        "Bucket [%s], key [%s], %s, cost [%d], status [%d], error code [%s], error message [%s], request id [%s]",
        {bucket, e.Key, versionText(e.VersionId), cost, reply->StatusCode, e.Code, e.Message, reply->RequestId}));
  }
  int64_t unnamed = 0;
  for (const auto& o : batch) {
    if (named.contains(o.Key)) continue;
    ++unnamed;
    c.failedLogger->doRecord(i18n::format(
        "Bucket [%s], key [%s], %s, cost [%d], status [%d], error code [%s], error message [%s], request id [%s]",
        {bucket, o.Key, versionText(o.VersionId), cost, reply->StatusCode, "NoResult",
         "The reply of the batch delete named no result for this key", reply->RequestId}));
  }
  const auto deleted = static_cast<int64_t>(reply->Deleteds.size());
  const auto refused = static_cast<int64_t>(reply->Errors.size());
  progress::AddTransaction(deleted + refused);
  progress::AddSucceedCount(deleted);
  progress::AddFailedCount(refused + unnamed);
  bar.Send64(deleted);
}

ScanOutcome submitDeleteTask(rmCommand& c, const std::string& bucket, const std::string& prefix,
                             concurrent::Pool& pool, progress::SingleBarChan& bar) {
  ScanOutcome out;
  ScanAbortLog atEnd(c);
  auto client = c.storage();
  if (!client) {
    out.error = std::unexpected(client.error());
    return out;
  }
  fyr::ListObjectsInput input;
  input.Bucket = bucket;
  input.Prefix = prefix;
  input.MaxKeys = kListPageKeys;
  input.RequestPayer = c.payer;
  ListingPager pager(clientPageFetcher(**client, input), bucket);
  if (auto failed = walkListingPages(
          [&c] { return c.isAborted(); }, pager, ListingBounds{bucket, prefix},
          [&](int64_t cost, const std::string& requestId) {
            return i18n::format("List objects in the bucket [%s] to delete successfully, cost [%d], request id [%s]",
                                {bucket, cost, requestId});
          },
          [&](const fyr::ListObjectsOutput& page) {
            std::vector<fyr::ObjectToDelete> batch;
            batch.reserve(page.Contents.size());
            for (const fyr::Content& entry : page.Contents) {
              if (!c.force && !c.confirmKey(i18n::format("Do you want delete object [%s] ? Please input (y/n) to confirm:",
                                                         {listedUrl(bucket, entry.Key)}))) {
                continue;
              }
              out.count += 1;
              if (!fyr::CanCarryInXml(entry.Key)) {
                pool.ExecuteFunc([&c, &bar, bucket, key = entry.Key] {
                  handleResult(c.deleteObject(bucket, key, "", PrintMode::kBatchJob), bar);
                });
                continue;
              }
              batch.push_back(fyr::ObjectToDelete{entry.Key, ""});
            }
            if (!batch.empty()) {
              pool.ExecuteFunc([&c, &bar, bucket, batch = std::move(batch)] { deleteMultiObjects(c, bucket, batch, bar); });
            }
          },
          [&](const std::string& lastMarker) {
            return i18n::format("List objects to delete finished, bucket [%s], prefix [%s], marker [%s]",
                                {bucket, prefix, lastMarker});
          })) {
    out.error = std::unexpected(*failed);
  }
  return out;
}

}  // namespace

assist::Status rmCommand::deleteObjects(const std::string& bucket, const std::string& prefix) {
  return recursiveAction(
      bucket, prefix,
      [this, &bucket, &prefix](concurrent::Pool& pool, progress::SingleBarChan& bar) {
        return submitDeleteTask(*this, bucket, prefix, pool, bar);
      },
      [](const assist::Error& err) {
        logError(&err, assist::Level::ERROR, "\nList objects in your bucket to delete failed");
      },
      [this] { return recordStartFunc(); }, false);
}

}  // namespace command
