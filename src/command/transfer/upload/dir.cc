/*
 * Runs a folder upload as one task. uploadDir packs a job pool, a bar and shared totals into a
 * WalkTarget, and submitUploadTask visits the folder with it, filling the totals and handing work
 * to the pool. waitForUploadJobs then publishes those totals and drains the pool, after which
 * emptied source folders are removed and the end record is written. The visit must end before the
 * wait, since the totals are complete only then, and the wait must end before the cleanup and the
 * result, since running jobs still move files and book failures.
 */
#include "command/transfer/upload/dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <thread>

#include "assist/exit_codes.h"
#include "assist/hint.h"
#include "assist/numbers.h"
#include "assist/path_util.h"
#include "assist/sys_error.h"
#include "command/core/console.h"
#include "command/i18n/format.h"
#include "command/core/log.h"
#include "command/task/recursive.h"
#include "command/transfer/shared.h"
#include "progress/counters.h"

namespace command {

// Call this once the visit is over: the totals are read a single time and copied into the counters
// and the bar. The bar gets its own total, in which an empty file weighs one so that it still
// moves the bar.
void waitForUploadJobs(const TransferContext& x, const UploadTotals& totals, concurrent::Pool& pool,
                       progress::SingleBarChan& bar) {
  doLog(assist::Level::INFO, i18n::format("Number of files to upload [%d], total size to upload [%d(B)]",
                                          {totals.totalFiles.load(), totals.totalBytes.load()}));
  progress::SetTotalCount(totals.totalFiles.load());
  progress::SetTotalStream(totals.totalBytes.load());
  bar.SetTotalCount(totals.totalBytesForProgress.load());
  if (!x.recursion->force) bar.Start();
  pool.ShutDown();
  bar.WaitToFinished();
}

TimePoint recordStartFuncForUpload(ItemBooking& booking) { return recordTransferHeaders(booking, "file size"); }

// A folder turned away by the access-time test also ends in success: both early returns carry no
// error, so the caller goes on to its wait and end record.
assist::Status submitUploadTask(const TransferContext& x, ItemBooking& booking, const WalkTarget& target) {
  ScanAbortLog line(booking);

  const bool economical = x.settings.memoryEconomicalScanForUpload;
  if (x.filters->at && x.settings.accessTimeAccordingFolders) {
    if (!economical) {
      printLine("use the -at option, must set memoryEconomicalScanForUpload value true in config file");
      return {};
    }
    // The check walks with records of its own but takes over the lifted flag, because the sources
    // of one list share the real records and an earlier folder may already have lifted the range.
    auto checkRecords = std::make_shared<WalkRecords>();
    const bool lifted = target.records != nullptr && target.records->timeRangeLifted.load();
    checkRecords->timeRangeLifted.store(lifted);
    auto checked = plainWalk(target.folder, walkAndCheckFileAccessTimes(x, checkRecords));
    if (!checked) {
      printLine("the folder's sub-file access time is not in range [%s]", lifted ? "" : x.filters->timeRange);
      return {};
    }
    // Every file lies in the range: the visit then takes every entry whatever its times.
    if (target.records != nullptr) target.records->timeRangeLifted.store(true);
  }

  WalkFunc fn = getWalkFunc(x, target);
  FolderScan& scan = x.task.scan;
  if (economical || x.switches.link) {
    if (auto walked = plainWalk(target.folder, fn); !walked) {
      // A circle that ends the run: its counts recorded and its reports closed first.
      if (const auto* circle = walked.error().find<CircleEndsRun>()) {
        booking.recordCntV2();
        booking.endLogger();
        throw std::runtime_error(circle->text());
      }
      return walked;
    }
  } else {
    // hardware_concurrency may return 0 when the number is unknown; the scan pool then gets one
    // worker. Its ShutDown below comes before scanError is read, so that errors of late scan jobs
    // are not missed.
    unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    scan.scanPool = std::shared_ptr<concurrent::Pool>(concurrent::NewNochanPool(processors));
    doScan(x, target.folder, std::make_shared<const WalkFunc>(std::move(fn)));
    scan.scanPool->ShutDown();
  }
  if (auto kept = scan.scanError()) return assist::fail(*kept);
  return {};
}

void removeEmptiedSourceFolders(const std::string& folder) {
  std::atomic<int64_t> totalDeletedCount{0};
  assist::HintV2 hint;
  hint.MessageFunc = [&totalDeletedCount] {
    int64_t n = totalDeletedCount.load();
    return i18n::format("Waitting for clean up archive surplus %s", {n > 0 ? "[" + std::to_string(n) + "]" : ""});
  };
  hint.Start();
  auto dirs = assist::FindDirsToDelete(folder);
  if (dirs) {
    // A parent path is a prefix of its children and sorts before them, so the reverse pass takes
    // "/a/b/c", then "/a/b", then "/a", and each parent is tried after its subfolders are gone.
    std::sort(dirs->begin(), dirs->end());
    for (auto it = dirs->rbegin(); it != dirs->rend(); ++it) {
      struct stat st {};
      bool isLink = ::lstat(it->c_str(), &st) == 0 && S_ISLNK(st.st_mode);
      // rmdir refuses a folder that still holds anything; a link is removed as a link.
      int rc = isLink ? ::unlink(it->c_str()) : ::rmdir(it->c_str());
      if (rc != 0) {
        doLog(assist::Level::INFO, i18n::format("Delete folder [%s] failed due to %s",
                                                {*it, assist::sysError("remove", *it, errno).text()}));
        continue;
      }
      totalDeletedCount.fetch_add(1);
      doLog(assist::Level::INFO, i18n::format("Delete folder [%s] succeed", {*it}));
    }
  }
  hint.End();
}

std::shared_ptr<progress::SingleBarChan> newFolderUploadBar(const TransferContext& x) {
  std::shared_ptr<progress::SingleBarChan> bar = newTransferBar(x.settings);
  bar->SetBytes(true);
  bar->SetTemplate(kFolderUploadBarTemplate);
  if (x.recursion->force) bar->Start();
  return bar;
}

// The jobs work with pointers to the local totals, records and pool, so the wait below also runs
// when the visit returned an error: entries accepted before it may still be uploading.
assist::Status uploadDir(const TransferContext& x, ItemBooking& report, const UploadRequest& request, bool linkedRoot) {
  TimePoint start = recordStartFuncForUpload(report);
  std::unique_ptr<concurrent::Pool> pool = concurrent::NewRoutinePool(x.recursion->jobs, x.settings.jobsCacheCount);
  std::shared_ptr<progress::SingleBarChan> bar = newFolderUploadBar(x);
  UploadTotals totals;
  WalkRecords records;

  WalkTarget target;
  target.bucket = request.bucket;
  target.dir = request.key;
  target.arcDir = request.arcPath;
  target.folder = request.filePath;
  target.linkedRoot = linkedRoot;
  target.metadata = request.metadata;
  target.pool = pool.get();
  target.bar = bar;
  target.limiter = x.createRateLimiter();
  target.totals = &totals;
  target.records = &records;
  assist::Status visited = submitUploadTask(x, report, target);

  waitForUploadJobs(x, totals, *pool, *bar);

  // Done after the wait, as a source file not yet moved would make rmdir refuse its folder. An
  // aborted task keeps its folders.
  if (!request.arcPath.empty() && !report.isAborted()) removeEmptiedSourceFolders(request.filePath);
  report.recordEndWithMetricsV2(start, totals.totalFiles.load(), progress::GetSucceedStream(), progress::GetTotalStream());
  if (!visited) {
    logError(&visited.error(), assist::Level::ERROR,
             i18n::format("List local files in local folder [%s] failed", {request.filePath}));
    return assist::fail(assist::UncompeletedError);
  }
  if (totals.booked.failed() < 1) return {};
  return assist::fail(assist::UncompeletedError);
}

}  // namespace command
