#pragma once
// The upload of one local file to one object, the per-file step of every upload: cp of a single
// file (alone, or with report records under -fr) and each file job of a folder upload. It runs
// the checks (update test, dry run), sends the file in one PutObject below the big-file
// threshold and below 5 GiB, or as a resumable multipart upload recorded in a checkpoint file,
// runs the archive step, and writes the item's report records, console lines, log lines and
// cost statistics through the item step (item_step.h); uploadFile books no count itself (its
// callers do).

#include <sys/stat.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "assist/error.h"
#include "command/task/item_step.h"
#include "command/transfer/transfer.h"
#include "progress/single_bar_chan.h"
#include "ratelimit/rate_limiter.h"

namespace command {

// Uploads filePath (whose size and modification time come from info, never read again) to
// bucket/key and reports it in printMode. An empty arcPath means no archiving. bar and limiter
// may be null (the upload then makes its own). prepareError goes to beforeUploadFile.
ItemResult uploadFile(transferCommand& c, const std::string& bucket, const std::string& key, const std::string& arcPath,
                      const std::string& filePath, const struct stat& info,
                      const std::map<std::string, std::string>* metadata, const std::string& acl,
                      const std::string& storageClass, std::shared_ptr<progress::SingleBarChan> bar,
                      std::shared_ptr<ratelimit::RateLimiter> limiter, PrintMode printMode,
                      const assist::Error* prepareError);

// One PutObject of the file's info.st_size bytes (an empty body without opening the file for an
// empty one); with the settings' "checkSourceChange" a file that changed meanwhile fails (the object stays).
ItemOutcome uploadSmallFile(transferCommand& c, const std::string& bucket, const std::string& key,
                            const std::string& filePath, const struct stat& info,
                            const std::map<std::string, std::string>* metadata, const std::string& acl,
                            const std::string& storageClass, std::shared_ptr<progress::SingleBarChan> bar,
                            std::shared_ptr<ratelimit::RateLimiter> limiter);

// The resumable multipart upload of the file: resumes a valid checkpoint, discards (and aborts
// the upload of) an unreadable, cut or stale one, else plans anew; sends the missing parts,
// completes and removes the checkpoint as soon as the service confirms. A resumed upload the
// service no longer knows is started afresh in the same call. An ordinary failure keeps the
// checkpoint for the next run.
ItemOutcome uploadBigFile(transferCommand& c, const std::string& bucket, const std::string& key,
                          const std::string& filePath, const struct stat& info,
                          const std::map<std::string, std::string>* metadata, const std::string& acl,
                          const std::string& storageClass, std::shared_ptr<progress::SingleBarChan> bar,
                          std::shared_ptr<ratelimit::RateLimiter> limiter, PrintMode printMode);

}  // namespace command
