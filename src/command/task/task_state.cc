/*
 * Holds the state that a task's threads share: the first scan error, the first warning and the
 * known bucket versions. For the first two, an atomic flag picks one winner and later callers get
 * false, while a lock or an atomic pointer guards the value itself.
 */
#include "command/task/task_state.h"

#include "concurrent/pool.h"

namespace command {

bool FolderScan::storeScanError(const assist::Error& err) {
  int32_t none = 0;
  // The flag goes up before the error is stored, so scanError can still be empty for a moment
  // after it.
  if (!scanErrorFlag.compare_exchange_strong(none, 1)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  scanError_ = err;
  return true;
}

std::optional<assist::Error> FolderScan::scanError() const {
  std::lock_guard<std::mutex> guard(lock_);
  return scanError_;
}

void FolderScan::resetScan() {
  scanPool.reset();
  std::lock_guard<std::mutex> guard(lock_);
  scanError_.reset();
  scanErrorFlag.store(0);
}

bool FirstWarning::store(std::string_view message) {
  int32_t expected = 0;
  if (!flag_.compare_exchange_strong(expected, 1)) return false;
  warn_.store(std::make_shared<const assist::Error>(assist::Error::message(std::string(message))));
  return true;
}

void FirstWarning::reset() {
  // Cleared before the flag, so a warning stored right after the flag drops is not wiped.
  warn_.store(nullptr);
  flag_.store(0);
}

std::optional<std::string> BucketVersions::find(const std::string& bucket) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = bucketsVersionMap_.find(bucket);
  if (it == bucketsVersionMap_.end()) return std::nullopt;
  // Returns a copy, which stays valid after the lock is released.
  return it->second;
}

void BucketVersions::remember(const std::string& bucket, const std::string& version) {
  std::lock_guard<std::mutex> hold(lock_);
  bucketsVersionMap_[bucket] = version;
}

}  // namespace command
