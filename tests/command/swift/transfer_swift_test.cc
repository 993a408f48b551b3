// The transfer layers against a real S3 server: OpenStack Swift with its S3 API, started by the
// "swift" test fixture. Its location reply has the generic root, which the service's decoder
// does not read, so the location comparison takes its warning path and lets the copy go on.

#include <gtest/gtest.h>

#include <random>

#include "command/core/client.h"
#include "command/core/config.h"
#include "command/core/log.h"
#include "command/transfer/transfer.h"
#include "command/transfer/upload/checks.h"
#include "files.h"
#include "support/standin.h"
#include "support/testsupport.h"

namespace {

struct CopyCommand : command::transferCommand {
  CopyCommand() { key = "cp"; }
};

class SwiftTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ep = testsupport::swiftEndpoint();
    if (!ep) GTEST_SKIP() << "no Swift server (run through CTest with the swift fixture)";
    command::configMap.clear();
    command::configMap["endpoint"] = *ep;
    command::configMap["ak"] = "test:tester";
    command::configMap["sk"] = "testing";
    command::configMap["maxRetryCount"] = "0";
    ASSERT_TRUE(command::refreshFyrClient(false));
    std::random_device rd;
    bucket_ = "task-" + std::to_string(rd()) + "-" + std::to_string(rd());
    fyr::HeaderMap headers;
    auto made = command::fyrClient()->doHttp("PUT", bucket_, "", {}, headers, fyr::Body{}, true);
    ASSERT_TRUE(made) << made.error().text();
    ASSERT_TRUE(command::initLog(dir.file("tool"), 1 << 20, 1, assist::Level::DEBUG, 50));
  }
  void TearDown() override {
    command::closeLog();
    command::resetFyrClientsForTest();
    command::configMap.clear();
  }

  testsupport::TempDir dir;
  std::string bucket_;
};

TEST_F(SwiftTransfer, AGenericLocationReplyIsLoggedAndNeverBlocksTheCopy) {
  CopyCommand cmd;
  cmd.useClient(command::fyrClient());
  EXPECT_TRUE(cmd.compareLocation(bucket_, bucket_));
  command::closeLog();
  std::string log = testfiles::read(dir.file("tool") + ".log");
  EXPECT_NE(log.find("[WARN]: "), std::string::npos) << log;
  EXPECT_NE(log.find("Cannot get the location of bucket [" + bucket_ + "], skip to compare location, "),
            std::string::npos)
      << log;
}

TEST_F(SwiftTransfer, ParentFolderObjectsAndTheUpdateTestOfAFolder) {
  CopyCommand cmd;
  cmd.useClient(command::fyrClient());
  EXPECT_TRUE(command::ensureKeyForFolder(cmd.context, bucket_, "a/b/").needed);
  cmd.ensureParentFolder(bucket_, "a/b/c.zip");
  auto folder = command::ensureKeyForFolder(cmd.context, bucket_, "a/b/");
  EXPECT_FALSE(folder.needed);
  EXPECT_TRUE(folder.error);
  EXPECT_FALSE(command::ensureKeyForFolder(cmd.context, bucket_, "a/").needed);
}

}  // namespace
