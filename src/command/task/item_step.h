#pragma once
// The item step: how every per-object operation (upload, download, copy, move, delete, the
// share download) runs one item and books it. simpleAction is the timed core: in a batch of an
// aborted task only its abort step runs; otherwise the action runs on the clock, its report
// step runs in the modes that keep records, its console step in the modes that print, and a
// batch job's cost goes into the task's statistics. TransferItem puts the lines every transfer
// item shares on top of it (the report records, the console and log lines of a finished,
// failed, skipped or rehearsed item), so an engine prints only through it. The counters of a
// finished item are booked by its caller, with handleExecResultTransAction in a batch and
// bookSingleItem for a single item with report files.
//
// All of it is safe on the job threads of a batch: the task's writers take lines from any
// thread, its cost statistics and abort flag are atomic, the counters are atomic additions.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "assist/clock.h"
#include "assist/error.h"
#include "command/task/item_booking.h"

namespace command {

// How an item reports itself: alone (console lines only), alone with report records (-fr), or
// as one job of a batch (report records and cost statistics, no console lines).
enum class PrintMode : int { kAlone = 0, kAloneWithRecords = 1, kBatchJob = 2 };

// The result of one item. kGoOn is a check's answer that the item is to go on.
enum class ItemResult : int { kGoOn = -1, kFailed = 0, kDone = 1, kSkipped = 2 };

// True in the modes that write report records (alone with records, batch job).
constexpr bool writesRecords(PrintMode mode) { return mode != PrintMode::kAlone; }
// True in the modes that print console lines (alone, alone with records).
constexpr bool printsConsole(PrintMode mode) { return mode != PrintMode::kBatchJob; }
// True for the results a caller books as succeeded (done, skipped as unchanged).
constexpr bool succeeded(ItemResult result) { return result == ItemResult::kDone || result == ItemResult::kSkipped; }

// Prints line (printLine without arguments: as it stands) in the modes that print.
void printItemLine(PrintMode mode, std::string_view line);

// One timed item booked in task. A batch job of an aborted task runs only abortStep and gives false.
// Otherwise action() (returning a Result, a Status or an ItemOutcome) runs between two clock
// readings; record(cost in ms, outcome) runs in the modes that keep records; a batch job's cost
// raises and lowers the task's extremes (unless costExtremes is false) and adds to its total;
// print(cost, outcome) runs in the modes that print. Returns whether the action succeeded.
template <class AbortStep, class ActionF, class RecordStep, class PrintStep>
bool simpleAction(JobBooking& task, PrintMode mode, AbortStep&& abortStep, ActionF&& action, RecordStep&& record,
                  PrintStep&& print, bool costExtremes = true) {
  if (mode == PrintMode::kBatchJob && task.isAborted()) {
    abortStep();
    return false;
  }
  TimePoint start = assist::clock().now();
  auto outcome = action();
  int64_t cost = elapsedMillis(start, assist::clock().now());
  if (writesRecords(mode)) record(cost, outcome);
  if (mode == PrintMode::kBatchJob) {
    task.timeCost(cost, costExtremes);
  } else {
    print(cost, outcome);
  }
  return outcome.has_value();
}

// What the requests of one transfer item gave: the status code and request id of the reply
// that finished it, the MD5 text (empty: none computed) and the error.
struct ItemOutcome {
  int status = 0;
  std::string requestId;
  std::string md5;
  std::optional<assist::Error> error;

  // True without an error (read as a Result is by simpleAction).
  bool has_value() const { return !error; }
  // The outcome of requests that failed with err (no status, no request id).
  static ItemOutcome failure(const assist::Error& err) {
    ItemOutcome out;
    out.error = err;
    return out;
  }
};

// The names a transfer item's lines give it.
struct TransferItemNames {
  std::string verb;         // "Upload", "Download", "Copy", "Move"
  std::string successWord;  // the success message of its record ("upload succeed", ...)
  std::string sizeText;     // the size text of the source, or "n/a"
  std::string recordPath;   // "source --> target" as report records and log lines name them
  std::string consolePath;  // "source --> target" in the user's form, for the console
  bool md5Column = true;    // its console and log success lines show the MD5 text
};

// One transfer item and its lines. Records are written in the modes that keep them, console
// lines printed in the modes that print.
class TransferItem {
 public:
  // The item of task in mode; a failed run is booked against the fail-fast budget with
  // abortStatuses (the caller's array outlives the item).
  TransferItem(JobBooking& task, PrintMode mode, TransferItemNames names, std::span<const int> abortStatuses);

  PrintMode mode() const { return mode_; }
  const TransferItemNames& names() const { return names_; }

  // A failure found before the item's job ran: "%s, %s, n/a, n/a, n/a, error message [%s], n/a"
  // in the failed report whatever the mode, nothing printed; kFailed.
  ItemResult failBeforeRun(std::string_view reason) const;
  // True, with "AbortError" / "Task is aborted" in the failed report, for a batch job of an
  // aborted task; otherwise false.
  bool abortedInBatch() const;
  // The source is not changed: the skip record and console line; kSkipped.
  ItemResult skipUnchanged() const;
  // The state of the source cannot be told: the failed record and the console line (the size
  // text in front with sizeOnConsole); kFailed.
  ItemResult skipUnknown(bool sizeOnConsole) const;
  // A successful dry run: the "dry run done" record and consoleLine; kDone.
  ItemResult dryRunDone(std::string_view consoleLine) const;
  // A dry run that failed with err: recordReason in the failed report and "\n%s dry run
  // failed, %s" through logError; kFailed.
  ItemResult dryRunFailed(const assist::Error& err, std::string_view recordReason) const;

  // A failed record "%s, %s, n/a, n/a, n/a, error message [%s], n/a" with reason.
  void recordFailed(std::string_view reason) const;
  // A succeeded record "%s, n/a, %s, n/a, n/a, success message [%s], n/a" with message.
  void recordSucceeded(std::string_view message) const;
  // A console line of the item (printed as it stands).
  void print(std::string_view line) const;

  // The timed transfer (simpleAction): the item's records, console and log lines and cost; a
  // batch job of a task aborted meanwhile writes the abort record instead. costExtremes false
  // keeps an item that moved no object out of the cost extremes. kDone or kFailed.
  template <class Transfer>
  ItemResult run(Transfer&& transfer, bool costExtremes = true) const {
    bool ok = simpleAction(
        task_, mode_, [this] { recordAborted(); }, transfer,
        [this](int64_t cost, const ItemOutcome& out) { recordRun(cost, out); },
        [this](int64_t cost, const ItemOutcome& out) { printRun(cost, out); }, costExtremes);
    return ok ? ItemResult::kDone : ItemResult::kFailed;
  }

 private:
  void recordAborted() const;
  void recordRun(int64_t cost, const ItemOutcome& out) const;
  void printRun(int64_t cost, const ItemOutcome& out) const;

  JobBooking& task_;
  PrintMode mode_;
  TransferItemNames names_;
  std::span<const int> abortStatuses_;
};

// Books one finished item of a batch in the process-wide counters: finished + 1; skipped:
// succeeded and resumed + 1; done: succeeded + 1 and, with requests >= 1, the size (when above
// 0) to the succeeded bytes and requests to the transactions; failed: failed + 1 and, with
// requests >= 1, requests to the transactions. Returns result unchanged.
ItemResult handleExecResultTransAction(ItemResult result, int64_t size, int64_t requests);

// What the jobs of one folder task booked, counted as they book it: the task's driver answers
// from it, where the process-wide counters add up everything the run booked. Safe on any thread.
class ItemTally {
 public:
  // handleExecResultTransAction, with a failed result counted here too.
  ItemResult book(ItemResult result, int64_t size, int64_t requests);
  // The failed items booked so far.
  int64_t failed() const { return failed_.load(); }

 private:
  std::atomic<int64_t> failed_{0};
};

// Books the result of a single item with report files: done or skipped adds one succeeded item
// and is no error; a failure adds one failed item and is ExecutedError.
assist::Status bookSingleItem(ItemResult result);

}  // namespace command
