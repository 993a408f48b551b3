#pragma once
// The request body of one upload request: a section of a local file read with a descriptor of
// its own, through one buffer of the settings' "readBufferIoSize" bytes, counted into the bar and the
// process-wide counters and paced by the rate limiter. Every layer can be rewound, so the
// storage client resends exactly the section's bytes when it retries, and the progress of the
// failed attempt is taken back. No more than one buffer of the file is held in memory.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "assist/error.h"
#include "assist/io.h"
#include "command/transfer/settings.h"
#include "progress/progress_reader.h"
#include "progress/single_bar_chan.h"
#include "ratelimit/rate_limit_reader.h"
#include "repeatable/file_section_reader.h"
#include "repeatable/reader.h"

namespace command {

// The read buffer of an upload request of `length` bytes: the smaller of length and the larger
// of 4096 and readBufferIoSize.
int uploadReadBufferSize(int64_t length, int64_t readBufferIoSize);

class UploadBody {
 public:
  // The body of the `length` bytes of path from offset (bar and limiter may be null), buffered
  // and fault-tolerant as settings say.
  static assist::Result<std::unique_ptr<UploadBody>> open(const std::string& path, int64_t offset, int64_t length,
                                                          std::shared_ptr<progress::SingleBarChan> bar,
                                                          std::shared_ptr<ratelimit::RateLimiter> limiter,
                                                          const TransferSettings& settings);
  UploadBody(const UploadBody&) = delete;
  UploadBody& operator=(const UploadBody&) = delete;

  // The outermost reader, which the request sends.
  assist::Reader* reader() const { return outer_; }
  // Takes the progress of the last attempt back out of the bar and the counters (for a request
  // that finally failed, whose bytes never arrived).
  void takeBackProgress() { (void)progress_->Reset(); }

 private:
  explicit UploadBody(repeatable::FileSectionReader section) : section_(std::move(section)) {}

  repeatable::FileSectionReader section_;
  std::unique_ptr<repeatable::Reader> buffered_;
  std::unique_ptr<progress::SingleProgressReaderV2> progress_;
  std::unique_ptr<ratelimit::RateLimitReaderV2> limited_;
  assist::Reader* outer_ = nullptr;
};

}  // namespace command
