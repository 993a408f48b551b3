#pragma once
// The server-side copy of one object, the per-object step of cp between two cloud paths, of
// every object of a batch copy and of the moves that cannot rename: the update test (-u), the
// dry run, one CopyObject below the big-file threshold and below 5 GiB or else the resumable
// multipart copy (copy/big.h), and the item's report records, console and log lines and
// cost through the item step (item_step.h). No object data passes through the program. The
// driver books no count itself: its callers do.
//
// Progress is counted in bytes when the settings' "showBytesForCopy" is "true", else in requests
// (one per CopyObject, one per part).
//
// Safe on the job threads of a batch: each call has its own requests; they share the task's
// abort flag, budget and cost statistics (atomic), the bar and the report writers.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "assist/error.h"
#include "command/task/helpers.h"
#include "command/task/item_step.h"
#include "command/task/report.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/transfer.h"
#include "progress/single_bar_chan.h"

namespace command {

// The two objects of one server-side copy and what the destination is given.
struct CopyRequest {
  std::string srcBucket;
  std::string srcKey;
  std::string versionId;  // of the source; empty: its current version
  std::string dstBucket;
  std::string dstKey;
  const std::map<std::string, std::string>* metadata = nullptr;  // the -meta pairs; null: none given
  std::string acl;           // empty: none sent
  std::string storageClass;  // empty: none sent
};

// Reads the source's attributes with a HEAD, then copyObjectWithMetaContext with the request
// count caculateCount gives (1 when the HEAD failed). bar may be null.
ItemResult copyObject(transferCommand& c, const CopyRequest& request, std::shared_ptr<progress::SingleBarChan> bar,
                      PrintMode mode, const assist::Error* fastFailed);

// Copies one object as one item in mode. source holds the source's attributes (null when its
// HEAD failed with sourceError); count is the estimated request count a skip or a dry run
// advances a bar in requests by. A fastFailed error is booked before anything is sent. kDone,
// kSkipped (-u, source not changed) or kFailed.
ItemResult copyObjectWithMetaContext(transferCommand& c, const CopyRequest& request, const MetaContext* source,
                                     const assist::Error* sourceError, std::shared_ptr<progress::SingleBarChan> bar,
                                     PrintMode mode, int64_t count, const assist::Error* fastFailed);

// The update test (-u) of a copy: a source that could not be read is copied when the refusal
// (300-499 but 408) says it is missing, else left alone as unknown (both with the source's
// error); otherwise the copy is needed when the destination cannot be read, has another size,
// or is older than the source.
UpdateDecision ensureKeyForCopy(const transferCommand& c, const MetaContext* source, const assist::Error* sourceError,
                                const std::string& dstBucket, const std::string& dstKey);

// The steps before the copy of one object as item, the same for the server-side and the
// cross-region copy: a fastFailed error booked before anything is sent, the task's abort, and the
// update test (-u), where an unchanged source is counted through countSkipped. The item's result
// when one of them ends it; none when the copy goes on.
std::optional<ItemResult> copyItemPrelude(const TransferItem& item, const transferCommand& c, const CopyRequest& request,
                                          const MetaContext* source, const assist::Error* sourceError,
                                          const assist::Error* fastFailed, const std::function<void()>& countSkipped);

// Gives the request that makes a copy's destination (a CopyObject, PutObject or multipart
// initiation) the attributes attrs (moved from), and the storage class request asks for, else the
// source's.
template <class Input>
void giveCopyAttributes(Input& input, ObjectAttributes&& attrs, const CopyRequest& request) {
  input.Metadata = std::move(attrs.metadata);
  input.ContentType = attrs.contentType;
  input.WebsiteRedirectLocation = attrs.redirectLocation;
  input.StorageClass = request.storageClass.empty() ? attrs.storageClass : request.storageClass;
}

// One CopyObject: "COPY" keeps the source's metadata; with -meta pairs "REPLACE" gives the
// destination the pairs merged with the source's metadata. The request is pinned to the
// source's ETag (sendPinnedCopy): a source overwritten since fails the copy with "Source object
// [%s] in your bucket changed during the copy". With "checkSourceChange" a source changed or
// gone meanwhile fails the copy (the destination stays written). Advances bar (may be null) by
// the size or by one request.
ItemOutcome copySmallObject(const transferCommand& c, const CopyRequest& request, const MetaContext& source,
                            progress::SingleBarChan* bar);

// The "Start at" records and the three report headers of a copy task; the start time.
TimePoint recordStartFuncForCopy(reportCommand& c);

}  // namespace command
