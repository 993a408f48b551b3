/*
 * Drives a command over one item or many. chooseAction turns the user's URL into a bucket and key
 * and hands them to the callback that fits the switches, opening the reports first where they are
 * wanted. recursiveAction runs a batch: the scan feeds a worker pool, and once the pool and the
 * bar are done the end records are written and the result is worked out. The progress counters
 * link the two halves, since the batch's result depends on the failed count.
 */
#include "command/task/recursive.h"

#include "assist/exit_codes.h"
#include "assist/numbers.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/i18n/format.h"
#include "progress/counters.h"

namespace command {

std::string userBasePath() { return configValue("basePath"); }

bool recursiveCommand::passesListingFilters(std::string_view key, TimePoint modified,
                                            std::string_view hiddenBase) const {
  return filters.passesListing(key, modified, hiddenBase, recursion.matchFolder);
}

void recursiveCommand::init() {
  booking.reset();
  scan.resetScan();
  filters.resetFilters();
}

assist::Status recursiveCommand::recursiveAction(const std::string&, const std::string&, const Scan& scan,
                                                 const ScanErrorStep& scanErrorStep, const StartStep& startStep,
                                                 bool metrics) {
  TimePoint start = startStep();
  int64_t& jobs = recursion.jobs;
  // jobs is a reference, so the fallback is kept in recursion.jobs. A configured value of 0 or
  // below still gives one worker.
  if (jobs < 1) jobs = std::max<int64_t>(1, assist::StringToInt64(configValue("defaultJobs"), 5));
  int cache = assist::StringToInt(configValue("defaultJobsCacheCount"), 1000000);
  std::unique_ptr<concurrent::Pool> pool = concurrent::NewRoutinePool(jobs, cache);
  std::shared_ptr<progress::SingleBarChan> bar = progress::NewSingleBarChan(configValue("showProgressBar"));
  bar->SetTemplate(kBatchBarTemplate);
  if (recursion.force) bar->Start();

  ScanOutcome scanned = scan(*pool, *bar);

  doLog(assist::Level::INFO, i18n::format("Total number is [%d]", {scanned.count}));
  // The total is known only when the scan returns, and it is set before the wait for the bar
  // below.
  progress::SetTotalCount(scanned.count);
  bar->SetTotalCount(scanned.count);
  if (!recursion.force) bar->Start();
  pool->ShutDown();
  bar->WaitToFinished();

  // The end records are written before the scan's error is looked at, so a batch whose scan broke
  // off still accounts for the items it submitted.
  if (metrics) {
    booking.recordEndWithMetrics(start, scanned.count);
  } else {
    booking.recordEndAndCnt(start);
  }
  if (!scanned.error) {
    // The caller gets the general UncompeletedError, so this step is where the scan's own error is
    // passed on. Without a step its text is dropped.
    if (scanErrorStep) scanErrorStep(scanned.error.error());
    return assist::fail(assist::UncompeletedError);
  }
  if (progress::GetFailedCount() > 0) return assist::fail(assist::UncompeletedError);
  return {};
}

assist::Status recursiveCommand::chooseAction(const PreCheck& preCheck, const BucketAction& bucketAction,
                                              const Confirmation& confirmation, const SingleAction& singleAction,
                                              const RecursiveAction& recursiveAction, const StartStep& startStep) {
  std::string url;
  std::string bucket;
  std::string objectKey;
  auto st = prepareCloudUrl(url);
  if (st) st = splitCloudUrl(url, bucket, objectKey);
  if (!st) {
    printError(st.error());
    return assist::fail(assist::InvalidArgsError);
  }
  if (preCheck && !preCheck(objectKey)) return assist::fail(assist::InvalidArgsError);
  printStart();

  if (!recursion.recursive) {
    // Without a bucketAction, an empty key goes on to the single action.
    if (objectKey.empty() && bucketAction) return bucketAction(bucket);
    // A refusal counts as success and comes before any report is opened. With -f the question is
    // not asked.
    if (confirmation && !recursion.force && !confirmation(bucket, objectKey)) return {};
    if (!forceRecord) return singleAction(bucket, objectKey, 0);
    if (auto checked = ensureBucketForTask(bucket); !checked) return checked;
    if (auto opened = openTaskReports(false); !opened) return opened;
    // Made only after the reports have opened, and it lives until the return, so the end record is
    // written before it goes.
    ReportsOpen closeAtEnd(booking);
    TimePoint start = startStep();
    assist::Status result = singleAction(bucket, objectKey, 1);
    // No pool or scan runs here, so the one item is counted by hand, before recordEnd.
    if (result) {
      progress::AddSucceedCount(1);
    } else {
      progress::AddFailedCount(1);
    }
    booking.recordEnd(start);
    return result;
  }
  if (auto checked = ensureBucketForTask(bucket); !checked) return checked;
  if (auto opened = openTaskReports(false); !opened) return opened;
  ReportsOpen closeAtEnd(booking);
  // This is the callback parameter, which hides the method of the same name. The callback is
  // responsible for starting the batch.
  return recursiveAction(bucket, objectKey);
}

}  // namespace command
