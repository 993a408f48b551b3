// The upload of one file as its per-object driver runs it, against the fyr stand-in: the size
// rule that picks one request or parts, a task already aborted, the first warning, and the
// attributes a copy takes over. The parts, checkpoints and completions are in multipart_test.cc,
// the checks around the transfer (update, dry run, archive) in checks_test.cc.

#include "command/transfer/upload/upload.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command/transfer/checkpoint_helpers.h"
#include "files.h"
#include "progress/counters.h"
#include "upload_file_fixture.h"

namespace {

using namespace uploadtest;

TEST_F(UploadFile, SmallFilesGoInOneRequestAndBigOnesInParts) {
  struct Case {
    int64_t size;
    // The threshold of 2500 belongs to the multipart side: 2499 bytes go in one request, 2500 in
    // parts.
    bool multipart;
  } cases[] = {{0, false}, {1, false}, {2499, false}, {2500, true}, {3001, true}};
  for (const auto& c : cases) {
    standin().clearLog();
    std::string key = "size/" + std::to_string(c.size) + ".zip";
    std::string path = file(std::to_string(c.size) + ".zip", c.size);
    ASSERT_EQ(upload(path, key), 1) << c.size;
    auto log = standin().requestLog();
    EXPECT_EQ(countRequests(log, "POST", "uploads"), c.multipart ? 1 : 0) << c.size;
    // The empty parameter counts only PUTs without a query, so part requests do not match.
    EXPECT_EQ(countRequests(log, "PUT", ""), c.multipart ? 0 : 1) << c.size;
    // Rounding up gives 3 parts for 2500 bytes and 4 for 3001, the last of which holds a single
    // byte.
    EXPECT_EQ(static_cast<int64_t>(partNumbers(log).size()), c.multipart ? (c.size + 999) / 1000 : 0) << c.size;
    EXPECT_EQ(standin().objectData(kBucket, key), testfiles::read(path)) << c.size;
    EXPECT_FALSE(exists(checkpointOf(key))) << c.size;
  }
  ASSERT_EQ(succeeded->lines().size(), std::size(cases));
  EXPECT_EQ(failed->lines().size(), 0u);
  EXPECT_NE(succeeded->lines()[0].find("0B, n/a, "), std::string::npos) << succeeded->lines()[0];
  EXPECT_NE(succeeded->lines()[0].find("--> fyr://bkt/size/0.zip, cost ["), std::string::npos);
  EXPECT_NE(succeeded->lines()[0].find("success message [upload succeed]"), std::string::npos);
}

TEST_F(UploadFile, AnAbortedTaskRecordsItsJobsWithoutSendingThem) {
  std::string path = file("late.zip", 10);
  // The flag is set before the upload starts, so the job is reported as failed and nothing is
  // sent.
  cmd.booking.abort.store(1);
  EXPECT_EQ(upload(path, "late.zip"), 0);
  EXPECT_TRUE(standin().requestLog().empty());
  EXPECT_NE(failed->lines().back().find("error code [AbortError], error message [Task is aborted]"), std::string::npos);
}

TEST_F(UploadFile, OnlyTheFirstWarningIsKept) {
  command::recordWarnMessage(cmd.context, "first", "r1");
  command::recordWarnMessage(cmd.context, "second", "r2");
  // An empty warning is neither counted nor written, so the count stays at 2.
  command::recordWarnMessage(cmd.context, "", "");
  EXPECT_EQ(progress::GetWarningCount(), 2);
  EXPECT_EQ(cmd.firstWarning.first()->text(), "first");
  EXPECT_EQ(warned->lines(), (std::vector<std::string>{"r1", "r2"}));
}

TEST_F(UploadFile, CopiedAttributesMergeTheUsersMetadataWithTheSources) {
  standin().putObject(kBucket, "src", "x", {{"x", "2"}, {"y", "3"}, {"md5chksum", "m"}});
  std::optional<std::map<std::string, std::string>> mine = std::map<std::string, std::string>{{"x", "1"}, {"md5chksum", "mine"}};
  auto out = command::ensureObjectAttributesByClient(cmd.context, **cmd.context.storage(), kBucket, "src", "", nullptr, mine);
  // The user's x=1 wins over the source's 2, and y is taken over from the source. For md5chksum it
  // is the other way round: the source's value replaces the user's.
  EXPECT_EQ(out.metadata, (std::map<std::string, std::string>{{"x", "1"}, {"y", "3"}, {"md5chksum", "m"}}));
  auto missing = command::ensureObjectAttributesByClient(cmd.context, **cmd.context.storage(), kBucket, "absent", "", nullptr, mine);
  // Without a source object to read, the user's metadata comes back unchanged.
  EXPECT_EQ(missing.metadata, *mine);
}

}  // namespace
