// One object of a share download: its attributes by a GET of the signed URL, the per-object
// driver (fail-fast and abort state, -u, dry run, folder objects, one request or ranges, the MD5
// and length checks, report and console lines, cost statistics), and the two ways of fetching
// through the access URL on the engine's steps.
//
// A downloaded file replaces the target only once it is whole: the single request writes a
// temporary file that is renamed over the target after its length, the source and (-vmd5) its
// MD5 passed, so a failed MD5 check leaves the earlier local file as it was; ranged parts are
// renamed over the target when all are in, and a failed MD5 or length check afterwards removes
// the file that landed.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "assist/clock.h"
#include "assist/crypto.h"
#include "assist/file_util.h"
#include "assist/hint.h"
#include "command/commands/share_cp.h"
#include "command/core/client.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/core/misc.h"
#include "command/i18n/format.h"
#include "command/task/listing.h"
#include "command/task/item_step.h"
#include "command/task/report.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/download/download.h"
#include "command/transfer/download/big.h"
#include "command/transfer/download/checks.h"
#include "command/transfer/download/small.h"
#include "command/transfer/shared.h"
#include "fyr/client.h"
#include "fyr/error.h"
#include "progress/counters.h"

namespace command {

namespace {

constexpr const char* kMd5Meta = "md5chksum";

// What one object's download gave, and whether its data reached the target.
struct ShareOutcome {
  DownloadOutcome outcome;
  bool landed = false;  // the target holds what this download wrote
};

bool endsWithSlash(const std::string& s) { return !s.empty() && s.back() == '/'; }

assist::Error md5Error(std::string msg) {
  auto p = std::make_shared<verifyMd5Error>();
  p->msg = std::move(msg);
  return assist::Error::payload(std::move(p));
}

assist::Error lengthError(std::string msg) {
  auto p = std::make_shared<verifyLengthError>();
  p->msg = std::move(msg);
  return assist::Error::payload(std::move(p));
}

// True for a failed MD5 check, also when it came wrapped with its request id.
bool isVerifyMd5Error(const assist::Error& err) {
  if (err.find<verifyMd5Error>() != nullptr) return true;
  const auto* wrapped = err.find<errorWrapper>();
  return wrapped != nullptr && wrapped->err && wrapped->err->find<verifyMd5Error>() != nullptr;
}

std::string md5MetaOf(const std::map<std::string, std::string>& metadata) {
  auto it = metadata.find(kMd5Meta);
  return it == metadata.end() ? std::string() : it->second;
}

// The lines every object of a share download writes, named by its unsigned URL.
struct Lines {
  shareCpCommand& c;
  std::string sizeText;
  std::string objectUrl;
  std::string fileUrl;

  void warn(const std::string& message) const {
    recordWarnMessage(c, message,
                      i18n::format("%s, %s --> %s, warn message [%s]", {sizeText, objectUrl, fileUrl, message}));
  }
  // The -vlength check of a downloaded file against size: an error when they differ (the file is
  // removed); a file that cannot be read is only a warning.
  std::optional<assist::Error> checkLength(const std::string& key, int64_t size) const {
    struct stat st {};
    if (::stat(fileUrl.c_str(), &st) != 0) {
      warn(i18n::format("Download file [%s] from key [%s] of [%s] successfully - but can not verify length - %s",
                        {fileUrl, key, objectUrl, "stat " + fileUrl + ": " + std::string(std::strerror(errno))}));
      return std::nullopt;
    }
    const int64_t local = static_cast<int64_t>(st.st_size);
    if (S_ISDIR(st.st_mode) || local == size) return std::nullopt;
    doLog(assist::Level::ERROR,
          i18n::format("Verify length failed after downloading file [%s], local length [%d] remote length [%d], will try "
                       "to delete downloaded file",
                       {fileUrl, local, size}));
    removeChecked("Delete local file [%s] failed - %s", "Delete local file [%s] successfully");
    return lengthError(i18n::format("Verify length failed after downloading file [%s], local length [%d] remote length [%d]",
                                    {fileUrl, local, size}));
  }
  // Removes a file whose check failed; a failure to remove is a warning.
  void removeChecked(const char* failedFormat, const char* doneFormat) const {
    if (::unlink(fileUrl.c_str()) != 0 && errno != ENOENT) {
      warn(i18n::format(failedFormat, {fileUrl, "remove " + fileUrl + ": " + std::string(std::strerror(errno))}));
    } else {
      doLog(assist::Level::INFO, i18n::format(doneFormat, {fileUrl}));
    }
  }
};

// With "checkSourceChange" exactly "true": the object must still exist and carry the same
// last-modified second.
assist::Status checkSourceChanged(const shareCpCommand& c, const fyr::ParsedUrl& url, const std::string& key,
                                  int64_t lastModified) {
  if (configValue("checkSourceChange") != "true") return {};
  auto meta = c.getObjectMetadata(url, key);
  if (!meta) {
    const auto* fe = meta.error().find<fyr::FyrError>();
    if (fe != nullptr && fe->StatusCode == 404) return assist::fail(i18n::format("Source object [%s] doesnot exist", {key}));
    return {};
  }
  if (unixSeconds(meta->LastModified) != lastModified) return assist::fail(i18n::format("Source object [%s] changed", {key}));
  return {};
}

// One GET of the whole object through the access URL into a temporary file renamed over the
// target; with -vmd5 and an "md5chksum" the written bytes must match it.
SmallAttempt downloadSmallFile(shareCpCommand& c, const fyr::ParsedUrl& url, const std::string& key,
                               const Lines& lines, const struct stat* fileStat, const MetaContext& meta,
                               std::shared_ptr<progress::SingleBarChan> bar,
                               std::shared_ptr<ratelimit::RateLimiter> limiter) {
  SmallAttempt a;
  const fyr::FyrClient* client = fyrClient();
  if (client == nullptr) {
    a.error = assist::Error::message("the storage client is not initialised");
    a.noRetry = true;
    return a;
  }
  auto reply = client->GetObjectWithSignedUrl(constructGetObjectUrl(url, key), accessUrlHeaders(url));
  refuseReplyOfOtherLength(reply, key, meta.Size);
  std::optional<assist::Md5Hash> hash;
  std::string remoteMd5;
  if (reply && c.verifyMd5) {
    remoteMd5 = md5MetaOf(reply->Metadata);
    if (!remoteMd5.empty()) {
      hash.emplace();
    } else {
      lines.warn(i18n::format("Cannot get the valid md5 value of key [%s] to check", {key}));
    }
  }
  // After the source check, the written bytes against "md5chksum"; a mismatch may be a bad read,
  // so another attempt reads the object again.
  auto check = [&]() -> TargetCheck {
    if (auto st = checkSourceChanged(c, url, key, unixSeconds(meta.LastModified)); !st) return {st, false};
    if (!hash || hash->hexDigest() == remoteMd5) return {};
    const std::string local = hash->hexDigest();
    doLog(assist::Level::ERROR,
          i18n::format("Verify md5 failed after downloading file [%s], local md5 [%s] remote md5 [%s], will try to delete "
                       "downloaded file",
                       {lines.fileUrl, local, remoteMd5}));
    return {assist::fail(md5Error(i18n::format("Verify md5 failed after downloading file [%s], local md5 [%s] remote md5 [%s]",
                                               {lines.fileUrl, local, remoteMd5}))),
            true};
  };
  a = replyToTarget(c, reply, key, lines.fileUrl, fileStat, std::move(bar), std::move(limiter), hash ? &*hash : nullptr,
                    check);
  if (!a.error && hash) a.md5 = remoteMd5;
  return a;
}

ShareOutcome downloadSmallFileWithRetry(shareCpCommand& c, const fyr::ParsedUrl& url, const std::string& key,
                                        const Lines& lines, const struct stat* fileStat, const MetaContext& meta,
                                        std::shared_ptr<progress::SingleBarChan> bar,
                                        std::shared_ptr<ratelimit::RateLimiter> limiter) {
  ShareOutcome out;
  out.outcome = retrySmallDownload(c.settings, meta.Size, std::move(bar), [&](std::shared_ptr<progress::SingleBarChan> b) {
    return downloadSmallFile(c, url, key, lines, fileStat, meta, std::move(b), limiter);
  });
  out.landed = !out.outcome.error;
  return out;
}

// The object in ranges through the access URL (checkpoint named by its unsigned URL and key),
// then, with -vmd5, the MD5 of the file against the first part's "md5chksum".
ShareOutcome downloadBigFile(shareCpCommand& c, const fyr::ParsedUrl& url, const std::string& key, const Lines& lines,
                             const struct stat* fileStat, const MetaContext& meta,
                             std::shared_ptr<progress::SingleBarChan> bar,
                             std::shared_ptr<ratelimit::RateLimiter> limiter, PrintMode mode) {
  if (meta.Size == 0) return downloadSmallFileWithRetry(c, url, key, lines, fileStat, meta, bar, limiter);
  std::string named = lines.objectUrl;
  for (const char* scheme : {"http://", "https://"}) {
    if (named.starts_with(scheme)) named = named.substr(std::string_view(scheme).size());
  }
  const bool ownBar = !bar;
  RangedDownload d{"", key, "", getCheckpointFile(c.checkpointDir, named, key, "", kDownloadCheckpoint), url};
  RangedOutcome ranged = downloadRanges(c, d, lines.fileUrl, meta, std::move(bar), std::move(limiter), mode);
  ShareOutcome out{ranged.outcome, !ranged.outcome.error};
  if (out.outcome.error || !c.verifyMd5) return out;
  const std::string remote = ranged.metadata ? md5MetaOf(*ranged.metadata) : std::string();
  if (remote.empty()) {
    lines.warn(i18n::format("Cannot get the valid md5 value of key [%s] to check", {key}));
    return out;
  }
  std::optional<assist::HintV2> waiting;
  if (ownBar) {
    waiting.emplace();
    waiting->Message = "Waiting to caculate the md5 value";
    waiting->Start();
  }
  auto digest = md5File(lines.fileUrl);
  if (waiting) waiting->End();
  if (!digest) {
    out.outcome.error = md5Error(i18n::format("Verify md5 failed after downloading file [%s], %s",
                                              {lines.fileUrl, digest.error().text()}));
    return out;
  }
  const std::string local = assist::Hex(*digest);
  if (local != remote) {
    doLog(assist::Level::ERROR,
          i18n::format("Verify md5 failed after downloading file [%s], local md5 [%s] remote md5 [%s], will try to delete "
                       "downloaded file",
                       {lines.fileUrl, local, remote}));
    out.outcome.error = md5Error(i18n::format("Verify md5 failed after downloading file [%s], local md5 [%s] remote md5 [%s]",
                                              {lines.fileUrl, local, remote}));
    return out;
  }
  out.outcome.md5 = remote;
  return out;
}


}  // namespace

assist::Result<MetaContext> shareCpCommand::getObjectMetadata(const fyr::ParsedUrl& url, const std::string& key) const {
  const fyr::FyrClient* client = fyrClient();
  if (client == nullptr) return assist::fail("the storage client is not initialised");
  auto reply = client->GetObjectWithSignedUrl(constructGetObjectUrl(url, key), accessUrlHeaders(url));
  if (!reply) return assist::fail(reply.error());
  // Closed unread: the connection is dropped, not drained.
  BodyCloser closeBody(reply->Body.get());
  MetaContext meta;
  meta.Size = reply->ContentLength;
  meta.ETag = reply->ETag;
  meta.LastModified = reply->LastModified.value_or(std::chrono::system_clock::time_point{});
  meta.RequestId = reply->RequestId;
  meta.Metadata = reply->Metadata;
  return meta;
}

ItemResult shareCpCommand::downloadFileWithMetaContext(const fyr::ParsedUrl& url, const std::string& key,
                                                       const MetaContext* meta, const assist::Error* metaErr,
                                                       const std::string& fileUrl, const struct stat* fileStat,
                                                       std::shared_ptr<progress::SingleBarChan> bar,
                                                       std::shared_ptr<ratelimit::RateLimiter> limiter, PrintMode mode,
                                                       const assist::Error* fastFailed) {
  const Lines lines{*this, meta != nullptr ? normalizeBytes(meta->Size) : "n/a",
                    constructGetObjectUrlWithOutSignature(url, key), fileUrl};
  TransferItemNames names;
  names.verb = "Download";
  names.successWord = "download succeed";
  names.sizeText = lines.sizeText;
  names.recordPath = lines.objectUrl + " --> " + fileUrl;
  names.consolePath = names.recordPath;
  const TransferItem item(*this, mode, std::move(names), kAbortStatusesDefault);

  if (fastFailed != nullptr) return item.failBeforeRun(fastFailed->text());
  if (item.abortedInBatch()) return ItemResult::kFailed;
  if (update) {
    UpdateDecision d = ensureKeyForDownload(meta, metaErr, fileStat, mode, key);
    if (!d.needed && !d.error) return item.skipUnknown(false);
    if (!d.needed) {
      countAsTransferred(meta, bar.get());
      return item.skipUnchanged();
    }
  }
  if (dryRun) {
    if (metaErr != nullptr) return item.dryRunFailed(*metaErr, "dry run done with error - " + metaErr->text());
    countAsTransferred(meta, bar.get());
    return item.dryRunDone(
        i18n::format("\nDownload dry run successfully, %s, %s", {item.names().sizeText, item.names().consolePath}));
  }

  // Only an object transfer counts into the cost extremes (not a folder object, not an object
  // whose attributes could not be read).
  const bool objectTransfer = metaErr == nullptr && !endsWithSlash(key);
  return item.run(
      [&]() -> ItemOutcome {
        if (metaErr != nullptr) return ItemOutcome{0, "", "", *metaErr};
        if (endsWithSlash(key)) return ItemOutcome{0, "", "", makeFolderTarget(fileUrl, fileStat, bar.get())};
        if (auto refused = refuseFolderAsObjectTarget(fileUrl, fileStat)) return ItemOutcome{0, "", "", refused};
        ShareOutcome got = meta->Size < bigfileThreshold
                               ? downloadSmallFileWithRetry(*this, url, key, lines, fileStat, *meta, bar, limiter)
                               : downloadBigFile(*this, url, key, lines, fileStat, *meta, bar, limiter, mode);
        ItemOutcome& out = got.outcome;
        if (out.error) {
          // A failed MD5 check removes what it checked; a single request's never replaced the target.
          if (isVerifyMd5Error(*out.error) && got.landed) {
            lines.removeChecked("Delete file [%s] failed - %s", "Delete file [%s] successfully");
          }
          return out;
        }
        if (bar && meta->Size < 1) bar->Send64(1);
        if (verifyLength && (!verifyMd5 || out.md5.empty())) {
          if (auto e = lines.checkLength(key, meta->Size)) out.error = wrapWithRequestId(&*e, out.requestId);
        }
        return out;
      },
      objectTransfer);
}

ItemResult shareCpCommand::downloadFile(const fyr::ParsedUrl& url, const std::string& key, const std::string& fileUrl,
                                        const struct stat* fileStat, std::shared_ptr<progress::SingleBarChan> bar,
                                        std::shared_ptr<ratelimit::RateLimiter> limiter, PrintMode mode,
                                        const assist::Error* fastFailed) {
  auto meta = getObjectMetadata(url, key);
  return downloadFileWithMetaContext(url, key, meta ? &*meta : nullptr, meta ? nullptr : &meta.error(), fileUrl,
                                     fileStat, std::move(bar), std::move(limiter), mode, fastFailed);
}

}  // namespace command
