#pragma once
// The folder download: a prefix listed page by page, each key mapped below the local folder,
// asked about unless -f, filtered, and queued as a job of the per-object driver on a pool, in the
// frame of one task (report headers, bar, limiter, totals, end records).
//
// Keys come from the service and are not trusted as paths: a key whose local path would leave
// the target folder (absolute, or with an empty, "." or ".." segment) is recorded as a failed
// item and nothing is written for it.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "assist/error.h"
#include "command/transfer/context.h"
#include "command/transfer/download/download.h"
#include "concurrent/pool.h"
#include "fyr/output_bucket.h"

namespace command {

// The template of a folder download's bar.
inline constexpr const char* kFolderDownloadBarTemplate =
    "{{bar . | speedBarColor}} {{percent . }} {{tps .}} {{cspeed . | speedColor}} {{counter . }} {{counter . \"stream\"}} {{crtime . \"stream\" }}";

// The relative local path of a listed key below the strip text, or nullopt when the key does not
// begin with it, the path would leave the target folder (absolute; an empty, "." or ".."
// segment; a folder key's final "/" excepted) or it holds a NUL byte, which no file name can.
std::optional<std::string> safeRelativePath(const std::string& key, const std::string& strip);
// True when the folder a download to path writes in (path itself when it is a folder, following
// links; else the nearest existing folder at or above its parent), every link resolved, is
// realRoot (a path with its links resolved) or lies below it: the file, and any folder made for
// it, then stays inside realRoot.
bool landsInside(const std::string& realRoot, const std::string& path);

// Totals of a listing, and what the jobs it queued booked (shared with them).
struct DownloadTotals {
  int64_t totalBytes = 0;
  int64_t barTotal = 0;
  int64_t count = 0;
  std::optional<assist::Error> error;
  std::shared_ptr<ItemTally> booked = std::make_shared<ItemTally>();
};

// One listed entry of a folder download that is to be queued as a job.
struct ListedDownload {
  // meta holds the listing's Size (0 for a folder object), ETag and LastModified; fileStat is
  // none when reading it failed or the key is refused.
  DownloadRequest request;
  bool folderKey = false;
  std::shared_ptr<ItemTally> booked;  // the listing's (DownloadTotals::booked)
  // Books the job's item result in the process-wide counters and the listing's tally.
  void book(ItemResult result) const;
};
// Decides one listed entry for the target r (its bucket, fileUrl and fastFailed set): an object
// passes the name and time filters and, without -f, the question question() asks; a folder object
// passes the filters only with -mf. The filters see the key without hiddenBase in front (a
// share's keys are shown as they are). A refused key (fastFailed given) is queued all the same,
// to book its failure, but never looked up on disk. The totals count what is accepted; nullopt
// for a skipped entry.
std::optional<ListedDownload> acceptListedEntry(const TransferContext& x, const fyr::Content& entry, DownloadRequest r,
                                                const std::function<std::string()>& question, DownloadTotals& totals,
                                                std::string_view hiddenBase = {});

// Before a folder download into folder (its lstat info, none when missing), on the main thread
// and before the task's reports are opened: the folder made when missing (not in a dry run) and
// read again (FileNotFoundError when it cannot be), refused when it is a file. Failures are
// printed; InvalidArgsError unless said otherwise.
assist::Status prepareDownloadFolder(const TransferContext& x, const std::string& folder,
                                     std::optional<struct stat> info);

// The prefixes of a folder download of prefix: the one listed (with flat a final "/" added) and
// the one cut from each key to form its local path (with flat the listed one; otherwise up to
// the "/" before the prefix's last segment, so that segment stays in the local paths, and at
// least the hidden base path: the user's root lands in the folder itself).
struct FolderPrefixes {
  std::string list;
  std::string strip;
};
FolderPrefixes folderDownloadPrefixes(const std::string& prefix, bool flat, std::string_view hiddenBase = {});

// Lists bucket/prefixes.list page by page (1000 keys) and hands one job per accepted key to pool,
// each in the channel jobs (the task's bar and limiter). A truncated page without NextMarker goes
// on after its last key; a marker that does not advance ends the listing with an error.
DownloadTotals submitDownloadTask(const TransferContext& x, const std::string& bucket, const FolderPrefixes& prefixes,
                                  const std::string& folder, const ItemChannel& jobs, concurrent::Pool& pool);

// Lists and queues the jobs of a folder download on pool (the jobs book the bar).
using SubmitDownloads =
    std::function<DownloadTotals(const FolderPrefixes& prefixes, const ItemChannel& jobs, concurrent::Pool& pool)>;
// One folder download task booked in booking (x's task): the report headers, a pool of -j
// workers (queue "defaultJobsCacheCount"), the bar (started before the listing with -f, after it
// otherwise) and the rate limiter, submit, the totals, the end records with the metrics. A
// listing error is logged and printed behind listFailed. UncompeletedError when the listing or
// any object failed.
assist::Status runFolderDownload(const TransferContext& x, ItemBooking& booking, const FolderPrefixes& prefixes,
                                 const SubmitDownloads& submit, const std::string& listFailed);

// Downloads every object under prefix into folder as one task booked in booking (x's task);
// UncompeletedError when the listing or any object failed.
assist::Status downloadDir(const TransferContext& x, ItemBooking& booking, const std::string& bucket,
                           const std::string& prefix, const std::string& folder);

}  // namespace command
