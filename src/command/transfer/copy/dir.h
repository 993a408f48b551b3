#pragma once
// The batch copy of a prefix (cp -r between two cloud paths): the source is listed a page at a
// time on the calling thread (the listing pager), every selected object becomes one copy job
// (copyObjectWithMetaContext, or copyObjectCrrWithMetaContext across regions, in batch mode,
// with the listing's attributes and no HEAD) on a pool of -j workers, and the task ends with
// its counts, end records and metrics. Jobs run while later pages are still listed and, without
// -f, while the user answers the questions.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "assist/error.h"
#include "command/task/helpers.h"
#include "command/transfer/context.h"
#include "command/transfer/copy/copy.h"
#include "concurrent/pool.h"
#include "progress/single_bar_chan.h"

namespace command {

// The template of a batch copy's bar that counts bytes.
inline constexpr const char* kCopyDirBytesBarTemplate =
    "{{bar . | speedBarColor}} {{percent . }} {{tps .}} {{cspeed . | speedColor}} {{counter . }} {{counter . \"stream\"}} {{crtime . \"tps\" }}";

// What a batch copy lists and what it cuts from each listed key.
struct CopyPrefixes {
  std::string listing;
  std::string cut;
};
// With flat, both are the source prefix with a final "/" (unless it is empty), so the source
// folder's own name does not reappear; otherwise the listing prefix is the source prefix and the
// cut prefix ends at the last "/" before its last character (empty when there is none), and
// takes at least the hidden base path, so the user's root lends its keys no name.
CopyPrefixes copyPrefixes(const std::string& srcPrefix, bool flat, std::string_view hiddenBase = {});
// The destination key of a listed key: the destination prefix without one final "/", "/", and
// the key without the cut prefix and without one leading "/"; a leading "/" of the result is
// dropped. Empty means the key is skipped.
std::string copyDestinationKey(const std::string& key, const std::string& cutPrefix, const std::string& dstPrefix);

// Where a copy of the listing prefixes.listing to dstPrefix in dstBucket writes, when that lies
// inside the listing itself (the same bucket, the destination below the listed prefix, as
// "dir" to "dir2" or "dir/" to "dir/sub/"): every copy's key begins with the mapping of the
// listed prefix itself. Empty when no copy can be listed again, and for a copy of each key onto
// itself, whose outputs are its sources.
std::string ownOutputOf(const std::string& srcBucket, const CopyPrefixes& prefixes, const std::string& dstBucket,
                        const std::string& dstPrefix);

// What the listing of a batch copy counted: the units of the task (bytes in bytes mode, else
// requests), the bar's bytes (an empty object counts 1), the objects, and the listing's error;
// and what the jobs it queued booked (shared with them).
struct CopyScanTotals {
  int64_t totalUnits = 0;
  int64_t barBytes = 0;
  int64_t count = 0;
  std::optional<assist::Error> error;
  std::shared_ptr<ItemTally> booked = std::make_shared<ItemTally>();
};
// Lists request.srcBucket under prefixes.listing page by page (through the context's source
// client) and queues one copy job per selected object on pool (filters; without -f a question
// per object), the object's request made of request with the listed key and its destination
// below request.dstKey. Keys outside the listed prefix and the copies this run makes
// (ownOutputOf) are no sources. Stops before the next page or entry once the task is aborted.
CopyScanTotals submitCopyTask(const TransferContext& x, const CopyRequest& request, const CopyPrefixes& prefixes,
                              std::shared_ptr<progress::SingleBarChan> bar, concurrent::Pool& pool);

// Copies every object under request.srcKey in request.srcBucket to request.dstKey in
// request.dstBucket as one task booked in booking, x's task (report headers, pool, bar, totals,
// end records and metrics), across regions when x says so. UncompeletedError when the listing
// failed (printed and logged) or any object failed.
assist::Status copyDir(const TransferContext& x, ItemBooking& booking, const CopyRequest& request);

}  // namespace command
