// The recovery of a task from its failed report files (cp with rec set, which no option does):
// every failed line names an upload, a download or a copy by its two paths; each item is
// checked again (source still there, filters, the question) and run once more as a job of one
// new task, with its own id and reports, one bar and the shared counters.
//
// The report files are outside input that names local paths to read and write: only files the
// user owns and nobody else may write are read, and each item is shown at its question unless
// -f. Cloud paths are read in the two forms the program writes: "fyr://" with the stored bucket
// and key, and "oss://" in the user's form, mapped onto the account's root.

#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "assist/exit_codes.h"
#include "assist/file_util.h"
#include "assist/find_files.h"
#include "assist/home.h"
#include "assist/numbers.h"
#include "assist/path_util.h"
#include "assist/strings.h"
#include "command/commands/cp.h"
#include "command/core/account.h"
#include "command/core/client.h"
#include "command/core/command.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/i18n/format.h"
#include "command/task/helpers.h"
#include "command/task/report.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/copy/copy.h"
#include "command/transfer/copy/cross_region.h"
#include "command/transfer/download/download.h"
#include "command/transfer/settings.h"
#include "command/transfer/shared.h"
#include "command/transfer/upload/upload.h"
#include "command/transfer/upload/filter.h"
#include "command/transfer/upload/walk.h"
#include "concurrent/pool.h"
#include "progress/counters.h"

namespace command {

namespace {

constexpr const char* kVersionMark = "?versionId=";
constexpr const char* kFyrScheme = "fyr://";
constexpr const char* kUserScheme = "oss://";

// A report file the recovery may read: a regular file of this user that nobody else may write,
// so that no one else can plant the paths it is about to read and write.
bool isTrustedReport(const std::string& path, std::string& why) {
  struct stat st {};
  // lstat looks at the link itself, so a symbolic link is refused even when it points to a regular
  // file.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "it is not a regular file";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    why = "it is not owned by the current user";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = "it can be written by other users";
    return false;
  }
  return true;
}

// The bucket and key of a cloud path in either form (the user's form mapped onto the root);
// false when it names no object.
bool splitCloudPath(const std::string& text, const re2::RE2& cloudPath, std::string& bucket, std::string& key) {
  std::string stored = text;
  if (text.starts_with(kUserScheme)) {
    stored = ChangePrefixToUser(text);
    stored = kFyrScheme + stored.substr(std::string(kUserScheme).size());
  }
  return re2::RE2::PartialMatch(stored, cloudPath, &bucket, &key) && !bucket.empty() && !key.empty();
}

bool isCloudPath(const std::string& text) { return text.starts_with(kFyrScheme) || text.starts_with(kUserScheme); }

// Splits a trailing version off key: "?versionId=" after the key's first character.
void splitVersion(std::string& key, std::string& versionId) {
  // The last mark counts, so a key that contains the text earlier keeps it: "a.txt?versionId=v1"
  // becomes "a.txt" with version "v1". A mark at the very start would leave no key and is taken as
  // part of the name.
  size_t at = key.rfind(kVersionMark);
  if (at == std::string::npos || at == 0) return;
  versionId = key.substr(at + std::string(kVersionMark).size());
  key.resize(at);
}

// The reverse of splitVersion: a failed line written with this suffix can be split into key and
// version again. No version adds nothing.
std::string versionSuffix(const std::string& versionId) {
  return versionId.empty() ? std::string() : kVersionMark + versionId;
}

}  // namespace

// The two texts decide by their schemes alone. Cloud to cloud is a copy, cloud to anything else a
// download, and anything else to cloud an upload; two local paths fail in splitCloudPath and give
// kNone.
RecoverKind cpCommand::analyseTask(const std::string& source, const std::string& destination,
                                   const re2::RE2& cloudPath, RecoverContext& context) const {
  context = {};
  RecoverKind kind = RecoverKind::kNone;
  std::string bucket, key, dstBucket, dstKey, versionId;
  if (isCloudPath(source)) {
    if (!splitCloudPath(source, cloudPath, bucket, key)) return RecoverKind::kNone;
    splitVersion(key, versionId);
    if (isCloudPath(destination)) {
      if (!splitCloudPath(destination, cloudPath, dstBucket, dstKey)) return RecoverKind::kNone;
      context = {.bucket = bucket, .key = key, .versionId = versionId, .dstBucket = dstBucket, .dstKey = dstKey};
      kind = RecoverKind::kCopy;
    } else {
      context = {.fileUrl = destination, .bucket = bucket, .key = key, .versionId = versionId};
      kind = RecoverKind::kDownload;
    }
  } else {
    // No version is split off here: for an upload "?versionId=" stays part of the key.
    if (!splitCloudPath(destination, cloudPath, bucket, key)) return RecoverKind::kNone;
    context = {.fileUrl = source, .bucket = bucket, .key = key};
    kind = RecoverKind::kUpload;
  }
  return kind;
}

void cpCommand::checkBucketVersionByTaskCtx(RecoverKind kind, const RecoverContext& context) {
  checkBucketVersion(kind == RecoverKind::kCopy ? context.dstBucket : context.bucket);
}

// Handles one item in three steps: look at the source again, drop it if the filters or the answer
// say so, then add it to the counters and queue the job. Dropped items leave the counters alone,
// so the totals cover queued jobs and failures found here. A job may run after this call has
// returned, so it takes copies of the request and shares bar and limiter by shared_ptr; it also
// keeps this, which must outlive the pool's work.
void cpCommand::recoverTask(RecoverKind kind, const RecoverContext& ctx, const std::map<std::string, std::string>* metadata,
                            const std::string& acl, const std::string& storageClass, concurrent::Pool& pool,
                            std::shared_ptr<progress::SingleBarChan> bar, std::shared_ptr<ratelimit::RateLimiter> limiter,
                            RecoverCounters& counters) {
  if (context.switches.verifyMd5) checkBucketVersionByTaskCtx(kind, ctx);
  // For an item that fails before a job exists. It takes part in the totals as one task and one
  // unit of the bar, and the failed count makes recoverTasks return UncompeletedError. The lines
  // keep the "source --> destination," shape that recoverTasks searches for.
  auto countFailure = [&](const std::string& line) {
    counters.taskCount.fetch_add(1);
    counters.barAmount.fetch_add(1);
    progress::AddFailedCount(1);
    booking.failedLogger->doRecord(line);
  };
  auto nameOf = [](const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  };

  if (kind == RecoverKind::kUpload) {
    std::string path = ctx.fileUrl;
    const std::string& bucket = ctx.bucket;
    const std::string& key = ctx.key;
    auto looked = assist::Lstat(path);
    if (!looked) {
      countFailure(i18n::format("n/a, %s --> fyr://%s/%s, n/a, n/a, n/a, error message [%s], n/a",
                                {path, bucket, key, looked.error().text()}));
      return;
    }
    struct stat info = *looked;
    // With -link, path and info both move on to the target, so the folder test, the filters and
    // the size below describe it. Otherwise info stays the link's own record and the item takes
    // the file branch.
    if (context.switches.link && S_ISLNK(info.st_mode)) {
      auto real = assist::GetRealPath(path);
      if (!real) {
        doLog(assist::Level::ERROR, i18n::format("Get real path for path [%s] failed, %s", {path, real.error().text()}));
        countFailure(i18n::format("n/a, %s --> fyr://%s/%s, n/a, n/a, n/a, error message [%s], n/a",
                                  {path, bucket, key, real.error().text()}));
        return;
      }
      path = real->path;
      info = real->info;
    }
    // An item of a failed line has no folder of its own to be archived below: it is archived
    // under its own name, as a single uploaded file is.
    const std::string arcPath = context.folders.arcDir.empty() ? "" : context.folders.arcDir + "/" + nameOf(path);
    if (S_ISDIR(info.st_mode)) {
      if (recursion.matchFolder && (filters.matchExclude(path) || !filters.matchInclude(path))) return;
      if (!filters.matchUploadTimeRange(info)) return;
      if (!recursion.force &&
          !confirmEnterIsYes(i18n::format("Do you want upload folder [%s] to your bucket? Please input (y/n) to confirm:", {path}))) {
        return;
      }
      if (context.switches.disableDirObject) return;
      counters.barAmount.fetch_add(1);
      counters.taskCount.fetch_add(1);
      pool.ExecuteFunc([this, request = UploadRequest{bucket, key, path, info, std::nullopt, arcPath},
                        channel = ItemChannel{bar, nullptr, PrintMode::kBatchJob}] {
        handleExecResultTransAction(uploadFolder(context, request, channel), 0, 1);
      });
      return;
    }
    // The filters run before the question, so the user is not asked about files that would be left
    // out anyway.
    if (filters.matchExclude(path) || !filters.matchInclude(path)) return;
    if (!doesSingleFileMatchPatterns(path, uploadFileTypeFilter())) {
      printLine("Error: Unsupported file type [%s]", path);
      return;
    }
    if (!filters.matchUploadTimeRange(info)) return;
    if (!recursion.force &&
        !confirm(i18n::format("Do you want upload file [%s] to your bucket? Please input (y/n) to confirm:", {path}))) {
      return;
    }
    const int64_t size = info.st_size;
    counters.amount.fetch_add(size);
    // An empty file still moves the bar: sizes 0 and 500 add 500 to amount but 501 to barAmount.
    counters.barAmount.fetch_add(size > 0 ? size : 1);
    counters.taskCount.fetch_add(1);
    UploadRequest request{bucket, key, path, info, std::nullopt, arcPath};
    if (metadata != nullptr) request.metadata = *metadata;
    pool.ExecuteFunc([this, request = std::move(request), channel = ItemChannel{bar, limiter, PrintMode::kBatchJob}] {
      handleExecResultTransAction(uploadFile(context, request, channel), request.info.st_size, 1);
    });
    return;
  }

  if (kind == RecoverKind::kDownload) {
    const std::string& bucket = ctx.bucket;
    const std::string& key = ctx.key;
    const std::string& versionId = ctx.versionId;
    const std::string& fileUrl = ctx.fileUrl;
    auto client = context.storage();
    // A missing client becomes an error of the same type, so both failures are recorded by the one
    // block below.
    assist::Result<MetaContext> head =
        client ? getObjectMetadataByClient(bucket, key, versionId, **client, payer) : std::unexpected(client.error());
    if (!head) {
      ErrorInfo e = getErrorInfo(head.error());
      countFailure(i18n::format(
          "n/a, fyr://%s/%s%s --> %s, n/a, status [%d], error code [%s], error message [%s], request id [%s]",
          {bucket, key, versionSuffix(versionId), fileUrl, e.status, e.code, e.message, e.requestId}));
      return;
    }
    std::shared_ptr<assist::Error> fastFailed;
    if (checkEmptyFolder(bucket, key, context.settings.skipCheckEmptyFolder)) {
      fastFailed = std::make_shared<assist::Error>(
          assist::Error::message(i18n::format("Cannot download the specified key [%s] in the bucket [%s]", {key, bucket})));
    }
    // A missing local file is a normal case for a download; local then stays empty and is passed
    // on that way.
    std::optional<struct stat> local;
    if (auto st = assist::Stat(fileUrl); st) {
      local = *st;
    } else {
      doLog(assist::Level::WARN, i18n::format("Stat file failed, %s", {st.error().text()}));
    }
    MetaContext meta = *head;
    if (!passesListingFilters(key, meta.LastModified, userBasePath())) return;
    // A folder key is taken without a question, and its size is set to 0 so that it counts as one
    // unit of the bar and no bytes.
    if (key.ends_with("/")) {
      counters.barAmount.fetch_add(1);
      counters.taskCount.fetch_add(1);
      meta.Size = 0;
    } else {
      if (!recursion.force && !confirm(i18n::format(
                        "Do you want download key [%s] in your bucket to [%s] ? Please input (y/n) to confirm:",
                        {ChangePrefixFromUser(key), fileUrl}))) {
        return;
      }
      counters.amount.fetch_add(meta.Size);
      counters.barAmount.fetch_add(meta.Size > 0 ? meta.Size : 1);
      counters.taskCount.fetch_add(1);
    }
    const bool folderKey = key.ends_with("/");
    pool.ExecuteFunc([this, bucket, key, versionId, fileUrl, meta, local, bar, limiter, fastFailed, folderKey] {
      DownloadRequest request{.bucket = bucket, .key = key, .versionId = versionId, .fileUrl = fileUrl,
                              .fileStat = local, .meta = meta, .fastFailed = {}};
      if (fastFailed) request.fastFailed = *fastFailed;
      handleExecResultTransAction(
          downloadFileWithMetaContext(context, request, ItemChannel{bar, limiter, PrintMode::kBatchJob}),
          folderKey ? 0 : meta.Size, folderKey ? 0 : 1);
    });
    return;
  }

  // A copy.
  CopyRequest request;
  request.srcBucket = ctx.bucket;
  request.srcKey = ctx.key;
  request.versionId = ctx.versionId;
  request.dstBucket = ctx.dstBucket;
  request.dstKey = ctx.dstKey;
  if (metadata != nullptr) request.metadata = *metadata;
  request.acl = acl;
  request.storageClass = storageClass;
  const fyr::FyrClient* sourceClient = context.sourceClient;
  assist::Result<MetaContext> head =
      sourceClient != nullptr
          ? getObjectMetadataByClient(request.srcBucket, request.srcKey, request.versionId, *sourceClient, payer)
          : assist::Result<MetaContext>(assist::fail("The storage client is not ready"));
  if (!head) {
    ErrorInfo e = getErrorInfo(head.error());
    countFailure(i18n::format(
        "n/a, fyr://%s/%s%s --> fyr://%s/%s, n/a, status [%d], error code [%s], error message [%s], request id [%s]",
        {request.srcBucket, request.srcKey, versionSuffix(request.versionId), request.dstBucket, request.dstKey, e.status,
         e.code, e.message, e.requestId}));
    return;
  }
  const MetaContext meta = *head;
  if (!passesListingFilters(request.srcKey, meta.LastModified, userBasePath())) return;
  if (!recursion.force && !confirm(i18n::format(
                    "Do you want copy object [%s] in the bucket to object [%s] in the bucket? Please input (y/n) to "
                    "confirm:",
                    {ChangePrefixFromUser(request.srcKey), ChangePrefixFromUser(request.dstKey)}))) {
    return;
  }
  const int64_t count = caculateCount(meta.Size, context.parts.bigfileThreshold, context.parts.partSize);
  // The conditional applies to the whole "or": bytes are added when either flag is set, else the
  // estimated number of requests. recoverTasks picks the bar's unit by the same two flags, so both
  // places have to change together.
  counters.amount.fetch_add(context.crossRegion || context.settings.showBytesForCopy ? meta.Size : count);
  counters.barAmount.fetch_add(meta.Size > 0 ? meta.Size : 1);
  counters.taskCount.fetch_add(1);
  // Across regions the content passes through this process, so the job gets the limiter and
  // reports the object's size. A server-side copy moves no content here and gets neither.
  if (context.crossRegion) {
    pool.ExecuteFunc([this, request, head, bar, limiter] {
      handleExecResultTransAction(
          copyObjectCrrWithMetaContext(context, request, head, {bar, limiter, PrintMode::kBatchJob}), head->Size, 1);
    });
    return;
  }
  pool.ExecuteFunc([this, request, head, bar] {
    handleExecResultTransAction(copyObjectWithMetaContext(context, request, head, {bar, nullptr, PrintMode::kBatchJob}),
                                0, 1);
  });
}

// Jobs already queued can run while later lines are still being read, so the totals are known only
// after the loop. They are then handed to the bar and the progress counters before the pool is
// shut down, and the result is taken from the failed count.
assist::Status cpCommand::recoverTasks(const std::vector<std::string>& reportFiles,
                                       const std::map<std::string, std::string>* metadata, const std::string& acl,
                                       const std::string& storageClass) {
  TimePoint start = recordTransferHeaders(booking, "src size");
  std::unique_ptr<concurrent::Pool> pool = concurrent::NewRoutinePool(recursion.jobs, context.settings.jobsCacheCount);
  std::shared_ptr<progress::SingleBarChan> bar = newTransferBar(context.settings);
  std::shared_ptr<ratelimit::RateLimiter> limiter = context.createRateLimiter();

  // Either form of cloud path; a "oss://" path is read after its mapping onto the root.
  const re2::RE2 cloudPath("fyr://(.+?)/(.+)");
  const re2::RE2 failedLine("Z .*?, (.+?) --> (.+?),");
  RecoverCounters counters;
  int64_t recognised = 0;
  bool partsMode = false;

  for (const auto& file : reportFiles) {
    if (booking.isAborted()) {
      doLog(assist::Level::ERROR,
            "Abort to scan due to unexpected 4xx error, please check the failed manifest files to locate the root cause");
      break;
    }
    (void)assist::FindMatches(
        file, failedLine,
        [&](const std::vector<std::string>& groups) {
          if (groups.size() < 3) return;
          RecoverContext context;
          RecoverKind kind = analyseTask(groups[1], groups[2], cloudPath, context);
          if (kind == RecoverKind::kNone) return;
          // The first recognised line fixes the unit and layout of the bar for the whole task, on
          // the premise that one task's lines are of one kind. Uploads, downloads and cross-region
          // copies count bytes; copies within a region count bytes with showBytesForCopy and
          // otherwise requests. The count includes lines that are later filtered out or declined,
          // so zero means that no line was understood.
          if (recognised++ == 0) {
            if (kind != RecoverKind::kCopy || this->context.crossRegion) {
              bar->SetBytes(true);
              bar->SetTemplate(kCrrBatchBarTemplate);
            } else if (this->context.settings.showBytesForCopy) {
              bar->SetBytes(true);
              bar->SetTemplate(
                  "{{bar . | speedBarColor}} {{percent . }} {{tps .}} {{cspeed . | speedColor}} {{counter . }} "
                  "{{counter . \"stream\"}} {{crtime . \"tps\" }}");
            } else {
              partsMode = true;
              bar->SetTemplate(kBatchBarTemplate);
            }
            // With -f no question can interrupt the bar, so it starts with the first item.
            // Otherwise it waits until after the loop, where the last question has been answered.
            if (recursion.force) bar->Start();
          }
          recoverTask(kind, context, metadata, acl, storageClass, *pool, bar, limiter, counters);
        },
        booking.abort);
  }

  // When the bar counts requests, its total is the sum of the estimates and the byte total is set
  // to -1. When it counts bytes, the real total goes to the progress counters and barAmount to the
  // bar, so that empty items have their unit.
  if (partsMode) {
    doLog(assist::Level::INFO, i18n::format("Number of tasks to recover [%d]", {counters.taskCount.load()}));
    bar->SetTotalCount(counters.amount.load());
    progress::SetTotalStream(-1);
  } else {
    doLog(assist::Level::INFO, i18n::format("Number of tasks to recover [%d], total amounts to recover [%d(B)]",
                                            {counters.taskCount.load(), counters.amount.load()}));
    progress::SetTotalStream(counters.amount.load());
    bar->SetTotalCount(counters.barAmount.load());
  }
  if (!recursion.force) bar->Start();
  progress::SetTotalCount(counters.taskCount.load());
  pool->ShutDown();
  bar->WaitToFinished();
  // Written after the bar has finished and before the tests below, so the task gets its end record
  // even when nothing was recognised or some items failed.
  booking.recordEndWithMetricsV2(start, counters.taskCount.load(), progress::GetSucceedStream(), progress::GetTotalStream());
  if (recognised == 0) {
    // Nothing was rerun because nothing was understood: that is no recovery.
    printLine("Error: No failed item of task id [%s] can be recognised in its failed-record files!", rec);
    return assist::fail(assist::TaskNotFoundError);
  }
  if (progress::GetFailedCount() > 0) return assist::fail(assist::UncompeletedError);
  return {};
}

// Sets up a new task around the old one's failed reports: options and attributes, then the source
// region's client if needed, then the files of the old id, and only then the new reports. The old
// files are looked up before the new ones are opened, so the new task's own failed report is not
// among them. recoverTasks does the rest.
assist::Status cpCommand::doRecover() {
  if (!prepareOptions()) return assist::fail(assist::InvalidArgsError);
  RequestAttributes attributes = checkParams();
  if (!attributes.valid) return assist::fail(assist::InvalidArgsError);
  if (context.crossRegion && !createFyrClientCrr(context)) return assist::fail(assist::InitializingError);

  std::string folder(assist::TrimSpace(outDir));
  if (folder.empty()) {
    auto home = assist::Home();
    if (!home) {
      printError(home.error());
      return assist::fail(assist::InvalidArgsError);
    }
    folder = *home + "/.drovane_lumiraq_output";
  }
  // The id is quoted, so that characters with a meaning in patterns match only themselves: id
  // "a.1" does not find the reports of "ab1".
  const re2::RE2 fileName("failed_report_.+?_" + re2::RE2::QuoteMeta(rec) + ".txt");
  auto found = assist::FindFilesV2(folder, fileName);
  if (!found) {
    printError(found.error());
    return assist::fail(assist::ExecutedError);
  }
  std::vector<std::string> reports;
  for (const auto& file : *found) {
    std::string why;
    // A refused file is skipped with a warning and the others are still used; only when none is
    // left does the recovery end.
    if (isTrustedReport(file, why)) {
      reports.push_back(file);
      continue;
    }
    std::string message = i18n::format("Skip the failed-record file [%s], %s", {file, why});
    doLog(assist::Level::WARN, message);
    printLine("Warn: %s", message);
  }
  if (reports.empty()) {
    printLine("Error: Cannot find any failed-record file for task id [%s]!", rec);
    return assist::fail(assist::TaskNotFoundError);
  }

  printStart();
  // The new task's reports go to the same folder.
  outDir = folder;
  if (auto made = ensureOutputDirectory(); !made) {
    printError(made.error());
    return assist::fail(assist::InvalidArgsError);
  }
  printParams(true, true, true, true);
  if (auto opened = booking.startLogger(true); !opened) {
    printError(opened.error());
    return assist::fail(assist::InvalidArgsError);
  }
  ReportsOpen open(booking);
  doLog(assist::Level::INFO, i18n::format("Recover cp tasks by task id [%s]", {rec}));
  // Points into attributes, which lives until recoverTasks has returned; upload and copy jobs get
  // their own copy of the map in their requests.
  const auto* metadataMap = attributes.metadata ? &*attributes.metadata : nullptr;
  return recoverTasks(reports, metadataMap, attributes.acl, attributes.storageClass);
}

}  // namespace command
