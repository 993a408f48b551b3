#include "assist/level_log.h"

#include "assist/escape.h"
#include "assist/strings.h"

namespace assist {

LevelLog::~LevelLog() {
  std::lock_guard lk(lock_);
  reset();
}

void LevelLog::reset() {
  if (std::shared_ptr<loggerWrapper> w = writer_.exchange(nullptr)) w->doClose();
  level_.store(static_cast<int>(Level::WARN), std::memory_order_relaxed);
}

Status LevelLog::open(std::string_view path, int64_t maxLogSize, int backups, Level level, int cacheCount,
                      LogWriterTuning tuning) {
  std::lock_guard lk(lock_);
  reset();
  if (!TrimSpace(path).empty()) {
    auto w = newLogger(path, maxLogSize > 0 ? maxLogSize : kDefaultMaxLogSize, backups > 0 ? backups : kDefaultBackups,
                       level, cacheCount < 1 ? kDefaultCacheCount : cacheCount, ".log", tuning);
    if (!w) return fail(w.error());
    writer_.store(std::move(*w));
  }
  level_.store(static_cast<int>(level), std::memory_order_relaxed);
  open_.store(true, std::memory_order_release);
  return {};
}

void LevelLog::close() {
  bool wasOpen = true;
  if (!open_.compare_exchange_strong(wasOpen, false, std::memory_order_acq_rel)) return;
  std::lock_guard lk(lock_);
  reset();
}

std::string LevelLog::fullPath() const {
  std::shared_ptr<loggerWrapper> w = writer_.load();
  return w ? w->fullPath() : std::string();
}

void LevelLog::log(Level level, std::string_view file, int line, std::string_view message) {
  if (!accepts(level)) return;
  std::shared_ptr<loggerWrapper> w = writer_.load();
  // A writer being closed drops the line; a closed one stays valid for callers still holding it.
  // Whatever a message holds from outside, a line of the file never moves a terminal that shows it.
  if (w && !w->closed()) w->doPrint(formatLogLine(level, file, line, EscapeTerminalControls(message)));
}

void LevelLog::log(Level level, std::string_view message, std::source_location where) {
  log(level, where.file_name(), static_cast<int>(where.line()), message);
}

}  // namespace assist
