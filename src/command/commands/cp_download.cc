/*
 * Works out where a download has to land and then runs it. doDownload makes the local path
 * absolute, splits the cloud path and takes one lstat record of the target, which steers what
 * follows: with -r it goes on to downloadPrefix, otherwise it helps to decide between a file path
 * and a name inside a folder. The single object is fetched by downloadFile, either directly or,
 * with -fr, as the action of ensureBucketsAndStartAction. The folder question comes before the
 * limiter is created.
 */
#include "command/commands/cp_download.h"

#include <sys/stat.h>

#include <optional>

#include "assist/exit_codes.h"
#include "assist/file_util.h"
#include "assist/path_util.h"
#include "command/core/client.h"
#include "command/task/cloud_url.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/task/helpers.h"
#include "command/i18n/format.h"
#include "command/core/log.h"
#include "command/task/report.h"
#include "command/task/item_step.h"
#include "command/transfer/download/dir.h"
#include "command/transfer/download/download.h"
#include "ratelimit/rate_limiter.h"

namespace command {

namespace {

// A relative path is joined to the current folder: "a/b" typed in "/home/u" becomes "/home/u/a/b".
// An empty path is refused, because joined it would name the current folder itself.
assist::Result<std::string> absolutePath(const std::string& path) {
  if (path.empty()) return assist::fail("the local path is empty");
  if (path.front() == '/') return assist::NormalizeFilePath(path);
  // With a null buffer getcwd allocates the text itself, so it has to be freed after it was copied
  // into joined.
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return assist::fail("cannot read the current folder");
  std::string joined = std::string(cwd) + "/" + path;
  ::free(cwd);
  return assist::NormalizeFilePath(joined);
}

// The record describes a symbolic link itself, not its target. Every failure gives nullopt, so an
// unreadable path looks the same as a missing one.
std::optional<struct stat> lstatOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

assist::Status downloadPrefix(transferCommand& c, const std::string& bucket, const std::string& key,
                              const std::string& folder, std::optional<struct stat> info) {
  if (auto st = c.ensureBucketForTask(bucket); !st) return st;
  if (auto st = prepareDownloadFolder(c.context, folder, info); !st) return st;
  if (auto st = c.openFolderDownloadReports(); !st) return st;
  // Built after the reports were opened and alive until downloadDir has returned, so that the
  // records of the whole batch find them open.
  ReportsOpen closeReports(c.booking);
  c.printParams(true, true, false, true);
  doLog(assist::Level::INFO, i18n::format("Download objects from cloud folder [%s] in the bucket [%s] to local folder [%s] ",
                                          {key, bucket, folder}));
  return downloadDir(c.context, c.booking, bucket, key, folder);
}

}  // namespace

assist::Status doDownload(transferCommand& c, const std::string& cloudUrl, const std::string& localPath) {
  auto absolute = absolutePath(localPath);
  if (!absolute) {
    printError(absolute.error());
    return assist::fail(assist::InvalidArgsError);
  }
  std::string bucket, key;
  if (auto st = splitCloudUrl(cloudUrl, bucket, key); !st) {
    printError(st.error());
    return assist::fail(assist::InvalidArgsError);
  }
  if (checkEmptyFolder(bucket, key, c.context.settings.skipCheckEmptyFolder)) {
    printLine("Error: Cannot download from [%s], the url contains empty folder", cloudUrl);
    return assist::fail(assist::InvalidArgsError);
  }
  printStart();
  std::optional<struct stat> info = lstatOf(*absolute);
  if (c.recursion.recursive) return downloadPrefix(c, bucket, key, *absolute, info);

  if (key.empty()) {
    printLine("Error: The object key is empty!");
    return assist::fail(assist::InvalidArgsError);
  }
  // A key such as "a/b/" names a folder object, and without -r nothing below it is fetched.
  if (!key.empty() && key.back() == '/' && !c.recursion.force) {
    if (!confirmEnterIsYes(i18n::format("Do you forget pass \"-r\" to recursively download? \nThis command will only download a "
                              "empty folder as [%s]. Please input (y/n) to confirm:",
                              {*absolute}))) {
      return {};
    }
  }
  DownloadRequest request;
  request.bucket = bucket;
  request.key = key;
  request.versionId = c.versionId;
  request.fileUrl = *absolute;
  request.fileStat = info;
  const bool typedAsFolder = !localPath.empty() && (localPath.back() == '/' || localPath.back() == '\\');
  // The object goes into a folder when the target is one, or when no record of it exists and the
  // typed path ends in a slash. Key "a/b.txt" with the folder "/tmp/d" gives "/tmp/d/b.txt"; key
  // "a/b/" has an empty last segment and gives "/tmp/d/".
  if ((info && S_ISDIR(info->st_mode)) || (!info && typedAsFolder)) {
    std::string last = key.substr(key.rfind('/') == std::string::npos ? 0 : key.rfind('/') + 1);
    // The key's last segment names a file inside the folder; "." and ".." would name the folder
    // itself or its parent.
    if (last == "." || last == "..") {
      printError(assist::Error::message(
          i18n::format("Cannot download the specified key [%s] in the bucket [%s]", {key, bucket})));
      return assist::fail(assist::InvalidArgsError);
    }
    request.fileUrl = last.empty() ? *absolute + "/" : assist::NormalizeFilePath(*absolute + "/" + last);
    // A file the object would replace is what -u compares with, as for a typed file path; a
    // folder of that name is refused as the target.
    std::optional<struct stat> inFolder;
    if (!last.empty()) inFolder = lstatOf(request.fileUrl);
    const bool kept = inFolder && (S_ISREG(inFolder->st_mode) || S_ISDIR(inFolder->st_mode));
    // The record of the enclosing folder must not stay in the request; for a link or another
    // special file there is no record.
    request.fileStat = kept ? inFolder : std::nullopt;
  }
  // The object's limiter starts with its first request (after any question), so the round trips
  // before its first byte count into its time.
  std::shared_ptr<ratelimit::RateLimiter> limiter = c.context.createRateLimiter();
  if (c.forceRecord) {
    return c.ensureBucketsAndStartAction(
        {bucket},
        [&]() -> assist::Status {
          c.printParams(true, true, false, true);
          recordStartFuncForDownload(c.booking);
          return bookSingleItem(
              downloadFile(c.context, request, ItemChannel{nullptr, limiter, PrintMode::kAloneWithRecords}));
        },
        true);
  }
  c.printParams(false, true, false, true);
  ItemResult result = downloadFile(c.context, request, ItemChannel{nullptr, limiter, PrintMode::kAlone});
  if (auto warn = c.firstWarning.first()) printWarn(*warn);
  if (succeeded(result)) return {};
  return assist::fail(assist::ExecutedError);
}

}  // namespace command
