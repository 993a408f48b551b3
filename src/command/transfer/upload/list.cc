/*
 * Uploads a list of files and folders as one task. Each source is first resolved through its
 * links; a file then becomes a pool job at once, while a folder goes through submitUploadTask with
 * the same pool, bar, limiter, totals and records. Source errors are collected instead of ending
 * the loop, so one bad source does not stop the others. A single wait after the loop covers the
 * jobs of all sources, and cleanup, end record and result follow it.
 */
#include "command/transfer/upload/list.h"

#include <sys/stat.h>

#include <memory>
#include <optional>

#include "assist/exit_codes.h"
#include "assist/file_util.h"
#include "assist/path_util.h"
#include "assist/strings.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/i18n/format.h"
#include "command/transfer/upload/upload.h"
#include "command/transfer/upload/dir.h"
#include "command/transfer/upload/walk.h"
#include "progress/counters.h"

namespace command {

namespace {

// A listed source as it is uploaded: the file or folder it stands for (links followed with
// -link) and, for a folder reached through a link, the name it keeps below the key.
struct ResolvedSource {
  // The source as given, or its real path when a link is followed with -link.
  std::string path;
  struct stat info {};
  bool linkedFolder = false;
  std::string relativeFolder;
};

// Without -link the path stays the link itself while info describes its target, so a link to a
// folder is later handled as a folder. A link that is broken or leads to something other than a
// file or folder keeps its own status and is thus no regular file.
assist::Result<ResolvedSource> resolveSource(const TransferContext& x, const std::string& source) {
  auto lstat = assist::Lstat(source);
  if (!lstat) return std::unexpected(lstat.error());
  ResolvedSource out{source, *lstat, false, ""};
  if (!S_ISLNK(out.info.st_mode)) return out;
  if (x.switches.link) {
    auto real = assist::GetRealPath(source);
    if (!real) return std::unexpected(real.error());
    if (S_ISDIR(real->info.st_mode)) {
      out.linkedFolder = true;
      // Taken from the link, not from the real path, so the keys carry the name the user listed.
      if (!x.switches.flat) out.relativeFolder = getRelativeFolder(source);
    }
    out.path = real->path;
    out.info = real->info;
  } else if (auto target = assist::Stat(source); target && (S_ISDIR(target->st_mode) || S_ISREG(target->st_mode))) {
    // A link is sent with its target's content, so it carries the target's size and time too.
    out.info = *target;
  }
  return out;
}

}  // namespace

assist::Status uploadMultiFilesOrFolders(const TransferContext& x, ItemBooking& report, const std::string& bucket,
                                         const std::string& key, const std::vector<std::string>& sources,
                                         const std::optional<std::map<std::string, std::string>>& metadata) {
  const std::string& arcDir = x.folders.arcDir;
  TimePoint start = recordStartFuncForUpload(report);
  std::unique_ptr<concurrent::Pool> pool = concurrent::NewRoutinePool(x.recursion->jobs, x.settings.jobsCacheCount);
  std::shared_ptr<progress::SingleBarChan> bar = newFolderUploadBar(x);
  std::shared_ptr<ratelimit::RateLimiter> limiter = x.createRateLimiter();
  UploadTotals totals;
  WalkRecords records;
  // Sources of one name in different folders would meet in one key.
  records.claimKeys = sources.size() > 1;
  std::vector<assist::Error> sourceErrors;
  std::vector<std::string> walkedFolders;

  // For sources refused before any job exists: the failure is recorded as an item and also kept
  // for the printed errors and the result.
  auto failSource = [&](const std::string& source, const std::string& sourceKey, const assist::Error& err) {
    recordPrepareFailed(x, bucket, sourceKey, source, totals, err.text());
    sourceErrors.push_back(err);
  };

  for (const auto& source : sources) {
    // Leaves the loop without returning, since jobs already submitted must still be waited for.
    if (report.isAborted()) break;
    const std::string name = assist::BaseName(source);
    auto resolved = resolveSource(x, source);
    if (!resolved) {
      failSource(source, key + name, resolved.error());
      continue;
    }
    if (!S_ISDIR(resolved->info.st_mode)) {
      std::string fileKey = key + name;
      std::string arcPath = arcDir.empty() ? "" : arcDir + "/" + name;
      // With key "k/", the sources "/a/x.zip" and "/b/x.zip" both give "k/x.zip"; the second is
      // refused, as it would overwrite the first. This refusal is not added to sourceErrors, so it
      // is not among the errors printed at the end.
      if (auto owner = records.claimKey(fileKey, source)) {
        recordPrepareFailed(x, bucket, fileKey, source, totals, keyTakenText(*owner));
        continue;
      }
      const int64_t size = resolved->info.st_size;
      totals.totalBytes.fetch_add(size);
      // Files of 0 and 10 bytes give 10 total bytes but 11 for the bar, matching the one step an
      // empty file advances it.
      totals.totalBytesForProgress.fetch_add(size > 0 ? size : 1);
      totals.totalFiles.fetch_add(1);
      // The job owns its request and shares the bar and limiter, but x and totals are plain
      // pointers that must stay alive until the wait below.
      pool->ExecuteFunc([x = &x, request = UploadRequest{bucket, fileKey, resolved->path, resolved->info, metadata, arcPath},
                         channel = ItemChannel{bar, limiter, PrintMode::kBatchJob}, totals = &totals] {
        totals->booked.book(uploadFile(*x, request, channel), request.info.st_size, 1);
      });
      continue;
    }
    if (!x.recursion->recursive) {
      failSource(source, key + name + "/", assist::Error::message(i18n::format("Must pass -r to upload folder [%s]!", {source})));
      continue;
    }
    // Files archived here would land back in the folder they are uploaded from.
    if (assist::NormalizeFilePath(resolved->path) == arcDir) {
      failSource(source, key + name + "/",
                 assist::Error::message(i18n::format("The folder to be uploaded [%s] and the archive dir are same!", {source})));
      continue;
    }
    doLog(assist::Level::INFO, i18n::format("Upload objects from local folder [%s] to cloud folder [%s] in the bucket [%s]",
                                            {resolved->path, key, bucket}));
    WalkTarget target;
    target.bucket = bucket;
    target.dir = key;
    target.arcDir = arcDir;
    if (resolved->linkedFolder) {
      // Key prefix and archive folder get the same addition, so the archive keeps the layout of
      // the keys.
      target.dir = assist::MaybeAddTrailingSlash(target.dir) + resolved->relativeFolder;
      if (!target.arcDir.empty()) target.arcDir = assist::MaybeAddTrailingSlash(target.arcDir) + resolved->relativeFolder;
    }
    target.folder = resolved->path;
    target.linkedRoot = resolved->linkedFolder;
    target.metadata = metadata;
    target.pool = pool.get();
    target.bar = bar;
    target.limiter = limiter;
    target.totals = &totals;
    target.records = &records;
    if (auto visited = submitUploadTask(x, report, target); !visited) {
      logError(&visited.error(), assist::Level::ERROR,
               i18n::format("List local files in local folder [%s] failed", {resolved->path}));
      sourceErrors.push_back(visited.error());
    }
    // Added even after a failed visit, because files uploaded before the error may have emptied
    // folders. It is the resolved path, so with -link the cleanup works on the real folder.
    walkedFolders.push_back(resolved->path);
  }

  waitForUploadJobs(x, totals, *pool, *bar);

  if (!arcDir.empty() && !report.isAborted()) {
    for (const auto& folder : walkedFolders) removeEmptiedSourceFolders(folder);
  }
  report.recordEndWithMetricsV2(start, totals.totalFiles.load(), progress::GetSucceedStream(), progress::GetTotalStream());
  for (size_t i = 0; i < sourceErrors.size() && i < 2; ++i) printError(sourceErrors[i]);
  // Both are checked because a failed visit is kept in sourceErrors without being booked as an
  // item here.
  if (sourceErrors.empty() && totals.booked.failed() < 1) return {};
  return assist::fail(assist::UncompeletedError);
}

}  // namespace command
