#pragma once
// The storage client's own log: one process-wide, levelled, asynchronous log file that rotates
// into numbered read-only backups. Callers never wait for the disk; lines are dropped while
// the log is closed or below its level.

#include <cstdint>
#include <source_location>
#include <string>

#include "assist/error.h"
#include "assist/level_log.h"

namespace fyr {

// DEBUG 100, INFO 200, WARN 300, ERROR 400, OFF 500 (the shared level scale).
using Level = assist::Level;

// A level together with the position of the logging statement (captured implicitly).
struct LogSite {
  // NOLINTNEXTLINE: implicit so that doLog(Level::WARN, ...) records the caller's position.
  LogSite(Level l, std::source_location loc = std::source_location::current()) : level(l), where(loc) {}
  Level level;
  std::source_location where;
};

// The process-wide client log object (for code that formats lines itself).
assist::LevelLog& clientLog();

// Opens (or reopens) the log with a line cache of 50. Console output is never written by the
// client (the program's console belongs to the command layer), so logToConsole is ignored.
assist::Status InitLog(const std::string& path, int64_t maxLogSize, int backups, Level level, bool logToConsole);
// Opens (or reopens) the log; an empty path opens it without a file.
assist::Status InitLogWithCacheCnt(const std::string& path, int64_t maxLogSize, int backups, Level level,
                                   bool logToConsole, int cacheCount);
// Writes every queued line and closes the log; later calls do nothing.
void CloseLog();

// Formats and queues one line when the log is open and the level is high enough; never fails.
// Every line passes redactForLog.
void doLog(LogSite site, const char* format, ...) __attribute__((format(printf, 2, 3)));

// text with every secret a log line can carry replaced by "xxxx": the value after ":" or "="
// of "x-amz-security-token", "Authorization" and "Proxy-Authorization" (a header, a query
// parameter or a line of a string to sign), after "=" of "Signature" and "Policy" (query
// parameters; names in any case), and the
// content of the elements a service echoes from a refused request ("StringToSign",
// "StringToSignBytes", "SignatureProvided", "CanonicalRequest", "CanonicalRequestBytes",
// "Token-0" and its siblings).
std::string redactForLog(std::string_view text);

// Level tests (they consult the configured level only, not whether the log is open).
bool isDebugLogEnabled();
bool isInfoLogEnabled();
bool isWarnLogEnabled();
bool isErrorLogEnabled();
// True while the log is open.
bool logEnabled();

}  // namespace fyr
