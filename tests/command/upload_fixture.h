#pragma once
// What the upload tests share: random files, their digests, a clock whose sleeps return at once
// (the storage client's back-off), report writers that keep their lines, and an upload command
// set up against the fyr stand-in with its own checkpoint folder.

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assist/clock.h"
#include "assist/crypto.h"
#include "assist/file_util.h"
#include "command/core/client.h"
#include "command/core/config.h"
#include "command/core/log.h"
#include "command/transfer/transfer.h"
#include "kept_records.h"
#include "support/instant_clock.h"
#include "support/standin.h"
#include "task_fixture.h"

namespace uploadtest {

inline constexpr const char* kBucket = "bkt";

using testsupport::InstantSleepClock;

// Writes `size` pseudo-random bytes (seeded) to path in pieces, so big files need little memory.
inline void writeRandomFile(const std::string& path, int64_t size, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> block(1 << 16);
  int64_t left = size;
  while (left > 0) {
    for (auto& w : block) w = gen();
    int64_t n = std::min<int64_t>(left, static_cast<int64_t>(block.size() * sizeof(uint64_t)));
    out.write(reinterpret_cast<const char*>(block.data()), n);
    left -= n;
  }
}

// The lower-case hex MD5 of a file's content.
inline std::string fileMd5(const std::string& path) {
  auto d = assist::Md5File(path);
  return d ? assist::Hex(*d) : "";
}

using testrecords::KeptRecords;

// The part numbers of the UploadPart requests in the log (in arrival order).
inline std::vector<int> partNumbers(const std::vector<testsupport::LoggedRequest>& log) {
  std::vector<int> out;
  for (const auto& r : log) {
    if (r.method == "PUT" && r.queryParam("partNumber")) out.push_back(std::stoi(*r.queryParam("partNumber")));
  }
  return out;
}

// The number of logged requests of a method whose query holds the parameter (empty: none).
inline int countRequests(const std::vector<testsupport::LoggedRequest>& log, const std::string& method,
                         const std::string& param) {
  int n = 0;
  for (const auto& r : log) {
    if (r.method != method) continue;
    if (param.empty() ? r.query.empty() : r.queryParam(param).has_value()) ++n;
  }
  return n;
}

class UploadEngine : public tasktest::StandinTask {
 protected:
  void SetUp() override {
    tasktest::StandinTask::SetUp();
    assist::setClock(&clock_);
    standin().createBucket(kBucket);
    command::configMap["maxRetryCount"] = "2";
    command::configMap["abortHttpStatusForResumableTasks"] = "401,403,404,405,409";
    ASSERT_TRUE(command::refreshFyrClient(false).has_value());
    cmd.useClient(command::fyrClient());  // as a run's parse does
    cmd.context.settings = command::readTransferSettings();
    checkpointDir_ = dir.file("checkpoint");
    ASSERT_TRUE(assist::MkdirAll(checkpointDir_ + "/upload", 0755));
    cmd.context.folders.checkpointDir = checkpointDir_;
    cmd.context.parts.parallel = 3;
    cmd.recursion.jobs = 2;
    cmd.context.parts.partSize = 1000;
    cmd.context.parts.bigfileThreshold = 2500;
    cmd.failedCount = 5;
    cmd.booking.succeedLogger = succeeded;
    cmd.booking.failedLogger = failed;
    cmd.booking.warningLogger = warned;
  }
  void TearDown() override {
    assist::setClock(nullptr);
    tasktest::StandinTask::TearDown();
  }

  // The status record of path.
  static struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
  }
  std::string checkpointDir() const { return checkpointDir_; }

  command::transferCommand cmd;
  std::shared_ptr<KeptRecords> succeeded = std::make_shared<KeptRecords>();
  std::shared_ptr<KeptRecords> failed = std::make_shared<KeptRecords>();
  std::shared_ptr<KeptRecords> warned = std::make_shared<KeptRecords>();

 private:
  InstantSleepClock clock_;
  std::string checkpointDir_;
};

}  // namespace uploadtest
