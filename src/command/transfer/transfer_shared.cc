/*
 * Serves the transfer engines with a one-way abort flag, the header lines of the report files, and
 * two scope-bound helpers whose destructors log an aborted scan and end a console hint.
 */
#include "command/transfer/transfer_shared.h"

#include "command/i18n/format.h"
#include "command/core/log.h"

namespace command {

void setFlagOnce(std::atomic<int32_t>* flag) {
  if (flag == nullptr) return;
  int32_t expected = 0;
  // When several workers fail together, one exchange turns 0 into 1; the others find 1 and leave
  // it, so no outcome needs handling.
  flag->compare_exchange_strong(expected, 1);
}

TimePoint recordTransferHeaders(reportCommand& c, const char* sizeLabel) {
  TimePoint start = c.recordStart();
  c.succeedLogger->doRecord(i18n::format("[%s, %s, %s, %s, %s, %s, %s]",
                                         {sizeLabel, "md5 value", "src --> dst", "cost(ms)", "status code",
                                          "success message", "request id"}));
  c.failedLogger->doRecord(i18n::format("[%s, %s, %s, %s, %s, %s, %s]",
                                        {sizeLabel, "src --> dst", "cost(ms)", "status code", "error code",
                                         "error message", "request id"}));
  c.warningLogger->doRecord(i18n::format("[%s, %s, %s]", {sizeLabel, "src --> dst", "warn message"}));
  return start;
}

ScanAbortLog::~ScanAbortLog() {
  // The abort state is read at scope exit, not at construction, so an abort during the scan is
  // reported too.
  if (c_.isAborted()) {
    doLog(assist::Level::ERROR,
          "Abort to scan due to unexpected 4xx error, please check the failed manifest files to locate the root cause");
  }
}

WaitingHint::WaitingHint(bool show, std::string message) {
  if (!show) return;
  hint_.emplace();
  hint_->Message = std::move(message);
  hint_->Start();
}

WaitingHint::~WaitingHint() {
  if (hint_) hint_->End();
}

}  // namespace command
