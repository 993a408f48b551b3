#pragma once
// The transfer engines' interface. A TransferContext is built once, on the main thread, when a
// command's options are prepared (prepareOptions), and is const for every job thread: what it
// holds is what a job may use. The road from a command to its requests goes through its
// clients; nothing of an engine reaches a client or a configuration text any other way. The
// task's shared state comes as small values the command owns (TaskState), never as the command.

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
// header: the item booking (report writers, cost statistics, fail-fast budget, abort flag), the
// folder scan (its pool and first error), the first warning and the buckets' versions.
struct TaskState {
  ItemBooking* booking = nullptr;
  FolderScan* scan = nullptr;
  FirstWarning* warning = nullptr;
  const BucketVersions* versions = nullptr;
};

// How objects are cut into parts.
struct PartPolicy {
  int64_t parallel = 0;          // parts of one object at the same time
  int64_t partSize = 0;          // -1: chosen per object
  int64_t bigfileThreshold = 0;  // objects below it go in one request
};

// The mode switches of a transfer command.
struct TransferSwitches {
  bool dryRun = false;
  bool update = false;            // -u
  bool force = false;             // -f
  bool flat = false;              // -flat
  bool link = false;              // -link
  bool recursive = false;         // -r
  bool matchFolder = false;       // -mf
  bool disableDirObject = false;  // -disableDirObject
  bool verifyLength = false;
  bool verifyMd5 = false;
};

// The folders a transfer writes beside its targets, resolved by prepareOptions.
struct TransferFolders {
  std::string checkpointDir;
  std::string tempFileDir;  // empty: temporary files beside the target
  std::string arcDir;       // empty: no archiving
};

// How one item shows and paces itself: its bar and its limiter (nullptr: the engine makes its
// own) and how it reports (alone, alone with records, or as a job of a batch).
struct ItemChannel {
  std::shared_ptr<progress::SingleBarChan> bar;
  std::shared_ptr<ratelimit::RateLimiter> limiter;
  PrintMode printMode = PrintMode::kAlone;
};

struct TransferContext {
  // The storage client of every request (the destination's in a cross-region copy); nullptr
  // when none was created, which storage() reports.
  const fyr::FyrClient* client = nullptr;
  // The source bucket's client: the cross-region client in a cross-region copy, else client.
  const fyr::FyrClient* sourceClient = nullptr;
  bool crossRegion = false;
  TransferSettings settings;
  PartPolicy parts;
  TransferSwitches switches;
  TransferFolders folders;
  std::string payer;
  int64_t jobs = 0;
  const NameTimeFilter* filters = nullptr;  // the command's compiled filters
  TaskState task;                           // the command's shared state

  // client, or the error "the storage client is not initialised".
  assist::Result<const fyr::FyrClient*> storage() const;
  // sourceClient, with the same error.
  assist::Result<const fyr::FyrClient*> sourceStorage() const;
  // Whether a listed key passes the command's filters (NameTimeFilter::passesListing, with -mf).
  bool passesListingFilters(std::string_view key, std::chrono::system_clock::time_point modified,
                            std::string_view hiddenBase) const {
    return filters->passesListing(key, modified, hiddenBase, switches.matchFolder);
  }
  // A fresh limiter from settings.rateLimitThreshold (capacity 10 x rate), or nullptr (no limit)
  // when the value could not be read or is below 10240.
  std::shared_ptr<ratelimit::RateLimiter> createRateLimiter() const;
};

}  // namespace command
