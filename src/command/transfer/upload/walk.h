#pragma once
// The visit of a folder upload: every accepted entry below the folder becomes a job on the
// task's pool, a file an object of the same relative name (uploadFile), a folder a zero-length
// folder object whose key ends in "/" (uploadFolder). The walk function computes each entry's
// key and archive path, follows symbolic links under -link, applies the filters and the
// archive-type filter, asks the prompts and counts the totals. An entry that cannot be read is
// one failed item and the visit goes on.
//
// Under -link a link to a folder is followed, and its target walked under the link's name,
// unless the target is the folder that holds the link or one of that folder's ancestors on the
// way the walk came (real folders and followed links alike, each known by its device and
// inode): that link is a circle, one failed item, and is not walked. A folder walked under its
// own name as well is uploaded under both names, so links to one folder from many places
// multiply its files. Only links are weighed: a way that goes round meets one of its links a
// second time with that link's target open above it, so refusing those keeps every way finite,
// and a real folder seen twice (a bind mount) is walked as the plain walk walks it.
// The plain walk keeps its open folders on a stack of its own, linked trees included, so no
// tree can choose its depth of recursion.
//
// The plain walk runs the walk function on the caller's thread; the concurrent scan runs it on
// up to one scan thread per processor at once, so everything it touches is read-only, atomic, or
// under a lock.

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "assist/error.h"
#include "command/task/item_step.h"
#include "command/transfer/context.h"
#include "command/transfer/upload/upload.h"
#include "concurrent/pool.h"
#include "progress/single_bar_chan.h"
#include "ratelimit/rate_limiter.h"

namespace command {

// The three totals of a folder upload, added to during the visit and read after it, and what
// its jobs and the entries recorded as not prepared booked.
struct UploadTotals {
  std::atomic<int64_t> totalBytes{0};             // sizes of the files turned into jobs
  std::atomic<int64_t> totalBytesForProgress{0};  // the bar's total (1 for an empty file, a folder, a failed entry)
  std::atomic<int64_t> totalFiles{0};             // jobs and entries recorded as not prepared
  ItemTally booked;
};

class WalkControl;

// Called for each entry with its status as read without following links (null when it could
// not be examined) and the failure met reading it or listing it (null when none). control is
// the plain walk that calls; null in the concurrent scan, which never follows links.
using WalkFunc = std::function<assist::Status(const std::string& path, const struct stat* info,
                                              const assist::Error* failure, WalkControl* control)>;

// A folder as the file system knows it, whatever path leads to it.
using FolderIdentity = std::pair<dev_t, ino_t>;

// What a walk function may ask of the plain walk that called it.
class WalkControl {
 public:
  // The folder the current call was for is not listed: none of its entries is visited.
  void skipFolder() { skip_ = true; }
  // root is walked with fn next, in place of the current entry (a link, whose own status is
  // not a folder's): the folders open now stay its ancestors. way names how it was reached.
  void enter(std::string root, WalkFunc fn, std::string way) {
    entered_.emplace(Entered{std::move(root), std::move(fn), std::move(way)});
  }
  // The way the walk reached the open folder of info's identity, when there is one: the folder
  // that holds the current entry and those above it on the way the walk came, links included.
  std::optional<std::string> ancestorWay(const struct stat& info) const;

 private:
  friend class PlainWalker;
  struct Entered {
    std::string root;
    WalkFunc fn;
    std::string way;
  };
  // A folder the walk has opened: its sorted names, the next one to visit, the walk function
  // of its tree, and its identity and way for ancestorWay.
  struct OpenFolder {
    std::string path;
    std::vector<std::string> names;
    size_t next = 0;
    WalkFunc fn;
    FolderIdentity id;
    std::string way;
  };
  bool skip_ = false;
  std::optional<Entered> entered_;
  std::vector<OpenFolder> open_;  // the open folders, outermost first
};

// What one upload run keeps across its walks (and the sources of a list upload), under lock.
struct WalkRecords {
  std::mutex lock;
  // The access-time check under -link: every folder checked, with the way it was first entered.
  std::map<FolderIdentity, std::string> folders;
  // Where two sources may give one key (a list upload): the path that took each key. Within
  // one tree the keys follow the paths, which cannot repeat.
  bool claimKeys = false;
  std::unordered_map<std::string, std::string> keys;
  // Under -at with "accessTimeAccordingFolders": every file of a folder checked before its visit
  // lay in the time range, so the run takes every entry whatever its times (the time range is
  // lifted for the rest of the run). Set on the main thread before a visit, read during it.
  std::atomic<bool> timeRangeLifted{false};

  // Records the folder of info as entered by way; the way recorded before when it was entered already.
  std::optional<std::string> enterFolder(const struct stat& info, const std::string& way);
  // Records key as taken by path (when keys are claimed); the earlier path when it was taken already.
  std::optional<std::string> claimKey(const std::string& key, const std::string& path);
};

// What a walk function works for: one walked folder and the task around it.
struct WalkTarget {
  std::string bucket;
  std::string dir;     // key prefix of the folder
  std::string arcDir;  // archive folder of the folder; empty: no archiving
  std::string folder;  // the folder's path
  bool linkedRoot = false;  // reached through a followed link: its name is already in dir
  std::optional<std::map<std::string, std::string>> metadata;
  concurrent::Pool* pool = nullptr;
  std::shared_ptr<progress::SingleBarChan> bar;
  std::shared_ptr<ratelimit::RateLimiter> limiter;
  UploadTotals* totals = nullptr;
  WalkRecords* records = nullptr;
};

// The name a local folder keeps under its target: its last element and "/" (a "\" is part of
// the name; one final "/" ignored); empty when no "/" is left.
std::string getRelativeFolder(std::string_view path);

// The error a walk function ends the plain walk with at a symbolic-link circle when the
// configuration's panicForSymbolicLinkCircle is set; its text is the circle's. The folder
// driver that started the walk then ends the whole run (see submitUploadTask).
class CircleEndsRun final : public assist::ErrorPayload {
 public:
  explicit CircleEndsRun(std::string why) : why_(std::move(why)) {}
  std::string text() const override { return why_; }

 private:
  std::string why_;
};

// The failure text of a file whose key another file of the task, owner, has taken.
std::string keyTakenText(const std::string& owner);

// The walk function of one folder of an upload (see the file comment).
WalkFunc getWalkFunc(const TransferContext& x, const WalkTarget& target);

// Depth first from root, statuses read without following links, each folder's names in byte
// order, a folder (once its names are read) before its contents, a tree entered by a walk
// function where its entry stands; an entry that cannot be examined and a folder that cannot be
// listed are handed over with their failure. Stops at the first error fn returns.
assist::Status plainWalk(const std::string& root, const WalkFunc& fn);

// Hands the scan of path to the task's scan pool and returns at once.
void doScan(const TransferContext& x, const std::string& path, std::shared_ptr<const WalkFunc> fn);
// Scans one folder: fn for the folder, then each name in listing order (stopping once the task
// is aborted), subfolders as further scan tasks. The first failure is kept as the scan error.
void scanFolder(const TransferContext& x, const std::string& folder, const struct stat& info,
                std::shared_ptr<const WalkFunc> fn);
// The folder's entry names in the order the system lists them, or the listing's error.
assist::Result<std::vector<std::string>> readDirNames(const std::string& folder);

// The walk function of the access-time check (-at): every file's last access time must lie in
// the time range; the first that does not ends the walk with an error. records holds the
// folders this walk entered under -link: each is checked once, however many links lead to it
// (its files' times are the same on every way). With its time range lifted every time lies in
// the range.
WalkFunc walkAndCheckFileAccessTimes(const TransferContext& x, std::shared_ptr<WalkRecords> records);

// Books one entry that could not be prepared: one file and one progress unit more, an ERROR
// line, a failed record and one failed item (booked in totals).
void recordPrepareFailed(const TransferContext& x, const std::string& bucket, const std::string& key, const std::string& path,
                         UploadTotals& totals, const std::string& message);

// The folder object of request.filePath (its key given "/"), with the task-abort, update and
// dry-run tests and the archive folder after success, booked through the item step in the
// channel's print mode (the folder job passes kBatchJob). The request's status record and
// metadata are not read, nor the channel's limiter.
ItemResult uploadFolder(const TransferContext& x, const UploadRequest& request, const ItemChannel& channel);

}  // namespace command
