#pragma once
// The item booking of a task: its three report files (succeeded, failed and warning items)
// written through the batched writer of the tool log, the common records ("Start at", counts,
// bytes, "End at", "Metrics"), the item-cost extremes and total, the abort flag and the fail-fast
// budget it spends. A command that works through items owns one (reportCommand); the transfer
// context refers to it.
//
// Threads: the report files are made and their writers opened (createReportFiles, startLogger)
// and closed (endLogger) on the main thread, before the jobs of a batch start and after they
// ended; the records around a batch (recordStart, the count and end records) are written there
// too. While jobs run, any job thread writes lines through the writers (which take lines from any
// thread), times itself into the cost statistics (atomic; the extremes change only by
// compare-and-swap loops), spends the budget (an atomic of the run, see JobBooking()) and reads
// or sets the abort flag (atomic, set by compare-and-swap only). Nothing else here changes
// while jobs run. What a job may do is JobBooking, the face of the booking that the transfer
// context hands the jobs; the calls of the main thread are ItemBooking's alone.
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
#include <string_view>

#include "assist/error.h"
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

// What the jobs of a task may do with its booking, each safe on any thread: write a line to the
// succeeded, failed or warning report, time an item's cost, spend the fail-fast budget (which
// may abort the task) and ask whether the task is aborted. A booking built alone has no report
// files: its writers discard every line.
class JobBooking {
 public:
  // A booking that spends failBudget, the run's fail-fast budget (defaultCommand::failedCount,
  // set by parse before any job starts), which outlives it.
  explicit JobBooking(std::atomic<int64_t>& failBudget);
  JobBooking(const JobBooking&) = delete;
  JobBooking& operator=(const JobBooking&) = delete;

  // One line to the succeeded, failed or warning report.
  void writeSucceeded(std::string_view line) const { write(succeedLogger, line); }
  void writeFailed(std::string_view line) const { write(failedLogger, line); }
  void writeWarning(std::string_view line) const { write(warningLogger, line); }
  // One item's cost in ms: into the extremes (unless extremes is false) and the total.
  void timeCost(int64_t cost, bool extremes) {
    if (extremes) ensureMaxCostAndMinCost(cost);
    totalCost.fetch_add(cost);
  }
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

 protected:
  // The main thread's part (ItemBooking) sets these while no job runs.
  std::shared_ptr<recorder> succeedLogger;
  std::shared_ptr<recorder> failedLogger;
  std::shared_ptr<recorder> warningLogger;
  std::atomic<int64_t> maxCost{-1};       // largest item cost in ms; -1 while none was timed
  std::atomic<int64_t> minCost{9999999};  // smallest item cost in ms; 9999999 while none
  std::atomic<int64_t> totalCost{0};      // sum of the item costs in ms
  std::atomic<int32_t> abort{0};          // 1 once the task is aborted (set by CAS only)

 private:
  static void write(const std::shared_ptr<recorder>& writer, std::string_view line) {
    if (writer) writer->doRecord(line);
  }

  std::atomic<int64_t>& failedCount_;
};

// The whole booking of a task, as the command that owns it and its folder drivers see it on the
// main thread: the report files and their writers, the records around a batch, the task id, and
// the job face it hands the jobs.
class ItemBooking : public JobBooking {
 public:
  // A booking that spends failBudget (see JobBooking).
  explicit ItemBooking(std::atomic<int64_t>& failBudget);

  std::string succeedReportFile;
  std::string failedReportFile;
  std::string warningReportFile;
  using JobBooking::succeedLogger;
  using JobBooking::failedLogger;
  using JobBooking::warningLogger;
  using JobBooking::maxCost;
  using JobBooking::minCost;
  using JobBooking::totalCost;
  using JobBooking::abort;
  bool autoCleanRecord = true;  // remove reports that received no item

  // Resets the task: extremes, total, abort flag, recorders (discarding), no id and no report
  // paths, autoCleanRecord on.
  void reset();

  // In folder (made 0750 when missing) a new task id and the three empty report files (0640)
  // named after name (the command's key). Errors: "output directory [%s] is a file", and those
  // of the folder and files.
  assist::Status createReportFiles(const std::string& folder, const std::string& name);
  // Opens the succeeded and failed report writers and, when asked, the warning one; the first
  // error is returned at once. From then on an interrupt closes them.
  assist::Status startLogger(bool withWarning);
  // Closes the three writers, removes (with autoCleanRecord) a report whose process-wide count
  // is 0, then prints the task id line. A report that lost lines is an error on the console
  // ("Error: Cannot write the report file [%s], %s") and makes reportsLost true. A second call
  // before the next startLogger does nothing (a run that ends its reports and then unwinds past
  // their guard prints its task id once).
  void endLogger();
  // True once endLogger found a report that lost lines.
  bool reportsLost() const { return reportsLost_.load(); }
  // outcome, or ExecutedError when outcome is a success but a report lost lines: a task whose
  // reports are incomplete has not done all it was asked.
  assist::Status withReportsWritten(assist::Status outcome) const;

  // The task id, empty until createReportFiles (the interrupt watcher reads it too).
  std::string getTaskId() const;
  // Prints an empty line and "Task id is: %s" when there is an id and succeeded plus failed > 0.
  void printTaskId() const;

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

 private:
  // Reads the succeeded (s) and failed (f) counts and records the two count lines; false, with
  // "Warn: No task to run" printed, when nothing was booked.
  bool recordCounts(int64_t& s, int64_t& f);
  // "max cost:%s, min cost:%s" texts of the extremes ("n/a" while untimed).
  std::string costTexts() const;

  mutable std::mutex taskIdLock_;
  std::string taskId_;
  std::atomic<bool> reportsLost_{false};
  bool ended_ = false;  // endLogger ran since the last startLogger (main thread only)
};

// Runs endLogger when it goes out of scope: every way out of a task with open reports.
class ReportsOpen {
 public:
  explicit ReportsOpen(ItemBooking& booking) : booking_(booking) {}
  ~ReportsOpen() { booking_.endLogger(); }
  ReportsOpen(const ReportsOpen&) = delete;
  ReportsOpen& operator=(const ReportsOpen&) = delete;

 private:
  ItemBooking& booking_;
};

}  // namespace command
