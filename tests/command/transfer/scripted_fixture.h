#pragma once
// What the engines' driver tests share: a transfer context built in the test, with no command
// object and no server, whose storage client sends through a scripted service
// (support/scripted_service.h); its own checkpoint folder; the storage client's back-off sleeps
// returning at once and the process-wide counters back at their start.

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "assist/clock.h"
#include "assist/file_util.h"
#include "command/transfer/context.h"
#include "fyr/client.h"
#include "support/scripted_service.h"
#include "support/testsupport.h"
#include "task_fixture.h"
#include "upload_fixture.h"

namespace scriptedtest {

inline constexpr const char* kBucket = "bkt";

class ScriptedTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    assist::setClock(&clock_);
    tasktest::resetCounters();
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
    tasktest::resetCounters();
  }

  const fyr::FyrClient& client() const { return *client_; }

  testsupport::TempDir dir;
  std::shared_ptr<testsupport::ScriptedService> service = std::make_shared<testsupport::ScriptedService>();
  command::TransferContext x;

 private:
  uploadtest::InstantSleepClock clock_;
  std::optional<fyr::FyrClient> client_;
};

}  // namespace scriptedtest
