#pragma once
// The upload of one local file to one object, the per-file step of every upload: cp of a single
// file (alone, or with report records under -fr) and each file job of a folder upload. It runs
// the checks (update test, dry run), sends the file in one PutObject below the big-file
// threshold and below 5 GiB (small.h), or as a resumable multipart upload recorded in a
// checkpoint file, runs the archive step, and writes the item's report records, console lines,
// log lines and cost statistics through the item step (item_step.h); uploadFile books no count
// itself (its callers do).

#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>

#include "command/task/item_step.h"
#include "command/transfer/context.h"

namespace command {

// One local file (or folder) and the object it becomes.
struct UploadRequest {
  std::string bucket;
  std::string key;
  std::string filePath;
  struct stat info {};  // the size and modification time the upload goes by, never read again
  std::optional<std::map<std::string, std::string>> metadata;  // -meta; none: no user metadata
  std::string arcPath;                                         // empty: no archiving
};

// Uploads request.filePath to its object and reports it in the channel's print mode. The
// channel's bar and limiter may be null (the upload then makes its own).
ItemResult uploadFile(const TransferContext& x, const UploadRequest& request, const ItemChannel& channel);

// The resumable multipart upload of the file: resumes a valid checkpoint, discards (and aborts
// the upload of) an unreadable, cut or stale one, else plans anew; sends the missing parts,
// completes and removes the checkpoint as soon as the service confirms. A resumed upload the
// service no longer knows is started afresh in the same call. An ordinary failure keeps the
// checkpoint for the next run.
ItemOutcome uploadBigFile(const TransferContext& x, const UploadRequest& request, const ItemChannel& channel);

}  // namespace command
