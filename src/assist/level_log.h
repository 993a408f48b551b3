#pragma once
// A levelled process log: the storage client and the command layer each own one (the client log
// and the tool log). Lines go to an asynchronous rotating file writer; any thread may log at any
// time without taking a lock, while opening and closing are serialised. A line carries the UTC
// time, the level prefix and the position of the logging statement: the source file's base name
// with its extension ("auth.cc"), ":" and the line number.

#include <atomic>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

#include "assist/error.h"
#include "assist/log_writer.h"

namespace assist {

class LevelLog {
 public:
  // Size at which the file is rotated when no positive size is given (30 MiB).
  static constexpr int64_t kDefaultMaxLogSize = 31457280;
  // Number of backups when no positive number is given.
  static constexpr int kDefaultBackups = 10;
  // Lines queued and batched per write.
  static constexpr int kDefaultCacheCount = 50;

  LevelLog() = default;
  // Writes what is pending and closes the file.
  ~LevelLog();
  LevelLog(const LevelLog&) = delete;
  LevelLog& operator=(const LevelLog&) = delete;

  // (Re)opens the log: the current file is closed (its lines written) and the defaults restored;
  // a blank path opens the log without a file; otherwise the trimmed path made absolute, with
  // ".log" appended unless it ends with it, is opened (folders 0750, file 0640) and rotated after
  // `maxLogSize` bytes (≤ 0: default) into `backups` numbered backups (≤ 0: default). On success
  // the log is open at `level`; on an error ("logFullPath:[%s] is a directory", folder, file or
  // walk errors) the open state stays what it was and no file is written.
  Status open(std::string_view path, int64_t maxLogSize, int backups, Level level,
              int cacheCount = kDefaultCacheCount, LogWriterTuning tuning = {});
  // Closes the log once (remaining lines written, defaults restored); later calls do nothing.
  void close();

  // True while the log is open.
  bool isOpen() const { return open_.load(std::memory_order_acquire); }
  // The configured level.
  Level level() const { return static_cast<Level>(level_.load(std::memory_order_relaxed)); }
  // True when the configured level lets lines of `l` through (the open state is not consulted).
  bool levelEnabled(Level l) const { return static_cast<int>(l) >= level_.load(std::memory_order_relaxed); }
  // Level tests for skipping costly arguments.
  bool isDebugLogEnabled() const { return levelEnabled(Level::DEBUG); }
  bool isInfoLogEnabled() const { return levelEnabled(Level::INFO); }
  bool isWarnLogEnabled() const { return levelEnabled(Level::WARN); }
  bool isErrorLogEnabled() const { return levelEnabled(Level::ERROR); }
  // True when a line at `l` would be written now (open and level high enough).
  bool accepts(Level l) const { return isOpen() && levelEnabled(l); }
  // The absolute path of the current file, empty when there is none.
  std::string fullPath() const;

  // Logs `message` at `level` with the position file:line (file may be a full path; an empty
  // file logs the message without position), its terminal controls escaped (line feeds and
  // tabs kept: EscapeTerminalControls). Never fails; dropped when not accepted.
  void log(Level level, std::string_view file, int line, std::string_view message);
  // Logs `message` with the caller's position.
  void log(Level level, std::string_view message, std::source_location where = std::source_location::current());

 private:
  void reset();

  std::mutex lock_;  // serialises open and close
  std::atomic<bool> open_{false};
  std::atomic<int> level_{static_cast<int>(Level::WARN)};
  std::atomic<std::shared_ptr<loggerWrapper>> writer_;
};

}  // namespace assist

// Logs a printf-style message with the calling statement's position; the arguments are formatted
// only when the line would be written, and a format without arguments is logged unchanged.
#define LUMIRAQ_LOG(logger, level, fmt, ...)                                                          \
  do {                                                                                                \
    ::assist::LevelLog& lumiraqLog_ = (logger);                                                       \
    const ::assist::Level lumiraqLevel_ = (level);                                                    \
    if (lumiraqLog_.accepts(lumiraqLevel_)) {                                                         \
      lumiraqLog_.log(lumiraqLevel_, __FILE__, __LINE__,                                              \
                      ::std::string_view(__VA_OPT__(::assist::Sprintf)(fmt __VA_OPT__(, ) __VA_ARGS__))); \
    }                                                                                                 \
  } while (0)
