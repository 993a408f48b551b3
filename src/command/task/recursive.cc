#include "command/task/recursive.h"

#include "assist/exit_codes.h"
#include "assist/numbers.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/core/log.h"
#include "command/i18n/format.h"
#include "progress/counters.h"

namespace command {

bool scanContext::storeScanError(const assist::Error& err) {
  int32_t none = 0;
  if (!scanErrorFlag.compare_exchange_strong(none, 1)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  scanError_ = err;
  return true;
}

std::optional<assist::Error> scanContext::scanError() const {
  std::lock_guard<std::mutex> guard(lock_);
  return scanError_;
}

void scanContext::resetScan() {
  scanPool.reset();
  std::lock_guard<std::mutex> guard(lock_);
  scanError_.reset();
  scanErrorFlag.store(0);
}

std::string userBasePath() { return configValue("basePath"); }

bool recursiveCommand::passesListingFilters(std::string_view key, TimePoint modified,
                                            std::string_view hiddenBase) const {
  return passesListing(key, modified, hiddenBase, matchFolder);
}

void recursiveCommand::init() {
  resetReport();
  resetScan();
  resetFilters();
}

assist::Status recursiveCommand::recursiveAction(const std::string&, const std::string&, const Scan& scan,
                                                 const ScanErrorStep& scanErrorStep, const StartStep& startStep,
                                                 bool metrics) {
  TimePoint start = startStep();
  if (jobs < 1) jobs = std::max<int64_t>(1, assist::StringToInt64(configValue("defaultJobs"), 5));
  int cache = assist::StringToInt(configValue("defaultJobsCacheCount"), 1000000);
  std::unique_ptr<concurrent::Pool> pool = concurrent::NewRoutinePool(jobs, cache);
  std::shared_ptr<progress::SingleBarChan> bar = progress::NewSingleBarChan(configValue("showProgressBar"));
  bar->SetTemplate(kBatchBarTemplate);
  if (force) bar->Start();

  ScanOutcome scanned = scan(*pool, *bar);

  doLog(assist::Level::INFO, i18n::format("Total number is [%d]", {scanned.count}));
  progress::SetTotalCount(scanned.count);
  bar->SetTotalCount(scanned.count);
  if (!force) bar->Start();
  pool->ShutDown();
  bar->WaitToFinished();

  if (metrics) {
    recordEndWithMetrics(start, scanned.count);
  } else {
    recordEndAndCnt(start);
  }
  if (!scanned.error) {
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

  if (!recursive) {
    if (objectKey.empty() && bucketAction) return bucketAction(bucket);
    if (confirmation && !force && !confirmation(bucket, objectKey)) return {};
    if (!forceRecord) return singleAction(bucket, objectKey, 0);
    if (auto checked = ensureBucketForTask(bucket); !checked) return checked;
    if (auto opened = openTaskReports(false); !opened) return opened;
    ReportsOpen closeAtEnd(*this);
    TimePoint start = startStep();
    assist::Status result = singleAction(bucket, objectKey, 1);
    if (result) {
      progress::AddSucceedCount(1);
    } else {
      progress::AddFailedCount(1);
    }
    recordEnd(start);
    return result;
  }
  if (auto checked = ensureBucketForTask(bucket); !checked) return checked;
  if (auto opened = openTaskReports(false); !opened) return opened;
  ReportsOpen closeAtEnd(*this);
  return recursiveAction(bucket, objectKey);
}

}  // namespace command
