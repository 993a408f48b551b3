/*
 * Wraps POSIX file calls so that failures come back as results carrying the path, and builds
 * copying, moving, whole-file reading and digests on them. A copy or a move first checks both ends
 * and makes the target's folder, then streams the content through a pooled buffer into an open
 * File. A copy writes straight into its target, while the fallback of a move writes a temporary
 * file and renames it. The buffer pool is shared by the whole process and guarded by one mutex.
 */
#include "assist/file_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "assist/crypto.h"
#include "assist/path_util.h"
#include "assist/sys_error.h"
#include "assist/uuid.h"

namespace assist {
namespace {

// Read once at start, before any thread exists.
const uid_t kRealUid = ::getuid();
const gid_t kRealGid = ::getgid();

// 256 buffers of 8192 bytes bound the idle pool at 2 MiB; buffers in use are not counted.
constexpr size_t kPoolCap = 256;  // buffers kept for reuse; more are dropped

std::mutex poolMutex;
// The list is built on first use. Callers hold poolMutex for as long as they use the returned
// reference.
std::vector<PoolBuffer>& pool() {
  static std::vector<PoolBuffer> buffers;
  return buffers;
}

// Checks a copy from oldpath to newpath and prepares the target's folder; returns the absolute target.
Result<std::string> prepareCopy(const std::string& oldpath, const std::string& newpath, struct stat& srcInfo) {
  auto src = Stat(oldpath);
  if (!src) return fail(src.error());
  if (S_ISDIR(src->st_mode)) return fail("oldpath:" + oldpath + " is a dir");
  srcInfo = *src;
  std::string abs = NormalizeFilePath(newpath);
  if (abs.empty() || abs.front() != '/') return fail("newpath:" + newpath + " cannot be made absolute");
  // A failed Stat is taken as "no target yet"; a target that is unreachable for another reason
  // shows up when it is created.
  auto dst = Stat(abs);
  if (dst) {
    if (S_ISDIR(dst->st_mode)) return fail("newpath:" + newpath + " is a dir");
    // Opening the source itself with O_TRUNC would destroy it.
    if (dst->st_dev == src->st_dev && dst->st_ino == src->st_ino) {
      return fail("oldpath:" + oldpath + " and newpath:" + newpath + " are the same file");
    }
  }
  // Made only after the checks above, so a refused copy leaves no new folders behind.
  if (auto made = MkdirAll(ParentOf(abs), kUserFolderMode); !made) return fail(made.error());
  return abs;
}

// Copies the content of the file at src into dst through a writer buffer of bufferSize bytes.
Status copyContents(const std::string& src, File& dst, int bufferSize) {
  auto in = OpenFile(src, O_RDONLY, 0);
  if (!in) return fail(in.error());
  PooledBuffer chunk;
  std::vector<char> pending;
  pending.reserve(bufferSize < 1 ? 4096 : static_cast<size_t>(bufferSize));
  // The threshold is the capacity actually obtained, which may exceed the request, so the inserts
  // below never reallocate.
  const size_t cap = pending.capacity();
  while (true) {
    auto n = in->read(chunk.span());
    if (!n) return fail(n.error());
    if (*n == 0) break;
    std::span<const char> data(chunk.span().data(), *n);
    // With a capacity of 20000, two chunks of 8192 are gathered (16384); the third would make
    // 24576, so the 16384 bytes are written first and the third chunk starts the next batch.
    if (pending.size() + data.size() > cap) {
      if (!pending.empty()) {
        if (auto w = dst.write(pending); !w) return w;
        pending.clear();
      }
      // A chunk that fills the buffer by itself skips it, as with a capacity of 4096 and a chunk
      // of 8192. Pending is empty at this point, so the bytes keep their order.
      if (data.size() >= cap) {
        if (auto w = dst.write(data); !w) return w;
        continue;
      }
    }
    pending.insert(pending.end(), data.begin(), data.end());
  }
  if (!pending.empty()) return dst.write(pending);
  return {};
}

// A rename is recorded in the folder, so the folder itself must be synced for the new name to
// survive a crash.
Status syncFolder(const std::string& folder) {
  auto dir = OpenFile(folder, O_RDONLY | O_DIRECTORY, 0);
  if (!dir) return fail(dir.error());
  return dir->sync();
}

// The cross-file-system move: copy to a temporary file beside the target, sync, rename over it.
Status copyThenRename(const std::string& oldpath, const std::string& newpath, int bufferSize) {
  struct stat srcInfo {};
  auto abs = prepareCopy(oldpath, newpath, srcInfo);
  if (!abs) return fail(abs.error());
  std::string folder = ParentOf(*abs);
  // Named by a UUID alone: a name built from the target's would pass the file system's limit
  // for a target name near it.
  std::string tmp = folder + "/." + NewUuid() + ".tmp";
  // O_EXCL makes the open fail rather than write into a file or through a link that already has
  // this name.
  auto out = OpenFile(tmp, O_WRONLY | O_CREAT | O_EXCL, kUserFileMode);
  if (!out) return fail(out.error());
  Status done = copyContents(oldpath, *out, bufferSize);
  // The data must be on disk before the rename; otherwise a crash could leave the target's name on
  // incomplete content. Each step runs only if the one before succeeded, so done keeps the first
  // error.
  if (done) done = out->sync();
  if (done) done = out->closeChecked();
  if (done && ::rename(tmp.c_str(), abs->c_str()) != 0) done = fail(sysError("rename", tmp, errno));
  if (!done) {
    // Does nothing if closeChecked already gave up the descriptor; it matters when the copy or the
    // sync failed.
    out->close();
    ::unlink(tmp.c_str());
    return done;
  }
  (void)syncFolder(folder);  // best effort: the data itself is already on disk
  // The source goes last, so an earlier failure leaves it untouched. If this removal fails, the
  // error is returned although the new file is in place, and both exist.
  if (::unlink(oldpath.c_str()) != 0) return fail(sysError("remove", oldpath, errno));
  return {};
}

}  // namespace

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".". A trailing slash counts as the last one, so
// "/a/b/" gives "/a/b".
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A path ending in a slash gives an empty name.
std::string BaseName(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

File::~File() { close(); }

// The source is left with -1, so its destructor cannot close the descriptor now owned here.
File::File(File&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

Result<size_t> File::read(std::span<char> buf) {
  while (true) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    // A signal that interrupts the call before data arrives is no error; the read is started
    // again.
    if (errno != EINTR) return fail(sysError("read", path_, errno));
  }
}

Status File::write(std::span<const char> data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("write", path_, errno));
    }
    // The kernel may take fewer bytes than offered, so the loop goes on with the rest.
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

Result<size_t> File::readAt(std::span<char> buf, int64_t offset) {
  while (true) {
    // pread leaves the file position alone, so it does not disturb read, write or seek on the same
    // descriptor.
    ssize_t n = ::pread(fd_, buf.data(), buf.size(), offset);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail(sysError("read", path_, errno));
  }
}

Status File::writeAt(std::span<const char> data, int64_t offset) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd_, data.data(), data.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("write", path_, errno));
    }
    data = data.subspan(static_cast<size_t>(n));
    // The offset moves with the data: if 60 of 100 bytes at 4096 are written, the next call writes
    // 40 at 4156.
    offset += n;
  }
  return {};
}

Result<int64_t> File::seek(int64_t offset, int whence) {
  off_t at = ::lseek(fd_, offset, whence);
  if (at < 0) return fail(sysError("seek", path_, errno));
  return static_cast<int64_t>(at);
}

Status File::truncate(int64_t size) {
  if (::ftruncate(fd_, size) != 0) return fail(sysError("truncate", path_, errno));
  return {};
}

Status File::sync() {
  if (::fsync(fd_) != 0) return fail(sysError("sync", path_, errno));
  return {};
}

Result<struct stat> File::stat() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(sysError("stat", path_, errno));
  return st;
}

void File::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status File::closeChecked() {
  if (fd_ < 0) return {};
  int fd = fd_;
  // Forgotten before the close, so that a later close or the destructor cannot close the same
  // number after another open has reused it.
  fd_ = -1;
  // Linux releases the descriptor even when close fails, so it is never retried.
  if (::close(fd) != 0 && errno != EINTR) return fail(sysError("close", path_, errno));
  return {};
}

int File::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

// Works by recursion: it climbs to the nearest existing ancestor, then creates one level on each
// return. The stat follows links, so a link to a folder counts as a folder.
Status MkdirAll(const std::string& path, mode_t perm) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(sysError("mkdir", path, ENOTDIR));
  }
  // Create the parents first, then this folder; a folder made meanwhile by someone else is fine.
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  // Trailing slashes are skipped first: for "/a/b//" the search starts at "b" and finds the parent
  // "/a". A slash at index 0 means the parent is the root, which needs no creating.
  size_t slash = path.find_last_of('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    std::string parent = path.substr(0, slash);
    if (auto made = MkdirAll(parent, perm); !made) return made;
  }
  if (::mkdir(path.c_str(), perm) != 0) {
    // Saved because the lstat below may overwrite errno, and the caller should get the reason
    // mkdir failed.
    int err = errno;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(sysError("mkdir", path, err));
  }
  return {};
}

Result<File> OpenFile(const std::string& path, int flags, mode_t perm) {
  // O_CLOEXEC keeps the descriptor from leaking into programs started by exec.
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, perm);
  if (fd < 0) return fail(sysError("open", path, errno));
  return File(fd, path);
}

std::string WholeFileError::text() const {
  switch (fault) {
    case WholeFileFault::kFolder:
      return "[" + path + "] is a folder, not a file";
    case WholeFileFault::kNotRegular:
      return "[" + path + "] is not a regular file";
    case WholeFileFault::kTooLarge:
      break;
  }
  return "[" + path + "] is larger than " + std::to_string(limit) + " bytes";
}

std::string FileKindName(mode_t mode) {
  if (S_ISREG(mode)) return "regular file";
  if (S_ISDIR(mode)) return "folder";
  if (S_ISLNK(mode)) return "symbolic link";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  return "file of an unknown kind";
}

// The kind is checked before the size, because st_size measures content only for regular files. A
// size of exactly maxBytes is accepted.
std::optional<WholeFileFault> WholeFileFaultOf(const struct stat& st, int64_t maxBytes) {
  if (S_ISDIR(st.st_mode)) return WholeFileFault::kFolder;
  if (!S_ISREG(st.st_mode)) return WholeFileFault::kNotRegular;
  if (st.st_size > maxBytes) return WholeFileFault::kTooLarge;
  return std::nullopt;
}

Result<std::string> ReadSmallFile(const std::string& path, int64_t maxBytes, std::optional<Error>* readError) {
  auto faulty = [&](WholeFileFault fault) {
    auto p = std::make_shared<WholeFileError>();
    p->fault = fault;
    p->path = path;
    p->limit = maxBytes;
    return fail(Error::payload(std::move(p)));
  };
  // Opening a FIFO without O_NONBLOCK would wait for a writer before its kind can be checked.
  auto file = OpenFile(path, O_RDONLY | O_NONBLOCK, 0);
  if (!file) return fail(file.error());
  auto st = file->stat();
  if (!st) return fail(st.error());
  // The status comes from the open descriptor, so the file checked is the file read even if the
  // path is replaced meanwhile.
  if (auto fault = WholeFileFaultOf(*st, maxBytes)) return faulty(*fault);
  std::string content;
  char buf[4096];
  for (;;) {
    auto n = file->read(std::span<char>(buf, sizeof buf));
    if (!n) {
      if (readError == nullptr) return fail(n.error());
      *readError = n.error();
      break;
    }
    if (*n == 0) break;
    content.append(buf, *n);
    // The reported size is not enough, since a file can grow while being read. Checking after each
    // block keeps the content within maxBytes plus 4096 bytes.
    if (content.size() > static_cast<size_t>(maxBytes)) return faulty(WholeFileFault::kTooLarge);
  }
  return content;
}

Status EnsureDirectory(const std::string& path) {
  struct stat st {};
  // Checked here only to give this message; when stat fails, MkdirAll creates the folder or
  // reports why it cannot.
  if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return fail("path [" + path + "] is not a directory");
  }
  return MkdirAll(path, kUserFolderMode);
}

Result<struct stat> Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(sysError("stat", path, errno));
  return st;
}

Result<struct stat> Lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(sysError("lstat", path, errno));
  return st;
}

Status QuickCreateFile(const std::string& path, int64_t size) {
  auto f = OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, kUserFileMode);
  if (!f) return fail(f.error());
  // Growing the emptied file leaves a hole that reads as zeros, so disk space is not reserved for
  // it.
  if (auto t = f->truncate(size); !t) return t;
  return f->closeChecked();
}

Status CopyFile(const std::string& oldpath, const std::string& newpath, int bufferSize, bool sync) {
  struct stat srcInfo {};
  auto abs = prepareCopy(oldpath, newpath, srcInfo);
  if (!abs) return fail(abs.error());
  // O_TRUNC empties an existing target at once, so its old content is gone even if the copy then
  // fails.
  auto out = OpenFile(*abs, O_WRONLY | O_CREAT | O_TRUNC, kUserFileMode);
  if (!out) return fail(out.error());
  Status done = copyContents(oldpath, *out, bufferSize);
  if (done && sync) done = out->sync();
  if (done) done = out->closeChecked();
  if (!done) {
    out->close();
    ::unlink(abs->c_str());  // no half-written copy is left behind
  }
  return done;
}

// rename(2) replaces an existing target atomically, so the replace switch needs no removal first:
// the old target stays intact until the new content is complete. The sync switch is implied by
// the fallback.
Status RenameFile(const std::string& oldpath, const std::string& newpath, bool, int bufferSize, bool) {
  // Every rename failure leads to the copy, not just a different file system; a missing source or
  // a folder is then refused by prepareCopy with its own error.
  if (::rename(oldpath.c_str(), newpath.c_str()) == 0) return {};
  return copyThenRename(oldpath, newpath, bufferSize);
}

Status Chown(const std::string& path) {
  // The real ids differ from the effective ones when the program runs with raised rights, and then
  // the file goes to the user who started it.
  if (::chown(path.c_str(), kRealUid, kRealGid) != 0) return fail(sysError("chown", path, errno));
  return {};
}

uid_t processUid() { return kRealUid; }
gid_t processGid() { return kRealGid; }

Result<std::string> Md5File(const std::string& path) {
  auto f = OpenFile(path, O_RDONLY, 0);
  if (!f) return fail(f.error());
  PooledBuffer buf;
  Md5Hash hash;
  while (true) {
    auto n = f->read(buf.span());
    if (!n) return fail(n.error());
    if (*n == 0) break;
    // Only the *n bytes just read are hashed; the rest of the pooled buffer holds older data.
    hash.update(std::string_view(buf.span().data(), *n));
  }
  return hash.digest();
}

std::chrono::sys_seconds GetFileAccessTime(const struct stat* info) {
  // The zero time is the first second of year 1, as a time that no real file carries.
  if (info == nullptr) return std::chrono::sys_seconds(std::chrono::seconds(-62135596800LL));
  return std::chrono::sys_seconds(std::chrono::seconds(info->st_atim.tv_sec));
}

PoolBuffer GetByteArrayFromPool() {
  {
    // The lock covers only the list; a new buffer is allocated after it is released.
    std::lock_guard<std::mutex> lock(poolMutex);
    auto& buffers = pool();
    if (!buffers.empty()) {
      PoolBuffer b = std::move(buffers.back());
      buffers.pop_back();
      return b;
    }
  }
  return std::make_unique<std::array<char, 8192>>();
}

void PutByteArrayToPool(PoolBuffer buffer) {
  // Null is never stored, so a buffer taken from the pool can be used unchecked, as PooledBuffer
  // does.
  if (!buffer) return;
  std::lock_guard<std::mutex> lock(poolMutex);
  auto& buffers = pool();
  // Above the cap the buffer is freed when the parameter goes out of scope.
  if (buffers.size() < kPoolCap) buffers.push_back(std::move(buffer));
}

}  // namespace assist
