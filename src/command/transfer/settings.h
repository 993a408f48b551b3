#pragma once
// The configuration values the transfer engines use, read once where a command's options are
// prepared (prepareOptions) and handed to the engines as a value: nothing of an upload or a
// download reads configuration text while it runs. Each value is read the way the configuration
// says for its key: a boolean is true only for the exact text "true", a size or a number that
// cannot be read takes the key's fallback.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "assist/error.h"

namespace ratelimit {
class RateLimiter;
}
namespace progress {
class SingleBarChan;
}

namespace command {

struct TransferSettings {
  bool showProgressBar = false;                // "showProgressBar"
  int64_t readBufferIoSize = 8192;             // "readBufferIoSize" as a size; 8192 when unreadable
  int64_t writeBufferIoSize = 65536;           // "writeBufferIoSize" as a size; 65536 when unreadable
  bool faultTolerantMode = false;              // "faultTolerantMode"
  bool checkSourceChange = false;              // "checkSourceChange"
  bool showBytesForCopy = false;               // "showBytesForCopy": copies count bytes, not requests
  bool fsyncForDownload = false;               // "fsyncForDownload"
  bool forceOverwriteForDownload = false;      // "forceOverwriteForDownload"
  bool memoryEconomicalScanForUpload = false;  // "memoryEconomicalScanForUpload"
  bool accessTimeAccordingFolders = false;     // "accessTimeAccordingFolders"
  bool panicForSymbolicLinkCircle = false;     // "panicForSymbolicLinkCircle"
  int maxRetryCount = 3;                       // "maxRetryCount" as a number; 3 when unreadable
  std::string abortHttpStatusForResumableTasks;  // "abortHttpStatusForResumableTasks" as it stands
  int jobsCacheCount = 1000000;                // "defaultJobsCacheCount"; 1000000 when unreadable
  std::optional<int64_t> rateLimitThreshold;   // "rateLimitThreshold" as a size; none when unreadable
  bool humanReadableFormat = false;            // "humanReadableFormat"
  bool skipCheckEmptyFolder = false;           // "skipCheckEmptyFolder"

  // The buffered writer of a download: writeBufferIoSize, 4096 when it is below 1.
  int64_t downloadWriteBuffer() const { return writeBufferIoSize < 1 ? 4096 : writeBufferIoSize; }
  // True when err is a service error with a status from 400 to 499 whose decimal text occurs in
  // abortHttpStatusForResumableTasks (a plain text search): the transfer cannot go on.
  bool isAbortStatusForResumableTasks(const assist::Error& err) const;
  // A size as the console shows it: human-readable with humanReadableFormat, else "<n>B".
  std::string sizeText(int64_t count) const;
};

// The settings from the loaded configuration (configMap); a missing key reads as an empty text.
TransferSettings readTransferSettings();

// A fresh limiter from settings.rateLimitThreshold (capacity 10 x rate), or nullptr (no limit)
// when the value could not be read or is below 10240.
std::shared_ptr<ratelimit::RateLimiter> createRateLimiter(const TransferSettings& settings);

// The drawing or the silent bar, as showProgressBar says.
std::shared_ptr<progress::SingleBarChan> newTransferBar(const TransferSettings& settings);

}  // namespace command
