#include "command/transfer/upload/walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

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

std::string joinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The read-only context of one walk function.
struct WalkContext {
  const TransferContext* x = nullptr;
  WalkTarget target;
  std::string relativeFolder;
  size_t folderLength = 0;
  bool isRootFolder = false;
};

// The key and archive path of an entry of the walked folder. A backslash is an ordinary
// character of a local name here, so it stays in the key.
void entryNames(const WalkContext& w, const std::string& path, std::string& key, std::string& arcPath) {
  std::string tail;
  const size_t L = w.folderLength;
  if (path.size() == L || w.isRootFolder) {
    tail = path.size() >= L ? path.substr(L) : "";
  } else if (path.size() > L) {
    tail = path.substr(L + 1);
  }
  std::string relative = w.relativeFolder + tail;
  key = w.target.dir + relative;
  arcPath = w.target.arcDir.empty() ? "" : w.target.arcDir + relative;
}

// Books a circle: one failed item and the scan error; with the configuration's
// panicForSymbolicLinkCircle the walk ends here with CircleEndsRun, and the run with it.
assist::Status recordCircle(const TransferContext& x, const WalkTarget& t, const std::string& key,
                            const std::string& path, const std::string& why) {
  recordPrepareFailed(x, t.bucket, key, path, *t.totals, why);
  if (x.settings.panicForSymbolicLinkCircle) {
    return assist::fail(assist::Error::payload(std::make_shared<const CircleEndsRun>(why)));
  }
  x.task.scan.storeScanError(assist::Error::message(why));
  return {};
}

// The upload time test of an entry: the filters' unless the run lifted the time range.
bool inUploadTimeRange(const TransferContext& x, const WalkTarget& t, const struct stat& info) {
  if (t.records != nullptr && t.records->timeRangeLifted.load()) return true;
  return x.filters->matchUploadTimeRange(info);
}

// A link to a folder under -link: a circle when the folder is the one that holds the link or
// one above it on the way; otherwise its target is walked next, under the link's key.
assist::Status followLinkedFolder(const WalkContext& w, const std::string& path, const std::string& key,
                                  const std::string& arcPath, const assist::RealPath& real, WalkControl* control) {
  // The concurrent scan never meets one: -link always walks plainly.
  if (control == nullptr) return {};
  // The way into the target: the walk's folder, "-", the link's absolute path and "/".
  const std::string text = w.target.folder + "-" + assist::NormalizeFilePath(path) + "/";
  if (auto earlier = control->ancestorWay(real.info)) {
    return recordCircle(*w.x, w.target, key, path,
                        i18n::format("the symbolic-link folder [%s] --> [%s] result in a circle with folder [%s], "
                                     "path to check is [%s]",
                                     {path, real.path, *earlier, text}));
  }
  WalkTarget inner = w.target;
  inner.dir = key;
  inner.arcDir = arcPath;
  inner.folder = real.path;
  inner.linkedRoot = true;
  control->enter(real.path, getWalkFunc(*w.x, inner), text);
  return {};
}

assist::Status visitEntry(const WalkContext& w, std::string path, const struct stat* given, const assist::Error* failure,
                          WalkControl* control) {
  const TransferContext& x = *w.x;
  const NameTimeFilter& f = *x.filters;
  const TransferSwitches& s = x.switches;
  const WalkTarget& t = w.target;
  std::string key, arcPath;
  entryNames(w, path, key, arcPath);
  if (failure != nullptr) {
    // One failed item; the walk goes on with every other entry.
    recordPrepareFailed(x, t.bucket, key, path, *t.totals, failure->text());
    x.task.scan.storeScanError(*failure);
    return {};
  }
  struct stat info {};
  if (given != nullptr) info = *given;
  if (key.empty() || key == "/") return {};

  if (S_ISLNK(info.st_mode)) {
    if (s.link) {
      auto real = assist::GetRealPath(path);
      if (!real) {
        recordPrepareFailed(x, t.bucket, key, path, *t.totals, real.error().text());
        return {};
      }
      if (S_ISDIR(real->info.st_mode)) return followLinkedFolder(w, path, key, arcPath, *real, control);
      path = real->path;
      info = real->info;
    } else if (auto target = assist::Stat(path); target && (S_ISDIR(target->st_mode) || S_ISREG(target->st_mode))) {
      // A link to a folder becomes a folder entry (not entered); a link to a file is sent with
      // its target's content, so it carries the target's size and time as well.
      info = *target;
    }
  }

  if (S_ISDIR(info.st_mode)) {
    if (x.recursion->matchFolder && (f.matchExclude(path) || !f.matchInclude(path))) return {};
    if (!inUploadTimeRange(x, t, info)) return {};
    if (!x.recursion->force &&
        !confirmEnterIsYes(i18n::format("Do you want upload folder [%s] to your bucket? Please input (y/n) to confirm:", {path}))) {
      return {};
    }
    if (!s.disableDirObject) {
      // Two sources with a folder of one name share its (empty) folder object: made once.
      if (t.records != nullptr && t.records->claimKey(assist::MaybeAddTrailingSlash(key), path)) return {};
      t.totals->totalBytesForProgress.fetch_add(1);
      t.totals->totalFiles.fetch_add(1);
      t.pool->ExecuteFunc([x = &x, request = UploadRequest{t.bucket, key, path, info, std::nullopt, arcPath},
                           channel = ItemChannel{t.bar, nullptr, PrintMode::kBatchJob}, totals = t.totals] {
        totals->booked.book(uploadFolder(*x, request, channel), 0, 1);
      });
    }
    return {};
  }

  if (f.matchExclude(path) || !f.matchInclude(path)) return {};
  if (!doesSingleFileMatchPatterns(path, uploadFileTypeFilter())) {
    printLine("Error: Unsupported file type [%s]", path);
    return {};
  }
  if (!inUploadTimeRange(x, t, info)) return {};
  if (!x.recursion->force &&
      !confirm(i18n::format("Do you want upload file [%s] to your bucket? Please input (y/n) to confirm:", {path}))) {
    return {};
  }
  if (t.records != nullptr) {
    if (auto owner = t.records->claimKey(key, path)) {
      recordPrepareFailed(x, t.bucket, key, path, *t.totals, keyTakenText(*owner));
      return {};
    }
  }
  const int64_t size = info.st_size;
  t.totals->totalBytes.fetch_add(size);
  t.totals->totalBytesForProgress.fetch_add(size > 0 ? size : 1);
  t.totals->totalFiles.fetch_add(1);
  t.pool->ExecuteFunc([x = &x, request = UploadRequest{t.bucket, key, path, info, t.metadata, arcPath},
                       channel = ItemChannel{t.bar, t.limiter, PrintMode::kBatchJob}, totals = t.totals] {
    totals->booked.book(uploadFile(*x, request, channel), request.info.st_size, 1);
  });
  return {};
}

void scanTask(const TransferContext& x, const std::string& path, std::shared_ptr<const WalkFunc> fn) {
  if (x.task.booking.isAborted()) return;
  auto info = assist::Lstat(path);
  if (!info) {
    (*fn)(path, nullptr, &info.error(), nullptr);
    x.task.scan.storeScanError(info.error());
    return;
  }
  if (S_ISDIR(info->st_mode)) {
    scanFolder(x, path, *info, fn);
    return;
  }
  (*fn)(path, &*info, nullptr, nullptr);
}

}  // namespace

std::optional<std::string> WalkRecords::enterFolder(const struct stat& info, const std::string& way) {
  std::lock_guard<std::mutex> hold(lock);
  auto [it, added] = folders.try_emplace(FolderIdentity(info.st_dev, info.st_ino), way);
  if (added) return std::nullopt;
  return it->second;
}

std::optional<std::string> WalkRecords::claimKey(const std::string& key, const std::string& path) {
  if (!claimKeys) return std::nullopt;
  std::lock_guard<std::mutex> hold(lock);
  auto [it, added] = keys.try_emplace(key, path);
  if (added) return std::nullopt;
  return it->second;
}

std::string getRelativeFolder(std::string_view path) {
  // A backslash is an ordinary character of a local name here, kept in the key as the walk keeps
  // it in the names below the folder.
  std::string text(path);
  if (text.ends_with('/')) text.pop_back();
  size_t slash = text.rfind('/');
  if (slash == std::string::npos) return "";
  return text.substr(slash + 1) + "/";
}

std::string keyTakenText(const std::string& owner) {
  return i18n::format("another file of this task, [%s], is uploaded to the same key, so this one is not", {owner});
}

WalkFunc getWalkFunc(const TransferContext& x, const WalkTarget& target) {
  auto w = std::make_shared<WalkContext>();
  w->x = &x;
  w->target = target;
  w->target.dir = assist::MaybeAddTrailingSlash(target.dir);
  w->target.arcDir = assist::MaybeAddTrailingSlash(target.arcDir);
  w->relativeFolder = getRelativeFolder(target.folder);
  w->folderLength = target.folder.size();
  w->isRootFolder = w->relativeFolder.empty() && !target.linkedRoot;
  if (target.linkedRoot || x.switches.flat) w->relativeFolder.clear();
  return [w](const std::string& path, const struct stat* info, const assist::Error* failure, WalkControl* control) {
    return visitEntry(*w, path, info, failure, control);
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

std::optional<std::string> WalkControl::ancestorWay(const struct stat& info) const {
  const FolderIdentity id(info.st_dev, info.st_ino);
  for (const OpenFolder& a : open_) {
    if (a.id == id) return a.way;
  }
  return std::nullopt;
}

// The plain walk. Its open folders, each with its sorted names, the next one to visit and the
// walk function of its tree, are on a stack of its own (the control's, which the walk functions
// ask for ancestors), so the depth of a tree and of the trees entered through it costs memory,
// never the thread's stack.
class PlainWalker {
 public:
  assist::Status run(const std::string& root, const WalkFunc& fn) {
    if (auto st = visit(root, fn, root + "/"); !st) return st;
    auto& open = control_.open_;
    while (!open.empty()) {
      WalkControl::OpenFolder& folder = open.back();
      if (folder.next == folder.names.size()) {
        open.pop_back();
        continue;
      }
      std::string child = joinPath(folder.path, folder.names[folder.next++]);
      // The folder may move in the stack once visit pushes: its function is copied first.
      WalkFunc childFn = folder.fn;
      if (auto st = visit(child, std::move(childFn), child + "/"); !st) return st;
    }
    return {};
  }

 private:
  // Hands path to fn; a folder whose names could be read and that fn does not skip is opened.
  // A tree fn enters is visited next, in the entry's place.
  assist::Status visit(std::string path, WalkFunc fn, std::string way) {
    for (;;) {
      control_.skip_ = false;
      control_.entered_.reset();
      auto info = assist::Lstat(path);
      if (!info) return fn(path, nullptr, &info.error(), &control_);
      if (!S_ISDIR(info->st_mode)) {
        if (auto st = fn(path, &*info, nullptr, &control_); !st) return st;
      } else {
        auto names = readDirNames(path);
        if (!names) return fn(path, &*info, &names.error(), &control_);
        std::sort(names->begin(), names->end());
        if (auto st = fn(path, &*info, nullptr, &control_); !st) return st;
        if (!control_.skip_ && !control_.entered_ && !names->empty()) {
          control_.open_.push_back(WalkControl::OpenFolder{path, std::move(*names), 0, fn,
                                                           FolderIdentity(info->st_dev, info->st_ino), way});
        }
      }
      if (!control_.entered_) return {};
      WalkControl::Entered next = std::move(*control_.entered_);
      path = std::move(next.root);
      fn = std::move(next.fn);
      way = std::move(next.way);
    }
  }

  WalkControl control_;
};

assist::Status plainWalk(const std::string& root, const WalkFunc& fn) { return PlainWalker().run(root, fn); }

void doScan(const TransferContext& x, const std::string& path, std::shared_ptr<const WalkFunc> fn) {
  x.task.scan.scanPool->ExecuteFunc([x = &x, path, fn] { scanTask(*x, path, fn); });
}

void scanFolder(const TransferContext& x, const std::string& folder, const struct stat& info,
                std::shared_ptr<const WalkFunc> fn) {
  auto names = readDirNames(folder);
  if (!names) {
    (*fn)(folder, &info, &names.error(), nullptr);
    x.task.scan.storeScanError(names.error());
    return;
  }
  (*fn)(folder, &info, nullptr, nullptr);
  for (const std::string& name : *names) {
    if (x.task.booking.isAborted()) return;
    std::string child = joinPath(folder, name);
    auto childInfo = assist::Lstat(child);
    if (!childInfo) {
      (*fn)(child, nullptr, &childInfo.error(), nullptr);
      x.task.scan.storeScanError(childInfo.error());
      continue;
    }
    if (S_ISDIR(childInfo->st_mode)) {
      doScan(x, child, fn);
    } else {
      (*fn)(child, &*childInfo, nullptr, nullptr);
    }
  }
}

WalkFunc walkAndCheckFileAccessTimes(const TransferContext& x, std::shared_ptr<WalkRecords> records) {
  return [&x, records](const std::string& given, const struct stat* found, const assist::Error* failure,
                       WalkControl* control) -> assist::Status {
    if (failure != nullptr) {
      // A folder that cannot be listed is passed over; an entry that cannot be examined ends
      // the check (the task then uploads nothing).
      if (found != nullptr && S_ISDIR(found->st_mode)) return {};
      return assist::fail(*failure);
    }
    std::string path = given;
    struct stat info = *found;
    // A folder reached a second time was checked the first time; the upload books any circle.
    if (x.switches.link && S_ISDIR(info.st_mode) && records->enterFolder(info, path + "/")) {
      if (control != nullptr) control->skipFolder();
      return {};
    }
    if (S_ISLNK(info.st_mode)) {
      if (x.switches.link) {
        auto real = assist::GetRealPath(path);
        if (!real) {
          doLogError(&real.error(), assist::Level::ERROR,
                     i18n::format("get symbolic-link file [%s] real path failed", {path}));
          return assist::fail(real.error());
        }
        if (S_ISDIR(real->info.st_mode)) {
          if (control != nullptr) control->enter(real->path, walkAndCheckFileAccessTimes(x, records), real->path + "/");
          return {};
        }
        path = real->path;
        info = real->info;
      } else if (auto target = assist::Stat(path); target && S_ISDIR(target->st_mode)) {
        info = *target;
      }
    }
    if (S_ISDIR(info.st_mode)) return {};
    auto accessed = assist::GetFileAccessTime(&info);
    const bool lifted = records->timeRangeLifted.load();
    if (!lifted && !x.filters->matchLastAccessTime(accessed)) {
      assist::Error miss = assist::Error::message("file access time not match time range");
      doLogError(&miss, assist::Level::ERROR,
                 i18n::format("file [%s] access time [%v] not in range [%s]",
                              {path, formatStartTime(TimePoint(accessed)), x.filters->timeRange}));
      return assist::fail(miss);
    }
    return {};
  };
}

void recordPrepareFailed(const TransferContext& x, const std::string& bucket, const std::string& key, const std::string& path,
                         UploadTotals& totals, const std::string& message) {
  totals.totalFiles.fetch_add(1);
  totals.totalBytesForProgress.fetch_add(1);
  // Names are shown escaped: a line feed in one must not forge a line.
  const std::string shownPath = assist::EscapeControls(path);
  const std::string shownMessage = assist::EscapeControls(message);
  doLog(assist::Level::ERROR, i18n::format("Error happened when dealing with file path [%s], error message [%s]",
                                           {shownPath, shownMessage}));
  x.task.booking.writeFailed(i18n::format("n/a, %s --> %s, n/a, n/a, n/a, error message [%s], n/a",
                                          {shownPath, assist::EscapeControls(fyrUrl(bucket, key)), shownMessage}));
  totals.booked.book(ItemResult::kFailed, 0, 0);
}

ItemResult uploadFolder(const TransferContext& x, const UploadRequest& request, const ItemChannel& channel) {
  const std::string& bucket = request.bucket;
  const std::string& path = request.filePath;
  const std::shared_ptr<progress::SingleBarChan>& bar = channel.bar;
  const std::string sizeText = x.settings.sizeText(0);
  // A folder object's records say "succeed" where a file's say "upload succeed".
  auto itemOf = [&](const std::string& key) {
    return uploadItem(x, channel.printMode, bucket, key, path, sizeText, "succeed");
  };
  // The abort record names the key as it was given.
  if (itemOf(request.key).abortedInBatch()) return ItemResult::kFailed;
  const std::string key = request.key.ends_with("/") ? request.key : request.key + "/";
  const TransferItem item = itemOf(key);
  if (auto refused = keyIsNoText(path, key)) {
    return item.run([&] { return ItemOutcome::failure(*refused); }, false);
  }
  if (x.switches.update) {
    UpdateDecision decision = ensureKeyForFolder(x, bucket, key);
    if (!decision.needed) {
      if (!decision.error) return item.skipUnknown(false);
      if (bar) bar->Send64(1);
      return item.skipUnchanged();
    }
  }
  if (x.switches.dryRun) {
    if (bar) bar->Send64(1);
    item.recordSucceeded("dry run done");
    return ItemResult::kDone;
  }

  ItemResult result = item.run([&]() -> ItemOutcome {
    auto client = x.storage();
    if (!client) return ItemOutcome::failure(client.error());
    fyr::PutObjectInput input;
    input.Bucket = bucket;
    input.Key = key;
    input.ContentLength = 0;
    input.RequestPayer = x.payer();
    auto put = (*client)->PutObject(&input);
    if (!put) return ItemOutcome::failure(put.error());
    ItemOutcome out;
    out.status = put->StatusCode;
    out.requestId = put->RequestId;
    if (!request.arcPath.empty()) {
      doLog(assist::Level::INFO, i18n::format("Start archive folder [%s]", {path}));
      archiveFolderCommit(x, bucket, key, request.arcPath, path, sizeText);
    }
    return out;
  });
  if (result == ItemResult::kDone && bar) bar->Send(1);
  return result;
}

}  // namespace command
