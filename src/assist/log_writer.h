#pragma once
// The asynchronous, batching, size-rotating writer of one text file, shared by the storage
// client's log, the tool log and the report files. Producers hand finished lines to a bounded
// queue and never touch the disk; one writer thread per file collects the lines and writes them
// in batches of up to cacheCount lines (a full batch when the next line arrives, any batch after
// an idle interval without lines). Before every batch a file that reached its size limit becomes
// a numbered read-only backup. After doClose returns every line queued before it is in the file.

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "assist/error.h"

namespace assist {

// printf-style formatting into a string.
std::string Sprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Sprintf with an argument list.
std::string vSprintf(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

// Log levels; a line is written when its level is at least the log's level.
enum class Level : int { TRACE = 50, DEBUG = 100, INFO = 200, WARN = 300, ERROR = 400, OFF = 500 };

// The line prefix of a level ("[WARN]: "); empty for a value that is no level.
std::string_view levelPrefix(Level level);

// The current UTC time (assist::clock()) as 2021-03-04T05:06:07Z.
std::string utcStamp();

// A log line without its final line feed: "<utc> <prefix><base name of file>:<line>|<message>";
// with an empty file name the message stands alone after the prefix.
std::string formatLogLine(Level level, std::string_view file, int line, std::string_view message);

// The writer of one report file.
class Recorder {
 public:
  virtual ~Recorder() = default;
  // Writes what is pending and closes the file; later calls do nothing.
  virtual void doClose() = 0;
  // Queues one report line: the UTC time, a blank and the record text (taken as it is).
  virtual void doRecord(std::string_view record) = 0;
  // Why lines were lost (the file could not be written or reopened), or empty when none was.
  virtual std::string lostLines() const { return {}; }
};

// A recorder that discards everything (stands in for a report that is not open).
class NilRecorder final : public Recorder {
 public:
  void doClose() override {}
  void doRecord(std::string_view) override {}
};

// Timing of a writer; tests shorten or lengthen the idle flush instead of waiting for it.
struct LogWriterTuning {
  // A pending batch is written after this long without a new line.
  std::chrono::nanoseconds idleFlush = std::chrono::seconds(5);
};

class loggerWrapper;

// Opens (creating it and its folders 0750 when missing, file 0640) the file at `path`, trimmed,
// made absolute and given `ext` unless it already ends with it, finds the next backup number and
// starts the writer thread. cacheCount below 1 means 50. Errors: "The logFullPath [%s] is not
// valid" (blank path), "logFullPath:[%s] is a directory", and those of the folders and the file.
Result<std::shared_ptr<loggerWrapper>> newLogger(std::string_view path, int64_t maxLogSize, int backups,
                                                 Level level, int cacheCount, std::string_view ext,
                                                 LogWriterTuning tuning = {});

class loggerWrapper final : public Recorder {
 public:
  ~loggerWrapper() override;
  loggerWrapper(const loggerWrapper&) = delete;
  loggerWrapper& operator=(const loggerWrapper&) = delete;

  // Formats a line and queues it unless the writer is closed.
  void Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Queues one line, waiting while cacheCount lines wait; dropped silently once closed.
  void doPrint(std::string line);
  // Queues a log line (formatLogLine) when `level` is at least the writer's level.
  void doLog(Level level, std::string_view file, int line, std::string_view message);
  // Queues "<utc> <record>".
  void doRecord(std::string_view record) override;
  // The first call stops taking lines and waits until everything queued is written and the file
  // closed; later calls return at once.
  void doClose() override;

  // The file's absolute path.
  const std::string& fullPath() const { return fullPath_; }
  // The level below which doLog drops lines.
  Level level() const { return level_; }
  // True once doClose has begun.
  bool closed() const { return closed_.load(std::memory_order_acquire) != 0; }
  // The reason of the first batch that could not be written, or empty; final once doClose returned.
  std::string lostLines() const override;

 private:
  friend Result<std::shared_ptr<loggerWrapper>> newLogger(std::string_view, int64_t, int, Level, int,
                                                          std::string_view, LogWriterTuning);
  struct LineQueue;
  loggerWrapper(std::string fullPath, int fd, int64_t maxLogSize, int backups, Level level, int64_t index,
                int cacheCount, LogWriterTuning tuning);
  void doInit();
  void doWrite();
  void doFlush();
  void rotate();

  const std::string fullPath_;
  const Level level_;
  const int64_t maxLogSize_;
  const int backups_;
  int fd_;
  std::unique_ptr<LineQueue> ch_;
  std::thread writer_;
  std::vector<std::string> queue_;
  int64_t index_;
  const int cacheCount_;
  const LogWriterTuning tuning_;
  std::atomic<int32_t> closed_{0};
  mutable std::mutex lostLock_;
  std::string lost_;  // written by the writer thread, under lostLock_
};

}  // namespace assist
