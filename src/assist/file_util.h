#pragma once
// Local file operations the commands share: an owning file handle, folder creation, pre-sized
// files, copying and moving with a safe fallback, ownership, file digests, access times and a
// pool of 8192-byte buffers for copy and download loops.

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "assist/error.h"
#include "assist/io.h"

namespace assist {

// An open file descriptor, closed when the object goes away.
// The modes of the files and folders the program makes for its user (before the umask): never
// writable by others, whatever the umask.
inline constexpr mode_t kUserFileMode = 0664;
inline constexpr mode_t kUserFolderMode = 0775;

class File final : public ReadCloser, public Writer {
 public:
  File() = default;
  // Takes ownership of fd; path is used in error texts.
  explicit File(int fd, std::string path = {}) : fd_(fd), path_(std::move(path)) {}
  ~File() override;
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  int fd() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // Reads up to buf.size() bytes at the current position; 0 at the end of the file.
  Result<size_t> read(std::span<char> buf) override;
  // Writes all of data at the current position.
  Status write(std::span<const char> data) override;
  // Reads up to buf.size() bytes at offset (one call, may be short); 0 at the end of the file.
  Result<size_t> readAt(std::span<char> buf, int64_t offset);
  // Writes all of data at offset.
  Status writeAt(std::span<const char> data, int64_t offset);
  // Moves the position (whence: SEEK_SET, SEEK_CUR, SEEK_END); returns the new position.
  Result<int64_t> seek(int64_t offset, int whence);
  // Sets the file's length.
  Status truncate(int64_t size);
  // Forces the file's data to stable storage.
  Status sync();
  // The file's status record.
  Result<struct stat> stat() const;
  // Closes the descriptor, ignoring errors (reading afterwards fails).
  void close() override;
  // Closes the descriptor and reports a failed close (lost delayed writes).
  Status closeChecked();
  // Gives up ownership and returns the descriptor.
  int release();

 private:
  int fd_ = -1;
  std::string path_;
};

// The folder part of path: what stands before its last "/" ("/" for a top-level entry, "." for a
// path without "/").
std::string ParentOf(const std::string& path);
// The last element of path: what follows its last "/" (the whole path when it holds none).
std::string BaseName(std::string_view path);

// Creates path and its missing parents with permission bits perm (before the umask); an
// existing folder is no error, an existing non-folder is.
Status MkdirAll(const std::string& path, mode_t perm);
// Opens path with open(2) flags and permission bits perm.
Result<File> OpenFile(const std::string& path, int flags, mode_t perm);
// Makes sure path is a folder: "path [%s] is not a directory" when it exists as something else,
// otherwise MkdirAll(path, kUserFolderMode).
Status EnsureDirectory(const std::string& path);

// The status of path, following links.
Result<struct stat> Stat(const std::string& path);
// The status of path itself (a link is not followed).
Result<struct stat> Lstat(const std::string& path);

// Creates or empties path (kUserFileMode before the umask) and sets its length to size without writing data.
Status QuickCreateFile(const std::string& path, int64_t size);
// Copies the regular file oldpath to newpath, creating newpath's folder; writes go through a
// buffer of bufferSize bytes (4096 when below 1); sync forces the data to disk. A failed copy
// removes the partly written target.
Status CopyFile(const std::string& oldpath, const std::string& newpath, int bufferSize, bool sync);
// Moves oldpath to newpath, replacing an existing newpath atomically (it is never removed first).
// When rename cannot work (another file system) the file is copied to a temporary file beside
// newpath, synced and renamed over it, then oldpath is removed. `replace` is kept for callers:
// an existing target is replaced either way.
Status RenameFile(const std::string& oldpath, const std::string& newpath, bool replace, int bufferSize, bool sync);
// Gives path to the process's real user and group id.
Status Chown(const std::string& path);
// The real user and group id of the process, read at start.
uid_t processUid();
gid_t processGid();

// Why a file is not read whole: it is a folder; it is no regular file (a FIFO or a device, whose
// reading may wait for ever or never end); it holds more than the reader's limit.
enum class WholeFileFault { kFolder, kNotRegular, kTooLarge };
// The error payload of ReadSmallFile when the file itself is at fault.
struct WholeFileError final : ErrorPayload {
  WholeFileFault fault = WholeFileFault::kNotRegular;
  std::string path;
  int64_t limit = 0;
  std::string text() const override;
};
// The kind of file that mode names, in words ("regular file", "folder", "symbolic link", "FIFO",
// "socket", "character device", "block device").
std::string FileKindName(mode_t mode);
// The fault of a file with the status st for a reader of at most maxBytes, or nullopt.
std::optional<WholeFileFault> WholeFileFaultOf(const struct stat& st, int64_t maxBytes);
// The content of path when it is a regular file of at most maxBytes: opened without waiting (a
// FIFO's writer) and checked by its status before a byte is read; one that grows past maxBytes
// while it is read is refused too. The file's fault fails with a WholeFileError payload; other
// errors are those of opening and reading. With readError given, a read error ends the content
// where it happened and is stored there instead.
Result<std::string> ReadSmallFile(const std::string& path, int64_t maxBytes, std::optional<Error>* readError = nullptr);

// The 16-byte MD5 digest of the file's content.
Result<std::string> Md5File(const std::string& path);

// The last access time in whole seconds from info; the zero time (year 1) when info is null.
std::chrono::sys_seconds GetFileAccessTime(const struct stat* info);

// A pooled buffer of 8192 bytes; its content is left from earlier use.
using PoolBuffer = std::unique_ptr<std::array<char, 8192>>;
// A buffer from the process-wide pool (a new one when the pool is empty).
PoolBuffer GetByteArrayFromPool();
// Returns a buffer to the pool (the pool may drop it).
void PutByteArrayToPool(PoolBuffer buffer);
// A pool buffer held for one scope and given back when the scope ends.
class PooledBuffer {
 public:
  PooledBuffer() : buf_(GetByteArrayFromPool()) {}
  ~PooledBuffer() { PutByteArrayToPool(std::move(buf_)); }
  PooledBuffer(const PooledBuffer&) = delete;
  PooledBuffer& operator=(const PooledBuffer&) = delete;
  std::span<char> span() { return std::span<char>(buf_->data(), buf_->size()); }

 private:
  PoolBuffer buf_;
};

}  // namespace assist
