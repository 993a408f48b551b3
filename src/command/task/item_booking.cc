/*
 * Keeps the books of a batch task: its report files, item costs, final counts and the decision to
 * abort. A task calls createReportFiles, then startLogger, then recordStart; while items run,
 * their costs and failures go to ensureMaxCostAndMinCost and checkAbort. One of the recordEnd
 * functions then writes the totals, which has to happen before endLogger closes the reports.
 * withReportsWritten comes last, since it relies on what endLogger found out about lost lines. The
 * counts come from the shared progress counters, and open writers are also listed process-wide so
 * that an interrupt can close them.
 */
#include "command/task/item_booking.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "assist/exit_codes.h"
#include "assist/file_util.h"
#include "assist/home.h"
#include "assist/log_writer.h"
#include "assist/numbers.h"
#include "assist/sizes.h"
#include "assist/strings.h"
#include "assist/sys_error.h"
#include "assist/time_util.h"
#include "assist/uuid.h"
#include "command/core/config.h"
#include "command/core/command.h"
#include "command/core/lifecycle.h"
#include "command/task/listing.h"
#include "command/i18n/format.h"
#include "progress/counters.h"

namespace command {

namespace {

// Start values that mean no cost was measured yet. The maximum starts below zero so that even a
// cost of 0 ms raises it, and the minimum starts high so that the first ordinary cost lowers it.
constexpr int64_t kNoMaxCost = -1;
constexpr int64_t kNoMinCost = 9999999;
constexpr int kDefaultRecordBackups = 1024;
// This is 30 * 1024 * 1024, used when recordMaxLogSize does not parse or is below 1.
constexpr int64_t kDefaultRecordMaxSize = 31457280;

// The report writers that are open anywhere in the process. The interrupt watcher closes them
// all before it prints the task id and ends the process; endLogger takes its own out again.
struct OpenReports {
  std::mutex lock;
  std::vector<std::shared_ptr<recorder>> writers;
  // Makes the first tracked report add the interrupt step, and later ones reuse it.
  std::once_flag registered;
};

OpenReports& openReports() {
  static OpenReports* r = new OpenReports();  // used by the watcher until the process ends
  return *r;
}

void closeAllOpenReports() {
  // The list is copied under the lock and closed outside it, so a slow close does not block
  // trackReport or untrackReport. The copied pointers keep each writer alive even if endLogger
  // drops it meanwhile.
  std::vector<std::shared_ptr<recorder>> writers;
  {
    std::lock_guard<std::mutex> guard(openReports().lock);
    writers = openReports().writers;
  }
  for (const auto& w : writers) w->doClose();
}

void trackReport(const std::shared_ptr<recorder>& writer) {
  OpenReports& r = openReports();
  std::call_once(r.registered, [] { addInterruptStep(closeAllOpenReports); });
  std::lock_guard<std::mutex> guard(r.lock);
  r.writers.push_back(writer);
}

void untrackReport(const std::shared_ptr<recorder>& writer) {
  OpenReports& r = openReports();
  std::lock_guard<std::mutex> guard(r.lock);
  // endLogger may also pass the shared discarding recorder, which was never added; the erase then
  // finds nothing.
  std::erase(r.writers, writer);
}

std::shared_ptr<recorder> discarding() {
  static const std::shared_ptr<recorder> nil = std::make_shared<NilRecorder>();
  return nil;
}

// Lowers (below) or raises (!below) target to value by compare-and-swap.
void moveExtreme(std::atomic<int64_t>& target, int64_t value, bool below) {
  // A failed exchange reloads current and the loop tests again, so a better value from another
  // thread is not overwritten. With a maximum of 40 and threads bringing 70 and 90, the 70 gives
  // up once it sees 90.
  int64_t current = target.load();
  while (below ? value < current : value > current) {
    if (target.compare_exchange_weak(current, value)) return;
  }
}

void removeEmptyReport(const std::string& path, const char* which) {
  // An empty path means that no report file was created for this kind.
  if (path.empty()) return;
  if (::unlink(path.c_str()) != 0) {
    std::string reason = assist::sysError("remove", path, errno).text();
    doLog(assist::Level::WARN, i18n::format("Delete %s report file [%s] failed, %s", {which, path, reason}));
  }
}

}  // namespace

int64_t elapsedMillis(TimePoint start, TimePoint end) {
  // The cast drops fractions, so 1.9 ms counts as 1.
  return std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
}

// The budget is held by reference: whoever owns it shares the count with this booking and must
// keep it alive for as long.
JobBooking::JobBooking(std::atomic<int64_t>& failBudget) : failedCount_(failBudget) {
  succeedLogger = failedLogger = warningLogger = discarding();
}

ItemBooking::ItemBooking(std::atomic<int64_t>& failBudget) : JobBooking(failBudget) { reset(); }

// Prepares the booking for another task. The loggers are replaced without being closed, so a task
// that was started goes through endLogger first. The fail budget belongs to the caller and is not
// refilled.
void ItemBooking::reset() {
  minCost.store(kNoMinCost);
  maxCost.store(kNoMaxCost);
  totalCost.store(0);
  succeedLogger = failedLogger = warningLogger = discarding();
  abort.store(0);
  reportsLost_.store(false);
  ended_ = false;
  {
    std::lock_guard<std::mutex> guard(taskIdLock_);
    taskId_.clear();
  }
  succeedReportFile.clear();
  failedReportFile.clear();
  warningReportFile.clear();
  autoCleanRecord = true;
}

assist::Status ItemBooking::createReportFiles(const std::string& folder, const std::string& name) {
  ended_ = false;  // a new task's reports are ended anew
  // Only an existing path that is not a directory is refused here. When Stat fails, as for a
  // missing folder, MkdirAll creates it or reports the reason.
  if (auto st = assist::Stat(folder); st && !S_ISDIR(st->st_mode)) {
    return assist::fail("output directory [" + folder + "] is a file");
  }
  if (auto made = assist::MkdirAll(folder, 0750); !made) return made;

  std::string id = assist::NewUuid();
  {
    // getTaskId takes the same lock, so a reader on another thread sees either the old id or the
    // complete new one.
    std::lock_guard<std::mutex> guard(taskIdLock_);
    taskId_ = id;
  }
  std::string stamp = assist::FormatUtcNow("%Y%m%d%H%M%S");
  // One stamp and one id serve all three names, as in "out/cp_failed_report_STAMP_ID.txt", so the
  // files of a task can be matched. The id keeps tasks apart that start within the same second.
  auto path = [&](const char* kind) { return folder + "/" + name + "_" + kind + "_report_" + stamp + "_" + id + ".txt"; };
  std::string failed = path("failed");
  std::string succeed = path("succeed");
  std::string warning = path("warning");
  // The files are created before any path is stored, so on a failure the path fields keep their
  // former values.
  for (const std::string* p : {&failed, &succeed, &warning}) {
    auto file = assist::OpenFile(*p, O_WRONLY | O_CREAT | O_CLOEXEC, 0640);
    if (!file) return assist::fail(file.error());
  }
  failedReportFile = failed;
  succeedReportFile = succeed;
  warningReportFile = warning;
  return {};
}

assist::Status ItemBooking::startLogger(bool withWarning) {
  int backups = assist::StringToInt(configValue("recordBackups"), kDefaultRecordBackups);
  int64_t maxSize = kDefaultRecordMaxSize;
  if (auto size = assist::TranslateToInt64(configValue("recordMaxLogSize")); size && *size >= 1) maxSize = *size;

  struct Target {
    const std::string* path;
    std::shared_ptr<recorder>* field;
  };
  std::vector<Target> targets = {{&succeedReportFile, &succeedLogger}, {&failedReportFile, &failedLogger}};
  // Without this target the warning logger goes on discarding. The warning file exists all the
  // same, and endLogger can remove it through its stored path.
  if (withWarning) targets.push_back({&warningReportFile, &warningLogger});
  std::vector<std::shared_ptr<recorder>> opened;
  for (const auto& t : targets) {
    auto writer = assist::newLogger(*t.path, maxSize, backups, assist::Level::DEBUG, 50, ".txt");
    if (!writer) {
      // The task does not start: writers opened before the failure are closed again.
      for (auto& w : opened) w->doClose();
      succeedLogger = failedLogger = warningLogger = discarding();
      return assist::fail(writer.error());
    }
    opened.push_back(*writer);
  }
  // Fields and the interrupt list change only after every writer has opened, so no task runs with
  // half of its reports.
  for (size_t i = 0; i < targets.size(); ++i) {
    *targets[i].field = opened[i];
    trackReport(opened[i]);
  }
  ended_ = false;
  return {};
}

void ItemBooking::endLogger() {
  // A repeated call must not close the reports or print the task id again; createReportFiles and
  // startLogger arm it anew.
  if (ended_) return;
  ended_ = true;
  struct Report {
    std::shared_ptr<recorder>* writer;
    const std::string* path;
    int64_t count;
    const char* which;
  };
  // The counts are read once, here, so items must have finished by now; a later failure would not
  // save its report from removal.
  const Report reports[] = {
      {&succeedLogger, &succeedReportFile, progress::GetSucceedCount(), "succeed"},
      {&failedLogger, &failedReportFile, progress::GetFailedCount(), "failed"},
      {&warningLogger, &warningReportFile, progress::GetWarningCount(), "warning"},
  };
  // Each writer is closed first, so lostLines is read and the file removed only once writing has
  // ended.
  for (const auto& r : reports) {
    (*r.writer)->doClose();
    untrackReport(*r.writer);
    if (std::string lost = (*r.writer)->lostLines(); !lost.empty()) {
      reportsLost_.store(true);
      printError(assist::Error::message(i18n::format("Cannot write the report file [%s], %s", {*r.path, lost})));
      doLog(assist::Level::ERROR, i18n::format("Cannot write the report file [%s], %s", {*r.path, lost}));
      // A report with lost lines is kept even at a count of 0, and the remaining reports are still
      // closed.
      continue;
    }
    // The count decides, not the file size: a report without items still holds its start and end
    // lines.
    if (autoCleanRecord && r.count == 0) removeEmptyReport(*r.path, r.which);
  }
  printTaskId();
}

assist::Status ItemBooking::withReportsWritten(assist::Status outcome) const {
  // Only a success is turned into a failure; an outcome that already failed keeps its own error.
  if (outcome && reportsLost()) return assist::fail(assist::ExecutedError);
  return outcome;
}

std::string ItemBooking::getTaskId() const {
  std::lock_guard<std::mutex> guard(taskIdLock_);
  return taskId_;
}

void ItemBooking::printTaskId() const {
  std::string id = getTaskId();
  // The id is of use only when an item was processed, so a task with nothing to do prints none.
  if (!id.empty() && progress::GetSucceedCount() + progress::GetFailedCount() > 0) {
    printLine("\nTask id is: %s", id);
  }
}

TimePoint ItemBooking::recordStart() {
  TimePoint now = assist::GetUtcNow();
  // The caller keeps the returned time and hands it to recordEnd, which works out the cost from
  // it.
  std::string line = "Start at " + formatStartTime(now) + "\n";
  failedLogger->doRecord(line);
  succeedLogger->doRecord(line);
  return now;
}

int64_t ItemBooking::recordEnd(TimePoint start) {
  TimePoint now = assist::GetUtcNow();
  int64_t cost = elapsedMillis(start, now);
  std::string line = "End at " + formatStartTime(now) + ", cost [" + std::to_string(cost) + "]";
  failedLogger->doRecord(line);
  succeedLogger->doRecord(line);
  return cost;
}

bool ItemBooking::recordCounts(int64_t& s, int64_t& f) {
  s = progress::GetSucceedCount();
  f = progress::GetFailedCount();
  // With no items the callers stop as well, so neither reports nor console show "0/0". For 3
  // successes and 1 failure the reports get "3/4" and "1/4".
  if (s + f == 0) {
    printLine("Warn: No task to run");
    return false;
  }
  failedLogger->doRecord(i18n::format("Failed count is: %d/%d", {f, s + f}));
  succeedLogger->doRecord(i18n::format("Succeed count is: %d/%d", {s, s + f}));
  return true;
}

void ItemBooking::recordCnt() {
  int64_t s = 0, f = 0;
  if (!recordCounts(s, f)) return;
  printLine("%-20s%-10d%-20s%-10d", "Succeed count is: ", s, "Failed count is: ", f);
  if (int64_t w = progress::GetWarningCount(); w >= 1) printLine("%-20s%-10d", "Warning count is: ", w);
}

void ItemBooking::recordCntV2() {
  int64_t s = 0, f = 0;
  if (!recordCounts(s, f)) return;
  // The skip count goes to the console only, and the column is left out when it is 0.
  if (int64_t k = progress::GetResumeCount(); k >= 1) {
    printLine("%-20s%-10d%-20s%-10d%-20s%-10d", "Succeed count is: ", s, "Failed count is: ", f, "Skip count is:", k);
  } else {
    printLine("%-20s%-10d%-20s%-10d", "Succeed count is: ", s, "Failed count is: ", f);
  }
  if (int64_t w = progress::GetWarningCount(); w >= 1) {
    warningLogger->doRecord(i18n::format("Warning count is: %d", {w}));
    printLine("%-20s%-10d", "Warning count is: ", w);
  }
}

int64_t ItemBooking::recordEndAndCnt(TimePoint start) {
  // The counts go first so that the end line closes the report. It is written even when there was
  // no task to run.
  recordCnt();
  return recordEnd(start);
}

int64_t ItemBooking::recordEndAndCntV2(TimePoint start, int64_t succeedBytes, int64_t totalBytes) {
  recordCntV2();
  // A negative value for either size suppresses the byte lines. The report gets succeeded and
  // total bytes, the console just the succeeded ones.
  if (succeedBytes >= 0 && totalBytes >= 0) {
    succeedLogger->doRecord("Succeed bytes is: " + normalizeBytes(succeedBytes) + "/" + normalizeBytes(totalBytes));
    printLine("%-20s%-10s", "Succeed bytes is:", assist::NormalizeBytes(succeedBytes));
  }
  return recordEnd(start);
}

std::string ItemBooking::costTexts() const {
  int64_t mx = maxCost.load();
  int64_t mn = minCost.load();
  // A cost still at its start value is shown as "n/a", so the internal number does not reach the
  // user.
  std::string maxText = mx == kNoMaxCost ? "n/a" : std::to_string(mx) + " ms";
  std::string minText = mn == kNoMinCost ? "n/a" : std::to_string(mn) + " ms";
  return "max cost:" + maxText + ", min cost:" + minText;
}

int64_t ItemBooking::recordEndWithMetrics(TimePoint start, int64_t count) {
  int64_t cost = recordEndAndCnt(start);
  // Also keeps the average from dividing by zero.
  if (count > 0) {
    // totalCost adds up the items' own times, which may overlap, while cost is the elapsed time of
    // the task. With 50 items, a totalCost of 8000 and 2000 ms elapsed, the average is 160.00 ms
    // and the rate 50 / 2000 * 1000 = 25.00.
    double average = static_cast<double>(totalCost.load()) / static_cast<double>(count);
    // A task shorter than 1 ms has a cost of 0 and reports a rate of 0 instead of dividing by it.
    double tps = cost < 1 ? 0 : static_cast<double>(count) / static_cast<double>(cost) * 1000;
    printLine(costTexts().insert(0, "Metrics [") + assist::Sprintf(", average cost:%.2f ms, average tps:%.2f]", average, tps));
  }
  return cost;
}

int64_t ItemBooking::recordEndWithMetricsV2(TimePoint start, int64_t count, int64_t succeedBytes,
                                              int64_t totalBytes) {
  int64_t cost = recordEndAndCntV2(start, succeedBytes, totalBytes);
  if (count > 0) {
    double average = static_cast<double>(totalCost.load()) / static_cast<double>(count);
    // The rate here counts transactions from the progress counters, whereas the average above
    // still divides by the caller's count.
    double tps = cost < 1 ? 0 : static_cast<double>(progress::GetTransaction()) / static_cast<double>(cost) * 1000;
    printLine(costTexts().insert(0, "Metrics [") +
           assist::Sprintf(", average cost:%.2f ms, average tps:%.2f, transferred size:%s]", average, tps,
                           assist::NormalizeBytes(succeedBytes).c_str()));
  }
  return cost;
}

void JobBooking::ensureMaxCostAndMinCost(int64_t cost) {
  // Both ends are tried for every cost, as the first one sets both: 12 ms turns -1 and 9999999
  // into 12.
  moveExtreme(maxCost, cost, false);
  moveExtreme(minCost, cost, true);
}

ErrorInfo JobBooking::checkAbort(const assist::Error& err, std::span<const int> abortStatuses) {
  ErrorInfo info = getErrorInfo(err);
  // Once the task is aborting, failures are still described for the caller but no longer use up
  // the budget.
  if (abort.load() == 0) {
    // fetch_sub returns the old value, so one less is what remains. A budget of 2 goes to 1, 0 and
    // -1, and the third failure finds it spent. Testing for a negative value first stops it from
    // sinking further with each failure.
    bool spent = failedCount_.load() < 0 || failedCount_.fetch_sub(1) - 1 < 0;
    // Every failure uses up budget whatever its status, but only one whose status is in
    // abortStatuses can stop the task.
    if (spent && std::find(abortStatuses.begin(), abortStatuses.end(), info.status) != abortStatuses.end()) {
      int32_t running = 0;
      // The exchange goes only from 0 to 1, so a value that another thread stored in the meantime
      // stays.
      abort.compare_exchange_strong(running, 1);
    }
  }
  return info;
}

}  // namespace command
