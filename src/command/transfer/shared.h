#pragma once
// Small pieces that the transfer engines share: the abort flag of a multipart transfer set once,
// the report headers of a transfer task, the own bar of a single file or object, the engine's
// retry of a request, a reply body closed on every way out, the log line of an aborted scan, the
// waiting hint shown while the service completes a multipart transfer and the size check of the
// object it made, the whole seconds of a time, the read buffer of a reply body and what a folder transfer cuts
// from the front of its keys.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "assist/error.h"
#include "assist/hint.h"
#include "assist/io.h"
#include "assist/time_util.h"
#include "command/task/item_booking.h"
#include "command/transfer/context.h"
#include "command/transfer/settings.h"

namespace progress {
class SingleBarChan;
}

namespace command {

// The object a completed multipart transfer made must hold `expected` bytes (a plan whose sizes
// were edited, or a service that ignored a range, would make another): a HEAD of bucket/key;
// its failure wrapped in unreadable, or mismatch(the object's size) when the sizes differ.
assist::Status checkCompletedSize(const TransferContext& x, const std::string& bucket, const std::string& key,
                                  int64_t expected, const std::string& unreadable,
                                  const std::function<std::string(int64_t)>& mismatch);

// Sets flag from 0 to 1 by compare-and-swap; nothing when flag is null.
void setFlagOnce(std::atomic<int32_t>* flag);

// recordStart, then the header lines of the three report files of a transfer task, whose first
// column is sizeLabel ("file size" for uploads, "object size" for downloads); the start time.
TimePoint recordTransferHeaders(ItemBooking& c, const char* sizeLabel);

// The bar template of a single file's or object's own bar.
inline constexpr const char* kSingleFileBarTemplate =
    "{{bar . | speedBarColor }} {{percent . }} {{cspeed . | speedColor }} {{counter . \"stream\"}} {{crtime . \"stream\"}}";

// The drawing or silent bar of one file or object (by the settings' "showProgressBar"), set up
// for bytes with kSingleFileBarTemplate and total as its total; TotalStream is set to total too.
std::shared_ptr<progress::SingleBarChan> newSingleFileBar(const TransferSettings& settings, int64_t total);

// One attempt of a request the engine may send again: its error (none on success), whether that
// error forbids another attempt, and the bytes it took from its reply.
struct RetriedAttempt {
  std::optional<assist::Error> error;
  bool noRetry = false;
  int64_t bytes = 0;
};

// Takes bytes (when above 0) back out of bar (when given) and the effective and finished bytes.
void takeBackBytes(progress::SingleBarChan* bar, int64_t bytes);
// The "md5chksum" value of metadata (the MD5 an upload recorded), empty when it has none.
std::string md5chksumOf(const std::map<std::string, std::string>& metadata);
// Logs at WARN "<failure> and will try again, err:%s" with the error's text.
void logRetry(std::string_view failure, const assist::Error& err);

// The retry policy, stated here once (the storage client's retry loops point here). Two layers
// retry, both by the configuration value "maxRetryCount" (M: 3 by default and when it is not a
// number):
// - The storage client (fyr::FyrClient::doHttp and the signed-URL requests) sends a request
//   again after a transport error, a 408 or a 5xx, and follows a redirect, when it can send it
//   again (no body, or a body it can rewind): at most M + 1 sends of one request (a negative M
//   is 3 there). A request whose body is a stream it cannot rewind is sent once.
// - The engine (retryAttempts below) retries what the client cannot send again: the
//   single-request download and each part of a ranged download (a body that breaks off while it
//   is written), and the cross-region copy and each of its parts (an upload whose body is the
//   source's GET stream; every attempt makes its own GET). At most M + 1 attempts, one when M
//   is 0 or below; a failure marked noRetry (a listed 4xx, a local file error, a changed
//   source) ends them at once. Every other transfer (uploads, server-side copies, listings,
//   deletes) has the client's retries only.
// The two multiply only where an engine attempt's request fails in a way the client retries
// too: a download's GET answered 5xx every time is sent (M + 1) x (M + 1) times before the part
// or object fails (16 with the default 3); a body that breaks off every time costs M + 1 GETs; a
// cross-region upload answered 5xx every time is sent M + 1 times, each after its own GET (itself
// sent up to M + 1 times).
//
// The engine's retries: runs attempt() (whose result is built on RetriedAttempt) until one
// succeeds, one fails with noRetry, or `budget` retries are spent, so at most budget + 1 attempts
// (one when budget is 0 or below). Before each retry the failed attempt's bytes are taken back
// from bar and the counters, the retry is logged, and the back-off of the retries made so far is
// slept. Returns the last attempt.
template <class Attempt>
auto retryAttempts(int budget, std::string_view failure, progress::SingleBarChan* bar, Attempt&& attempt)
    -> decltype(attempt()) {
  for (int i = 0;; ++i) {
    auto tried = attempt();
    if (!tried.error || tried.noRetry || i >= budget) return tried;
    takeBackBytes(bar, tried.bytes);
    logRetry(failure, *tried.error);
    assist::SleepByCount(i);
  }
}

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
  explicit ScanAbortLog(const JobBooking& c) : c_(c) {}
  ~ScanAbortLog();
  ScanAbortLog(const ScanAbortLog&) = delete;
  ScanAbortLog& operator=(const ScanAbortLog&) = delete;

 private:
  const JobBooking& c_;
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

// Whole seconds since 1970 of a time point.
int64_t unixSeconds(std::chrono::system_clock::time_point t);
// The size of the read buffer of a reply of `length` bytes: min(length, max(4096,
// readBufferIoSize)), at least 16.
int64_t readBufferSize(int64_t length, int64_t readBufferIoSize);

// What a folder transfer of prefix (without -flat) cuts from the front of each listed key, so
// that the prefix's last segment stays in the target's names: prefix up to the "/" before that
// segment. The account's base path hiddenBase (at prefix's front) holds no segment the user
// sees: the cut takes at least all of it, so the user's root lends its contents no name.
std::string lastSegmentCut(std::string_view prefix, std::string_view hiddenBase);

}  // namespace command
