// One object of a share download: its attributes by a GET of the signed URL, and the access URL
// as the source of the engine's per-object driver: the two ways of fetching through it (one
// request, ranges), the MD5 check (-vmd5) and the length check (-vlength) of what landed.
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

#include "assist/crypto.h"
#include "assist/file_util.h"
#include "assist/hint.h"
#include "command/commands/share_cp.h"
#include "command/core/log.h"
#include "command/core/misc.h"
#include "command/i18n/format.h"
#include "command/task/item_step.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/download/checks.h"
#include "command/transfer/download/download.h"
#include "command/transfer/download/multipart.h"
#include "command/transfer/download/small.h"
#include "command/transfer/shared.h"
#include "command/transfer/source_check.h"
#include "fyr/client.h"
#include "fyr/error.h"

namespace command {

namespace {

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

// The lines every object of a share download writes, named by its unsigned URL.
struct Lines {
  const TransferContext& x;
  std::string sizeText;
  std::string objectUrl;
  std::string fileUrl;

  void warn(const std::string& message) const {
    recordWarnMessage(x, message,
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

// checkSourceUnchanged through the access URL: "Source object [%s] doesnot exist" or "Source
// object [%s] changed".
assist::Status checkSourceChanged(const TransferContext& x, const fyr::ParsedUrl& url, const std::string& key,
                                  int64_t lastModified) {
  return checkSourceUnchanged(
      x.settings, [&] { return getObjectMetadata(x, url, key); }, lastModified, nullptr, [&](SourceChange change) {
        return i18n::format(change == SourceChange::kGone ? "Source object [%s] doesnot exist" : "Source object [%s] changed",
                            {key});
      });
}

// One GET of the whole object through the access URL into a temporary file renamed over the
// target; with -vmd5 and an "md5chksum" the written bytes must match it.
SmallAttempt downloadSmallFile(const TransferContext& x, const fyr::ParsedUrl& url, const Lines& lines,
                               const DownloadRequest& r, const ItemChannel& ch) {
  SmallAttempt a;
  auto client = x.storage();
  if (!client) {
    a.error = client.error();
    a.noRetry = true;
    return a;
  }
  const std::string& key = r.key;
  const MetaContext& meta = *r.meta;
  auto reply = (*client)->GetObjectWithSignedUrl(constructGetObjectUrl(url, key), accessUrlHeaders(url));
  refuseReplyOfOtherLength(reply, key, meta.Size);
  std::optional<assist::Md5Hash> hash;
  std::string remoteMd5;
  if (reply && x.switches.verifyMd5) {
    remoteMd5 = md5chksumOf(reply->Metadata);
    if (!remoteMd5.empty()) {
      hash.emplace();
    } else {
      lines.warn(i18n::format("Cannot get the valid md5 value of key [%s] to check", {key}));
    }
  }
  // After the source check, the written bytes against "md5chksum"; a mismatch may be a bad read,
  // so another attempt reads the object again.
  auto check = [&]() -> TargetCheck {
    if (auto st = checkSourceChanged(x, url, key, unixSeconds(meta.LastModified)); !st) return {st, false};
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
  a = replyToTarget(x, reply, r, ch, hash ? &*hash : nullptr, check);
  if (!a.error && hash) a.md5 = remoteMd5;
  return a;
}

// The object in ranges through the access URL (checkpoint named by its unsigned URL and key),
// then, with -vmd5, the MD5 of the landed file against the first part's "md5chksum": a failure
// removes the file.
DownloadOutcome downloadBigFile(const TransferContext& x, const fyr::ParsedUrl& url, const Lines& lines,
                                const DownloadRequest& r, const ItemChannel& ch) {
  const std::string& key = r.key;
  std::string named = lines.objectUrl;
  for (const char* scheme : {"http://", "https://"}) {
    if (named.starts_with(scheme)) named = named.substr(std::string_view(scheme).size());
  }
  const bool ownBar = !ch.bar;
  const RangedSource source{getCheckpointFile(x.folders.checkpointDir, named, key, "", kDownloadCheckpoint), url};
  RangedOutcome ranged = downloadRanges(x, r, source, ch);
  DownloadOutcome out = ranged.outcome;
  if (out.error || !x.switches.verifyMd5) return out;
  const std::string remote = ranged.metadata ? md5chksumOf(*ranged.metadata) : std::string();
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
  // A failed MD5 check removes what it checked.
  auto refuse = [&](assist::Error error) {
    out.error = std::move(error);
    lines.removeChecked("Delete file [%s] failed - %s", "Delete file [%s] successfully");
    return out;
  };
  if (!digest) {
    return refuse(md5Error(
        i18n::format("Verify md5 failed after downloading file [%s], %s", {lines.fileUrl, digest.error().text()})));
  }
  const std::string local = assist::Hex(*digest);
  if (local != remote) {
    doLog(assist::Level::ERROR,
          i18n::format("Verify md5 failed after downloading file [%s], local md5 [%s] remote md5 [%s], will try to delete "
                       "downloaded file",
                       {lines.fileUrl, local, remote}));
    return refuse(md5Error(i18n::format("Verify md5 failed after downloading file [%s], local md5 [%s] remote md5 [%s]",
                                        {lines.fileUrl, local, remote})));
  }
  out.md5 = remote;
  return out;
}

}  // namespace

assist::Result<MetaContext> getObjectMetadata(const TransferContext& x, const fyr::ParsedUrl& url,
                                              const std::string& key) {
  auto client = x.storage();
  if (!client) return assist::fail(client.error());
  auto reply = (*client)->GetObjectWithSignedUrl(constructGetObjectUrl(url, key), accessUrlHeaders(url));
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

ObjectSource shareSource(const TransferContext& x, const fyr::ParsedUrl& url, const DownloadRequest& r) {
  ObjectSource source;
  const Lines lines{x, r.meta ? x.settings.sizeText(r.meta->Size) : "n/a",
                    constructGetObjectUrlWithOutSignature(url, r.key), r.fileUrl};
  source.recordPath = lines.objectUrl + " --> " + r.fileUrl;
  source.consolePath = source.recordPath;
  source.single = [&x, &url, lines](const DownloadRequest& req, const ItemChannel& ch) {
    return retrySmallDownload(x.settings, req.meta->Size, ch.bar, [&](std::shared_ptr<progress::SingleBarChan> b) {
      return downloadSmallFile(x, url, lines, req, ItemChannel{std::move(b), ch.limiter, ch.printMode});
    });
  };
  source.ranged = [&x, &url, lines](const DownloadRequest& req, const ItemChannel& ch) {
    return downloadBigFile(x, url, lines, req, ch);
  };
  if (x.switches.verifyLength) {
    source.afterLanding = [&x, lines](const DownloadRequest& req, ItemOutcome& out) {
      if (x.switches.verifyMd5 && !out.md5.empty()) return;
      if (auto e = lines.checkLength(req.key, req.meta->Size)) out.error = wrapWithRequestId(&*e, out.requestId);
    };
  }
  return source;
}

ItemResult downloadFileWithMetaContext(const TransferContext& x, const fyr::ParsedUrl& url, const DownloadRequest& r,
                                       const ItemChannel& ch) {
  return downloadObject(x, r, ch, shareSource(x, url, r));
}

ItemResult downloadFile(const TransferContext& x, const fyr::ParsedUrl& url, DownloadRequest r, const ItemChannel& ch) {
  r.meta = getObjectMetadata(x, url, r.key);
  return downloadFileWithMetaContext(x, url, r, ch);
}

}  // namespace command
