// The lines of a transfer item in each print mode: the report records of a finished, failed,
// skipped or rehearsed item, its console lines, the fail-fast budget and the cost statistics.

#include "command/task/item_step.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "command/task/recursive.h"
#include "fyr/client_test_clock.h"
#include "fyr/error.h"
#include "upload_fixture.h"

namespace {

using command::ItemOutcome;
using command::ItemResult;
using command::PrintMode;

struct TaskCommand : command::recursiveCommand {
  TaskCommand() { key = "task"; }
};

// Drives a TransferItem against a real booking, with records kept in memory and a clock that the
// test advances itself, so whole lines can be compared, cost included.
class ItemLines : public ::testing::Test {
 protected:
  void SetUp() override {
    task.booking.succeedLogger = succeeded;
    task.booking.failedLogger = failed;
    task.failedCount = 0;  // no failure is tolerated: a listed status aborts at once
  }

  command::TransferItem item(PrintMode mode, bool md5Column = true) {
    command::TransferItemNames names;
    names.verb = "Copy";
    names.successWord = "copy succeed";
    names.sizeText = "10B";
    names.recordPath = "fyr://b/src --> fyr://b/dst";
    names.consolePath = "oss://src --> oss://dst";
    names.md5Column = md5Column;
    return command::TransferItem(task.booking, mode, std::move(names), command::kAbortStatusesDefault);
  }
  // Runs the item's transfer, which takes ms on the clock and gives out.
  ItemResult run(const command::TransferItem& it, int ms, const ItemOutcome& out, std::string* console,
                 bool costExtremes = true) {
    testcapture::Stdout capture;
    // The callback is the transfer: moving the clock inside it makes the measured cost exactly ms.
    ItemResult result = it.run(
        [&] {
          clock.advance(std::chrono::milliseconds(ms));
          return out;
        },
        costExtremes);
    *console = capture.text();
    return result;
  }

  fyrtest::TestClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1700000000))};
  // Must follow clock: it takes its address, and members are destroyed in reverse order, so the
  // clock is still there when this one goes.
  fyrtest::ScopedClock installed{&clock};
  TaskCommand task;
  std::shared_ptr<uploadtest::KeptRecords> succeeded = std::make_shared<uploadtest::KeptRecords>();
  std::shared_ptr<uploadtest::KeptRecords> failed = std::make_shared<uploadtest::KeptRecords>();
};

ItemOutcome done() { return ItemOutcome{200, "req-1", "", std::nullopt}; }
// Status and request id are left empty beside the error; the expected record still shows 401 and
// "req-2", so on a failure both are taken from the error.
ItemOutcome refused(int status) {
  fyr::FyrError fe;
  fe.StatusCode = status;
  fe.Code = "Refused";
  fe.Message = "no";
  fe.RequestId = "req-2";
  return ItemOutcome{0, "", "", fe.toError()};
}

TEST_F(ItemLines, EachModeKeepsRecordsPrintsAndBooksAsItSays) {
  // records stands for report lines and the budget, console for printed lines, costs for the total
  // and the extremes.
  struct Case {
    PrintMode mode;
    bool records, console, costs;
  } cases[] = {
      {PrintMode::kAlone, false, true, false},
      {PrintMode::kAloneWithRecords, true, true, false},
      {PrintMode::kBatchJob, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    // The booking lasts through all modes, so its figures are set back each round. The kept
    // records are not cleared; the sizes taken below mark where the round begins.
    task.booking.totalCost.store(0);
    task.booking.maxCost.store(-1);
    task.booking.abort.store(0);
    task.failedCount = 0;
    size_t s0 = succeeded->lines().size(), f0 = failed->lines().size();
    std::string console;
    EXPECT_EQ(run(item(c.mode), 7, done(), &console), ItemResult::kDone);
    if (c.records) {
      ASSERT_EQ(succeeded->lines().size(), s0 + 1);
      EXPECT_EQ(succeeded->lines().back(),
                "10B, n/a, fyr://b/src --> fyr://b/dst, cost [7], status [200], success message [copy succeed], "
                "request id [req-1]");
    } else {
      EXPECT_EQ(succeeded->lines().size(), s0);
    }
    EXPECT_EQ(console, c.console ? "\nCopy successfully, 10B, n/a, oss://src --> oss://dst, cost [7], status [200], "
                                   "request id [req-1]\n"
                                 : "");
    EXPECT_EQ(run(item(c.mode), 5, refused(401), &console), ItemResult::kFailed);
    if (c.records) {
      ASSERT_EQ(failed->lines().size(), f0 + 1);
      EXPECT_EQ(failed->lines().back(),
                "10B, fyr://b/src --> fyr://b/dst, cost [5], status [401], error code [Refused], error message [no], "
                "request id [req-2]");
    }
    // Only a record books the failure against the budget: with none left, a listed status aborts.
    EXPECT_EQ(task.booking.isAborted(), c.records);
    EXPECT_EQ(console.empty(), !c.console) << console;
    // Failed items count as well: 7 + 5 = 12 in the batch job. The largest is 7, and the -1 set
    // above stays untouched in the other modes.
    EXPECT_EQ(task.booking.totalCost.load(), c.costs ? 12 : 0);
    EXPECT_EQ(task.booking.maxCost.load(), c.costs ? 7 : -1);
  }
}

TEST_F(ItemLines, ChecksAndRehearsalsWriteTheirOwnLines) {
  std::string console;
  {
    testcapture::Stdout capture;
    // An unchanged item is a skip to the caller but goes into the success records.
    EXPECT_EQ(item(PrintMode::kAloneWithRecords).skipUnchanged(), ItemResult::kSkipped);
    // Both calls are failures and each leaves a record; the flag adds the size to the console
    // line.
    EXPECT_EQ(item(PrintMode::kAloneWithRecords).skipUnknown(false), ItemResult::kFailed);
    EXPECT_EQ(item(PrintMode::kAloneWithRecords).skipUnknown(true), ItemResult::kFailed);
    // The text given here is for the console; the record says "dry run done".
    EXPECT_EQ(item(PrintMode::kAloneWithRecords).dryRunDone("\nCopy dry run successfully"), ItemResult::kDone);
    // Here it is the other way round: the given text goes to the record, even on a failure, and
    // the console gets the error.
    EXPECT_EQ(item(PrintMode::kAloneWithRecords).dryRunFailed(assist::Error::message("gone"), "dry run done"),
              ItemResult::kFailed);
    console = capture.text();
  }
  EXPECT_EQ(console,
            "10B, oss://src --> oss://dst, skip since the source is not changed\n"
            "oss://src --> oss://dst, skip since the status of source is unknown\n"
            "10B, oss://src --> oss://dst, skip since the status of source is unknown\n"
            "\nCopy dry run successfully\n"
            "\nCopy dry run failed, oss://src --> oss://dst, error [gone]\n");
  EXPECT_EQ(succeeded->lines(),
            (std::vector<std::string>{
                "10B, n/a, fyr://b/src --> fyr://b/dst, n/a, n/a, success message [skip since the source is not "
                "changed], n/a",
                "10B, n/a, fyr://b/src --> fyr://b/dst, n/a, n/a, success message [dry run done], n/a"}));
  ASSERT_EQ(failed->lines().size(), 3u);
  EXPECT_EQ(failed->lines()[2], "10B, fyr://b/src --> fyr://b/dst, n/a, n/a, n/a, error message [dry run done], n/a");

  // A failure found before the job ran is recorded in every mode; an abort only stops a batch job.
  EXPECT_EQ(item(PrintMode::kAlone).failBeforeRun("bad key"), ItemResult::kFailed);
  EXPECT_EQ(failed->lines().back(), "10B, fyr://b/src --> fyr://b/dst, n/a, n/a, n/a, error message [bad key], n/a");
  task.booking.abort.store(1);
  EXPECT_FALSE(item(PrintMode::kAlone).abortedInBatch());
  // More than a question: for a batch item it also writes the AbortError record checked next.
  EXPECT_TRUE(item(PrintMode::kBatchJob).abortedInBatch());
  EXPECT_EQ(failed->lines().back(),
            "10B, fyr://b/src --> fyr://b/dst, n/a, n/a, error code [AbortError], error message [Task is aborted], n/a");
}

TEST_F(ItemLines, WithoutTheMd5ColumnAndOutsideTheExtremes) {
  std::string console;
  // Without the column the line goes from the size straight to the paths, with no n/a between.
  EXPECT_EQ(run(item(PrintMode::kAlone, false), 3, done(), &console), ItemResult::kDone);
  EXPECT_EQ(console, "\nCopy successfully, 10B, oss://src --> oss://dst, cost [3], status [200], request id [req-1]\n");
  // A batch job that moved no object adds its cost to the total only.
  EXPECT_EQ(run(item(PrintMode::kBatchJob), 4, done(), &console, false), ItemResult::kDone);
  // The 3 ms of the kAlone run above are not in the total. maxCost still has its starting value of
  // -1, which shows that no extreme was booked.
  EXPECT_EQ(task.booking.totalCost.load(), 4);
  EXPECT_EQ(task.booking.maxCost.load(), -1);
  // A batch job of a task aborted before its run writes the abort record instead.
  task.booking.abort.store(1);
  // The callback would report success, yet the result is kFailed: the abort decides, not the
  // outcome.
  EXPECT_EQ(run(item(PrintMode::kBatchJob), 4, done(), &console), ItemResult::kFailed);
  EXPECT_NE(failed->lines().back().find("error code [AbortError]"), std::string::npos);
}

}  // namespace
