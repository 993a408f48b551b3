// The cross-region copy engine in this process, against a second stand-in as the source region:
// a part whose GET breaks off is retried, and the bytes the broken attempt counted are taken
// back, so the counters end at the object's size.

#include "command/transfer/copy/cross_region.h"

#include <gtest/gtest.h>

#include "command/core/config.h"
#include "cp_program.h"
#include "progress/counters.h"
#include "progress/single_bar_chan.h"
#include "upload_fixture.h"

namespace {

using testsupport::Fault;

constexpr const char* kSourceRegionAk = "crr:AK";
constexpr const char* kSourceRegionSk = "crr-secret";

class CrrEngine : public uploadtest::UploadEngine {
 protected:
  static void SetUpTestSuite() {
    uploadtest::UploadEngine::SetUpTestSuite();
    testsupport::StandinOptions options;
    options.ak = kSourceRegionAk;
    options.sk = kSourceRegionSk;
    source_ = new testsupport::FyrStandin(options);
  }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
    uploadtest::UploadEngine::TearDownTestSuite();
  }
  static inline testsupport::FyrStandin* source_ = nullptr;
};

TEST_F(CrrEngine, ARetriedPartTakesBackWhatItCounted) {
  source_->reset();
  source_->createBucket(uploadtest::kBucket);
  const std::string data = cptest::pseudoRandom(5000, 7);
  source_->putObject(uploadtest::kBucket, "src.bin", data);
  command::configMap["endpointCrr"] = source_->endpoint();
  command::configMap["akCrr"] = kSourceRegionAk;
  command::configMap["skCrr"] = kSourceRegionSk;
  command::configMap["maxRetryCount"] = "2";
  cmd.context.settings = command::readTransferSettings();
  ASSERT_TRUE(assist::MkdirAll(checkpointDir() + "/copy", 0755));
  cmd.context.parts.parallel = 1;
  cmd.context.crossRegion = true;
  ASSERT_TRUE(command::createFyrClientCrr(cmd.context));
  // The second part's first GET breaks off after 300 of its 1000 bytes.
  source_->addFault(Fault::dropAfterBytes(300).method("GET").header("Range").nth(2));
  command::CopyRequest request{uploadtest::kBucket, "src.bin", "", uploadtest::kBucket, "dst.bin", std::nullopt, "", ""};
  auto bar = progress::NewSingleBarChan("false");
  command::ItemResult result =
      command::copyObjectCrr(cmd.context, request, {bar, nullptr, command::PrintMode::kBatchJob});
  ASSERT_EQ(result, command::ItemResult::kDone) << (failed->lines().empty() ? "" : failed->lines().back());
  EXPECT_EQ(standin().objectData(uploadtest::kBucket, "dst.bin"), data);
  EXPECT_EQ(progress::globalCounters.FinishedStream.load(), 5000);
  EXPECT_EQ(progress::globalCounters.EffectiveStream.load(), 5000);
  int ranged = 0;
  for (const auto& r : source_->requestLog()) ranged += r.method == "GET" && r.header("Range") ? 1 : 0;
  EXPECT_EQ(ranged, 6);
}

}  // namespace
