#include "command/transfer/download/download.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "assist/clock.h"
#include "assist/exit_codes.h"
#include "assist/file_util.h"
#include "assist/path_util.h"
#include "assist/time_util.h"
#include "command/core/account.h"
#include "command/core/client.h"
#include "command/core/console.h"
#include "command/i18n/format.h"
#include "command/task/listing.h"
#include "command/core/log.h"
#include "command/core/misc.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/download/big.h"
#include "command/transfer/download/small.h"
#include "command/transfer/listing_pager.h"
#include "command/transfer/shared.h"
#include "fyr/client.h"
#include "fyr/error.h"
#include "progress/counters.h"

namespace command {

namespace {

bool endsWithSlash(const std::string& s) { return !s.empty() && s.back() == '/'; }

// path with every link resolved, or nullopt when it cannot be resolved.
std::optional<std::string> realPathOf(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string out(real);
  ::free(real);
  return out;
}

}  // namespace

bool landsInside(const std::string& realRoot, const std::string& path) {
  // The nearest folder that exists where the file goes: path itself when it is a folder (the
  // object then lands inside it), else the nearest one at or above the parent. The folders below
  // it do not exist yet and are made as plain folders, so where it really is decides.
  std::string at = path;
  while (endsWithSlash(at) && at.size() > 1) at.pop_back();
  struct stat st {};
  if (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    do {
      const size_t slash = at.find_last_of('/');
      if (slash == std::string::npos) return false;
      at = slash == 0 ? "/" : at.substr(0, slash);
    } while (::lstat(at.c_str(), &st) != 0 && at != "/");
  }
  std::optional<std::string> real = realPathOf(at);
  if (!real) return false;
  if (*real == realRoot) return true;
  const std::string inside = realRoot == "/" ? realRoot : realRoot + "/";
  return real->compare(0, inside.size(), inside) == 0;
}

void countAsTransferred(const MetaContext* meta, progress::SingleBarChan* bar) {
  int64_t size = meta != nullptr ? meta->Size : 0;
  if (bar != nullptr) bar->Send64(size > 0 ? size : 1);
  progress::AddFinishedStream(size);
}

UpdateDecision ensureKeyForDownload(const MetaContext* meta, const assist::Error* metaErr,
                                    const struct stat* fileStat, PrintMode batchFlag, const std::string& key) {
  if (metaErr != nullptr) return updateDecisionOfFailedHead(*metaErr);
  UpdateDecision d;
  if (fileStat == nullptr || meta == nullptr) {
    d.needed = true;
    return d;
  }
  if (S_ISDIR(fileStat->st_mode)) {
    d.needed = !(batchFlag == PrintMode::kBatchJob && endsWithSlash(key));
    return d;
  }
  if (static_cast<int64_t>(fileStat->st_size) != meta->Size) {
    d.needed = true;
    return d;
  }
  d.needed = unixSeconds(meta->LastModified) > static_cast<int64_t>(fileStat->st_mtim.tv_sec);
  return d;
}

ItemResult downloadFileWithMetaContext(transferCommand& c, const std::string& bucket, const std::string& key,
                                       const std::string& versionId, const MetaContext* meta,
                                       const assist::Error* metaErr, const std::string& fileUrl,
                                       const struct stat* fileStat, std::shared_ptr<progress::SingleBarChan> bar,
                                       std::shared_ptr<ratelimit::RateLimiter> limiter, PrintMode batchFlag,
                                       const assist::Error* fastFailed) {
  const std::string versionSuffix = versionId.empty() ? "" : "?versionId=" + versionId;
  TransferItemNames names;
  names.verb = "Download";
  names.successWord = "download succeed";
  names.sizeText = meta != nullptr ? normalizeBytes(meta->Size) : "n/a";
  names.recordPath = "fyr://" + bucket + "/" + key + versionSuffix + " --> " + fileUrl;
  names.consolePath = ChangePrefixFromUser("oss://" + bucket + "/" + key) + versionSuffix + " --> " + fileUrl;
  const TransferItem item(c, batchFlag, std::move(names), kAbortStatusesDefault);

  if (fastFailed != nullptr) return item.failBeforeRun(fastFailed->text());
  if (item.abortedInBatch()) return ItemResult::kFailed;
  if (c.update) {
    UpdateDecision d = ensureKeyForDownload(meta, metaErr, fileStat, batchFlag, key);
    if (!d.needed && !d.error) return item.skipUnknown(false);
    if (!d.needed) {
      countAsTransferred(meta, bar.get());
      return item.skipUnchanged();
    }
  }
  if (c.dryRun) {
    if (metaErr != nullptr) {
      return item.dryRunFailed(*metaErr, "dry run done with error - " + metaErr->text());
    }
    countAsTransferred(meta, bar.get());
    return item.dryRunDone(i18n::format("\nDownload dry run successfully, %s, %s",
                                        {item.names().sizeText, item.names().consolePath}));
  }

  // Only an object transfer counts into the cost extremes (not a folder object, not an object
  // whose attributes could not be read).
  const bool objectTransfer = metaErr == nullptr && !endsWithSlash(key);
  return item.run(
      [&]() -> ItemOutcome {
        ItemOutcome out;
        if (metaErr != nullptr) {
          out.error = *metaErr;
        } else if (endsWithSlash(key)) {
          out.error = makeFolderTarget(fileUrl, fileStat, bar.get());
        } else if (auto refused = refuseFolderAsObjectTarget(fileUrl, fileStat)) {
          out.error = std::move(refused);
        } else {
          out = meta->Size < c.bigfileThreshold
                    ? downloadSmallFileWithRetry(c, bucket, key, versionId, fileUrl, fileStat, *meta, bar, limiter)
                    : downloadBigFile(c, bucket, key, versionId, fileUrl, fileStat, *meta, bar, limiter, batchFlag);
          if (!out.error && bar && meta->Size <= 0) bar->Send64(1);
        }
        return out;
      },
      objectTransfer);
}

ItemResult downloadFile(transferCommand& c, const std::string& bucket, const std::string& key,
                        const std::string& versionId, const std::string& fileUrl, const struct stat* fileStat,
                        std::shared_ptr<progress::SingleBarChan> bar, std::shared_ptr<ratelimit::RateLimiter> limiter,
                        PrintMode batchFlag, const assist::Error* fastFailed) {
  auto client = storageClient();
  assist::Result<MetaContext> meta =
      client ? getObjectMetadataByClient(bucket, key, versionId, **client, c.payer) : assist::fail(client.error());
  return downloadFileWithMetaContext(c, bucket, key, versionId, meta ? &*meta : nullptr, meta ? nullptr : &meta.error(),
                                     fileUrl, fileStat, std::move(bar), std::move(limiter), batchFlag, fastFailed);
}

TimePoint recordStartFuncForDownload(reportCommand& c) { return recordTransferHeaders(c, "object size"); }

std::optional<std::string> safeRelativePath(const std::string& key, const std::string& strip) {
  if (key.compare(0, strip.size(), strip) != 0) return std::nullopt;
  std::string rel = key.substr(strip.size());
  std::string_view body(rel);
  if (!body.empty() && body.back() == '/') body.remove_suffix(1);  // a folder key's own "/"
  if (body.empty()) return rel.empty() ? std::nullopt : std::optional<std::string>(rel);
  size_t pos = 0;
  for (;;) {
    size_t next = body.find('/', pos);
    std::string_view seg = body.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    if (seg.empty() || seg == "." || seg == "..") return std::nullopt;
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  return rel;
}

std::optional<assist::Error> makeFolderTarget(const std::string& fileUrl, const struct stat* fileStat,
                                              progress::SingleBarChan* bar) {
  std::optional<assist::Error> error;
  if (fileStat == nullptr) {
    if (auto st = assist::MkdirAll(fileUrl, assist::kUserFolderMode); !st) error = st.error();
  } else if (!S_ISDIR(fileStat->st_mode)) {
    error = assist::Error::message(i18n::format("Cannot create the folder [%s] due to a same file exits", {fileUrl}));
  }
  if (!error && bar != nullptr) bar->Send64(1);
  return error;
}

std::optional<assist::Error> refuseFolderAsObjectTarget(const std::string& fileUrl, const struct stat* fileStat) {
  if (fileStat == nullptr || !S_ISDIR(fileStat->st_mode)) return std::nullopt;
  return assist::Error::message(
      i18n::format("Cannot download to the file [%s] due to a folder with the same name exists", {fileUrl}));
}

void ListedDownload::book(ItemResult result) const {
  handleExecResultTransAction(result, folderKey ? 0 : meta.Size, folderKey ? 0 : 1);
}

std::optional<ListedDownload> acceptListedEntry(transferCommand& c, const fyr::Content& entry,
                                                std::optional<assist::Error> fastFailed, const std::string& fileUrl,
                                                const std::function<std::string()>& question, DownloadTotals& totals,
                                                std::string_view hiddenBase) {
  ListedDownload item;
  item.key = entry.Key;
  item.fileUrl = fileUrl;
  if (!fastFailed) {
    struct stat st {};
    if (::stat(fileUrl.c_str(), &st) == 0) {
      item.fileStat = st;
    } else {
      doLog(assist::Level::WARN, i18n::format("Stat file failed, %s", {"stat " + fileUrl + ": " + std::strerror(errno)}));
    }
  }
  item.fastFailed = std::move(fastFailed);
  item.meta.ETag = entry.ETag;
  if (entry.LastModified) item.meta.LastModified = *entry.LastModified;
  const std::chrono::system_clock::time_point modified = item.meta.LastModified;
  const std::string& key = item.key;
  item.folderKey = endsWithSlash(key);
  if (!c.passesListingFilters(key, modified, hiddenBase)) return std::nullopt;
  if (!item.folderKey) {
    if (!c.force && !confirm(question())) return std::nullopt;
    item.meta.Size = entry.Size;
    totals.totalBytes += entry.Size;
    totals.barTotal += entry.Size > 0 ? entry.Size : 1;
  } else {
    totals.barTotal += 1;
  }
  totals.count += 1;
  return item;
}

assist::Status openFolderDownloadTask(transferCommand& c, const std::string& folder, std::optional<struct stat> info) {
  // A dry run makes no folder: a missing one is left to the real run.
  if (!info && !c.dryRun) {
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
  if (info && !S_ISDIR(info->st_mode)) {
    printLine("Error: Cannot download to the folder [%s] due to a file with the same name exits", folder);
    return assist::fail(assist::InvalidArgsError);
  }
  if (auto st = c.ensureOutputDirectory(); !st) {
    printError(st.error());
    return assist::fail(assist::InvalidArgsError);
  }
  if (auto st = c.startLogger(true); !st) {
    printError(st.error());
    c.endLogger();
    return assist::fail(assist::InvalidArgsError);
  }
  return {};
}

DownloadTotals submitDownloadTask(transferCommand& c, const std::string& bucket, const std::string& prefix,
                                  const std::string& folder, const std::string& strip,
                                  std::shared_ptr<progress::SingleBarChan> bar,
                                  std::shared_ptr<ratelimit::RateLimiter> limiter, concurrent::Pool& pool) {
  DownloadTotals totals;
  ScanAbortLog atEnd(c);
  auto client = storageClient();
  if (!client) {
    totals.error = client.error();
    return totals;
  }
  fyr::ListObjectsInput input;
  input.Bucket = bucket;
  input.Prefix = prefix;
  input.MaxKeys = 1000;
  input.RequestPayer = c.payer;
  ListingPager pager(clientPageFetcher(**client, input), bucket);
  const std::string hiddenBase = userBasePath();
  // Every file lands inside the folder as it really is, whatever links lie below it. Below a
  // folder that is not there yet (a dry run makes none) there is no link to follow.
  const std::optional<std::string> realFolder = realPathOf(folder);
  const bool folderMissing = c.dryRun && !assist::Stat(folder);
  // Keys that climb out of the prefix come on to the mapping below, which fails each as an item.
  const ListingBounds bounds{bucket, prefix, "", true};
  totals.error = walkListing(
      c, pager, bounds,
      [&](int64_t cost, const std::string& requestId) {
        return i18n::format("List objects from bucket [%s] to download successfully, cost [%d], request id [%s]",
                            {bucket, cost, requestId});
      },
      [&](const fyr::Content& entry) {
        const std::string& key = entry.Key;
        // The folder object of the cut prefix itself (the root's, or the folder's under -flat) is
        // the local folder.
        std::optional<std::string> rel =
            key == strip && endsWithSlash(key) ? std::optional<std::string>("") : safeRelativePath(key, strip);
        std::string fileUrl = !rel          ? folder + "/" + key.substr(std::min(strip.size(), key.size()))
                              : rel->empty() ? folder
                                             : assist::NormalizeFilePath(folder + "/" + *rel);
        std::optional<assist::Error> fastFailed;
        if (!rel || checkEmptyFolder(bucket, key, kDownload) ||
            (!folderMissing && !landsInside(realFolder.value_or(folder), fileUrl))) {
          fastFailed = assist::Error::message(
              i18n::format("Cannot download the specified key [%s] in the bucket [%s]", {key, bucket}));
        }
        // A refused key is never looked up on disk: its path may point anywhere.
        auto accepted = acceptListedEntry(c, entry, std::move(fastFailed), fileUrl, [&key, &fileUrl] {
          return i18n::format("Do you want download key [%s] in your bucket to [%s] ? Please input (y/n) to confirm:",
                              {ChangePrefixFromUser(key), fileUrl});
        }, totals, hiddenBase);
        if (!accepted) return;
        pool.ExecuteFunc([&c, bucket, item = std::move(*accepted), bar, limiter] {
          ItemResult result = downloadFileWithMetaContext(c, bucket, item.key, "", &item.meta, nullptr, item.fileUrl,
                                                          item.fileStat ? &*item.fileStat : nullptr, bar, limiter,
                                                          PrintMode::kBatchJob,
                                                          item.fastFailed ? &*item.fastFailed : nullptr);
          item.book(result);
        });
      },
      [&](const std::string& lastMarker) {
        return i18n::format("List objects to download finished, bucket [%s], prefix [%s], marker [%s]",
                            {bucket, prefix, lastMarker});
      });
  return totals;
}

FolderPrefixes folderDownloadPrefixes(const std::string& prefix, bool flat, std::string_view hiddenBase) {
  FolderPrefixes out{prefix, ""};
  if (flat) {
    if (!out.list.empty() && !endsWithSlash(out.list)) out.list += "/";
    out.strip = out.list;
  } else {
    out.strip = lastSegmentCut(prefix, hiddenBase);
  }
  return out;
}

assist::Status runFolderDownload(transferCommand& c, const FolderPrefixes& prefixes, const SubmitDownloads& submit,
                                 const std::string& listFailed) {
  TimePoint start = recordStartFuncForDownload(c);
  std::unique_ptr<concurrent::Pool> pool = concurrent::NewRoutinePool(c.jobs, c.settings.jobsCacheCount);
  auto bar = newTransferBar(c.settings);
  bar->SetBytes(true);
  bar->SetTemplate(kFolderDownloadBarTemplate);
  if (c.force) bar->Start();
  auto limiter = c.createRateLimiter();

  DownloadTotals totals = submit(prefixes, bar, limiter, *pool);
  doLog(assist::Level::INFO, i18n::format("Number of objects to download [%d], total size to download [%d(B)]",
                                          {totals.count, totals.totalBytes}));
  progress::SetTotalCount(totals.count);
  progress::SetTotalStream(totals.totalBytes);
  bar->SetTotalCount(totals.barTotal);
  if (!c.force) bar->Start();
  pool->ShutDown();
  bar->WaitToFinished();
  c.recordEndWithMetricsV2(start, totals.count, progress::GetSucceedStream(), progress::GetTotalStream());
  if (totals.error) {
    logError(&*totals.error, assist::Level::ERROR, listFailed);
    return assist::fail(assist::UncompeletedError);
  }
  if (progress::GetFailedCount() > 0) return assist::fail(assist::UncompeletedError);
  return {};
}

assist::Status downloadDir(transferCommand& c, const std::string& bucket, const std::string& prefix,
                           const std::string& folder) {
  return runFolderDownload(
      c, folderDownloadPrefixes(prefix, c.flat, userBasePath()),
      [&](const FolderPrefixes& p, std::shared_ptr<progress::SingleBarChan> bar,
          std::shared_ptr<ratelimit::RateLimiter> limiter, concurrent::Pool& pool) {
        return submitDownloadTask(c, bucket, p.list, folder, p.strip, std::move(bar), std::move(limiter), pool);
      },
      i18n::format("List objects from bucket [%s] to download failed", {bucket}));
}

}  // namespace command
