#pragma once
// The small values a batch shares with its jobs besides its item booking (item_booking.h): the
// switches of a recursive run, the state of a folder scan, the first warning and the buckets'
// service versions. A command owns them; the transfer context refers to them. Each says below
// which thread may do what.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "assist/error.h"

namespace concurrent {
class Pool;
}

namespace command {

// The options every batch command shares: -r, -f, -mf and -j. The option parser and
// prepareOptions fill them on the main thread; jobs only read them.
struct RecursiveSwitches {
  bool recursive = false;    // -r (registered by each command)
  bool force = false;        // -f: no confirmation prompts
  bool matchFolder = false;  // -mf: the filters apply to folder entries too
  int64_t jobs = 0;          // -j: items handled at the same time
};

// The state of a folder scan: the pool of a concurrent scan and the scan's first error.
// scanPool is set on the main thread before the scan starts and shut down there after it ended;
// scan threads only hand tasks to it. Any thread may store the first error (compare-and-swap on
// scanErrorFlag, then one store under a lock); the main thread reads it once the scan ended.
class FolderScan {
 public:
  std::shared_ptr<concurrent::Pool> scanPool;
  std::atomic<int32_t> scanErrorFlag{0};  // 1 once the first error is stored (set by CAS)

  // Stores err when no error was stored yet; true for the one caller that stored it.
  bool storeScanError(const assist::Error& err);
  // The first error of the scan, if any.
  std::optional<assist::Error> scanError() const;
  // No pool, no error, flag 0 (main thread, no scan running).
  void resetScan();

 private:
  mutable std::mutex lock_;
  std::optional<assist::Error> scanError_;
};

// The first warning of a run, stored once from any job thread (its text is the message) and
// read by the main thread after the jobs ended.
class FirstWarning {
 public:
  // Stores message when none is stored yet; true for the one caller that stored it.
  bool store(std::string_view message);
  // The stored warning, or nullptr.
  std::shared_ptr<const assist::Error> first() const { return warn_.load(); }
  // No warning (main thread only, before workers start).
  void reset();

 private:
  std::atomic<std::shared_ptr<const assist::Error>> warn_;
  std::atomic<int32_t> flag_{0};
};

// The service version of each bucket a task writes to ("unknown" when it could not be read),
// which decides whether a copied object's MD5 can be stored in its metadata. The main thread
// fills it (recursiveCommand::checkBucketVersion): before the jobs of a copy start, and in a
// recovery also between the submissions of its items, while the jobs of earlier items already
// read it. Both sides therefore go through one lock, taken once per lookup (never per part).
class BucketVersions {
 public:
  // The remembered version of bucket, or nullopt when none was asked for.
  std::optional<std::string> find(const std::string& bucket) const;
  // Remembers version for bucket.
  void remember(const std::string& bucket, const std::string& version);
  // The remembered version of bucket; empty when none was asked for.
  std::string bucketVersionOf(const std::string& bucket) const { return find(bucket).value_or(""); }

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::string> bucketsVersionMap_;
};

}  // namespace command
