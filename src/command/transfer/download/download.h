#pragma once
// The per-object download driver (fail-fast and abort state, the update rule, dry runs, folder
// objects, the choice between one request and ranges; its records, console line and cost go
// through the item step) and the folder download of a whole prefix through a pool of jobs.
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
#include "command/task/helpers.h"
#include "command/task/item_step.h"
#include "command/task/report.h"
#include "command/transfer/transfer.h"
#include "concurrent/pool.h"
#include "progress/single_bar_chan.h"
#include "ratelimit/rate_limiter.h"

namespace command {

// The template of a folder download's bar.
inline constexpr const char* kFolderDownloadBarTemplate =
    "{{bar . | speedBarColor}} {{percent . }} {{tps .}} {{cspeed . | speedColor}} {{counter . }} {{counter . \"stream\"}} {{crtime . \"stream\" }}";

// Counts an object as transferred without moving it (a skip or a dry run): the bar by its size
// (1 for an empty one), FinishedStream by its size.
void countAsTransferred(const MetaContext* meta, progress::SingleBarChan* bar);

// The update rule (-u) of one object: whether to download, and the error that led to it.
UpdateDecision ensureKeyForDownload(const MetaContext* meta, const assist::Error* metaErr,
                                    const struct stat* fileStat, PrintMode batchFlag, const std::string& key);

// One object to one local path as one item in the print mode batchFlag.
ItemResult downloadFileWithMetaContext(transferCommand& c, const std::string& bucket, const std::string& key,
                                       const std::string& versionId, const MetaContext* meta,
                                       const assist::Error* metaErr, const std::string& fileUrl,
                                       const struct stat* fileStat, std::shared_ptr<progress::SingleBarChan> bar,
                                       std::shared_ptr<ratelimit::RateLimiter> limiter, PrintMode batchFlag,
                                       const assist::Error* fastFailed);
// Reads the object's attributes with a HEAD, then downloadFileWithMetaContext.
ItemResult downloadFile(transferCommand& c, const std::string& bucket, const std::string& key,
                        const std::string& versionId, const std::string& fileUrl, const struct stat* fileStat,
                        std::shared_ptr<progress::SingleBarChan> bar, std::shared_ptr<ratelimit::RateLimiter> limiter,
                        PrintMode batchFlag, const assist::Error* fastFailed);

// The "Start at" records and the three report headers of a download task; the start time.
TimePoint recordStartFuncForDownload(reportCommand& c);

// The relative local path of a listed key below the strip text, or nullopt when the key does not
// begin with it or the path would leave the target folder (absolute; an empty, "." or ".."
// segment; a folder key's final "/" excepted).
std::optional<std::string> safeRelativePath(const std::string& key, const std::string& strip);
// True when the folder a download to path writes in (path itself when it is a folder, following
// links; else the nearest existing folder at or above its parent), every link resolved, is
// realRoot (a path with its links resolved) or lies below it: the file, and any folder made for
// it, then stays inside realRoot.
bool landsInside(const std::string& realRoot, const std::string& path);

// Totals of a listing.
struct DownloadTotals {
  int64_t totalBytes = 0;
  int64_t barTotal = 0;
  int64_t count = 0;
  std::optional<assist::Error> error;
};

// The target of a folder object: the folder made (with its parents) when fileStat names nothing,
// "Cannot create the folder [%s] due to a same file exits" when it names something else; the bar
// advances by one on success.
std::optional<assist::Error> makeFolderTarget(const std::string& fileUrl, const struct stat* fileStat,
                                              progress::SingleBarChan* bar);

// The failure of an object whose local path fileUrl is an existing folder (fileStat): the
// object is not put inside it under another name, where another key's file may lie.
std::optional<assist::Error> refuseFolderAsObjectTarget(const std::string& fileUrl, const struct stat* fileStat);

// One listed entry of a folder download that is to be queued as a job.
struct ListedDownload {
  std::string key;
  MetaContext meta;  // Size (0 for a folder object), ETag and LastModified of the listing
  std::string fileUrl;
  std::optional<struct stat> fileStat;  // none when reading it failed or the key is refused
  std::optional<assist::Error> fastFailed;
  bool folderKey = false;
  // Books the job's item result in the process-wide counters.
  void book(ItemResult result) const;
};
// Decides one listed entry: an object passes the name and time filters and, without -f, the
// question question() asks; a folder object passes the filters only with -mf. The filters see
// the key without hiddenBase in front (a share's keys are shown as they are). A refused key
// (fastFailed given) is queued all the same, to book its failure, but never looked up on disk.
// The totals count what is accepted; nullopt for a skipped entry.
std::optional<ListedDownload> acceptListedEntry(transferCommand& c, const fyr::Content& entry,
                                                std::optional<assist::Error> fastFailed, const std::string& fileUrl,
                                                const std::function<std::string()>& question, DownloadTotals& totals,
                                                std::string_view hiddenBase = {});

// Before a folder download into folder (its lstat info, none when missing): the folder made when
// missing (not in a dry run) and read again (FileNotFoundError when it cannot be), refused when
// it is a file, the task's output folder and report files opened (the caller owes an endLogger,
// see ReportsOpen). Failures are printed; InvalidArgsError unless said otherwise.
assist::Status openFolderDownloadTask(transferCommand& c, const std::string& folder, std::optional<struct stat> info);

// Lists bucket/prefix page by page (1000 keys) and hands one job per accepted key to pool. A
// truncated page without NextMarker goes on after its last key; a marker that does not advance
// ends the listing with an error.
DownloadTotals submitDownloadTask(transferCommand& c, const std::string& bucket, const std::string& prefix,
                                  const std::string& folder, const std::string& strip,
                                  std::shared_ptr<progress::SingleBarChan> bar,
                                  std::shared_ptr<ratelimit::RateLimiter> limiter, concurrent::Pool& pool);

// The prefixes of a folder download of prefix: the one listed (with flat a final "/" added) and
// the one cut from each key to form its local path (with flat the listed one; otherwise up to
// the "/" before the prefix's last segment, so that segment stays in the local paths, and at
// least the hidden base path: the user's root lands in the folder itself).
struct FolderPrefixes {
  std::string list;
  std::string strip;
};
FolderPrefixes folderDownloadPrefixes(const std::string& prefix, bool flat, std::string_view hiddenBase = {});

// Lists and queues the jobs of a folder download on pool (the jobs book the bar).
using SubmitDownloads = std::function<DownloadTotals(const FolderPrefixes& prefixes,
                                                     std::shared_ptr<progress::SingleBarChan> bar,
                                                     std::shared_ptr<ratelimit::RateLimiter> limiter,
                                                     concurrent::Pool& pool)>;
// One folder download task: the report headers, a pool of c.jobs workers (queue
// "defaultJobsCacheCount"), the bar (started before the listing with -f, after it otherwise) and
// the rate limiter, submit, the totals, the end records with the metrics. A listing error is
// logged and printed behind listFailed. UncompeletedError when the listing or any object failed.
assist::Status runFolderDownload(transferCommand& c, const FolderPrefixes& prefixes, const SubmitDownloads& submit,
                                 const std::string& listFailed);

// Downloads every object under prefix into folder as one task; UncompeletedError when the
// listing or any object failed.
assist::Status downloadDir(transferCommand& c, const std::string& bucket, const std::string& prefix,
                           const std::string& folder);

}  // namespace command
