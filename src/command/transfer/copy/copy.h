#pragma once
// The server-side copy of one object, the per-object step of cp between two cloud paths, of
// every object of a batch copy and of the moves that cannot rename: the update test (-u), the
// dry run, one CopyObject below the big-file threshold and below 5 GiB (copy/small.h) or else the
// resumable multipart copy (copy/multipart.h), and the item's report records, console and log
// lines and cost through the item step (item_step.h). No object data passes through the
// program. The driver books no count itself: its callers do.
//
// Progress is counted in bytes when the settings' "showBytesForCopy" is "true", else in requests
// (one per CopyObject, one per part).
//
// Safe on the job threads of a batch: each call has its own requests; they share the task's
// abort flag, budget and cost statistics (atomic), the bar and the report writers.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "assist/error.h"
#include "command/task/helpers.h"
#include "command/task/item_step.h"
#include "command/task/item_booking.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/context.h"

namespace command {

// The two objects of one copy and what the destination is given.
struct CopyRequest {
  std::string srcBucket;
  std::string srcKey;
  std::string versionId;  // of the source; empty: its current version
  std::string dstBucket;
  std::string dstKey;
  std::optional<std::map<std::string, std::string>> metadata;  // the -meta pairs; none: none given
  std::string acl;           // empty: none sent
  std::string storageClass;  // empty: none sent
};

// The requests the copy of source is estimated to take (caculateCount with the context's part
// policy); 1 when its attributes could not be read.
int64_t copyRequestCount(const TransferContext& x, const assist::Result<MetaContext>& source);

// Reads the source's attributes with a HEAD, then copyObjectWithMetaContext. channel's limiter
// is not used: no data passes through the program.
ItemResult copyObject(const TransferContext& x, const CopyRequest& request, const ItemChannel& channel);

// The lines of one object-to-object item (a copy, a move): verb and successWord, the source's
// size from source ("n/a" when its HEAD failed), both paths with the source's version id.
TransferItemNames objectPairNames(const TransferContext& x, const CopyRequest& r,
                                  const assist::Result<MetaContext>& source, std::string verb,
                                  std::string successWord);

// Copies one object as one item in channel's mode. source holds the source's attributes, or
// the failure of their HEAD; a skip or a dry run advances a bar in requests by
// copyRequestCount. kDone, kSkipped (-u, source not changed) or kFailed.
ItemResult copyObjectWithMetaContext(const TransferContext& x, const CopyRequest& request,
                                     const assist::Result<MetaContext>& source, const ItemChannel& channel);

// The steps before the copy of one object as item, the same for the server-side and the
// cross-region copy: the task's abort and the update test (-u), where an unchanged source is
// counted through countSkipped. The item's result when one of them ends it; none when the copy
// goes on.
std::optional<ItemResult> copyItemPrelude(const TransferItem& item, const TransferContext& x, const CopyRequest& request,
                                          const assist::Result<MetaContext>& source,
                                          const std::function<void()>& countSkipped);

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

// The "Start at" records and the three report headers of a copy task; the start time.
TimePoint recordStartFuncForCopy(ItemBooking& c);

}  // namespace command
