// The batch delete of rm on an object bucket: the prefix is listed a page of up to 1000 keys at
// a time, and the accepted keys of each page go in one DeleteObjects request on the delete pool
// while the listing goes on. A reply that names no result for a key sent leaves that object
// possibly in place, so such a key is a failed item. A key the reply refuses because the service
// was busy goes again in a later request of the same task, as often as the storage client
// retries a request ("maxRetryCount"), before it fails. A key the request's XML cannot carry (a
// control character) is deleted on its own instead, so that it fails neither itself nor the
// rest of its page.

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "assist/clock.h"
#include "assist/escape.h"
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

// Per-key refusal codes that say the service was busy or failed for a moment: a later request
// may well delete the key.
bool isRetryableDeleteCode(std::string_view code) {
  return code == "ServiceUnavailable" || code == "SlowDown" || code == "InternalError";
}

// A key a reply refused with a retryable code: sent again by the next request, or, when no retry
// is left, failed with the line its last refusal makes.
struct HeldKey {
  fyr::ObjectToDelete object;  // as it was sent
  std::string code;
  std::string failedLine;
};

// The failed-report line of one key a reply named.
std::string failedKeyLine(const std::string& bucket, const std::string& key, const std::string& versionId,
                          int64_t cost, const fyr::DeleteObjectsOutput& reply, const std::string& code,
                          const std::string& message) {
  return i18n::format(
      "Bucket [%s], key [%s], %s, cost [%d], status [%d], error code [%s], error message [%s], request id [%s]",
      {bucket, assist::EscapeControls(key), versionText(versionId), cost, reply.StatusCode, assist::EscapeControls(code),
       assist::EscapeControls(message), assist::EscapeControls(reply.RequestId)});
}

// One DeleteObjects request for objects: books and reports every key whose outcome is final and
// returns the keys it sent that the reply refused with a retryable code (each once), which it
// neither reports nor counts.
std::vector<HeldKey> sendDeleteRequest(rmCommand& c, const std::string& bucket,
                                       const std::vector<fyr::ObjectToDelete>& objects,
                                       progress::SingleBarChan& bar) {
  fyr::DeleteObjectsInput input;
  input.Bucket = bucket;
  input.Quiet = false;
  input.Objects = objects;
  input.RequestPayer = c.payer;
  TimePoint start = assist::clock().now();
  auto client = c.storage();
  auto reply = client ? (*client)->DeleteObjects(&input) : assist::Result<fyr::DeleteObjectsOutput>(std::unexpected(client.error()));
  const int64_t cost = elapsedMillis(start, assist::clock().now());
  if (!reply) {
    progress::AddTransaction(1);
    progress::AddFailedCount(static_cast<int64_t>(objects.size()));
    ErrorInfo info = c.booking.checkAbort(reply.error(), kAbortStatusesUpload);
    for (const auto& o : objects) {
      c.booking.failedLogger->doRecord(i18n::format(
          "Bucket [%s], key [%s], %s, n/a, status [%d], error code [%s], error message [%s], request id [%s]",
          {bucket, assist::EscapeControls(o.Key), versionText(o.VersionId), info.status, assist::EscapeControls(info.code),
           assist::EscapeControls(info.message), assist::EscapeControls(info.requestId)}));
    }
    return {};
  }
  std::unordered_set<std::string> named;
  for (const auto& d : reply->Deleteds) {
    named.insert(d.Key);
    c.booking.succeedLogger->doRecord(i18n::format("Bucket [%s], key [%s], %s, cost [%d], status [%d], request id [%s]",
                                           {bucket, assist::EscapeControls(d.Key), versionText(d.VersionId), cost, reply->StatusCode,
                                            assist::EscapeControls(reply->RequestId)}));
  }
  // Only what this request sent is sent again, as it was sent, whatever else the reply names.
  std::unordered_map<std::string, const fyr::ObjectToDelete*> sent;
  for (const auto& o : objects) sent.emplace(o.Key, &o);
  std::vector<HeldKey> held;
  int64_t refused = 0;
  for (const auto& e : reply->Errors) {
    // A key the reply already named (deleted, or refused before) is not held a second time.
    const bool firstNamed = named.insert(e.Key).second;
    std::string line = failedKeyLine(bucket, e.Key, e.VersionId, cost, *reply, e.Code, e.Message);
    if (auto it = sent.find(e.Key); firstNamed && it != sent.end() && isRetryableDeleteCode(e.Code)) {
      held.push_back(HeldKey{*it->second, e.Code, std::move(line)});
      continue;
    }
    ++refused;
    c.booking.failedLogger->doRecord(line);
  }
  int64_t unnamed = 0;
  for (const auto& o : objects) {
    if (named.contains(o.Key)) continue;
    ++unnamed;
    c.booking.failedLogger->doRecord(failedKeyLine(bucket, o.Key, o.VersionId, cost, *reply, "NoResult",
                                           "The reply of the batch delete named no result for this key"));
  }
  const auto deleted = static_cast<int64_t>(reply->Deleteds.size());
  progress::AddTransaction(deleted + refused);
  progress::AddSucceedCount(deleted);
  progress::AddFailedCount(refused + unnamed);
  bar.Send64(deleted);
  return held;
}

// One batch task: a DeleteObjects request for the batch, then, while the retry budget lasts,
// one more request for the keys the last reply refused with a retryable code, after the
// client's back-off. A key still refused so when the budget is spent, or the task was aborted
// meanwhile, fails with its last refusal.
void deleteMultiObjects(rmCommand& c, const std::string& bucket, const std::vector<fyr::ObjectToDelete>& batch,
                        int retries, progress::SingleBarChan& bar) {
  if (c.booking.isAborted()) {
    for (const auto& o : batch) {
      c.booking.failedLogger->doRecord(i18n::format("Bucket [%s], key [%s], %s, n/a, n/a, error code [%s], error message [%s], n/a",
                                            {bucket, assist::EscapeControls(o.Key), versionText(o.VersionId), "AbortError", "Task is aborted"}));
    }
    return;
  }
  progress::AddFinishedCount(static_cast<int64_t>(batch.size()));
  std::vector<fyr::ObjectToDelete> pending = batch;
  std::vector<HeldKey> held;
  retryAttempts(retries, i18n::format("Failed to delete some objects of a batch in the bucket [%s]", {bucket}), nullptr,
                [&] {
                  held = sendDeleteRequest(c, bucket, pending, bar);
                  RetriedAttempt tried;
                  if (held.empty()) return tried;
                  tried.error = assist::Error::message(
                      i18n::format("[%d] keys were refused with a retryable code, the first [%s] with [%s]",
                                   {held.size(), held.front().object.Key, held.front().code}));
                  tried.noRetry = c.booking.isAborted();
                  pending.clear();
                  for (const auto& h : held) pending.push_back(h.object);
                  return tried;
                });
  for (const auto& h : held) c.booking.failedLogger->doRecord(h.failedLine);
  progress::AddTransaction(static_cast<int64_t>(held.size()));
  progress::AddFailedCount(static_cast<int64_t>(held.size()));
}

ScanOutcome submitDeleteTask(rmCommand& c, const std::string& bucket, const std::string& prefix,
                             concurrent::Pool& pool, progress::SingleBarChan& bar) {
  ScanOutcome out;
  ScanAbortLog atEnd(c.booking);
  auto client = c.storage();
  if (!client) {
    out.error = std::unexpected(client.error());
    return out;
  }
  const int retries = (*client)->conf().maxRetryCount;
  fyr::ListObjectsInput input;
  input.Bucket = bucket;
  input.Prefix = prefix;
  input.MaxKeys = kListPageKeys;
  input.RequestPayer = c.payer;
  ListingPager pager(clientPageFetcher(**client, input), bucket);
  if (auto failed = walkListingPages(
          [&c] { return c.booking.isAborted(); }, pager, ListingBounds{bucket, prefix},
          [&](int64_t cost, const std::string& requestId) {
            return i18n::format("List objects in the bucket [%s] to delete successfully, cost [%d], request id [%s]",
                                {bucket, cost, requestId});
          },
          [&](const fyr::ListObjectsOutput& page) {
            std::vector<fyr::ObjectToDelete> batch;
            batch.reserve(page.Contents.size());
            for (const fyr::Content& entry : page.Contents) {
              if (!c.recursion.force && !c.confirmKey(i18n::format("Do you want delete object [%s] ? Please input (y/n) to confirm:",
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
              pool.ExecuteFunc([&c, &bar, bucket, retries, batch = std::move(batch)] {
                deleteMultiObjects(c, bucket, batch, retries, bar);
              });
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
