#include "command/transfer/checkpoint.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include <re2/re2.h>

#include "assist/crypto.h"
#include "assist/file_util.h"
#include "assist/path_util.h"
#include "assist/sys_error.h"
#include "assist/uuid.h"
#include "command/core/lifecycle.h"
#include "command/i18n/format.h"
#include "command/transfer/part_limits.h"
#include "command/transfer/checkpoint_codec.h"
#include "command/transfer/parts_log.h"

namespace command {

namespace {

int64_t ceilDiv(int64_t a, int64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// The lower-case text form of the UUIDs in this program's temporary file names.
constexpr std::string_view kUuidPattern = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";

template <class R>
assist::Status loadInto(const std::string& path, R& record) {
  auto bytes = readCheckpointBytes(path);
  if (!bytes) return assist::fail(bytes.error());
  if (bytes->empty()) return {};
  if (auto decoded = decodeCheckpoint(*bytes, record); !decoded) return decoded;
  // The parts finished since the record was saved whole; a log that cannot be read adds none.
  if (auto log = readCheckpointBytes(partsLogPath(path))) applyPartsLog(*log, record);
  return {};
}

// Inclusive ranges of a plan into parts of type P.
template <class P>
std::vector<P> planRanges(int64_t size, const PartPlan& plan) {
  std::vector<P> parts;
  if (size <= 0 || plan.partSize <= 0) return parts;
  parts.reserve(static_cast<size_t>(plan.count));
  for (int64_t i = 0; i < plan.count; ++i) {
    P p{};
    p.PartNumber = static_cast<int>(i + 1);
    p.RangeStart = i * plan.partSize;
    p.RangeEnd = (i + 1 == plan.count) ? size - 1 : (i + 1) * plan.partSize - 1;
    p.IsCompleted = false;
    parts.push_back(std::move(p));
  }
  return parts;
}

// Inclusive ranges numbered 1..n, from 0, contiguous, ending at size - 1.
template <class P, class Extra>
bool rangesCover(const std::vector<P>& parts, int64_t size, Extra&& extra) {
  if (size <= 0) return parts.empty();
  int64_t next = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const P& p = parts[i];
    if (p.PartNumber != static_cast<int>(i + 1) || p.RangeStart != next || p.RangeEnd < p.RangeStart) return false;
    if (!extra(p)) return false;
    next = p.RangeEnd + 1;
  }
  return next == size;
}

}  // namespace

std::string_view checkpointKindFolder(CheckpointKind kind) {
  switch (kind) {
    case kDownloadCheckpoint:
      return "download";
    case kCopyCheckpoint:
      return "copy";
    default:
      return "upload";
  }
}

std::string getCheckpointFile(std::string_view checkpointDir, std::string_view first, std::string_view second,
                              std::string_view third, CheckpointKind kind) {
  std::string joined = std::string(first) + "_" + std::string(second);
  if (!third.empty()) joined += "_" + std::string(third);
  return std::string(checkpointDir) + "/" + std::string(checkpointKindFolder(kind)) + "/" + assist::HexMd5(joined) +
         ".txt";
}

bool isOwnTempFileName(std::string_view path) {
  static const RE2 pattern(std::string(kUuidPattern) + "\\.oss\\.temp");
  return RE2::FullMatch(assist::BaseName(path), pattern);
}

bool isOwnTempFileIn(std::string_view path, std::string_view folder) {
  if (!isOwnTempFileName(path)) return false;
  const std::string full = assist::NormalizeFilePath(std::string(path));
  const size_t slash = full.find_last_of('/');
  if (slash == std::string::npos) return false;
  const std::string parent = slash == 0 ? "/" : full.substr(0, slash);
  return parent == assist::NormalizeFilePath(std::string(folder));
}

CheckpointLock::~CheckpointLock() {
  if (fd_ < 0) return;
  keepAtExit(path_);
  // Removed while still held, so a run that opens it afterwards finds no lock file or a new one.
  ::unlink(path_.c_str());
  ::close(fd_);
}

assist::Result<CheckpointLock> CheckpointLock::acquire(const std::string& checkpointFile) {
  CheckpointLock lock;
  lock.path_ = checkpointFile + ".lock";
  for (;;) {
    int fd = ::open(lock.path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      int code = errno;
      return assist::fail(assist::sysError("open", lock.path_, code));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int code = errno;
      ::close(fd);
      if (code == EWOULDBLOCK) {
        return assist::fail(
            "The checkpoint file [" + checkpointFile + "] is in use, the same object is being transferred by another run");
      }
      return assist::fail(assist::sysError("lock", lock.path_, code));
    }
    // The holder before us may have removed the file between our open and our lock: a lock on
    // a removed file guards nothing, so take the one at the path.
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::lstat(lock.path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      lock.fd_ = fd;
      // An interrupt ends the run without this value's release: the exit removes the file then.
      removeAtExit(lock.path_);
      return lock;
    }
    ::close(fd);
  }
}

bool isCheckpointTempNameOf(std::string_view checkpointName, std::string_view name) {
  static const RE2 pattern(std::string(kUuidPattern) + "\\.tmp");
  if (checkpointName.empty() || name.size() <= checkpointName.size() + 1) return false;
  if (name.substr(0, checkpointName.size()) != checkpointName || name[checkpointName.size()] != '.') return false;
  return RE2::FullMatch(name.substr(checkpointName.size() + 1), pattern);
}

std::vector<std::string> checkpointLeftovers(const std::string& path) {
  const std::string folder = assist::ParentOf(path);
  const std::string name = assist::BaseName(path);
  std::vector<std::string> leftovers;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
  if (!listing) return leftovers;
  while (const struct dirent* entry = ::readdir(listing.get())) {
    if (!isCheckpointTempNameOf(name, entry->d_name)) continue;
    struct stat st {};
    // Only a plain file of that name is ours; anything else stays where it is.
    if (::fstatat(::dirfd(listing.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      leftovers.push_back(folder + "/" + entry->d_name);
    }
  }
  return leftovers;
}

void removeCheckpointLeftovers(const std::string& path) {
  for (const std::string& leftover : checkpointLeftovers(path)) ::unlink(leftover.c_str());
}

assist::Status removeCheckpointFile(const std::string& path) {
  // The record goes first: once it is gone a later run cannot resume a finished upload.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    int code = errno;
    return assist::fail(assist::sysError("remove", path, code));
  }
  if (auto removed = removePartsLog(path); !removed) return removed;
  removeCheckpointLeftovers(path);
  return {};
}

assist::Status writeCheckpointBytes(const std::string& path, std::string_view bytes) {
  std::string temp = path + "." + assist::NewUuid() + ".tmp";
  // An interrupt in the middle of the save takes the temporary file with it; only a kill leaves
  // one, which the next run that opens the checkpoint removes.
  removeAtExit(temp);
  auto file = assist::OpenFile(temp, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) {
    keepAtExit(temp);
    return assist::fail(file.error());
  }
  auto removeTemp = [&] {
    ::unlink(temp.c_str());
    keepAtExit(temp);
  };
  // Exactly the owner's, whatever the umask left of the mode.
  if (::fchmod(file->fd(), 0600) != 0) {
    int code = errno;
    removeTemp();
    return assist::fail(assist::sysError("chmod", temp, code));
  }
  if (auto w = file->write(std::span<const char>(bytes.data(), bytes.size())); !w) {
    removeTemp();
    return w;
  }
  // Flushed before the rename, so a crash never makes the new name point at unwritten data.
  if (auto s = file->sync(); !s) {
    removeTemp();
    return s;
  }
  if (auto c = file->closeChecked(); !c) {
    removeTemp();
    return c;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int code = errno;
    removeTemp();
    return assist::fail(assist::sysError("rename", path, code));
  }
  keepAtExit(temp);
  return {};
}

assist::Result<std::string> readCheckpointBytes(const std::string& path) {
  auto file = assist::OpenFile(path, O_RDONLY, 0);
  if (!file) return assist::fail(file.error());
  std::string out;
  char buf[8192];
  for (;;) {
    auto n = file->read(std::span<char>(buf, sizeof buf));
    if (!n) return assist::fail(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

namespace {

// Writes an encoded record, or hands back why it could not be encoded, writing nothing. The
// record saved whole holds every part its log lists, so the log goes.
assist::Status saveEncoded(const std::string& path, const assist::Result<std::string>& text) {
  if (!text) return assist::fail(text.error());
  if (auto written = writeCheckpointBytes(path, *text); !written) return written;
  return removePartsLog(path);
}

}  // namespace

assist::Status recordCheckpointFile(const std::string& path, const UploadFileCheckpoint& record) {
  return saveEncoded(path, encodeCheckpoint(record));
}
assist::Status recordCheckpointFile(const std::string& path, const DownloadFileCheckpoint& record) {
  return saveEncoded(path, encodeCheckpoint(record));
}
assist::Status recordCheckpointFile(const std::string& path, const CopyObjectCheckpoint& record) {
  return saveEncoded(path, encodeCheckpoint(record));
}
assist::Error partNotInPlan(int partNumber) {
  return assist::Error::message(i18n::format("Part number [%d] is not in the plan", {partNumber}));
}
assist::Status loadCheckpoint(const std::string& path, UploadFileCheckpoint& record) { return loadInto(path, record); }
assist::Status loadCheckpoint(const std::string& path, DownloadFileCheckpoint& record) { return loadInto(path, record); }
assist::Status loadCheckpoint(const std::string& path, CopyObjectCheckpoint& record) { return loadInto(path, record); }

bool UploadFileCheckpoint::isValid(const std::string& bucket, const std::string& key, const std::string& path,
                                   const struct stat& info) const {
  if (Bucket != bucket || Key != key || FileUrl != path) return false;
  if (static_cast<int64_t>(info.st_size) != FileInfo.Size) return false;
  if (static_cast<int64_t>(info.st_mtim.tv_sec) != FileInfo.LastModified) return false;
  if (UploadId.empty()) return false;
  // A plan that does not cover the file would complete a short or mixed object.
  return uploadPartsCoverFile(UploadParts, FileInfo.Size);
}

bool CopyObjectCheckpoint::isValid(const std::string& srcBucket, const std::string& srcKey, const std::string& versionId,
                                   const std::string& dstBucket, const std::string& dstKey,
                                   const ::command::ObjectInfo& source) const {
  if (SourceBucket != srcBucket || SourceKey != srcKey || SourceVersionId != versionId) return false;
  if (DestinationBucket != dstBucket || DestinationKey != dstKey) return false;
  if (ObjectInfo.Size != source.Size || ObjectInfo.ETag != source.ETag) return false;
  if (ObjectInfo.LastModified != source.LastModified || UploadId.empty()) return false;
  // A cut or hand-edited plan would complete an object with missing or misplaced bytes.
  return copyPartsCoverObject(CopyParts, ObjectInfo.Size);
}

int64_t autoSelectPartSize(int64_t partSize, int64_t size, bool forDownload) {
  if (partSize >= 1) return partSize;
  if (forDownload) return size < 1073741824 ? 52428800 : 104857600;
  if (size < 104857600) return 9437184;
  if (size < 524288000) return 20971520;
  if (size < 1073741824) return 31457280;
  if (size < 5368709120) return 41943040;
  return 52428800;
}

PartPlan planPartSize(int64_t size, int64_t partSize, bool forDownload) {
  PartPlan plan;
  plan.partSize = autoSelectPartSize(partSize, size, forDownload);
  int64_t limit = forDownload ? kMaxDownloadParts : kMaxUploadParts;
  if (size / plan.partSize >= limit) plan.partSize = ceilDiv(size, limit);
  plan.count = size > 0 ? ceilDiv(size, plan.partSize) : 0;
  return plan;
}

std::vector<UploadPart> planUploadParts(int64_t size, const PartPlan& plan) {
  std::vector<UploadPart> parts;
  if (size <= 0 || plan.partSize <= 0) return parts;
  parts.reserve(static_cast<size_t>(plan.count));
  for (int64_t i = 0; i < plan.count; ++i) {
    UploadPart p;
    p.PartNumber = static_cast<int>(i + 1);
    p.Offset = i * plan.partSize;
    p.PartSize = (i + 1 == plan.count) ? size - p.Offset : plan.partSize;
    parts.push_back(std::move(p));
  }
  return parts;
}

std::vector<DownloadPart> planDownloadParts(int64_t size, const PartPlan& plan) {
  return planRanges<DownloadPart>(size, plan);
}

std::vector<CopyPart> planCopyParts(int64_t size, const PartPlan& plan) { return planRanges<CopyPart>(size, plan); }

bool uploadPartsCoverFile(const std::vector<UploadPart>& parts, int64_t size) {
  if (size <= 0) return parts.empty();
  int64_t next = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const UploadPart& p = parts[i];
    if (p.PartNumber != static_cast<int>(i + 1) || p.Offset != next || p.PartSize <= 0) return false;
    if (p.IsCompleted && p.ETag.empty()) return false;
    next = p.Offset + p.PartSize;
  }
  return next == size;
}

bool downloadPartsCoverObject(const std::vector<DownloadPart>& parts, int64_t size) {
  return rangesCover(parts, size, [](const DownloadPart&) { return true; });
}

bool copyPartsCoverObject(const std::vector<CopyPart>& parts, int64_t size) {
  return rangesCover(parts, size, [](const CopyPart& p) { return !p.IsCompleted || !p.ETag.empty(); });
}

int64_t caculateCount(int64_t size, int64_t bigfileThreshold, int64_t partSize) {
  if (size < bigfileThreshold && size < kMaxPartSize) return 1;
  return planPartSize(size, partSize, false).count;
}

}  // namespace command
