#include "fyr/log.h"

#include <cstdarg>

#include "assist/log_writer.h"

namespace fyr {

assist::LevelLog& clientLog() {
  static assist::LevelLog* log = new assist::LevelLog();  // never destroyed: worker threads may log at exit
  return *log;
}

assist::Status InitLog(const std::string& path, int64_t maxLogSize, int backups, Level level, bool logToConsole) {
  return InitLogWithCacheCnt(path, maxLogSize, backups, level, logToConsole, 50);
}

assist::Status InitLogWithCacheCnt(const std::string& path, int64_t maxLogSize, int backups, Level level, bool,
                                   int cacheCount) {
  return clientLog().open(path, maxLogSize, backups, level, cacheCount);
}

void CloseLog() { clientLog().close(); }

void doLog(LogSite site, const char* format, ...) {
  assist::LevelLog& log = clientLog();
  if (!log.accepts(site.level)) return;
  va_list args;
  va_start(args, format);
  std::string text = assist::vSprintf(format, args);
  va_end(args);
  log.log(site.level, site.where.file_name(), static_cast<int>(site.where.line()), text);
}

bool isDebugLogEnabled() { return clientLog().isDebugLogEnabled(); }
bool isInfoLogEnabled() { return clientLog().isInfoLogEnabled(); }
bool isWarnLogEnabled() { return clientLog().isWarnLogEnabled(); }
bool isErrorLogEnabled() { return clientLog().isErrorLogEnabled(); }
bool logEnabled() { return clientLog().isOpen(); }

}  // namespace fyr
