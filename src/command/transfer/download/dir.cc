/*
 * Lists the keys under a prefix, maps each to a path in a local folder and queues a download job
 * for it. downloadDir hands submitDownloadTask to runFolderDownload, which opens the task, runs
 * the listing, closes the pool and books the end. A refused key is queued too, carrying a ready
 * error, so that it ends as a failed item. The listing and its jobs share one ItemTally, whose
 * failures are read after the pool has shut down.
 */
#include "command/transfer/download/dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "assist/exit_codes.h"
#include "assist/file_util.h"
#include "assist/path_util.h"
#include "command/core/account.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/i18n/format.h"
#include "command/task/item_step.h"
#include "command/task/recursive.h"
#include "command/transfer/listing_pager.h"
#include "command/transfer/shared.h"
#include "fyr/client.h"
#include "progress/counters.h"

namespace command {

namespace {

// path with every link resolved, or nullopt when it cannot be resolved.
std::optional<std::string> realPathOf(const std::string& path) {
  // With a null buffer realpath allocates the result, hence the copy and the free below. It fails
  // on a path that does not exist, so landsInside climbs to an existing folder first.
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string out(real);
  ::free(real);
  return out;
}

}  // namespace

// With realRoot "/data/in" and path "/data/in/a/b.txt", neither a nor b.txt there, the climb ends
// at "/data/in" and the answer is true. If a is a link to "/etc", the climb ends at the link,
// which resolves to "/etc": false.
bool landsInside(const std::string& realRoot, const std::string& path) {
  // The nearest folder that exists where the file goes: path itself when it is a folder (the
  // object then lands inside it), else the nearest one at or above the parent. The folders below
  // it do not exist yet and are made as plain folders, so where it really is decides.
  std::string at = path;
  while (at.ends_with('/') && at.size() > 1) at.pop_back();
  struct stat st {};
  if (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // Here lstat, not stat, ends the climb: a link whose target is missing still counts as found,
    // and resolving it then fails and refuses the path. With stat the climb would pass over it and
    // judge the folder above.
    do {
      const size_t slash = at.find_last_of('/');
      if (slash == std::string::npos) return false;
      at = slash == 0 ? "/" : at.substr(0, slash);
    } while (::lstat(at.c_str(), &st) != 0 && at != "/");
  }
  std::optional<std::string> real = realPathOf(at);
  if (!real) return false;
  if (*real == realRoot) return true;
  // The added "/" keeps "/data/in2" from passing as inside "/data/in"; a root of "/" already ends
  // in one.
  const std::string inside = realRoot == "/" ? realRoot : realRoot + "/";
  return real->compare(0, inside.size(), inside) == 0;
}

// With strip "logs/", the key "logs/x/a.txt" gives "x/a.txt", "logs/x/" gives "x/", and
// "logs/../a" gives nullopt.
std::optional<std::string> safeRelativePath(const std::string& key, const std::string& strip) {
  if (key.compare(0, strip.size(), strip) != 0) return std::nullopt;
  std::string rel = key.substr(strip.size());
  // No file name holds a NUL: the system would cut the path there, onto another key's file.
  if (rel.find('\0') != std::string::npos) return std::nullopt;
  std::string_view body(rel);
  if (!body.empty() && body.back() == '/') body.remove_suffix(1);  // a folder key's own "/"
  if (body.empty()) return rel.empty() ? std::nullopt : std::optional<std::string>(rel);
  size_t pos = 0;
  for (;;) {
    size_t next = body.find('/', pos);
    std::string_view seg = body.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    // A leading "/" shows up as an empty first segment, so this test refuses absolute paths as
    // well. Whole segments are compared, so a name such as "..a" passes.
    if (seg.empty() || seg == "." || seg == "..") return std::nullopt;
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  return rel;
}

void ListedDownload::book(ItemResult result) const {
  const int64_t size = request.meta ? request.meta->Size : 0;
  booked->book(result, folderKey ? 0 : size, folderKey ? 0 : 1);
}

std::optional<ListedDownload> acceptListedEntry(const TransferContext& x, const fyr::Content& entry, DownloadRequest r,
                                                const std::function<std::string()>& question, DownloadTotals& totals,
                                                std::string_view hiddenBase) {
  ListedDownload item;
  r.key = entry.Key;
  if (!r.fastFailed) {
    struct stat st {};
    // A file that is not there is an ordinary case: fileStat stays none, which
    // ensureKeyForDownload reads as a download that is needed.
    if (::stat(r.fileUrl.c_str(), &st) == 0) {
      r.fileStat = st;
    } else {
      doLog(assist::Level::WARN,
            i18n::format("Stat file failed, %s", {"stat " + r.fileUrl + ": " + std::strerror(errno)}));
    }
  }
  MetaContext meta;
  meta.ETag = entry.ETag;
  if (entry.LastModified) meta.LastModified = *entry.LastModified;
  item.folderKey = r.key.ends_with('/');
  // The filters come before the question, so the user is not asked about a key that would be
  // skipped anyway.
  if (!x.passesListingFilters(r.key, meta.LastModified, hiddenBase)) return std::nullopt;
  if (!item.folderKey) {
    if (!x.recursion->force && !confirm(question())) return std::nullopt;
    meta.Size = entry.Size;
    // An empty object adds 1 to the bar but nothing to the bytes, in step with what downloadObject
    // sends to the bar. Objects of 10 and 0 bytes and a folder object give totalBytes 10, barTotal
    // 12 and count 3.
    totals.totalBytes += entry.Size;
    totals.barTotal += entry.Size > 0 ? entry.Size : 1;
  } else {
    totals.barTotal += 1;
  }
  totals.count += 1;
  r.meta = std::move(meta);
  item.request = std::move(r);
  item.booked = totals.booked;
  return item;
}

assist::Status prepareDownloadFolder(const TransferContext& x, const std::string& folder,
                                     std::optional<struct stat> info) {
  // A dry run makes no folder: a missing one is left to the real run.
  if (!info && !x.switches.dryRun) {
    if (auto st = assist::MkdirAll(folder, assist::kUserFolderMode); !st) {
      printError(st.error());
      return assist::fail(assist::InvalidArgsError);
    }
    auto again = assist::Lstat(folder);
    if (!again) {
      printError(again.error());
      return assist::fail(assist::FileNotFoundError);
    }
    info = *again;
  }
  // In a dry run with a missing folder info is still none here, and the folder is accepted.
  if (info && !S_ISDIR(info->st_mode)) {
    printLine("Error: Cannot download to the folder [%s] due to a file with the same name exits", folder);
    return assist::fail(assist::InvalidArgsError);
  }
  return {};
}

DownloadTotals submitDownloadTask(const TransferContext& x, const std::string& bucket, const FolderPrefixes& prefixes,
                                  const std::string& folder, const ItemChannel& jobs, concurrent::Pool& pool) {
  DownloadTotals totals;
  ScanAbortLog atEnd(x.task.booking);
  auto client = x.storage();
  if (!client) {
    // Without a client nothing is queued; the error travels in the totals, so runFolderDownload
    // still closes the bar and writes the end records.
    totals.error = client.error();
    return totals;
  }
  const std::string& prefix = prefixes.list;
  const std::string& strip = prefixes.strip;
  fyr::ListObjectsInput input;
  input.Bucket = bucket;
  input.Prefix = prefix;
  input.MaxKeys = 1000;
  input.RequestPayer = x.payer();
  ListingPager pager(clientPageFetcher(**client, input), bucket);
  const std::string hiddenBase = userBasePath();
  // Every file lands inside the folder as it really is, whatever links lie below it. Below a
  // folder that is not there yet (a dry run makes none) there is no link to follow.
  const std::optional<std::string> realFolder = realPathOf(folder);
  const bool folderMissing = x.switches.dryRun && !assist::Stat(folder);
  // Keys that climb out of the prefix come on to the mapping below, which fails each as an item.
  const ListingBounds bounds{bucket, prefix, "", true};
  totals.error = walkListing(
      x.task.booking, pager, bounds,
      [&](int64_t cost, const std::string& requestId) {
        return i18n::format("List objects from bucket [%s] to download successfully, cost [%d], request id [%s]",
                            {bucket, cost, requestId});
      },
      [&](const fyr::Content& entry) {
        const std::string& key = entry.Key;
        // The folder object of the cut prefix itself (the root's, or the folder's under -flat) is
        // the local folder.
        std::optional<std::string> rel =
            key == strip && key.ends_with('/') ? std::optional<std::string>("") : safeRelativePath(key, strip);
        DownloadRequest target;
        target.bucket = bucket;
        // For a refused key this path only serves the item's lines and is left as the key spells
        // it. The min keeps substr from throwing when the key is shorter than strip.
        target.fileUrl = !rel          ? folder + "/" + key.substr(std::min(strip.size(), key.size()))
                         : rel->empty() ? folder
                                        : assist::NormalizeFilePath(folder + "/" + *rel);
        const std::string& fileUrl = target.fileUrl;
        if (!rel || checkEmptyFolder(bucket, key, x.settings.skipCheckEmptyFolder) ||
            (!folderMissing && !landsInside(realFolder.value_or(folder), fileUrl))) {
          target.fastFailed = assist::Error::message(
              i18n::format("Cannot download the specified key [%s] in the bucket [%s]", {key, bucket}));
        }
        // A refused key is never looked up on disk: its path may point anywhere.
        auto accepted = acceptListedEntry(x, entry, target, [&key, &fileUrl] {
          return i18n::format("Do you want download key [%s] in your bucket to [%s] ? Please input (y/n) to confirm:",
                              {ChangePrefixFromUser(key), fileUrl});
        }, totals, hiddenBase);
        if (!accepted) return;
        // The job owns its item and a copy of the channel but only refers to x, so x must outlive
        // the pool's work. The listing's attributes travel in the item, which spares a HEAD per
        // object.
        pool.ExecuteFunc([&x, item = std::move(*accepted), jobs] {
          item.book(downloadFileWithMetaContext(x, item.request, jobs));
        });
      },
      [&](const std::string& lastMarker) {
        return i18n::format("List objects to download finished, bucket [%s], prefix [%s], marker [%s]",
                            {bucket, prefix, lastMarker});
      });
  return totals;
}

// For prefix "a/b" and key "a/b/c.txt": with flat, strip is "a/b/" and the file is "c.txt";
// without it, strip is "a/" and the file is "b/c.txt". Without flat the listing also matches
// "a/bc.txt", as the prefix is plain text.
FolderPrefixes folderDownloadPrefixes(const std::string& prefix, bool flat, std::string_view hiddenBase) {
  FolderPrefixes out{prefix, ""};
  if (flat) {
    // An empty prefix stays empty: "/" would list just the keys that begin with a slash.
    if (!out.list.empty() && !out.list.ends_with('/')) out.list += "/";
    out.strip = out.list;
  } else {
    out.strip = lastSegmentCut(prefix, hiddenBase);
  }
  return out;
}

assist::Status runFolderDownload(const TransferContext& x, ItemBooking& task, const FolderPrefixes& prefixes,
                                 const SubmitDownloads& submit, const std::string& listFailed) {
  TimePoint start = recordStartFuncForDownload(task);
  std::unique_ptr<concurrent::Pool> pool = concurrent::NewRoutinePool(x.recursion->jobs, x.settings.jobsCacheCount);
  auto bar = newTransferBar(x.settings);
  bar->SetBytes(true);
  bar->SetTemplate(kFolderDownloadBarTemplate);
  // Without -f the listing asks its questions on the console, so the bar waits until they are
  // over.
  if (x.recursion->force) bar->Start();
  const ItemChannel jobs{bar, x.createRateLimiter(), PrintMode::kBatchJob};

  DownloadTotals totals = submit(prefixes, jobs, *pool);
  doLog(assist::Level::INFO, i18n::format("Number of objects to download [%d], total size to download [%d(B)]",
                                          {totals.count, totals.totalBytes}));
  progress::SetTotalCount(totals.count);
  progress::SetTotalStream(totals.totalBytes);
  bar->SetTotalCount(totals.barTotal);
  if (!x.recursion->force) bar->Start();
  // The order counts: the metrics and failed() below are read after the pool is shut down and the
  // bar has finished, since a running job would still change them.
  pool->ShutDown();
  bar->WaitToFinished();
  task.recordEndWithMetricsV2(start, totals.count, progress::GetSucceedStream(), progress::GetTotalStream());
  // A broken listing fails the task even when each job queued before the break succeeded, because
  // keys may be left unlisted.
  if (totals.error) {
    logError(&*totals.error, assist::Level::ERROR, listFailed);
    return assist::fail(assist::UncompeletedError);
  }
  if (totals.booked->failed() > 0) return assist::fail(assist::UncompeletedError);
  return {};
}

assist::Status downloadDir(const TransferContext& x, ItemBooking& booking, const std::string& bucket,
                           const std::string& prefix, const std::string& folder) {
  // The lambda may hold references because submit is called before runFolderDownload returns.
  return runFolderDownload(
      x, booking, folderDownloadPrefixes(prefix, x.switches.flat, userBasePath()),
      [&](const FolderPrefixes& p, const ItemChannel& jobs, concurrent::Pool& pool) {
        return submitDownloadTask(x, bucket, p, folder, jobs, pool);
      },
      i18n::format("List objects from bucket [%s] to download failed", {bucket}));
}

}  // namespace command
