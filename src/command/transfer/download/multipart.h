#pragma once
// The resumable ranged download of one object: a temporary file given the object's length up
// front, parts (inclusive byte ranges) fetched in parallel into it, the checkpoint record
// saved as parts finish, and the rename onto the target once all parts are in.
// The share download runs the same steps for a request without a bucket, its parts fetched
// through the access URL.
//
// Threads: the caller plans and queues on the parts runner (parts_runner.h); up to `parallel`
// workers fetch parts, each with its own reply and file handle, writing only its own range. They
// share the runner's abort flag and first-error slot, the first-reply slot (both won by
// compare-and-swap) and the record, in which they book their parts through its writer
// (checkpoint_writer.h), whose own thread saves it.

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "assist/error.h"
#include "command/task/helpers.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/context.h"
#include "command/transfer/download/download.h"
#include "command/transfer/download/small.h"
#include "fyr/http_url.h"
#include "progress/single_bar_chan.h"
#include "ratelimit/rate_limiter.h"

namespace command {

// True when the record is for r's bucket, key, version id and target, the object still has the
// size, ETag and last-modified second of r.meta, its temporary file exists with that length, is
// named as this program names temporary files and lies in tempFolder (the folder this run puts
// its temporary files in), and the parts cover the object.
bool isValidDownloadCheckpoint(const DownloadFileCheckpoint& record, const DownloadRequest& r,
                               const std::string& tempFolder);

// Plans a new download of r (r.meta holds the object's attributes) into record: a temporary file
// of the object's length (in the context's temporary folder, or beside the target), the object's
// attributes and the part ranges of the part policy. save runs once record is filled and before
// the file is made (so the saved record names the file before it exists); its error ends the
// planning. With hint a waiting hint is shown while the file is made. A temporary file made here
// is removed again when the planning fails.
assist::Status prepareDownloadFileCheckpoint(const TransferContext& x, const DownloadRequest& r,
                                             DownloadFileCheckpoint& record, bool hint,
                                             const std::function<assist::Status()>& save);

// The result of a part that arrived.
struct downloadPartResult {
  int partNumber = 0;
  std::map<std::string, std::string> metadata;
  std::string requestId;
  int status = 0;
};

// One part of a ranged download.
class downloadPartTask {
 public:
  std::string bucket;
  std::string key;
  std::string versionId;
  std::string tempFileUrl;
  int partNumber = 0;
  int64_t rangeStart = 0;
  int64_t rangeEnd = 0;
  std::atomic<int32_t>* abort = nullptr;
  std::shared_ptr<progress::SingleBarChan> barCh;
  std::shared_ptr<ratelimit::RateLimiter> limiter;
  ::command::ObjectInfo objectInfo;
  std::optional<fyr::ParsedUrl> requestUrl;  // the pre-signed access URL of a sharing download
  bool checkStatus = false;                  // the reply must be 206 (plans of two or more parts)
  const TransferContext* context = nullptr;  // the client, settings and payer; outlives the task

  // Fetches the part with retries: AbortError at once when the download is aborted; a listed
  // 4xx or a changed source sets the abort flag and is not retried.
  assist::Result<downloadPartResult> Run() const;

  // One attempt: the request of exactly the part's bytes, "If-Match" objectInfo's ETag (when it
  // has one), written at rangeStart. A 412, or a reply that names another length of the object,
  // is objectChangedDuringDownload (checks.h) and sets the abort flag.
  struct Attempt : RetriedAttempt {
    downloadPartResult result;
  };
  Attempt downloadPart() const;
  // The access URL rebuilt for key (constructCommonUrl's pieces joined).
  std::string constructGetObjectUrl(const fyr::ParsedUrl& url, const std::string& objectKey) const;
};

// What the run of the parts left.
struct DownloadRunOutcome {
  bool aborted = false;
  int status = 0;
  std::string requestId;
  std::optional<std::map<std::string, std::string>> metadata;
  std::optional<assist::Error> error;
};
// Where the parts of a ranged download are read from and recorded: the checkpoint file, and for a
// download through an access URL that URL (none: the context's client).
struct RangedSource {
  std::string checkpointFile;
  std::optional<fyr::ParsedUrl> requestUrl;
};
// Fetches every part the record does not mark completed on a pool of the part policy's parallel
// workers (queue 10000), through the channel's bar and limiter; completed parts count into the bar
// and FinishedStream as the walk passes them. Each finished part is marked in the record, which
// is saved at the source's checkpoint file while the parts go on and once more at the end
// (checkpoint_writer.h). With startBar the bar is started once all parts are queued.
DownloadRunOutcome downloadBigFileConcurrent(const TransferContext& x, DownloadFileCheckpoint& record,
                                             const RangedSource& source, bool startBar, const ItemChannel& ch);

// The part a fetched part names, for the shared run's booking (a download part has no ETag).
PartEtag bookedPart(const downloadPartResult& done);

// What a ranged download left: its outcome (the MD5 text empty), and the user metadata of the
// first part fetched in this run (none when every part was already done).
struct RangedOutcome {
  DownloadOutcome outcome;
  std::optional<std::map<std::string, std::string>> metadata;
};
// Downloads the non-empty object of r (r.meta holds its attributes; an empty bucket reads through
// source's access URL) to r.fileUrl in ranges, resuming from a valid checkpoint (an invalid one
// is dropped with its temporary file), then renames the temporary file over the target. The
// checkpoint and the temporary file stay after a failure, for the next run; an abort (a listed
// 4xx, or the object changed under the parts) removes both. The modes that print show the wait
// for the rename.
RangedOutcome downloadRanges(const TransferContext& x, const DownloadRequest& r, const RangedSource& source,
                             const ItemChannel& ch);
// Downloads the object of r from the context's client in ranges (downloadRanges, checkpoint named
// by bucket, key and version id); an empty object goes through the single request. The MD5 text
// is always empty.
DownloadOutcome downloadBigFile(const TransferContext& x, const DownloadRequest& r, const ItemChannel& ch);

}  // namespace command
