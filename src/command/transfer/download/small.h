#pragma once
// The single-request download of one object and what every download path shares: the local
// target (createFile and the temporary file beside it), the copy loop of a reply body into a
// file, and the test that the object did not change while it was read.
//
// A single-request download never writes into the target itself: the body goes into a fresh
// temporary file ("<uuid>.oss.temp") in the target's folder, which is renamed over the target
// only once every byte the reply announced has arrived. A failed attempt removes its temporary
// file, and so does an interrupt, so the earlier local file stays as it was.

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "assist/error.h"
#include "assist/file_util.h"
#include "assist/io.h"
#include "command/task/helpers.h"
#include "command/task/item_step.h"
#include "command/transfer/context.h"
#include "command/transfer/download/download.h"
#include "command/transfer/shared.h"
#include "fyr/output_object.h"
#include "progress/single_bar_chan.h"
#include "ratelimit/rate_limiter.h"

namespace command {

// The four results of a whole download (single or ranged): the item step's outcome, whose MD5
// text stays empty (no download here computes one).
using DownloadOutcome = ItemOutcome;

// Opens the local target for writing (created assist::kUserFileMode, truncated): inside a folder
// fileStat names as the key's last segment; an existing named pipe (or any file with the
// settings' "forceOverwriteForDownload") is removed first; a missing parent folder is created.
// A new file that cannot be opened fails with the open's error (its removal and second open are
// tried with "forceOverwriteForDownload" when a file was in the way).
assist::Result<assist::File> createFile(const TransferSettings& settings, const std::string& key,
                                        const std::string& fileUrl, const std::optional<struct stat>& fileStat);

// The path a download of key to fileUrl lands on: inside a folder fileStat names, the key's last
// segment; otherwise fileUrl. The parent folder is made sure of ("Cannot create the parent folder
// [%s] due to a same file exits" when a file is in the way).
assist::Result<std::string> prepareDownloadTarget(const std::string& key, const std::string& fileUrl,
                                                  const std::optional<struct stat>& fileStat);

// The folder the temporary file of a download to target goes to: folder, or the folder of
// target when folder is empty ("." when it has none), made absolute.
std::string tempFileFolder(const std::string& folder, const std::string& target);
// A new temporary file name "<uuid>.oss.temp" in tempFileFolder(folder, target).
std::string newTempFilePath(const std::string& folder, const std::string& target);

// What copyBodyToFile did: bytes taken from the body, and whether a failure forbids a retry.
struct CopyOutcome {
  int64_t read = 0;
  bool noRetry = false;
  assist::Status result;
};
// Streams body (through the progress reader on bar, and limiter when given) into file from its
// current position through a writer of the settings' download buffer, flushed (and synced under
// "fsyncForDownload") at the end; alsoTo, when given, sees every byte written (its failure is
// only logged). expected >= 0: a body of another length fails with a retry
// allowed, so a cut reply is never taken for the whole. Read failures may be retried; write,
// flush and sync failures may not.
CopyOutcome copyBodyToFile(const TransferSettings& settings, assist::Reader& body, assist::File& file,
                           int64_t expected, std::shared_ptr<progress::SingleBarChan> bar,
                           std::shared_ptr<ratelimit::RateLimiter> limiter, assist::Writer* alsoTo = nullptr);

// A test of a written download before it replaces the target: its failure, and whether another
// attempt may mend it.
struct TargetCheck {
  assist::Status result;
  bool retry = false;
};
// Writes a reply body of `length` bytes (-1: unknown) to where the download r lands
// (prepareDownloadTarget): into a fresh temporary file in the context's temporary folder (beside
// the target when there is none, as for every download's temporary file), removed on every
// failure and by an interrupt, then renamed over the target once every byte arrived and check
// (when given) passed. The bytes go through the channel's bar and limiter; alsoTo, when given,
// is fed every byte written (an MD5 hash).
CopyOutcome writeBodyToTarget(const TransferContext& x, assist::Reader* body, int64_t length, const DownloadRequest& r,
                              const ItemChannel& ch, assist::Writer* alsoTo, const std::function<TargetCheck()>& check);

// One GET of the whole object into a temporary file renamed over the target (see above); the
// reply's request id and status when it succeeded.
struct SmallAttempt : RetriedAttempt {
  std::string requestId;
  int status = 0;
  std::string md5;  // the MD5 the written bytes were checked against, when they were
};
// r.meta holds the object's attributes; the bytes go through the channel's bar and limiter.
SmallAttempt downloadSmallFile(const TransferContext& x, const DownloadRequest& r, const ItemChannel& ch);

// One attempt's reply written to the target of r through writeBodyToTarget (with a fresh limiter
// when the channel has none). A failed request is the attempt's error, not to be retried for a
// listed 4xx; afterwards every error carries the reply's request id (its "x-fyr-request-id"
// header when it has none), and success takes that id and the reply's status.
SmallAttempt replyToTarget(const TransferContext& x, assist::Result<fyr::GetObjectOutput>& reply,
                           const DownloadRequest& r, const ItemChannel& ch, assist::Writer* alsoTo,
                           const std::function<TargetCheck()>& check);

// Runs attempt (with the bar) until it succeeds, refuses a retry, or the settings' "maxRetryCount"
// more attempts failed, each failed attempt's progress taken back; a bar of its own (waited for at
// the end) when none is given and size is at least 1.
DownloadOutcome retrySmallDownload(const TransferSettings& settings, int64_t size,
                                   std::shared_ptr<progress::SingleBarChan> bar,
                                   const std::function<SmallAttempt(std::shared_ptr<progress::SingleBarChan>)>& attempt);
// downloadSmallFile through retrySmallDownload (r.meta holds the object's attributes).
DownloadOutcome downloadSmallFileWithRetry(const TransferContext& x, const DownloadRequest& r, const ItemChannel& ch);

// The first value of a reply header (name compared without case), empty when there is none.
std::string firstHeaderOf(const fyr::HeaderMap& headers, std::string_view name);

}  // namespace command
