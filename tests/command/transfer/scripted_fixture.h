#pragma once
// What the engines' driver tests share: a transfer context built in the test, with no command
// object and no server, whose storage client sends through a scripted service
// (support/scripted_service.h); its own checkpoint folder; the task's whole booking (which the
// folder drivers take) with report writers that keep their lines, and the context's task state
// over it; the storage client's back-off sleeps returning at once and the process-wide counters
// back at their start.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assist/clock.h"
#include "assist/exit_codes.h"
#include "assist/file_util.h"
#include "command/transfer/context.h"
#include "fyr/client.h"
#include "kept_records.h"
#include "progress/counters.h"
#include "support/counters.h"
#include "support/instant_clock.h"
#include "support/scripted_service.h"
#include "support/testsupport.h"

namespace scriptedtest {

inline constexpr const char* kBucket = "bkt";

// n pseudo-random bytes from seed.
inline std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// What a case of a folder driver's suite expects of the failed records: every item booked failed.
inline constexpr int kEveryItemFailed = -1;

// The data a folder driver's suite stores at key: none for a folder key.
inline std::string dataOf(const std::string& key) { return key.ends_with('/') ? "" : "data of " + key; }

// Every path below folder, sorted.
inline std::vector<std::string> filesBelow(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

class ScriptedTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    assist::setClock(&clock_);
    testsupport::resetCounters();
    auto made = fyr::New("AK", "SK", "http://127.0.0.1:9", {fyr::WithTransport(service), fyr::WithMaxRetryCount(2)});
    ASSERT_TRUE(made) << made.error().text();
    client_.emplace(std::move(*made));
    x.client = &*client_;
    x.sourceClient = &*client_;
    x.parts = {2, 1000, 2500};
    x.folders.checkpointDir = dir.file("checkpoint");
    x.settings.abortHttpStatusForResumableTasks = "401,403,404,405,409";
    x.recursion = &recursion;
    for (const char* place : {"upload", "download", "copy"}) {
      ASSERT_TRUE(assist::MkdirAll(x.folders.checkpointDir + "/" + place, 0755));
    }
    booking.succeedLogger = succeeded;
    booking.failedLogger = failed;
    booking.warningLogger = warned;
  }
  void TearDown() override {
    assist::setClock(nullptr);
    testsupport::resetCounters();
  }

  const fyr::FyrClient& client() const { return *client_; }

  // What a case of a folder driver's suite sets up: the service's listings (where the driver
  // lists) and faults, the run's fail-fast budget, the jobs at once, the dry run and a failure
  // the run booked before the task.
  template <class Case>
  void arrange(const Case& c) {
    if constexpr (requires { c.listing; }) service->setListing(c.listing);
    for (const auto& f : c.faults) service->addFault(f);
    budget = c.budget;
    recursion.jobs = c.jobs;
    x.switches.dryRun = c.dryRun;
    // A failed item of an earlier task of the run, which is none of this task's.
    if (c.earlierFailure) progress::AddFailedCount(1);
  }
  // Stores every key of keys in the bucket with dataOf, as another client would.
  void putEach(const std::vector<std::string>& keys) {
    for (const auto& key : keys) service->putObject(kBucket, key, dataOf(key));
  }

  // The requests of operation the service took.
  int sent(const std::string& operation) const {
    int n = 0;
    for (const auto& r : service->requests()) n += r.operation == operation;
    return n;
  }
  // The keys the bucket holds.
  std::set<std::string> keysOf(const std::string& bucket) const {
    const std::vector<std::string> keys = service->keys(bucket);
    return {keys.begin(), keys.end()};
  }
  // A folder driver's answer: none when the task is complete, else UncompeletedError.
  static void expectAnswer(const assist::Status& outcome, bool complete) {
    EXPECT_EQ(outcome.has_value(), complete) << (outcome ? "" : outcome.error().text());
    if (!complete && !outcome) {
      EXPECT_TRUE(outcome.error().is(assist::UncompeletedError)) << outcome.error().text();
    }
  }
  // The failed report holds `want` records of items (each names a "fyr://" path); with
  // kEveryItemFailed, one for each item booked (at least one), and no item succeeded.
  void expectFailedItems(int want) const {
    int records = 0;
    for (const auto& line : failed->lines()) records += line.find("fyr://") != std::string::npos;
    if (want != kEveryItemFailed) {
      EXPECT_EQ(records, want);
      return;
    }
    EXPECT_GE(records, 1);
    EXPECT_EQ(records, progress::GetFinishedCount());
    EXPECT_EQ(progress::GetSucceedCount(), 0);
  }

  testsupport::TempDir dir;
  std::shared_ptr<testsupport::ScriptedService> service = std::make_shared<testsupport::ScriptedService>();
  // The run's fail-fast budget and the task's booking, which the folder drivers take whole.
  std::atomic<int64_t> budget{5};
  command::ItemBooking booking{budget};
  std::shared_ptr<testrecords::KeptRecords> succeeded = std::make_shared<testrecords::KeptRecords>();
  std::shared_ptr<testrecords::KeptRecords> failed = std::make_shared<testrecords::KeptRecords>();
  std::shared_ptr<testrecords::KeptRecords> warned = std::make_shared<testrecords::KeptRecords>();
  // -r and -f (no questions), and three jobs at once.
  command::RecursiveSwitches recursion{.recursive = true, .force = true, .jobs = 3};
  command::FolderScan scan;
  command::FirstWarning warning;
  command::BucketVersions versions;
  command::TransferContext x{.task = command::TaskState(booking, scan, warning, versions)};

 private:
  testsupport::InstantSleepClock clock_;
  std::optional<fyr::FyrClient> client_;
};

}  // namespace scriptedtest
