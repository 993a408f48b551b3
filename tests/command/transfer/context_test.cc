// What the jobs of a transfer context may reach of their task, and the task of a context built
// by hand: its own, so one test's aborted task or first warning is never another's.

#include "command/transfer/context.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "fyr/error.h"

namespace {

// The main thread's calls of a booking: its report files, their writers and the records around
// a batch. The job face names none of them.
template <class Booking>
concept NamesMainThreadCalls = requires(Booking& b) {
  b.startLogger(true);
  b.endLogger();
  b.reset();
  b.createReportFiles("", "");
  b.recordCntV2();
  b.failedLogger = nullptr;
  b.abort.store(0);
};
static_assert(NamesMainThreadCalls<command::ItemBooking>);
static_assert(!NamesMainThreadCalls<command::JobBooking>);
static_assert(std::is_same_v<decltype(std::declval<const command::TransferContext&>().task.booking),
                             command::JobBooking&>);

assist::Error refusal(int status) {
  fyr::FyrError fe;
  fe.StatusCode = status;
  return assist::Error::payload(std::make_shared<fyr::FyrError>(fe));
}

TEST(TransferContextTask, AContextBuiltByHandHasATaskOfItsOwn) {
  command::TransferContext aborted;
  command::TransferContext other;
  // The budget of a task of its own is spent at the first failure: a listed status aborts it.
  aborted.task.booking.checkAbort(refusal(401), command::kAbortStatusesDefault);
  aborted.task.booking.writeFailed("a line nobody keeps");
  aborted.task.warning.store("first warning");
  aborted.task.scan.storeScanError(assist::Error::message("scan failed"));

  EXPECT_TRUE(aborted.task.booking.isAborted());
  EXPECT_FALSE(other.task.booking.isAborted());
  EXPECT_EQ(other.task.warning.first(), nullptr);
  EXPECT_FALSE(other.task.scan.scanError());
}

}  // namespace
