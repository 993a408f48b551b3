/*
 * Wraps each part job so that a returned error or an exception ends up in one shared slot, and
 * drains the pool before the run ends.
 */
#include "command/transfer/parts_runner.h"

#include <exception>
#include <string>

namespace command {

PartsRunner::PartsRunner(int64_t parallel) : pool_(concurrent::NewRoutinePool(parallel, kPartQueueSize)) {}

// Queued jobs hold this, so they must finish before the members go.
PartsRunner::~PartsRunner() { wait(); }

void PartsRunner::submit(std::function<assist::Status()> job) {
  pool_->ExecuteFunc([this, job = std::move(job)] {
    assist::Status done;
    try {
      done = job();
    } catch (const std::exception& e) {
      done = assist::fail(std::string("a part failed unexpectedly: ") + e.what());
    } catch (...) {
      done = assist::fail("a part failed unexpectedly");
    }
    if (!done) firstError_.set(done.error());
  });
}

void PartsRunner::wait() {
  if (waited_) return;
  waited_ = true;
  pool_->ShutDown();
}

}  // namespace command
