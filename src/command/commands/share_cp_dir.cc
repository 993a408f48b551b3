// The folder download of a share: the prefix listed page by page through the access URL (the one
// listing walk, which drops keys outside the shared prefix), each key mapped below the local
// folder, asked about unless -f, filtered, and queued as a job of the engine's folder frame.

#include <sys/stat.h>

#include <optional>

#include "assist/path_util.h"
#include "command/commands/share_cp.h"
#include "command/core/console.h"
#include "command/i18n/format.h"
#include "command/task/report.h"
#include "command/transfer/download/dir.h"
#include "command/transfer/listing_pager.h"
#include "command/transfer/shared.h"
#include "fyr/client.h"

namespace command {

namespace {

// True when a component of rel below folder is a symbolic link: a write there would land where
// the link points, which may be outside the folder.
bool passesThroughLink(const std::string& folder, const std::string& rel) {
  std::string path = folder;
  size_t start = 0;
  while (start < rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    path += "/" + rel.substr(start, end - start);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;  // nothing there yet, nothing below it either
    if (S_ISLNK(st.st_mode)) return true;
    start = end + 1;
  }
  return false;
}

// Lists the prefix through the access URL and queues one job per accepted key.
DownloadTotals submitDownloadTask(const TransferContext& x, const fyr::ParsedUrl& url, const std::string& unsignedUrl,
                                  const FolderPrefixes& prefixes, const std::string& folder, const ItemChannel& jobs,
                                  concurrent::Pool& pool) {
  DownloadTotals totals;
  ScanAbortLog atEnd(x.task.booking);
  auto storage = x.storage();
  if (!storage) {
    totals.error = storage.error();
    return totals;
  }
  const fyr::FyrClient* client = *storage;
  const std::string base = constructListObjectsUrl(url, false, prefixes.list) + "max-keys=1000&";
  const fyr::HeaderMap headers = accessUrlHeaders(url);
  ListingPager pager(
      [&](const std::string& marker, int64_t) {
        return client->ListObjectsWithSignedUrl(marker.empty() ? base : base + "marker=" + queryEscape(marker), headers);
      },
      unsignedUrl);
  // Keys that climb out of the prefix come on to the mapping below, which fails each as an item.
  const ListingBounds bounds{unsignedUrl, prefixes.list, "", true};
  totals.error = walkListing(
      x.task.booking, pager, bounds,
      [&](int64_t cost, const std::string& requestId) {
        return i18n::format("List objects through [%s] to download successfully, cost [%d], request id [%s]",
                            {unsignedUrl, cost, requestId});
      },
      [&](const fyr::Content& entry) {
        const std::string& key = entry.Key;
        // The folder object of the cut prefix itself is the local folder.
        std::optional<std::string> rel = key == prefixes.strip && key.ends_with('/')
                                             ? std::optional<std::string>("")
                                             : safeRelativePath(key, prefixes.strip);
        const bool refused = !rel || checkEmptyFolder("", key, x.settings.skipCheckEmptyFolder) ||
                             (!rel->empty() && passesThroughLink(folder, *rel));
        DownloadRequest target;
        if (refused) {
          target.fastFailed = assist::Error::message(i18n::format("Cannot download the specified key [%s]", {key}));
        }
        // A refused key is never looked up on disk: its path may point anywhere.
        target.fileUrl = refused ? folder + "/" + key.substr(std::min(prefixes.strip.size(), key.size()))
                                 : (rel->empty() ? folder : assist::NormalizeFilePath(folder + "/" + *rel));
        const std::string& fileUrl = target.fileUrl;
        auto accepted = acceptListedEntry(x, entry, target, [&key, &fileUrl] {
          return i18n::format("Do you want download key [%s] to [%s] ? Please input (y/n) to confirm:", {key, fileUrl});
        }, totals);
        if (!accepted) return;
        pool.ExecuteFunc([&x, &url, item = std::move(*accepted), jobs] {
          item.book(downloadFileWithMetaContext(x, url, item.request, jobs));
        });
      },
      [&](const std::string& lastMarker) {
        return i18n::format("List objects through [%s] to download finished, marker [%s]", {unsignedUrl, lastMarker});
      });
  return totals;
}

}  // namespace

assist::Status downloadDir(const TransferContext& x, ItemBooking& booking, const fyr::ParsedUrl& url,
                           const std::string& prefix, const std::string& folder) {
  const FolderPrefixes prefixes = folderDownloadPrefixes(prefix, x.switches.flat);
  const std::string unsignedUrl = constructListObjectsUrlWithOutSignature(url, prefixes.list);
  return runFolderDownload(
      x, booking, prefixes,
      [&](const FolderPrefixes& p, const ItemChannel& jobs, concurrent::Pool& pool) {
        return submitDownloadTask(x, url, unsignedUrl, p, folder, jobs, pool);
      },
      i18n::format("List objects through [%s] to download failed", {unsignedUrl}));
}

}  // namespace command
