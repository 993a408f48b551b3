/*
 * Wraps one process-wide logger in free functions, so callers share a single open or closed state.
 * Start-up reads the settings through initToolLogFromConfig, which ends in initLog; doLog then
 * passes each message with its caller's position to the same object.
 */
#include "command/core/log.h"

#include "assist/numbers.h"
#include "assist/sizes.h"
#include "assist/strings.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/core/misc.h"

namespace command {

assist::LevelLog& toolLogger() {
  // Never destroyed: worker threads may log until the process ends.
  static assist::LevelLog* log = new assist::LevelLog();
  return *log;
}

assist::Status initLog(std::string_view path, int64_t maxLogSize, int backups, assist::Level level, int cacheCount) {
  return toolLogger().open(path, maxLogSize, backups, level, cacheCount);
}

void closeLog() { toolLogger().close(); }

bool isToolLogOpen() { return toolLogger().isOpen(); }

void doLog(assist::Level level, std::string_view message, std::source_location where) {
  toolLogger().log(level, message, where);
}

void initToolLogFromConfig() {
  std::string path(assist::TrimSpace(configValue("utilLogPath")));
  if (path.empty()) return;
  int64_t maxSize = assist::LevelLog::kDefaultMaxLogSize;
  // The default size stays unless the setting parses as a size of at least 1.
  if (auto size = assist::TranslateToInt64(configValue("utilMaxLogSize")); size && *size >= 1) maxSize = *size;
  int backups = assist::StringToInt(configValue("utilLogBackups"), assist::LevelLog::kDefaultBackups);
  // An unknown word is no error here: it gives OFF, and the log is still opened.
  auto level = transLogLevel(configValue("utilLogLevel"));
  if (auto st = initLog(path, maxSize, backups, level, assist::LevelLog::kDefaultCacheCount); !st) {
    printError(st.error());
  }
}

}  // namespace command
