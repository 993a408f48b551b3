#pragma once
// reportCommand: the base of every command that works through items. It owns the task's item
// booking (item_booking.h: report files, records, cost statistics, abort flag, fail-fast budget)
// and the options around it: the output folder (-o) and -fr.
//
// One command object exists per run; the main thread fills it before any worker starts. Jobs
// reach the booking, never the command.

#include <string>

#include "assist/error.h"
#include "command/task/cloud_url.h"
#include "command/task/item_booking.h"

namespace command {

class reportCommand : public cloudUrlCommand, public taskRecorder {
 public:
  std::string outDir;       // -o; blank means the home folder's "/.drovane_lumiraq_output"
  bool forceRecord = false;  // -fr: reports for a single item too
  // The task's booking; it spends the run's failedCount.
  ItemBooking booking{failedCount};

  // The output folder (outDir trimmed, the home folder's "/.drovane_lumiraq_output" when blank,
  // kept in outDir), then the booking's report files named after the command's key.
  // Errors: those of the home folder and of createReportFiles.
  assist::Status ensureOutputDirectory();
  // ensureOutputDirectory, then the booking's startLogger(withWarning); a failure of either is
  // printed and gives InitializingError. On success the caller owes an endLogger (see ReportsOpen).
  assist::Status openTaskReports(bool withWarning);
  // ensureBucket for a task that is about to open its reports: a failure is printed, its text
  // logged at ERROR, and CheckBucketStatusError returned.
  assist::Status ensureBucketForTask(const std::string& bucket);

  // The booking's task id, empty until ensureOutputDirectory.
  std::string getTaskId() const override { return booking.getTaskId(); }
  // The booking's task id line (ItemBooking::printTaskId).
  void printTaskId() const override { booking.printTaskId(); }
};

}  // namespace command
