/*
 * Turns the outcome of one object operation into report records, console and log lines, and
 * counter updates. A TransferItem keeps the names and print mode of one item; a timed run comes
 * back from simpleAction into recordRun and then printRun, while skips and dry runs write their
 * lines directly. The item's methods leave the progress counters alone and hand back an
 * ItemResult. The caller must book that result exactly once, because every booking call adds to
 * the counters again.
 */
#include "command/task/item_step.h"

#include "assist/escape.h"
#include "assist/exit_codes.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/i18n/format.h"
#include "progress/counters.h"

namespace command {

void printItemLine(PrintMode mode, std::string_view line) {
  if (printsConsole(mode)) printLine(line);
}

// The names are taken by value, so the escaping below changes only the item's own copy. The
// statuses are kept as a view, not copied.
TransferItem::TransferItem(JobBooking& task, PrintMode mode, TransferItemNames names,
                           std::span<const int> abortStatuses)
    : task_(task), mode_(mode), names_(std::move(names)), abortStatuses_(abortStatuses) {
  // Names come from file systems and listings: a line feed in one must not forge a report line
  // (which task recovery reads) or a console line, nor an escape rewrite the terminal.
  names_.recordPath = assist::EscapeControls(names_.recordPath);
  names_.consolePath = assist::EscapeControls(names_.consolePath);
}

// Writes straight to the failed report instead of going through recordFailed, which would drop the
// line for an item in kAlone mode.
ItemResult TransferItem::failBeforeRun(std::string_view reason) const {
  task_.writeFailed(i18n::format("%s, %s, n/a, n/a, n/a, error message [%s], n/a",
                                 {names_.sizeText, names_.recordPath, assist::EscapeControls(reason)}));
  return ItemResult::kFailed;
}

// Each call that answers true also writes a failed record, so asking twice for the same item would
// leave two lines for it.
bool TransferItem::abortedInBatch() const {
  if (mode_ != PrintMode::kBatchJob || !task_.isAborted()) return false;
  recordAborted();
  return true;
}

// Needs no mode check of its own: abortedInBatch and the abort step of simpleAction both get here
// only for a batch job.
void TransferItem::recordAborted() const {
  task_.writeFailed(i18n::format("%s, %s, n/a, n/a, error code [%s], error message [%s], n/a",
                                 {names_.sizeText, names_.recordPath, "AbortError", "Task is aborted"}));
}

void TransferItem::recordFailed(std::string_view reason) const {
  if (!writesRecords(mode_)) return;
  task_.writeFailed(i18n::format("%s, %s, n/a, n/a, n/a, error message [%s], n/a",
                                 {names_.sizeText, names_.recordPath, assist::EscapeControls(reason)}));
}

void TransferItem::recordSucceeded(std::string_view message) const {
  if (!writesRecords(mode_)) return;
  task_.writeSucceeded(i18n::format("%s, n/a, %s, n/a, n/a, success message [%s], n/a",
                                    {names_.sizeText, names_.recordPath, message}));
}

void TransferItem::print(std::string_view line) const { printItemLine(mode_, line); }

ItemResult TransferItem::skipUnchanged() const {
  recordSucceeded("skip since the source is not changed");
  if (printsConsole(mode_)) {
    printLine("%s, %s, skip since the source is not changed", names_.sizeText, names_.consolePath);
  }
  return ItemResult::kSkipped;
}

// Although the text says "skip", this is a failure: the line goes to the failed report and the
// result is kFailed, so the booking functions count it as failed, unlike skipUnchanged.
ItemResult TransferItem::skipUnknown(bool sizeOnConsole) const {
  recordFailed("skip since the status of source is unknown");
  if (printsConsole(mode_)) {
    if (sizeOnConsole) {
      printLine("%s, %s, skip since the status of source is unknown", names_.sizeText, names_.consolePath);
    } else {
      printLine("%s, skip since the status of source is unknown", names_.consolePath);
    }
  }
  return ItemResult::kFailed;
}

ItemResult TransferItem::dryRunDone(std::string_view consoleLine) const {
  recordSucceeded("dry run done");
  print(consoleLine);
  return ItemResult::kDone;
}

// The report gets recordReason while the console gets err itself. checkAbort is not called, so a
// failed rehearsal spends none of the fail-fast budget.
ItemResult TransferItem::dryRunFailed(const assist::Error& err, std::string_view recordReason) const {
  recordFailed(recordReason);
  if (printsConsole(mode_)) {
    logError(&err, assist::Level::INFO, i18n::format("\n%s dry run failed, %s", {names_.verb, names_.consolePath}));
  }
  return ItemResult::kFailed;
}

void TransferItem::recordRun(int64_t cost, const ItemOutcome& out) const {
  if (out.error) {
    // Does more than fetch details: it spends budget and may abort the task, after which batch
    // jobs that have not started take the abort step. As a record step it is not reached in kAlone
    // mode, so such a failure spends nothing.
    ErrorInfo info = task_.checkAbort(*out.error, abortStatuses_);
    task_.writeFailed(i18n::format(
        "%s, %s, cost [%d], status [%d], error code [%s], error message [%s], request id [%s]",
        {names_.sizeText, names_.recordPath, cost, info.status, assist::EscapeControls(info.code),
         assist::EscapeControls(info.message), assist::EscapeControls(info.requestId)}));
    return;
  }
  // The placeholder keeps the column filled, so the fields after it stay in the same position
  // whether or not an MD5 was computed.
  const std::string md5 = out.md5.empty() ? "n/a" : out.md5;
  task_.writeSucceeded(
      i18n::format("%s, %s, %s, cost [%d], status [%d], success message [%s], request id [%s]",
                   {names_.sizeText, md5, names_.recordPath, cost, out.status, names_.successWord, out.requestId}));
}

void TransferItem::printRun(int64_t cost, const ItemOutcome& out) const {
  if (out.error) {
    logError(&*out.error, assist::Level::INFO,
             i18n::format("\n%s failed, %s, cost [%d]", {names_.verb, names_.consolePath, cost}));
    return;
  }
  // The size, and with md5Column the MD5 text, in front of the path.
  std::string head = names_.sizeText;
  // With size text "10" and no MD5 the head becomes "10, n/a"; without md5Column it stays "10".
  if (names_.md5Column) head += ", " + (out.md5.empty() ? std::string("n/a") : out.md5);
  printLine("\n%s successfully, %s, %s, cost [%d], status [%d], request id [%s]", names_.verb, head,
            names_.consolePath, cost, out.status, out.requestId);
  // The log line names the item by recordPath, not consolePath, and has no leading line feed.
  // Batch jobs never reach it, since simpleAction skips the print step for them.
  doLog(assist::Level::DEBUG, i18n::format("%s successfully, %s, %s, cost [%d], status [%d], request id [%s]",
                                           {names_.verb, head, names_.recordPath, cost, out.status, out.requestId}));
}

// Bytes and transactions count only when requests were made: kDone with size 100 and requests 0
// adds one finished and one succeeded item but no bytes, while requests 2 adds 100 bytes and 2
// transactions. A skipped item adds neither, whatever is passed. The last branch takes every other
// result, so a kGoOn passed here would count as failed.
ItemResult handleExecResultTransAction(ItemResult result, int64_t size, int64_t requests) {
  progress::AddFinishedCount(1);
  if (result == ItemResult::kSkipped) {
    progress::AddSucceedCount(1);
    progress::AddResumeCount(1);
  } else if (result == ItemResult::kDone) {
    progress::AddSucceedCount(1);
    if (requests >= 1) {
      if (size > 0) progress::AddSucceedStream(size);
      progress::AddTransaction(requests);
    }
  } else {
    progress::AddFailedCount(1);
    if (requests >= 1) progress::AddTransaction(requests);
  }
  return result;
}

// Counts the failure in this tally as well as in the process-wide counters, so a driver can tell
// its own task's failures from those of the rest of the run.
ItemResult ItemTally::book(ItemResult result, int64_t size, int64_t requests) {
  if (result == ItemResult::kFailed) failed_.fetch_add(1);
  return handleExecResultTransAction(result, size, requests);
}

// Touches only the succeeded or failed count; unlike the batch booking it adds nothing to the
// finished, resumed, byte or transaction counters.
assist::Status bookSingleItem(ItemResult result) {
  if (succeeded(result)) {
    progress::AddSucceedCount(1);
    return {};
  }
  progress::AddFailedCount(1);
  return assist::fail(assist::ExecutedError);
}

}  // namespace command
