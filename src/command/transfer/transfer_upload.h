#pragma once
// The upload of one local file to one object, the per-file step of every upload: cp of a single
// file (alone, or with report records under -fr) and each file job of a folder upload. It runs
// the checks (update test, dry run), sends the file in one PutObject below the big-file
// threshold and below 5 GiB, or as a resumable multipart upload recorded in a checkpoint file,
// runs the archive step, and writes the item's report records, console lines, log lines and
// cost statistics. Item results: 1 done, 0 failed, 2 skipped as unchanged; uploadFile books no
// count itself (its callers do).

#include <sys/stat.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "assist/error.h"
#include "command/transfer/transfer.h"
#include "progress/single_bar_chan.h"
#include "ratelimit/rate_limiter.h"

namespace command {

// The bar template of a single file's own bar.
inline constexpr const char* kSingleFileBarTemplate =
    "{{bar . | speedBarColor }} {{percent . }} {{cspeed . | speedColor }} {{counter . \"stream\"}} {{crtime . \"stream\"}}";

// What one upload request (or a multipart upload as a whole) gave.
struct UploadReply {
  std::string requestId;
  int status = 0;
  std::string md5;  // always empty: uploads compute no MD5
  std::optional<assist::Error> error;
};

// Uploads filePath (whose size and modification time come from info, never read again) to
// bucket/key and reports it in printMode (0 alone, 1 alone with records, 2 batch job). An
// empty arcPath means no archiving. bar and limiter may be null (the upload then makes its own).
int uploadFile(transferCommand& c, const std::string& bucket, const std::string& key, const std::string& arcPath,
               const std::string& filePath, const struct stat& info, const std::map<std::string, std::string>* metadata,
               const std::string& acl, const std::string& storageClass, std::shared_ptr<progress::SingleBarChan> bar,
               std::shared_ptr<ratelimit::RateLimiter> limiter, int printMode, const assist::Error* prepareError);

// One PutObject of the file's info.st_size bytes (an empty body without opening the file for an
// empty one); with "checkSourceChange" a file that changed meanwhile fails (the object stays).
UploadReply uploadSmallFile(transferCommand& c, const std::string& bucket, const std::string& key,
                            const std::string& filePath, const struct stat& info,
                            const std::map<std::string, std::string>* metadata, const std::string& acl,
                            const std::string& storageClass, std::shared_ptr<progress::SingleBarChan> bar,
                            std::shared_ptr<ratelimit::RateLimiter> limiter);

// The resumable multipart upload of the file: resumes a valid checkpoint, discards (and aborts
// the upload of) an unreadable, cut or stale one, else plans anew; sends the missing parts,
// completes and removes the checkpoint as soon as the service confirms. A resumed upload the
// service no longer knows is started afresh in the same call. An ordinary failure keeps the
// checkpoint for the next run.
UploadReply uploadBigFile(transferCommand& c, const std::string& bucket, const std::string& key,
                          const std::string& filePath, const struct stat& info,
                          const std::map<std::string, std::string>* metadata, const std::string& acl,
                          const std::string& storageClass, std::shared_ptr<progress::SingleBarChan> bar,
                          std::shared_ptr<ratelimit::RateLimiter> limiter, int printMode);

// The drawing or silent bar of a single file (by "showProgressBar"), set up for bytes with
// kSingleFileBarTemplate and total as its total; TotalStream is set to total too.
std::shared_ptr<progress::SingleBarChan> newSingleFileBar(int64_t total);

}  // namespace command
