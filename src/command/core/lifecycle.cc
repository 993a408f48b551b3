#include "command/core/lifecycle.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "command/core/log.h"

namespace command {

namespace {

struct CleanState {
  std::atomic<int32_t> flag{0};  // 0 until a way out claims the clean-up
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::mutex stepsMutex;  // steps may be added while the watcher thread runs them
  std::vector<std::function<void()>> cleanupSteps;
  std::vector<std::function<void()>> interruptSteps;
  std::mutex pathsMutex;  // held while a path is removed, so its owner cannot reuse it meanwhile
  std::set<std::string> removedAtExit;
};

CleanState& state() {
  // Never destroyed: the watcher thread may use it until the process ends.
  static CleanState* s = new CleanState();
  return *s;
}

// A copy taken under the lock: a step may itself add steps, and none runs under the lock.
std::vector<std::function<void()>> stepsCopy(const std::vector<std::function<void()>>& steps) {
  std::lock_guard<std::mutex> lock(state().stepsMutex);
  return steps;
}

std::atomic<bool> interrupted{false};

}  // namespace

void addCleanupStep(std::function<void()> step) {
  std::lock_guard<std::mutex> lock(state().stepsMutex);
  state().cleanupSteps.push_back(std::move(step));
}

void addInterruptStep(std::function<void()> step) {
  std::lock_guard<std::mutex> lock(state().stepsMutex);
  state().interruptSteps.push_back(std::move(step));
}

void removeAtExit(const std::string& path) {
  std::lock_guard<std::mutex> lock(state().pathsMutex);
  state().removedAtExit.insert(path);
}

void keepAtExit(const std::string& path) {
  std::lock_guard<std::mutex> lock(state().pathsMutex);
  state().removedAtExit.erase(path);
}

void doClean() {
  for (const auto& step : stepsCopy(state().cleanupSteps)) step();
  closeLog();
}

void cleanOnce() {
  CleanState& s = state();
  int32_t expected = 0;
  if (s.flag.compare_exchange_strong(expected, 1)) {
    doClean();
    // Last, as the process is about to end: workers may still run after an interrupt.
    {
      std::lock_guard<std::mutex> lock(s.pathsMutex);
      for (const auto& path : s.removedAtExit) ::unlink(path.c_str());
      s.removedAtExit.clear();
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    s.done = true;
    s.cv.notify_all();
    return;
  }
  std::unique_lock<std::mutex> lock(s.mutex);
  s.cv.wait(lock, [&s] { return s.done; });
}

bool interruptReceived() { return interrupted.load(); }

void runInterruptSteps() {
  interrupted.store(true);
  for (const auto& step : stepsCopy(state().interruptSteps)) step();
}

}  // namespace command
