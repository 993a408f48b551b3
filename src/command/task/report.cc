/*
 * Prepares a task before its items run: checks the bucket, settles the output folder, creates the
 * report files and starts the logger. Failures in the bucket check and in opening reports are
 * printed here and replaced by a general error, so callers just pass that on.
 */
#include "command/task/report.h"

#include "assist/exit_codes.h"
#include "assist/home.h"
#include "assist/strings.h"
#include "command/core/console.h"
#include "command/core/log.h"

namespace command {

assist::Status reportCommand::ensureOutputDirectory() {
  std::string folder(assist::TrimSpace(outDir));
  if (folder.empty()) {
    auto home = assist::Home();
    if (!home) return assist::fail(home.error());
    folder = *home + "/.drovane_lumiraq_output";
  }
  // The settled folder replaces the option text, so a second call finds it filled and skips the
  // home lookup.
  outDir = folder;
  return booking.createReportFiles(folder, key);
}

assist::Status reportCommand::openTaskReports(bool withWarning) {
  auto st = ensureOutputDirectory();
  // The logger starts only once the report files exist.
  if (st) st = booking.startLogger(withWarning);
  if (!st) {
    printError(st.error());
    return assist::fail(assist::InitializingError);
  }
  return {};
}

assist::Status reportCommand::ensureBucketForTask(const std::string& bucket) {
  if (auto st = ensureBucket(bucket); !st) {
    printError(st.error());
    doLog(assist::Level::ERROR, st.error().text());
    return assist::fail(assist::CheckBucketStatusError);
  }
  return {};
}

}  // namespace command
