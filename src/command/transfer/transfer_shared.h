#pragma once
// Small pieces that the transfer engines share: the abort flag of a multipart transfer set once,
// the report headers of a transfer task, a reply body closed on every way out, the log line of
// an aborted scan and the waiting hint shown while the service completes a multipart transfer.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "assist/error.h"
#include "assist/hint.h"
#include "assist/io.h"
#include "command/task/report.h"

namespace command {

// Sets flag from 0 to 1 by compare-and-swap; nothing when flag is null.
void setFlagOnce(std::atomic<int32_t>* flag);

// recordStart, then the header lines of the three report files of a transfer task, whose first
// column is sizeLabel ("file size" for uploads, "object size" for downloads); the start time.
TimePoint recordTransferHeaders(reportCommand& c, const char* sizeLabel);

// Closes a reply body (when there is one) when it goes out of scope.
class BodyCloser {
 public:
  explicit BodyCloser(assist::ReadCloser* body) : body_(body) {}
  ~BodyCloser() {
    if (body_ != nullptr) body_->close();
  }
  BodyCloser(const BodyCloser&) = delete;
  BodyCloser& operator=(const BodyCloser&) = delete;

 private:
  assist::ReadCloser* body_;
};

// Logs, when it goes out of scope, that a folder task's scan ended early because the task was
// aborted (a listed 4xx status).
class ScanAbortLog {
 public:
  explicit ScanAbortLog(const reportCommand& c) : c_(c) {}
  ~ScanAbortLog();
  ScanAbortLog(const ScanAbortLog&) = delete;
  ScanAbortLog& operator=(const ScanAbortLog&) = delete;

 private:
  const reportCommand& c_;
};

// The console waiting hint with message while it lives, when show is true (a transfer with a
// bar of its own); nothing otherwise.
class WaitingHint {
 public:
  WaitingHint(bool show, std::string message);
  ~WaitingHint();
  WaitingHint(const WaitingHint&) = delete;
  WaitingHint& operator=(const WaitingHint&) = delete;

 private:
  std::optional<assist::HintV2> hint_;
};

}  // namespace command
