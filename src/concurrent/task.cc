#include "concurrent/task.h"

#include <exception>

#include "concurrent/future.h"

namespace concurrent {

void runTask(Task& task) noexcept {
  if (auto* wrapped = dynamic_cast<taskWrapper*>(&task)) {
    try {
      std::any value = wrapped->Run();
      if (wrapped->future()) wrapped->future()->deliver(std::move(value));
    } catch (...) {
      if (wrapped->future()) wrapped->future()->deliverFailure(std::current_exception());
    }
    return;
  }
  try {
    (void)task.Run();
  } catch (...) {
    // A task without a future has nobody to report to; the worker goes on with the next one.
  }
}

}  // namespace concurrent
