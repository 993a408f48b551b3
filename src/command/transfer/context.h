#pragma once
// The transfer engines' interface. A transfer command holds its TransferContext as the one home
// of its transfer settings: its options bind into it and prepareOptions completes it, on the
// main thread; it is const for every job thread: what it holds is what a job may use. The road
// from a command to its requests goes through its clients; nothing of an engine reaches a client
// or a configuration text any other way. The task's shared state comes as small values the
// command owns (TaskState), each with its thread contract in its header, never as the command;
// of the item booking the jobs get only its job face (JobBooking): the report files, their
// opening and closing and the records around a batch stay the main thread's, whose folder
// drivers take the whole booking from the command that calls them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "assist/error.h"
#include "command/task/filters.h"
#include "command/task/item_booking.h"
#include "command/task/item_step.h"
#include "command/task/task_state.h"
#include "command/transfer/settings.h"

namespace fyr {
class FyrClient;
}
namespace ratelimit {
class RateLimiter;
}
namespace progress {
class SingleBarChan;
}

namespace command {

// What the jobs of a task share, owned by the command and each with its thread contract in its
// header: the job face of the item booking (report lines, cost statistics, fail-fast budget,
// abort flag), the folder scan (its pool and first error), the first warning and the buckets'
// versions. A context built by hand (an engine's test) has a task of its own: a booking
// without report files, an idle scan, no warning and no versions.
class TaskState {
 private:
  struct Own;
  std::shared_ptr<Own> own_;  // the task of a context built by hand; null for a command's

  explicit TaskState(std::shared_ptr<Own> own);

 public:
  // A task of its own, in memory.
  TaskState();
  // The command's values, which outlive the context.
  TaskState(JobBooking& booking, FolderScan& scan, FirstWarning& warning, const BucketVersions& versions)
      : booking(booking), scan(scan), warning(warning), versions(versions) {}

  JobBooking& booking;
  FolderScan& scan;
  FirstWarning& warning;
  const BucketVersions& versions;
};

// How objects are cut into parts. -p binds to parallel; prepareOptions completes all three.
struct PartPolicy {
  int64_t parallel = 0;          // -p: parts of one object at the same time
  int64_t partSize = 0;          // -1: chosen per object
  int64_t bigfileThreshold = 0;  // objects below it go in one request
};

// The mode switches of a transfer command (its -r, -f, -mf and -j are the batch's: the
// context's recursion).
struct TransferSwitches {
  bool dryRun = false;            // -dryRun
  bool update = false;            // -u
  bool flat = false;              // -flat
  bool link = false;              // -link: follow symbolic links of local sources
  bool disableDirObject = false;  // -disableDirObject: folder uploads create no folder objects
  bool verifyLength = false;      // -vlength (share download only)
  bool verifyMd5 = false;         // -vmd5 (share download only)
};

// The folders a transfer writes beside its targets, resolved by prepareOptions.
struct TransferFolders {
  std::string checkpointDir;  // -cpd where a command has it
  std::string tempFileDir;    // -tempFileDir; empty: temporary files beside the target
  std::string arcDir;         // -arcDir: uploaded files move there; absolute after prepareOptions
};

// The defaults of the values a context refers to.
inline const std::string kNoRequestPayer;
inline constexpr RecursiveSwitches kNoRecursion{};
inline const NameTimeFilter kNoFilters{};

// How one item shows and paces itself: its bar and its limiter (nullptr: the engine makes its
// own) and how it reports (alone, alone with records, or as a job of a batch).
struct ItemChannel {
  std::shared_ptr<progress::SingleBarChan> bar;
  std::shared_ptr<ratelimit::RateLimiter> limiter;
  PrintMode printMode = PrintMode::kAlone;
};

// A transfer command holds one as the only home of its transfer settings: the options bind into
// it and prepareOptions completes it (parallelContextCommand). Engines and their tests can also
// fill one by hand, with no command.
struct TransferContext {
  // The storage client of every request (the destination's in a cross-region copy); nullptr
  // when none was created, which storage() reports.
  const fyr::FyrClient* client = nullptr;
  // The source bucket's client: the cross-region client in a cross-region copy, else client.
  const fyr::FyrClient* sourceClient = nullptr;
  bool crossRegion = false;  // a cross-region copy; no option sets it
  TransferSettings settings;
  PartPolicy parts;
  TransferSwitches switches;
  TransferFolders folders;
  // The values below belong to the command's lower layers, which other commands share; the
  // context refers to them. Each defaults to an empty value of its own.
  const std::string* requestPayer = &kNoRequestPayer;   // cloudUrlCommand's payer
  const RecursiveSwitches* recursion = &kNoRecursion;  // -r, -f, -mf, -j
  const NameTimeFilter* filters = &kNoFilters;         // the command's compiled filters
  TaskState task;                                      // the command's shared state

  // The request-payer value sent with every request (empty: no header).
  const std::string& payer() const { return *requestPayer; }
  // client, or the error "the storage client is not initialised".
  assist::Result<const fyr::FyrClient*> storage() const;
  // sourceClient, with the same error.
  assist::Result<const fyr::FyrClient*> sourceStorage() const;
  // Whether a listed key passes the command's filters (NameTimeFilter::passesListing, with -mf).
  bool passesListingFilters(std::string_view key, std::chrono::system_clock::time_point modified,
                            std::string_view hiddenBase) const {
    return filters->passesListing(key, modified, hiddenBase, recursion->matchFolder);
  }
  // A fresh limiter from settings.rateLimitThreshold (capacity 10 x rate), or nullptr (no limit)
  // when the value could not be read or is below 10240.
  std::shared_ptr<ratelimit::RateLimiter> createRateLimiter() const;
};

}  // namespace command
