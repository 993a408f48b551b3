#pragma once
// The tool log: one process-wide levelled log that every command writes to with doLog. Lines
// go to an asynchronous, batching, size-rotating writer; a line sent while the log is closed
// (before initLog, after closeLog or after a failed initLog) is dropped.

#include <cstdint>
#include <source_location>
#include <string_view>

#include "assist/error.h"
#include "assist/level_log.h"
#include "assist/log_writer.h"

namespace command {

// The writer of one report file, and the one that discards (for reports that are not open).
using recorder = assist::Recorder;
using NilRecorder = assist::NilRecorder;

// The process-wide tool log.
assist::LevelLog& toolLogger();
// Closes an open tool log and opens path (".log" added) rotated at maxLogSize bytes into
// `backups` numbered backups, at `level`, batching cacheCount lines; returns the opening error.
assist::Status initLog(std::string_view path, int64_t maxLogSize, int backups, assist::Level level, int cacheCount);
// Closes the tool log, writing every queued line; later calls do nothing.
void closeLog();
// True while the tool log is open.
bool isToolLogOpen();
// Logs a finished message at level with the caller's position: the one way to write the tool
// log (callers fill their texts with i18n::format).
void doLog(assist::Level level, std::string_view message, std::source_location where = std::source_location::current());
// Opens the tool log from configMap's utilLogPath, utilMaxLogSize, utilLogBackups and
// utilLogLevel when utilLogPath is not blank; an opening error is printed and the run goes on.
void initToolLogFromConfig();

}  // namespace command

