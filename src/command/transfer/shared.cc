/*
 * Carries out the steps that engines take around their requests: preparing bars and reports,
 * undoing the count of a failed attempt, and checking the finished object. The bar and the global
 * stream counters describe the same bytes, so newSingleFileBar and takeBackBytes change them
 * together. ScanAbortLog and WaitingHint do their closing work in destructors, which covers early
 * returns.
 */
#include "command/transfer/shared.h"

#include <algorithm>
#include <chrono>

#include "command/core/client.h"
#include "command/task/helpers.h"
#include "command/i18n/format.h"
#include "command/core/log.h"
#include "progress/counters.h"
#include "progress/single_bar_chan.h"

namespace command {

assist::Status checkCompletedSize(const TransferContext& x, const std::string& bucket, const std::string& key,
                                  int64_t expected, const std::string& unreadable,
                                  const std::function<std::string(int64_t)>& mismatch) {
  auto client = x.storage();
  // A missing client is reported with its own error; the text in unreadable is for a HEAD that
  // failed.
  if (!client) return assist::fail(client.error());
  auto head = getObjectMetadataByClient(bucket, key, "", **client, x.payer());
  if (!head) return assist::fail(assist::Error::wrap(unreadable, head.error()));
  if (head->Size != expected) return assist::fail(mismatch(head->Size));
  return {};
}

std::shared_ptr<progress::SingleBarChan> newSingleFileBar(const TransferSettings& settings, int64_t total) {
  auto bar = newTransferBar(settings);
  bar->SetTemplate(kSingleFileBarTemplate);
  bar->SetBytes(true);
  bar->SetTotalCount(total);
  progress::SetTotalStream(total);
  return bar;
}

void takeBackBytes(progress::SingleBarChan* bar, int64_t bytes) {
  // A negative count would add bytes instead of removing them. After an attempt that broke off at
  // 300 bytes, -300 is sent, so the next attempt's bytes are not counted on top.
  if (bytes <= 0) return;
  if (bar != nullptr) bar->Send64(-bytes);
  progress::AddEffectiveStream(-bytes);
  progress::AddFinishedStream(-bytes);
}

std::string md5chksumOf(const std::map<std::string, std::string>& metadata) {
  auto it = metadata.find("md5chksum");
  return it == metadata.end() ? std::string() : it->second;
}

void logRetry(std::string_view failure, const assist::Error& err) {
  doLog(assist::Level::WARN, i18n::format("%s and will try again, err:%s", {failure, err.text()}));
}

void setFlagOnce(std::atomic<int32_t>* flag) {
  if (flag == nullptr) return;
  int32_t expected = 0;
  // The result can be ignored: a failed exchange means the flag was already set. The strong form
  // matters because there is no loop to repeat a spurious failure.
  flag->compare_exchange_strong(expected, 1);
}

TimePoint recordTransferHeaders(ItemBooking& c, const char* sizeLabel) {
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
  // The state is read when the scope ends, so an abort during the scan is seen; the booking must
  // outlive this object.
  if (c_.isAborted()) {
    doLog(assist::Level::ERROR,
          "Abort to scan due to unexpected 4xx error, please check the failed manifest files to locate the root cause");
  }
}

WaitingHint::WaitingHint(bool show, std::string message) {
  // hint_ stays empty here, which tells the destructor that there is nothing to end.
  if (!show) return;
  hint_.emplace();
  hint_->Message = std::move(message);
  hint_->Start();
}

WaitingHint::~WaitingHint() {
  if (hint_) hint_->End();
}

int64_t unixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

int64_t readBufferSize(int64_t length, int64_t readBufferIoSize) {
  // With a setting of 8192, a length of 1000000 gives 8192, 100 gives 100 and 5 gives 16; a
  // negative length also ends at 16.
  int64_t size = std::min(length, std::max<int64_t>(4096, readBufferIoSize));
  return std::max<int64_t>(size, 16);
}

std::string lastSegmentCut(std::string_view prefix, std::string_view hiddenBase) {
  // A base that is not at the front is treated as empty, so the cut then depends on the prefix
  // alone.
  if (!prefix.starts_with(hiddenBase)) hiddenBase = {};
  std::string_view searched = prefix.substr(hiddenBase.size());
  // Without this, the closing "/" would be the one found and the last segment would be cut off
  // too.
  if (searched.ends_with('/')) searched.remove_suffix(1);
  const size_t slash = searched.rfind('/');
  // For "base/a/b/" with base "base/", "a/b" is searched, the slash is at 1 and the cut is 5 + 2 =
  // 7, giving "base/a/". For "base/" alone the cut is 5.
  const size_t cut = hiddenBase.size() + (slash == std::string_view::npos ? 0 : slash + 1);
  return std::string(prefix.substr(0, cut));
}

}  // namespace command
