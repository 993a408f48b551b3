/*
 * Parses configuration text into one TransferSettings value, and derives abort decisions, size
 * texts, the rate limiter and the bar from that value. Parsing happens in readTransferSettings
 * alone, so a configuration changed later does not reach settings already read.
 */
#include "command/transfer/settings.h"

#include "assist/numbers.h"
#include "assist/sizes.h"
#include "command/core/config.h"
#include "command/task/listing.h"
#include "fyr/error.h"
#include "progress/single_bar_chan.h"
#include "ratelimit/rate_limiter.h"

namespace command {

namespace {

bool isTrue(std::string_view key) { return configValue(key) == "true"; }

// The fallback replaces text that does not parse, not a number that is out of range; users of the
// value bound it themselves, as downloadWriteBuffer does.
int64_t sizeOr(std::string_view key, int64_t fallback) {
  auto size = assist::TranslateToInt64(configValue(key));
  return size ? *size : fallback;
}

}  // namespace

bool TransferSettings::isAbortStatusForResumableTasks(const assist::Error& err) const {
  const auto* fe = err.find<fyr::FyrError>();
  // An error that carries no service error has no status to look up, so it never counts as an
  // abort status.
  if (fe == nullptr || fe->StatusCode < 400 || fe->StatusCode > 499) return false;
  // With the list "401,403", status 403 is found at offset 4; the separator does not matter, and
  // an empty list matches nothing.
  return abortHttpStatusForResumableTasks.find(std::to_string(fe->StatusCode)) != std::string::npos;
}

std::string TransferSettings::sizeText(int64_t count) const {
  return humanReadableFormat ? assist::NormalizeBytes(count) : rawBytesText(count);
}

TransferSettings readTransferSettings() {
  TransferSettings s;
  s.showProgressBar = isTrue("showProgressBar");
  s.readBufferIoSize = sizeOr("readBufferIoSize", 8192);
  s.writeBufferIoSize = sizeOr("writeBufferIoSize", 65536);
  s.faultTolerantMode = isTrue("faultTolerantMode");
  s.checkSourceChange = isTrue("checkSourceChange");
  s.showBytesForCopy = isTrue("showBytesForCopy");
  s.fsyncForDownload = isTrue("fsyncForDownload");
  s.forceOverwriteForDownload = isTrue("forceOverwriteForDownload");
  s.memoryEconomicalScanForUpload = isTrue("memoryEconomicalScanForUpload");
  s.accessTimeAccordingFolders = isTrue("accessTimeAccordingFolders");
  s.panicForSymbolicLinkCircle = isTrue("panicForSymbolicLinkCircle");
  s.maxRetryCount = assist::StringToInt(configValue("maxRetryCount"), 3);
  s.abortHttpStatusForResumableTasks = configValue("abortHttpStatusForResumableTasks");
  s.jobsCacheCount = assist::StringToInt(configValue("defaultJobsCacheCount"), 1000000);
  // There is no fallback number: an unreadable rate leaves the optional empty, which
  // createRateLimiter turns into no limiter.
  if (auto rate = assist::TranslateToInt64(configValue("rateLimitThreshold"))) s.rateLimitThreshold = *rate;
  s.humanReadableFormat = isTrue("humanReadableFormat");
  s.skipCheckEmptyFolder = isTrue("skipCheckEmptyFolder");
  return s;
}

std::shared_ptr<ratelimit::RateLimiter> createRateLimiter(const TransferSettings& settings) {
  const std::optional<int64_t>& rate = settings.rateLimitThreshold;
  if (!rate || *rate < 10240) return nullptr;
  // The lowest rate accepted, 10240, gives a capacity of 102400.
  return ratelimit::NewRateLimiter(10 * *rate, *rate);
}

std::shared_ptr<progress::SingleBarChan> newTransferBar(const TransferSettings& settings) {
  return progress::NewSingleBarChan(settings.showProgressBar ? "true" : "false");
}

}  // namespace command
