#include "command/core/client.h"
#include "command/transfer/upload/walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "assist/clock.h"
#include "assist/escape.h"
#include "assist/file_util.h"
#include "assist/path_util.h"
#include "assist/strings.h"
#include "assist/sys_error.h"
#include "command/core/console.h"
#include "command/i18n/format.h"
#include "command/task/listing.h"
#include "command/core/log.h"
#include "command/task/report.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/upload/upload.h"
#include "command/transfer/upload/checks.h"
#include "command/transfer/upload/filter.h"
#include "fyr/client.h"
#include "command/task/cloud_url.h"

namespace command {

namespace {

std::string fyrUrl(const std::string& bucket, const std::string& key) { return "fyr://" + bucket + "/" + key; }

// The read-only context of one walk function.
struct WalkContext {
  transferCommand* c = nullptr;
  WalkTarget target;
  std::string relativeFolder;
  size_t folderLength = 0;
  bool isRootFolder = false;
};

// The key and archive path of an entry of the walked folder.
void entryNames(const WalkContext& w, const std::string& path, std::string& key, std::string& arcPath) {
  std::string tail;
  const size_t L = w.folderLength;
  if (path.size() == L || w.isRootFolder) {
    tail = path.size() >= L ? path.substr(L) : "";
  } else if (path.size() > L) {
    tail = path.substr(L + 1);
  }
  std::replace(tail.begin(), tail.end(), '\\', '/');
  std::string relative = w.relativeFolder + tail;
  key = w.target.dir + relative;
  arcPath = w.target.arcDir.empty() ? "" : w.target.arcDir + relative;
}

// The link guard of a link to a folder under -link: a link already followed on the way here is
// a cycle (recorded, kept as the scan error); otherwise the target is walked under the link's key.
assist::Status followLinkedFolder(const WalkContext& w, const std::string& path, const std::string& key,
                                  const std::string& arcPath, const std::string& realPath) {
  transferCommand& c = *w.c;
  const std::string linkText = w.target.folder + "-" + assist::NormalizeFilePath(path) + "/";
  {
    std::unique_lock<std::mutex> hold(c.folderMapLock);
    auto it = c.folderMap.find(realPath);
    if (it != c.folderMap.end() && it->second.find(linkText) != std::string::npos) {
      std::string recorded = it->second;
      hold.unlock();
      std::string why = i18n::format(
          "the symbolic-link folder [%s] --> [%s] result in a circle with folder [%s], path to check is [%s]",
          {path, realPath, recorded, linkText});
      recordPrepareFailed(c, w.target.bucket, key, path, *w.target.totals, why);
      if (c.settings.panicForSymbolicLinkCircle) {
        c.recordCntV2();
        c.endLogger();
        throw std::runtime_error(why);
      }
      c.storeScanError(assist::Error::message(why));
      return {};
    }
    c.folderMap[realPath] = linkText;
  }
  WalkTarget inner = w.target;
  inner.dir = key;
  inner.arcDir = arcPath;
  inner.folder = realPath;
  inner.linkedRoot = true;
  return plainWalk(realPath, getWalkFunc(c, inner));
}

assist::Status visitEntry(const WalkContext& w, std::string path, const struct stat* given, const assist::Error* failure) {
  transferCommand& c = *w.c;
  const WalkTarget& t = w.target;
  std::string key, arcPath;
  entryNames(w, path, key, arcPath);
  if (failure != nullptr) {
    recordPrepareFailed(c, t.bucket, key, path, *t.totals, failure->text());
    return assist::fail(*failure);
  }
  if (key.empty() || key == "/") return {};
  struct stat info {};
  if (given != nullptr) info = *given;

  if (S_ISLNK(info.st_mode)) {
    if (c.link) {
      auto real = assist::GetRealPath(path);
      if (!real) {
        recordPrepareFailed(c, t.bucket, key, path, *t.totals, real.error().text());
        return {};
      }
      if (S_ISDIR(real->info.st_mode)) return followLinkedFolder(w, path, key, arcPath, real->path);
      path = real->path;
      info = real->info;
    } else if (auto target = assist::Stat(path); target && (S_ISDIR(target->st_mode) || S_ISREG(target->st_mode))) {
      // A link to a folder becomes a folder entry (not entered); a link to a file is sent with
      // its target's content, so it carries the target's size and time as well.
      info = *target;
    }
  }

  if (S_ISDIR(info.st_mode)) {
    if (c.matchFolder && (c.matchExclude(path) || !c.matchInclude(path))) return {};
    if (!c.matchUploadTimeRange(info)) return {};
    if (!c.force &&
        !confirmEnterIsYes(i18n::format("Do you want upload folder [%s] to your bucket? Please input (y/n) to confirm:", {path}))) {
      return {};
    }
    if (!c.disableDirObject) {
      t.totals->totalBytesForProgress.fetch_add(1);
      t.totals->totalFiles.fetch_add(1);
      t.pool->ExecuteFunc([c = &c, bucket = t.bucket, key, arcPath, path, info, acl = t.acl, sc = t.storageClass,
                           bar = t.bar] {
        handleExecResultTransAction(uploadFolder(*c, bucket, key, arcPath, path, info, acl, sc, bar,
                                                 PrintMode::kBatchJob, nullptr),
                                    0, 1);
      });
    }
    return {};
  }

  if (c.matchExclude(path) || !c.matchInclude(path)) return {};
  if (!doesSingleFileMatchPatterns(path, uploadFileTypeFilter())) {
    printLine("Error: Unsupported file type [%s]", path);
    return {};
  }
  if (!c.matchUploadTimeRange(info)) return {};
  if (!c.force &&
      !confirm(i18n::format("Do you want upload file [%s] to your bucket? Please input (y/n) to confirm:", {path}))) {
    return {};
  }
  const int64_t size = info.st_size;
  t.totals->totalBytes.fetch_add(size);
  t.totals->totalBytesForProgress.fetch_add(size > 0 ? size : 1);
  t.totals->totalFiles.fetch_add(1);
  t.pool->ExecuteFunc([c = &c, bucket = t.bucket, key, arcPath, path, info, metadata = t.metadata, acl = t.acl,
                       sc = t.storageClass, bar = t.bar, limiter = t.limiter] {
    handleExecResultTransAction(
        uploadFile(*c, bucket, key, arcPath, path, info, metadata, acl, sc, bar, limiter, PrintMode::kBatchJob, nullptr),
        info.st_size, 1);
  });
  return {};
}

void scanTask(transferCommand& c, const std::string& path, std::shared_ptr<const WalkFunc> fn) {
  if (c.isAborted()) return;
  auto info = assist::Lstat(path);
  if (!info) {
    (*fn)(path, nullptr, &info.error());
    c.storeScanError(info.error());
    return;
  }
  if (S_ISDIR(info->st_mode)) {
    scanFolder(c, path, *info, fn);
    return;
  }
  (*fn)(path, &*info, nullptr);
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

WalkFunc getWalkFunc(transferCommand& c, const WalkTarget& target) {
  auto w = std::make_shared<WalkContext>();
  w->c = &c;
  w->target = target;
  w->target.dir = assist::MaybeAddTrailingSlash(target.dir);
  w->target.arcDir = assist::MaybeAddTrailingSlash(target.arcDir);
  w->relativeFolder = getRelativeFolder(target.folder);
  w->folderLength = target.folder.size();
  w->isRootFolder = w->relativeFolder.empty() && !target.linkedRoot;
  if (target.linkedRoot || c.flat) w->relativeFolder.clear();
  return [w](const std::string& path, const struct stat* info, const assist::Error* failure) {
    return visitEntry(*w, path, info, failure);
  };
}

assist::Result<std::vector<std::string>> readDirNames(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return assist::fail(assist::sysError("open", folder, errno));
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  int code = errno;
  ::closedir(dir);
  if (code != 0) return assist::fail(assist::sysError("readdirent", folder, code));
  return names;
}

namespace {

assist::Status walkFrom(const std::string& path, const struct stat& info, const WalkFunc& fn) {
  if (!S_ISDIR(info.st_mode)) return fn(path, &info, nullptr);
  if (auto st = fn(path, &info, nullptr); !st) return st;
  auto names = readDirNames(path);
  if (!names) return fn(path, &info, &names.error());
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) {
    std::string child = joinPath(path, name);
    auto childInfo = assist::Lstat(child);
    if (!childInfo) {
      if (auto st = fn(child, nullptr, &childInfo.error()); !st) return st;
      continue;
    }
    if (auto st = walkFrom(child, *childInfo, fn); !st) return st;
  }
  return {};
}

}  // namespace

assist::Status plainWalk(const std::string& root, const WalkFunc& fn) {
  auto info = assist::Lstat(root);
  if (!info) return fn(root, nullptr, &info.error());
  return walkFrom(root, *info, fn);
}

void doScan(transferCommand& c, const std::string& path, std::shared_ptr<const WalkFunc> fn) {
  c.scanPool->ExecuteFunc([c = &c, path, fn] { scanTask(*c, path, fn); });
}

void scanFolder(transferCommand& c, const std::string& folder, const struct stat& info,
                std::shared_ptr<const WalkFunc> fn) {
  auto names = readDirNames(folder);
  if (!names) {
    (*fn)(folder, &info, &names.error());
    c.storeScanError(names.error());
    return;
  }
  (*fn)(folder, &info, nullptr);
  for (const std::string& name : *names) {
    if (c.isAborted()) return;
    std::string child = joinPath(folder, name);
    auto childInfo = assist::Lstat(child);
    if (!childInfo) {
      (*fn)(child, nullptr, &childInfo.error());
      c.storeScanError(childInfo.error());
      continue;
    }
    if (S_ISDIR(childInfo->st_mode)) {
      doScan(c, child, fn);
    } else {
      (*fn)(child, &*childInfo, nullptr);
    }
  }
}

WalkFunc walkAndCheckFileAccessTimes(transferCommand& c, const std::string& folder, std::shared_ptr<std::mutex> lock,
                                     std::shared_ptr<std::map<std::string, std::string>> linkMap) {
  return [&c, folder, lock, linkMap](const std::string& given, const struct stat* found,
                                     const assist::Error* failure) -> assist::Status {
    if (failure != nullptr) {
      // A folder that cannot be listed is passed over; an entry that cannot be examined ends
      // the check (the task then uploads nothing).
      if (found != nullptr && S_ISDIR(found->st_mode)) return {};
      return assist::fail(*failure);
    }
    std::string path = given;
    struct stat info = *found;
    if (S_ISLNK(info.st_mode)) {
      if (c.link) {
        auto real = assist::GetRealPath(path);
        if (!real) {
          doLogError(&real.error(), assist::Level::ERROR,
                     i18n::format("get symbolic-link file [%s] real path failed", {path}));
          return assist::fail(real.error());
        }
        if (S_ISDIR(real->info.st_mode)) {
          const std::string linkText = folder + "-" + assist::NormalizeFilePath(path) + "/";
          {
            std::lock_guard<std::mutex> hold(*lock);
            auto it = linkMap->find(real->path);
            if (it != linkMap->end() && it->second.find(linkText) != std::string::npos) {
              assist::Error cycle = assist::Error::message(i18n::format(
                  "the symbolic-link folder [%s] --> [%s] result in a circle with folder [%s], path to check is [%s]",
                  {path, real->path, it->second, linkText}));
              doLogError(&cycle, assist::Level::ERROR, "");
              return assist::fail(cycle);
            }
            (*linkMap)[real->path] = linkText;
          }
          return plainWalk(real->path, walkAndCheckFileAccessTimes(c, real->path, lock, linkMap));
        }
        path = real->path;
        info = real->info;
      } else if (auto target = assist::Stat(path); target && S_ISDIR(target->st_mode)) {
        info = *target;
      }
    }
    if (S_ISDIR(info.st_mode)) return {};
    auto accessed = assist::GetFileAccessTime(&info);
    if (!c.matchLastAccessTime(accessed)) {
      assist::Error miss = assist::Error::message("file access time not match time range");
      doLogError(&miss, assist::Level::ERROR,
                 i18n::format("file [%s] access time [%v] not in range [%s]", {path, formatStartTime(TimePoint(accessed)), c.timeRange}));
      return assist::fail(miss);
    }
    return {};
  };
}

void recordPrepareFailed(transferCommand& c, const std::string& bucket, const std::string& key, const std::string& path,
                         UploadTotals& totals, const std::string& message) {
  totals.totalFiles.fetch_add(1);
  totals.totalBytesForProgress.fetch_add(1);
  // Names are shown escaped: a line feed in one must not forge a line.
  const std::string shownPath = assist::EscapeControls(path);
  const std::string shownMessage = assist::EscapeControls(message);
  doLog(assist::Level::ERROR, i18n::format("Error happened when dealing with file path [%s], error message [%s]",
                                           {shownPath, shownMessage}));
  c.failedLogger->doRecord(i18n::format("n/a, %s --> %s, n/a, n/a, n/a, error message [%s], n/a",
                                        {shownPath, assist::EscapeControls(fyrUrl(bucket, key)), shownMessage}));
  handleExecResultTransAction(ItemResult::kFailed, 0, 0);
}

ItemResult uploadFolder(transferCommand& c, const std::string& bucket, const std::string& keyGiven,
                        const std::string& arcPath, const std::string& path, const struct stat&,
                        const std::string& acl, const std::string& storageClass,
                        std::shared_ptr<progress::SingleBarChan> bar, PrintMode printMode, const assist::Error*) {
  const std::string sizeText = normalizeBytes(0);
  // A folder object's records say "succeed" where a file's say "upload succeed".
  auto itemOf = [&](const std::string& key) { return uploadItem(c, printMode, bucket, key, path, sizeText, "succeed"); };
  // The abort record names the key as it was given.
  if (itemOf(keyGiven).abortedInBatch()) return ItemResult::kFailed;
  const std::string key = keyGiven.ends_with("/") ? keyGiven : keyGiven + "/";
  const TransferItem item = itemOf(key);
  if (auto refused = keyIsNoText(path, key)) {
    return item.run([&] {
      ItemOutcome out;
      out.error = *refused;
      return out;
    }, false);
  }
  if (c.update) {
    UpdateDecision decision = c.ensureKeyForFolder(bucket, key);
    if (!decision.needed) {
      if (!decision.error) return item.skipUnknown(false);
      if (bar) bar->Send64(1);
      return item.skipUnchanged();
    }
  }
  if (c.dryRun) {
    if (bar) bar->Send64(1);
    item.recordSucceeded("dry run done");
    return ItemResult::kDone;
  }

  ItemResult result = item.run([&]() -> ItemOutcome {
    ItemOutcome out;
    auto client = storageClient();
    if (!client) {
      out.error = client.error();
      return out;
    }
    fyr::PutObjectInput input;
    input.Bucket = bucket;
    input.Key = key;
    input.ACL = acl;
    input.StorageClass = storageClass;
    input.ContentLength = 0;
    input.RequestPayer = c.payer;
    auto put = (*client)->PutObject(&input);
    if (!put) {
      out.error = put.error();
      return out;
    }
    out.status = put->StatusCode;
    out.requestId = put->RequestId;
    if (!arcPath.empty()) {
      doLog(assist::Level::INFO, i18n::format("Start archive folder [%s]", {path}));
      archiveFolderCommit(c, bucket, key, arcPath, path, sizeText);
    }
    return out;
  });
  if (result == ItemResult::kDone && bar) bar->Send(1);
  return result;
}

}  // namespace command
