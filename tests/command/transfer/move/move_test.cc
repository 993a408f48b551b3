// The clean-up of a folder move against the stand-in's file-system bucket: only folder keys whose
// folders hold nothing but themselves go, deepest first, and no delete is ever sent for a folder
// that still holds an object somewhere below it; a listing error keeps the folder and all above.
// And when a destination holds what its source held.

#include "command/transfer/move/dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "command/core/client.h"
#include "command/transfer/move/move.h"
#include "task_fixture.h"

namespace {

using testsupport::Fault;

class MoveCleanUp : public tasktest::BucketTask {
 protected:
  void SetUp() override {
    BucketTask::SetUp();
    standin().reset();
    standin().createBucket("bkt", true);
  }
  // The keys of the DELETE requests, in arrival order.
  std::vector<std::string> deletes() {
    std::vector<std::string> out;
    for (const auto& r : standin().requestLog()) {
      if (r.method == "DELETE") out.push_back(r.path.substr(std::string("/bkt/").size()));
    }
    return out;
  }
  command::CleanOutcome clean(const std::string& root, std::atomic<int64_t>& handled) {
    command::TransferContext x;
    x.client = command::fyrClient();
    return command::cleanEmptyDir(x, *command::fyrClient(), "bkt", root, handled, 2);
  }
};

TEST_F(MoveCleanUp, OnlyEmptiedFoldersGoAndNeverOneThatHoldsAnObject) {
  for (const char* k : {"r/", "r/full/deep/", "r/empty/", "r/empty/deeper/", "r/mixed/", "r/mixed/gone/"}) {
    standin().putObject("bkt", k, "");
  }
  standin().putObject("bkt", "r/full/deep/x.zip", "x");
  standin().putObject("bkt", "r/mixed/left.zip", "y");
  standin().clearLog();
  std::atomic<int64_t> handled{0};
  command::CleanOutcome out = clean("r/", handled);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.deleted, 3);
  EXPECT_EQ(handled.load(), 3);
  const std::vector<std::string> sent = deletes();
  std::vector<std::string> sorted = sent;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"r%2Fempty%2F", "r%2Fempty%2Fdeeper%2F", "r%2Fmixed%2Fgone%2F"}));
  // Deepest first.
  EXPECT_LT(std::find(sent.begin(), sent.end(), "r%2Fempty%2Fdeeper%2F"), std::find(sent.begin(), sent.end(), "r%2Fempty%2F"));
  const auto keys = standin().keys("bkt");
  for (const char* k : {"r/", "r/full/", "r/full/deep/", "r/full/deep/x.zip", "r/mixed/", "r/mixed/left.zip"}) {
    EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end()) << k;
  }
}

TEST_F(MoveCleanUp, AListingErrorKeepsTheFolderAndEveryFolderAboveIt) {
  for (const char* k : {"r/", "r/a/", "r/a/b/", "r/c/"}) standin().putObject("bkt", k, "");
  standin().addFault(Fault::status(500).method("GET").query("prefix=r(%2F|/)a(%2F|/)b(%2F|/)(&|$)"));
  standin().clearLog();
  std::atomic<int64_t> handled{0};
  command::CleanOutcome out = clean("r/", handled);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(deletes(), (std::vector<std::string>{"r%2Fc%2F"}));
}

TEST(MoveSameContent, EtagOrChecksum) {
  auto meta = [](std::string etag, std::string md5) {
    command::MetaContext m;
    m.ETag = std::move(etag);
    if (!md5.empty()) m.Metadata["md5chksum"] = md5;
    return m;
  };
  struct Case {
    command::MetaContext src, dst;
    bool same;
  } cases[] = {
      {meta("\"e1\"", ""), meta("\"e1\"", ""), true},
      {meta("e1", ""), meta("\"e1\"", ""), true},  // one side quoted
      {meta("\"e1\"", ""), meta("\"e2\"", ""), false},
      {meta("\"e1\"", "m"), meta("\"e2-3\"", "m"), true},  // a multipart copy keeps the checksum
      {meta("\"e1\"", "m"), meta("\"e2\"", "other"), false},
      {meta("", ""), meta("", ""), false},  // nothing known is not the same
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command::sameContent(c.src, c.dst), c.same) << c.src.ETag << " " << c.dst.ETag;
  }
}

}  // namespace
