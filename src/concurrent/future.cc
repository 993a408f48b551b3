/*
 * One mutex-guarded slot, filled once and never emptied, so Get can copy the value out or rethrow
 * a stored panicResult for each caller.
 */
#include "concurrent/future.h"

namespace concurrent {

std::any FutureResult::Get() {
  std::unique_lock lk(lock_);
  arrived_.wait(lk, [&] { return result_.has_value(); });
  if (const auto* failure = std::any_cast<panicResult>(&*result_)) std::rethrow_exception(failure->presult);
  return *result_;
}

void FutureResult::deliver(std::any value) {
  std::lock_guard lk(lock_);
  if (result_) return;
  result_.emplace(std::move(value));
  arrived_.notify_all();
}

}  // namespace concurrent
