#pragma once
// The per-object download driver: fail-fast and abort state, the update rule, dry runs, folder
// objects and the choice between one request and ranges; its records, console line and cost go
// through the item step. Where the bytes come from (the storage client's GET, or the GET of a
// share's access URL) and how the lines name the object is an ObjectSource, so the download of
// cp and the share download run on this one driver.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "assist/error.h"
#include "command/task/helpers.h"
#include "command/task/item_step.h"
#include "command/task/item_booking.h"
#include "command/transfer/context.h"
#include "command/transfer/update_decision.h"
#include "progress/single_bar_chan.h"

namespace command {

// One object to one local path.
struct DownloadRequest {
  std::string bucket;     // empty through a share's access URL
  std::string key;
  std::string versionId;  // empty: the current version
  std::string fileUrl;    // the local target
  std::optional<struct stat> fileStat;      // the target's status as read; none when nothing is there
  assist::Result<MetaContext> meta;         // the object's attributes as read, or why they could not be
  std::optional<assist::Error> fastFailed;  // fails the item before anything is done
};

// Where the bytes of one object come from, and how the item's lines name it.
struct ObjectSource {
  std::string recordPath;   // "source --> target" of report records and log lines
  std::string consolePath;  // the same in the user's form
  // Fetches the object (its attributes read, no folder object) into the target.
  using Fetch = std::function<ItemOutcome(const DownloadRequest&, const ItemChannel&)>;
  Fetch single;  // one request, below the threshold and for an empty object
  Fetch ranged;  // ranged parts with a checkpoint
  // When given, run once the object landed: it may still fail the item.
  std::function<void(const DownloadRequest&, ItemOutcome&)> afterLanding;
};

// Counts an object as transferred without moving it (a skip or a dry run): the bar by its size
// (1 for an empty one), FinishedStream by its size (0 without attributes).
void countAsTransferred(const assist::Result<MetaContext>& meta, progress::SingleBarChan* bar);

// The update rule (-u) of one object in mode: whether to download, and the error that led to it.
UpdateDecision ensureKeyForDownload(const DownloadRequest& r, PrintMode mode);

// The target of a folder object: the folder made (with its parents) when nothing is there,
// "Cannot create the folder [%s] due to a same file exits" when something else is; the bar
// advances by one on success.
std::optional<assist::Error> makeFolderTarget(const DownloadRequest& r, progress::SingleBarChan* bar);

// The failure of an object whose local path is an existing folder: the object is not put inside
// it under another name, where another key's file may lie.
std::optional<assist::Error> refuseFolderAsObjectTarget(const DownloadRequest& r);

// The one per-object driver: r as one item in the channel's print mode, fetched from source (one
// request below the part policy's threshold or for an empty object, ranges otherwise).
ItemResult downloadObject(const TransferContext& x, const DownloadRequest& r, const ItemChannel& ch,
                          const ObjectSource& source);

// The storage client as the source of r: "fyr://" records, the user's "oss://" form on the
// console, the version id behind both.
ObjectSource clientSource(const TransferContext& x, const DownloadRequest& r);

// One object to one local path as one item, from the storage client (r.meta as read).
ItemResult downloadFileWithMetaContext(const TransferContext& x, const DownloadRequest& r, const ItemChannel& ch);
// Reads the object's attributes into r.meta with a HEAD (a missing object's failure with the
// service's reason), then downloadFileWithMetaContext.
ItemResult downloadFile(const TransferContext& x, DownloadRequest r, const ItemChannel& ch);

// The "Start at" records and the three report headers of a download task; the start time.
TimePoint recordStartFuncForDownload(ItemBooking& booking);

}  // namespace command
