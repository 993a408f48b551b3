#pragma once
// reportCommand: the task state of every command that works through items. A task has an id,
// three report files (succeeded, failed and warning items) written through the batched writer of
// the tool log, the common records ("Start at", counts, bytes, "End at", "Metrics"), the item-cost
// extremes and the abort flag with the fail-fast budget.
//
// Workers of a batch call the record functions, checkAbort and ensureMaxCostAndMinCost at the
// same time (the item step of item_step.h runs on top of them): the writers take lines from any
// thread, and every shared number here is atomic (the extremes change only by compare-and-swap
// loops).
//
// Report files are closed on every way out: endLogger closes them on a normal end, and an
// interrupt closes every open set first thing in the interrupt watcher, before the task id line
// and the exit, so nothing booked before the interrupt is lost.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "assist/clock.h"
#include "assist/error.h"
#include "command/task/cloud_url.h"
#include "command/core/console.h"
#include "command/core/log.h"

namespace command {

using TimePoint = std::chrono::system_clock::time_point;

// Whole milliseconds from start to end, truncated.
int64_t elapsedMillis(TimePoint start, TimePoint end);

// The statuses after which a spent budget aborts: downloads, copies, moves, single deletions.
inline constexpr int kAbortStatusesDefault[] = {401, 405};
// The same for uploads and batch deletions.
inline constexpr int kAbortStatusesUpload[] = {401, 405, 403};

class reportCommand;

// Runs endLogger when it goes out of scope: every way out of a task with open reports.
class ReportsOpen {
 public:
  explicit ReportsOpen(reportCommand& task) : task_(task) {}
  ~ReportsOpen();
  ReportsOpen(const ReportsOpen&) = delete;
  ReportsOpen& operator=(const ReportsOpen&) = delete;

 private:
  reportCommand& task_;
};

class reportCommand : public cloudUrlCommand, public taskRecorder {
 public:
  std::string succeedReportFile;
  std::string failedReportFile;
  std::string warningReportFile;
  std::shared_ptr<recorder> succeedLogger;
  std::shared_ptr<recorder> failedLogger;
  std::shared_ptr<recorder> warningLogger;
  std::string outDir;  // -o; blank means the home folder's "/.drovane_lumiraq_output"
  std::atomic<int64_t> maxCost{-1};       // largest item cost in ms; -1 while none was timed
  std::atomic<int64_t> minCost{9999999};  // smallest item cost in ms; 9999999 while none
  std::atomic<int64_t> totalCost{0};      // sum of the item costs in ms
  std::atomic<int32_t> abort{0};          // 1 once the task is aborted (set by CAS only)
  bool forceRecord = false;               // -fr: reports for a single item too
  bool autoCleanRecord = true;            // remove reports that received no item

  reportCommand();

  // Resets the task: extremes, total, abort flag, recorders (discarding), no id and no report
  // paths, autoCleanRecord on.
  void resetReport();

  // Makes the output folder (0750), a new task id and the three empty report files (0640).
  // Errors: "output directory [%s] is a file", and those of the home folder, folder and files.
  assist::Status ensureOutputDirectory();
  // Opens the succeeded and failed report writers and, when asked, the warning one; the first
  // error is returned at once. From then on an interrupt closes them.
  assist::Status startLogger(bool withWarning);
  // Closes the three writers, removes (with autoCleanRecord) a report whose process-wide count
  // is 0, then prints the task id line. A report that lost lines is an error on the console
  // ("Error: Cannot write the report file [%s], %s") and makes reportsLost true.
  void endLogger();
  // True once endLogger found a report that lost lines.
  bool reportsLost() const { return reportsLost_.load(); }
  // outcome, or ExecutedError when outcome is a success but a report lost lines: a task whose
  // reports are incomplete has not done all it was asked.
  assist::Status withReportsWritten(assist::Status outcome) const;

  // ensureOutputDirectory, then startLogger(withWarning); a failure of either is printed and
  // gives InitializingError. On success the caller owes an endLogger (see ReportsOpen).
  assist::Status openTaskReports(bool withWarning);
  // ensureBucket for a task that is about to open its reports: a failure is printed, its text
  // logged at ERROR, and CheckBucketStatusError returned.
  assist::Status ensureBucketForTask(const std::string& bucket);

  // The task id, empty until ensureOutputDirectory.
  std::string getTaskId() const override;
  // Prints an empty line and "Task id is: %s" when there is an id and succeeded plus failed > 0.
  void printTaskId() const override;

  // Records "Start at %s\n" (now) into the failed, then the succeeded report; returns now.
  TimePoint recordStart();
  // Records "End at %s, cost [%d]" into the failed, then the succeeded report; returns the cost (ms).
  int64_t recordEnd(TimePoint start);
  // The count records and console lines, or "Warn: No task to run" when nothing was booked.
  void recordCnt();
  // recordCnt with the skip count on the console line and the warning count recorded.
  void recordCntV2();
  // recordCnt, then recordEnd.
  int64_t recordEndAndCnt(TimePoint start);
  // recordCntV2, the succeeded bytes (when both byte values are 0 or more), then recordEnd.
  int64_t recordEndAndCntV2(TimePoint start, int64_t succeedBytes, int64_t totalBytes);
  // recordEndAndCnt, then the "Metrics [...]" line when count > 0.
  int64_t recordEndWithMetrics(TimePoint start, int64_t count);
  // recordEndAndCntV2, then the "Metrics [...]" line with transactions and transferred size.
  int64_t recordEndWithMetricsV2(TimePoint start, int64_t count, int64_t succeedBytes, int64_t totalBytes);

  // Raises maxCost and lowers minCost to cost where needed (compare-and-swap loops).
  void ensureMaxCostAndMinCost(int64_t cost);
  // The fail-fast rule after a failed item: spends one unit of the budget while the task runs,
  // and aborts the task when the budget is spent and the status is listed. Returns the error's
  // details for the item's report line.
  ErrorInfo checkAbort(const assist::Error& err, std::span<const int> abortStatuses);
  ErrorInfo checkAbort(const assist::Error& err, std::initializer_list<int> abortStatuses) {
    return checkAbort(err, std::span<const int>(abortStatuses.begin(), abortStatuses.size()));
  }
  // True once the task is aborted.
  bool isAborted() const { return abort.load() != 0; }

 private:
  // Reads the succeeded (s) and failed (f) counts and records the two count lines; false, with
  // "Warn: No task to run" printed, when nothing was booked.
  bool recordCounts(int64_t& s, int64_t& f);
  // "max cost:%s, min cost:%s" texts of the extremes ("n/a" while untimed).
  std::string costTexts() const;

  mutable std::mutex taskIdLock_;  // the interrupt watcher reads the id from its own thread
  std::string taskId_;
  std::atomic<bool> reportsLost_{false};
};

}  // namespace command
