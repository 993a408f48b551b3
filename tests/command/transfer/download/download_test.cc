// The per-object driver against the fyr stand-in: the choice between one request and ranges
// around the part boundaries, the update rule and a source that changed after its attributes were read.

#include <gtest/gtest.h>

#include "capture.h"
#include "command/core/config.h"
#include "command/transfer/download/download.h"
#include "download_fixture.h"
#include "fyr/client.h"

namespace {

using namespace downloadtest;

// Sizes around the threshold (2500) and the part size (1000): single requests, one-part and
// many-part plans, a one-byte last part and the empty object.
TEST_F(DownloadEngine, SizesAroundPartBoundariesArriveWhole) {
  struct Case {
    int64_t size;
    std::vector<std::string> ranges;  // of the object's GETs, sorted ("" for none)
  } cases[] = {
      {0, {""}},
      {1, {""}},
      {2499, {""}},
      {2500, {"bytes=0-999", "bytes=1000-1999", "bytes=2000-2499"}},
      {3000, {"bytes=0-999", "bytes=1000-1999", "bytes=2000-2999"}},
      {3001, {"bytes=0-999", "bytes=1000-1999", "bytes=2000-2999", "bytes=3000-3000"}},
      {1, {""}},
  };
  unsigned seed = 1;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.size);
    standin().clearLog();
    std::string data = randomBytes(static_cast<size_t>(tc.size), seed++);
    standin().putObject(kBucket, "k", data);
    ASSERT_EQ(download("k", target), 1);
    EXPECT_EQ(readFile(target), data);
    std::vector<std::string> ranges;
    for (const auto& r : gets()) {
      ranges.push_back(r.header("Range").value_or(""));
      if (tc.ranges.size() > 1) {
        EXPECT_EQ(r.status, 206);
      }
    }
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, tc.ranges);
    EXPECT_EQ(filesBelow(dir.file("out")), std::vector<std::string>{target});
    EXPECT_FALSE(std::filesystem::exists(checkpointOf("k")));
  }
}

// Under -u an unchanged local file is skipped as done (result 2), a HEAD that fails with 500
// leaves the state of the source unknown (result 0, no GET), a missing object fails with its
// 404, and a local file of another size is downloaded.
TEST_F(DownloadEngine, UpdateRuleSkipsOnlyAnUnchangedFile) {
  const std::string body = randomBytes(2000, 12);
  cmd.context.switches.update = true;
  struct Case {
    const char* name;
    std::string local;  // content of the local file before the run
    int headStatus;     // a fault on the HEAD, 0 for none
    const char* key;
    int result;
    size_t gets;
    const char* record;   // in the succeeded report for results 1 and 2, else in the failed one
    const char* console;  // a console line that must be printed
  } cases[] = {
      {"unchanged", body, 0, "k", 2, 0, "success message [skip since the source is not changed]",
       "skip since the source is not changed"},
      {"state unknown", body, 500, "k", 0, 0, "error message [skip since the status of source is unknown]",
       "skip since the status of source is unknown"},
      // The one GET asks for the first byte, for the reason the HEAD's reply could not carry.
      {"missing object", body, 0, "gone", 0, 1, "status [404], error code [NoSuchKey]", "Download failed"},
      {"other size", "short", 0, "k", 1, 1, "success message [download succeed]", "Download successfully"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    standin().putObject(kBucket, "k", body);
    ASSERT_TRUE(assist::MkdirAll(dir.file("out"), 0755));
    { std::ofstream(target, std::ios::binary | std::ios::trunc) << tc.local; }
    // The local file is newer than the object.
    auto later = std::filesystem::last_write_time(target) + std::chrono::seconds(60);
    std::filesystem::last_write_time(target, later);
    standin().clearFaults();
    standin().clearLog();
    if (tc.headStatus != 0) standin().addFault(testsupport::Fault::status(tc.headStatus).method("HEAD").times(0));
    size_t succeededBefore = succeeded->lines().size();
    size_t failedBefore = failed->lines().size();
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    std::string console;
    int result = 0;
    {
      testcapture::Stdout capture;
      result = download(tc.key, target, st);
      console = capture.text();
    }
    EXPECT_EQ(result, tc.result);
    EXPECT_EQ(gets().size(), tc.gets);
    const auto& lines = tc.result > 0 ? succeeded->lines() : failed->lines();
    ASSERT_EQ(lines.size(), (tc.result > 0 ? succeededBefore : failedBefore) + 1);
    EXPECT_NE(lines.back().find(tc.record), std::string::npos) << lines.back();
    EXPECT_NE(console.find(tc.console), std::string::npos) << console;
    EXPECT_EQ(readFile(target), tc.result == 1 ? body : tc.local);
  }
}

// With "checkSourceChange" an object that changed after its HEAD fails and is not retried.
TEST_F(DownloadEngine, ChangedSourceFailsWithoutRetry) {
  command::configMap["checkSourceChange"] = "true";
  cmd.context.settings = command::readTransferSettings();
  for (int64_t size : {100, 3001}) {
    SCOPED_TRACE(size);
    standin().putObject(kBucket, "k", randomBytes(static_cast<size_t>(size), 2));
    auto meta = command::getObjectMetadataByClient(kBucket, "k", "", *command::fyrClient(), "");
    ASSERT_TRUE(meta);
    meta->LastModified -= std::chrono::seconds(30);  // as read before the object was replaced
    standin().clearLog();
    EXPECT_EQ(downloadAsRead("k", target, *meta), 0);
    bool changed = false;
    for (const auto& line : failed->lines()) changed |= line.find("in the bucket [bkt] changed") != std::string::npos;
    EXPECT_TRUE(changed);
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(std::filesystem::exists(checkpointOf("k")));
  }
}

}  // namespace
