#pragma once
// What the engines' driver tests share: a transfer context built in the test, with no command
// object and no server, whose storage client sends through a scripted service
// (support/scripted_service.h); its own checkpoint folder; the storage client's back-off sleeps
// returning at once and the process-wide counters back at their start.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assist/clock.h"
#include "assist/file_util.h"
#include "command/transfer/context.h"
#include "fyr/client.h"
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
    for (const char* place : {"upload", "download", "copy"}) {
      ASSERT_TRUE(assist::MkdirAll(x.folders.checkpointDir + "/" + place, 0755));
    }
  }
  void TearDown() override {
    assist::setClock(nullptr);
    testsupport::resetCounters();
  }

  const fyr::FyrClient& client() const { return *client_; }

  testsupport::TempDir dir;
  std::shared_ptr<testsupport::ScriptedService> service = std::make_shared<testsupport::ScriptedService>();
  command::TransferContext x;

 private:
  testsupport::InstantSleepClock clock_;
  std::optional<fyr::FyrClient> client_;
};

}  // namespace scriptedtest
