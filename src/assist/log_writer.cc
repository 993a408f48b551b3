/*
 * Formats log lines and moves them from the logging threads to a file. newLogger prepares the file
 * and starts the thread; doPrint, which the other queuing methods end in, pushes into LineQueue,
 * and doWrite pops lines into queue_ until a flush is due. doFlush lets rotate run first, then
 * writes the batch with as few calls as the system allows. After the start, fd_, queue_ and index_
 * belong to the writer thread alone and need no lock; the queue and lost_ have their own. doClose
 * closes the queue and joins the thread, which drains what is left.
 */
#include "assist/log_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>

#include "assist/file_util.h"
#include "assist/path_util.h"
#include "assist/strings.h"
#include "assist/sys_error.h"
#include "assist/time_util.h"

namespace assist {

std::string vSprintf(const char* fmt, va_list args) {
  va_list copy;
  // The first vsnprintf uses up its list, so it works on a copy and args stays fresh for a second
  // pass.
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return {};
  // n leaves out the terminating null: 255 characters fit in small, 256 do not.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n), '\0');
  // The extra byte is the string's own terminator. For n = 300, out holds 300 characters and
  // vsnprintf may write 301.
  std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  return out;
}

std::string Sprintf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string out = vSprintf(fmt, args);
  va_end(args);
  return out;
}

std::string_view levelPrefix(Level level) {
  switch (level) {
    case Level::TRACE: return "[TRACE]: ";
    case Level::DEBUG: return "[DEBUG]: ";
    case Level::INFO: return "[INFO]: ";
    case Level::WARN: return "[WARN]: ";
    case Level::ERROR: return "[ERROR]: ";
    case Level::OFF: return "[OFF]: ";
  }
  return {};
}

std::string utcStamp() { return FormatUtcNow("%Y-%m-%dT%H:%M:%SZ"); }

std::string formatLogLine(Level level, std::string_view file, int line, std::string_view message) {
  std::string out = utcStamp();
  out += ' ';
  out += levelPrefix(level);
  if (!file.empty()) {
    size_t slash = file.find_last_of('/');
    out += slash == std::string_view::npos ? file : file.substr(slash + 1);
    out += ':';
    out += std::to_string(line);
    out += '|';
  }
  out += message;
  return out;
}

// The hand-over between producers and the writer thread: at most `cap` lines wait; after close
// producers are refused and the writer takes what is left.
struct loggerWrapper::LineQueue {
  explicit LineQueue(size_t capacity) : cap(capacity) {}

  bool push(std::string line) {
    std::unique_lock lk(m);
    // A full queue blocks the producer, which bounds memory when the disk is slow. close also ends
    // the wait, so no producer stays stuck.
    notFull.wait(lk, [&] { return closed || lines.size() < cap; });
    if (closed) return false;
    lines.push_back(std::move(line));
    notEmpty.notify_one();
    return true;
  }

  // The next line within `wait`; nothing with timedOut set when none came, nothing with timedOut
  // clear when the queue is closed and empty.
  std::optional<std::string> popFor(std::chrono::nanoseconds wait, bool& timedOut) {
    std::unique_lock lk(m);
    // The predicate also holds once the queue is closed, so remaining lines are still handed out
    // one by one; only closed and empty yields nothing with timedOut false.
    timedOut = !notEmpty.wait_for(lk, wait, [&] { return closed || !lines.empty(); });
    if (timedOut || lines.empty()) return std::nullopt;
    std::string line = std::move(lines.front());
    lines.pop_front();
    notFull.notify_one();
    return line;
  }

  void close() {
    // Setting closed under the lock keeps a waiter from missing it between its test and its sleep.
    // Both sides are woken, as producers and the writer may be waiting.
    std::lock_guard lk(m);
    closed = true;
    notEmpty.notify_all();
    notFull.notify_all();
  }

  const size_t cap;
  std::mutex m;
  std::condition_variable notEmpty;
  std::condition_variable notFull;
  std::deque<std::string> lines;
  bool closed = false;
};

namespace {

constexpr int kDefaultCacheCount = 50;
constexpr int64_t kDefaultMaxLogSize = 31457280;
constexpr int kRenameBufferSize = 64 * 1024;
// O_APPEND continues an existing file at its end; O_CLOEXEC keeps the descriptor out of programs
// started later. Opening and reopening after a rotation share these flags.
constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;

// The number after "<base>." in name, or nothing when the rest is not a whole number.
std::optional<int64_t> backupNumber(std::string_view name, std::string_view base) {
  // At least one character must follow the dot, so "app.log." is refused for base "app.log".
  if (name.size() <= base.size() + 1 || name.substr(0, base.size()) != base || name[base.size()] != '.') {
    return std::nullopt;
  }
  std::string_view rest = name.substr(base.size() + 1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  // The whole rest must be a number: "app.log.7" gives 7, while "app.log.7x" and "app.log.-1" give
  // nothing.
  if (ec != std::errc() || end != rest.data() + rest.size() || n < 0) return std::nullopt;
  return n;
}

// Raises next above every backup number found in the tree under folder. Symbolic links are not
// followed; folders that cannot be read are skipped. Only an unreadable top folder is an error.
Status scanBackups(const std::filesystem::path& folder, std::string_view base, int64_t& next, bool top) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return top ? fail(sysError("open", folder.string(), ec.value())) : Status{};
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // With next at 1, finding numbers 3 and 7 leaves it at 8. The largest int64_t is skipped
    // because adding one would overflow.
    if (auto n = backupNumber(name, base); n && *n >= next && *n < std::numeric_limits<int64_t>::max()) {
      next = *n + 1;
    }
    std::error_code sec;
    // symlink_status looks at the link itself, so a link to a parent folder cannot cause endless
    // recursion.
    if (it->symlink_status(sec).type() == std::filesystem::file_type::directory) {
      (void)scanBackups(it->path(), base, next, false);
    }
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<loggerWrapper>> newLogger(std::string_view path, int64_t maxLogSize, int backups,
                                                 Level level, int cacheCount, std::string_view ext,
                                                 LogWriterTuning tuning) {
  std::string_view trimmed = TrimSpace(path);
  if (trimmed.empty()) return fail("The logFullPath [" + std::string(path) + "] is not valid");
  std::string fullPath = NormalizeFilePath(trimmed);
  if (fullPath.empty() || fullPath.front() != '/') return fail(sysError("getwd", "", errno != 0 ? errno : ENOENT));
  // Added before the directory test and the scan, since both must see the final name.
  if (!ext.empty() && !fullPath.ends_with(ext)) fullPath += ext;

  struct stat st {};
  if (::stat(fullPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return fail("logFullPath:[" + fullPath + "] is a directory");
  }
  const std::filesystem::path folder = std::filesystem::path(fullPath).parent_path();
  if (auto made = MkdirAll(folder.string(), 0750); !made) return fail(made.error());
  auto file = OpenFile(fullPath, kOpenFlags, 0640);
  if (!file) return fail(file.error());

  int64_t index = 1;
  const std::string base = std::filesystem::path(fullPath).filename().string();
  // Must follow MkdirAll, because an unreadable top folder is an error.
  if (auto scanned = scanBackups(folder, base, index, true); !scanned) return fail(scanned.error());

  // A size limit below 1 would rotate the file before every batch, even an empty one.
  if (maxLogSize < 1) maxLogSize = kDefaultMaxLogSize;
  if (cacheCount < 1) cacheCount = kDefaultCacheCount;
  // The constructor is private and open to this friend only, which rules out make_shared.
  // release() passes the descriptor on to the writer, whose thread closes it.
  std::shared_ptr<loggerWrapper> writer(
      new loggerWrapper(fullPath, file->release(), maxLogSize, backups, level, index, cacheCount, tuning));
  // Separate from the constructor so that the thread starts only when every member is initialised.
  writer->doInit();
  return writer;
}

loggerWrapper::loggerWrapper(std::string fullPath, int fd, int64_t maxLogSize, int backups, Level level,
                             int64_t index, int cacheCount, LogWriterTuning tuning)
    : fullPath_(std::move(fullPath)), level_(level), maxLogSize_(maxLogSize), backups_(backups), fd_(fd),
      index_(index), cacheCount_(cacheCount), tuning_(tuning) {}

loggerWrapper::~loggerWrapper() { doClose(); }

void loggerWrapper::doInit() {
  ch_ = std::make_unique<LineQueue>(static_cast<size_t>(cacheCount_));
  queue_.reserve(static_cast<size_t>(cacheCount_));
  // ch_ must exist by now, as doWrite uses it at once.
  writer_ = std::thread([this] { doWrite(); });
}

void loggerWrapper::Printf(const char* fmt, ...) {
  if (closed()) return;
  va_list args;
  va_start(args, fmt);
  std::string line = vSprintf(fmt, args);
  va_end(args);
  doPrint(std::move(line));
}

void loggerWrapper::doPrint(std::string line) {
  if (closed()) return;
  (void)ch_->push(std::move(line));  // refused only when closed meanwhile: the line is dropped
}

void loggerWrapper::doLog(Level level, std::string_view file, int line, std::string_view message) {
  // The level is tested only on this path; Printf, doPrint and doRecord queue at any level.
  if (static_cast<int>(level) < static_cast<int>(level_) || closed()) return;
  doPrint(formatLogLine(level, file, line, message));
}

void loggerWrapper::doRecord(std::string_view record) {
  if (closed()) return;
  std::string line = utcStamp();
  line += ' ';
  line += record;
  doPrint(std::move(line));
}

void loggerWrapper::doClose() {
  int32_t open = 0;
  // Only one caller wins the exchange, so the thread is joined once. The destructor may therefore
  // call this again after an explicit close.
  if (!closed_.compare_exchange_strong(open, 1, std::memory_order_acq_rel)) return;
  if (ch_) ch_->close();
  // Returns after doWrite has flushed the last batch and closed the file.
  if (writer_.joinable()) writer_.join();
}

void loggerWrapper::doWrite() {
  for (;;) {
    bool timedOut = false;
    std::optional<std::string> line = ch_->popFor(tuning_.idleFlush, timedOut);
    if (timedOut) {
      // Nothing new came within idleFlush, so a partly filled batch is written now; with nothing
      // pending the file is left alone.
      if (!queue_.empty()) {
        doFlush();
        queue_.clear();
      }
      continue;
    }
    if (!line) break;
    // A full batch waits for the next line: with cacheCount_ 50, the 51st line causes the first 50
    // to be written and then starts the new batch.
    if (queue_.size() >= static_cast<size_t>(cacheCount_)) {
      doFlush();
      queue_.clear();
    }
    queue_.push_back(std::move(*line));
  }
  // Writes the last lines after the queue is drained. As rotate comes first in doFlush, a file at
  // its limit becomes a backup even if nothing is pending.
  doFlush();
  queue_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void loggerWrapper::doFlush() {
  rotate();
  if (queue_.empty()) return;
  auto lose = [this](std::string why) {
    std::lock_guard<std::mutex> hold(lostLock_);
    // Only the first reason is kept; later losses do not replace it.
    if (lost_.empty()) lost_ = std::move(why);
  };
  if (fd_ < 0) {  // without a file (reopen failed) the batch is lost
    // errno still comes from the failed open at the end of rotate, so nothing that may change it
    // belongs in between.
    lose(sysError("open", fullPath_, errno).text());
    return;
  }
  std::string batch;
  for (const std::string& l : queue_) {
    batch += l;
    batch += '\n';
  }
  // A failed write loses this batch; the next one is tried again.
  size_t done = 0;
  // write may take only part of the batch; done marks where the next call goes on.
  while (done < batch.size()) {
    ssize_t n = ::write(fd_, batch.data() + done, batch.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes written is reported as a full disk, and leaving the loop avoids repeating it
    // forever.
    if (n <= 0) {
      lose(sysError("write", fullPath_, n < 0 ? errno : ENOSPC).text());
      break;
    }
    done += static_cast<size_t>(n);
  }
}

std::string loggerWrapper::lostLines() const {
  std::lock_guard<std::mutex> hold(lostLock_);
  return lost_;
}

void loggerWrapper::rotate() {
  if (fd_ >= 0) {
    struct stat st {};
    // The size is tested before a batch, not after, so a file can pass its limit by one batch:
    // with a limit of 100, a file of 90 bytes takes a batch of 40 and is rotated at 130 by the
    // next flush.
    if (::fstat(fd_, &st) != 0 || st.st_size < maxLogSize_) return;  // unknown size: no rotation
    ::close(fd_);
    fd_ = -1;
    // Numbers wrap around: with backups_ 3, the backup after number 3 is number 1 again. A start
    // index above backups_, found by the scan, wraps in the same way.
    if (index_ > backups_) index_ = 1;
    const std::string backup = fullPath_ + "." + std::to_string(index_);
    if (RenameFile(fullPath_, backup, true, kRenameBufferSize, true)) {
      (void)::chmod(backup.c_str(), 0400);
      // Advanced only after a successful rename, so a failed one is tried again under the same
      // number.
      ++index_;
    }
  }
  // After a failed rotation the path is appended to again; when it cannot be opened the next
  // flush tries once more.
  fd_ = ::open(fullPath_.c_str(), kOpenFlags, 0640);
}

}  // namespace assist
