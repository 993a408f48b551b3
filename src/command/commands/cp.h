#pragma once
// The cp command: moves data between the local disk and the account's cloud space. Its action
// runs the account step, classifies the two positional arguments and hands an upload (a local
// file or, with -r, a folder) to the upload engine, a download (an object or, with -r, a prefix)
// to the download engine, and a copy between two cloud paths (at most 10 jobs and 10 parts at
// once) to the copy branch, which copies server-side.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assist/error.h"
#include "command/transfer/transfer.h"

namespace concurrent {
class Pool;
}
namespace progress {
class SingleBarChan;
}
namespace re2 {
class RE2;
}

namespace command {

// The kind of an item read from a failed report line.
enum class RecoverKind : int { kNone = -1, kUpload = 0, kDownload = 1, kCopy = 2 };
// What a failed report line names.
struct RecoverContext {
  std::string fileUrl;            // the local path (uploads and downloads)
  std::string bucket, key;        // the object (uploads and downloads), a copy's source
  std::string versionId;          // downloads and copies
  std::string dstBucket, dstKey;  // a copy's destination
};
// The amounts a recovery adds up while it reads the failed lines (atomic: the jobs run meanwhile).
struct RecoverCounters {
  std::atomic<int64_t> amount{0};     // bytes, or for copies counted in requests the request estimate
  std::atomic<int64_t> barAmount{0};  // bytes, 1 for an empty object or a folder
  std::atomic<int64_t> taskCount{0};
};

class cpCommand : public transferCommand {
 public:
  // No option sets it: 0 one local source; 1 a comma-separated list of local paths; 2 a text
  // file that names one local path a line.
  int multiSourceMode = 0;
  bool bPublic = false;     // -public: the public datasets, download only
  bool bEntPublic = false;  // -ent-pub: the enterprise public datasets

  // The upload branch: resolves the local source (links with -link), then uploads one archive
  // file or, with -r, a whole folder. None on success, else an exit-code error value.
  assist::Status doUpload(const std::string& localPath, const std::string& cloudUrl);
  // The recovery of the task whose id is rec: reruns every item its failed report files list,
  // as one new task. None when nothing failed, else an exit-code error value.
  assist::Status doRecover();
  // Reads the failed lines of the report files and reruns each item as a job of one pool.
  assist::Status recoverTasks(const std::vector<std::string>& reportFiles,
                              const std::map<std::string, std::string>* metadata, const std::string& acl,
                              const std::string& storageClass);
  // The kind of item the two texts of a failed line name, and its context (none for kNone).
  RecoverKind analyseTask(const std::string& source, const std::string& destination, const re2::RE2& cloudPath,
                          RecoverContext& context) const;
  // Records the service version of the bucket the item writes to (for the MD5 step of copies).
  void checkBucketVersionByTaskCtx(RecoverKind kind, const RecoverContext& context);
  // Checks one item again (source still there, filters, question) and queues its job.
  void recoverTask(RecoverKind kind, const RecoverContext& context, const std::map<std::string, std::string>* metadata,
                   const std::string& acl, const std::string& storageClass, concurrent::Pool& pool,
                   std::shared_ptr<progress::SingleBarChan> bar, std::shared_ptr<ratelimit::RateLimiter> limiter,
                   RecoverCounters& counters);

  // The list forms of the upload branch (multiSourceMode 1 or 2; any other value but 0 is
  // refused): reads the list from localArg and runs uploadFileList.
  assist::Status uploadFromList(const std::string& localArg, const std::string& cloudUrl);
  // Uploads the de-duplicated local sources (none inside another) into the cloud folder of
  // cloudUrl as one task. None on success, else an exit-code error value.
  assist::Status uploadFileList(const std::vector<std::string>& sources, const std::string& cloudUrl);
};

// The cp command record (key "cp"), with its options, action and help.
CommandPtr initCp();

}  // namespace command
