#pragma once
// recursiveCommand: the base of every command that works on many objects or files in one run.
// On top of the item booking (reportCommand) it owns the switches of a recursive run, the name
// and time filters, the state of a folder scan and the buckets' versions (task_state.h, each
// with its thread contract), and two drivers: recursiveAction (one
// batch: a scan that submits one job per item to a pool, the bar, the end records and the
// batch's result) and chooseAction (rm's choice between the bucket, one object and a prefix).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "assist/error.h"
#include "command/task/filters.h"
#include "command/task/report.h"
#include "command/task/task_state.h"
#include "concurrent/pool.h"
#include "progress/single_bar_chan.h"

namespace command {

// What a batch scan returns: the number of items it submitted and its error.
struct ScanOutcome {
  int64_t count = 0;
  assist::Status error;
};

// The bar template of a batch.
inline constexpr const char* kBatchBarTemplate =
    "{{bar . | tpsBarColor}} {{percent . }} {{tps .}} {{counter . }} {{crtime . }}";

// The account's base path ("basePath" of configMap, empty without an account step): the front of
// every key of the user's paths, which the user never sees.
std::string userBasePath();

class recursiveCommand : public reportCommand {
 public:
  RecursiveSwitches recursion;   // -r, -f, -mf, -j
  NameTimeFilter filters;        // -include, -exclude, -timeRange, -at and what they compile to
  FolderScan scan;               // the folder scan of the current batch
  BucketVersions bucketVersions;  // filled by checkBucketVersion

  // The bucket's service version from a bucket metadata request on fyrClient, remembered per
  // bucket in bucketVersions; "unknown" (logged at WARN) when the request fails. Main thread.
  std::string checkBucketVersion(const std::string& bucket);

  // Submits one job per item to the pool (which the jobs may book on the bar).
  using Scan = std::function<ScanOutcome(concurrent::Pool& pool, progress::SingleBarChan& bar)>;
  // Handles the error a scan returned.
  using ScanErrorStep = std::function<void(const assist::Error& err)>;
  // Writes the command's header lines and returns recordStart's time.
  using StartStep = std::function<TimePoint()>;
  // Tests the key before anything else runs; prints its own message when it refuses.
  using PreCheck = std::function<bool(const std::string& key)>;
  // Works on the whole bucket.
  using BucketAction = std::function<assist::Status(const std::string& bucket)>;
  // Asks whether to go on with bucket and key.
  using Confirmation = std::function<bool(const std::string& bucket, const std::string& key)>;
  // Works on one object in a print mode (0 alone, 1 alone with reports).
  using SingleAction = std::function<assist::Status(const std::string& bucket, const std::string& key, int mode)>;
  // Works on every object under a prefix.
  using RecursiveAction = std::function<assist::Status(const std::string& bucket, const std::string& prefix)>;

  // Whether a listed key passes the name and time filters: an object key always meets them, a
  // folder key (ending in "/") only with -mf. The patterns see the key as the user writes it
  // after "oss://": without hiddenBase (the account's base path) in front.
  bool passesListingFilters(std::string_view key, TimePoint modified, std::string_view hiddenBase) const;

  // Resets the task: booking, scan and compiled filters (option texts stay).
  // The option definers call it before they register options.
  void init();

  // One batch: the start step, a pool of jobs workers (defaultJobs when jobs < 1) over a queue
  // of defaultJobsCacheCount, the bar (started before the scan with -f, after it otherwise), the
  // scan, the pool's shut-down, the end records (with the Metrics line when metrics). Returns
  // UncompeletedError when the scan failed (after scanErrorStep) or any item failed.
  assist::Status recursiveAction(const std::string& bucket, const std::string& prefix, const Scan& scan,
                                 const ScanErrorStep& scanErrorStep, const StartStep& startStep, bool metrics);

  // rm's chooser: reads and splits the cloud URL (InvalidArgsError on a failure or a refused
  // preCheck), prints the start line, then runs the bucket action (no key, not -r), the single
  // action (after the confirmation; with reports under -fr) or, with -r, the recursive action
  // inside the task's reports. preCheck, bucketAction and confirmation may be empty.
  assist::Status chooseAction(const PreCheck& preCheck, const BucketAction& bucketAction,
                              const Confirmation& confirmation, const SingleAction& singleAction,
                              const RecursiveAction& recursiveAction, const StartStep& startStep);
};

}  // namespace command
