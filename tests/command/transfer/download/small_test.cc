// The single request and the copy of a reply body into a file: replies cut short, longer than
// their part or failing to be written, and the statuses that are tried again.

#include <fcntl.h>

#include <gtest/gtest.h>

#include "command/transfer/download/small.h"
#include "download_fixture.h"
#include "fyr/client.h"

namespace {

using namespace downloadtest;

// A reply body goes into the file as it arrives: a write that fails (a full disk) ends the
// attempt for good and drops the connection; a reply that breaks off may be tried again.
TEST_F(DownloadEngine, AFailedWriteIsFinalAndABrokenReplyIsNot) {
  const std::string data = randomBytes(1 << 20, 11);
  standin().putObject(kBucket, "k", data);
  struct Case {
    const char* name;
    const char* file;
    std::optional<testsupport::Fault> fault;
    bool noRetry;
  } cases[] = {
      {"the disk is full", "/dev/full", std::nullopt, true},
      {"the reply breaks off", "/dev/null", testsupport::Fault::dropAfterBytes(300000).method("GET"), false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    standin().clearFaults();
    if (tc.fault) standin().addFault(*tc.fault);
    fyr::GetObjectInput input;
    input.Bucket = kBucket;
    input.Key = "k";
    auto reply = command::fyrClient()->GetObject(&input);
    ASSERT_TRUE(reply) << reply.error().text();
    auto file = assist::OpenFile(tc.file, O_WRONLY, 0);
    ASSERT_TRUE(file);
    command::CopyOutcome out =
        command::copyBodyToFile(cmd.context.settings, *reply->Body, *file, static_cast<int64_t>(data.size()), nullptr, nullptr);
    EXPECT_FALSE(out.result);
    EXPECT_EQ(out.noRetry, tc.noRetry);
    // What the attempt took from the reply, which the retry takes back from the bar and the
    // counters: a reply drained from what arrived with its headers may be taken whole before the
    // first write fails.
    EXPECT_GT(out.read, 0);
    if (tc.fault) {
      EXPECT_LE(out.read, 300000);
    }
  }
  standin().clearFaults();
  ASSERT_EQ(download("k", target), 1);  // the client goes on with a fresh connection
  EXPECT_EQ(readFile(target), data);
}

// A reply that runs past its length writes nothing beyond it: the bytes that follow in the file
// (the next part of a ranged download) stay as they were, whatever size the reply's pieces have,
// and the attempt may be tried again.
TEST_F(DownloadEngine, AReplyLongerThanItsPartWritesNothingBeyondIt) {
  struct Pieces final : assist::Reader {
    std::string text;
    size_t piece;
    size_t pos = 0;
    assist::Result<size_t> read(std::span<char> buf) override {
      const size_t n = std::min({buf.size(), piece, text.size() - pos});
      std::copy_n(text.data() + pos, n, buf.data());
      pos += n;
      return n;
    }
  };
  constexpr size_t kPart = 200000;
  for (size_t piece : {size_t{1000}, size_t{16384}, size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    const std::string path = dir.file("parts");
    std::ofstream(path, std::ios::binary) << std::string(2 * kPart, 'Z');
    Pieces body;
    body.text = randomBytes(2 * kPart, 21);
    body.piece = piece;
    auto file = assist::OpenFile(path, O_WRONLY, 0);
    ASSERT_TRUE(file);
    command::CopyOutcome out =
        command::copyBodyToFile(cmd.context.settings, body, *file, static_cast<int64_t>(kPart), nullptr, nullptr);
    EXPECT_FALSE(out.result);
    EXPECT_FALSE(out.noRetry);
    file->close();
    EXPECT_TRUE(readFile(path).substr(kPart) == std::string(kPart, 'Z')) << "the bytes after the part changed";
  }
}

// A single request answered with a listed status (403, 404) is tried once; other statuses are
// tried again ("maxRetryCount" 2 here; the storage client repeats a 5xx itself as often). The
// earlier local file stays in every case.
TEST_F(DownloadEngine, SingleRequestRetriesAllButListedStatuses) {
  standin().putObject(kBucket, "small", randomBytes(2000, 8));
  ASSERT_TRUE(assist::MkdirAll(dir.file("out"), 0755));
  struct Case {
    int status;
    size_t gets;
  } cases[] = {{403, 1}, {404, 1}, {400, 3}, {429, 3}, {500, 9}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.status);
    { std::ofstream(target) << "previous"; }
    standin().clearFaults();
    standin().clearLog();
    standin().addFault(testsupport::Fault::status(tc.status).method("GET").times(0));
    EXPECT_EQ(download("small", target), 0);
    EXPECT_EQ(gets().size(), tc.gets);
    EXPECT_EQ(readFile(target), "previous");
    EXPECT_EQ(filesBelow(dir.file("out")), std::vector<std::string>{target});
  }
}

// A single-request download whose reply is cut short never replaces the target.
TEST_F(DownloadEngine, CutSingleRequestKeepsPreviousFile) {
  standin().putObject(kBucket, "small", randomBytes(2000, 3));
  ASSERT_TRUE(assist::MkdirAll(dir.file("out"), 0755));
  { std::ofstream(target) << "previous"; }
  standin().addFault(testsupport::Fault::dropAfterBytes(100).method("GET").times(0));
  EXPECT_EQ(download("small", target), 0);
  EXPECT_EQ(readFile(target), "previous");
  EXPECT_EQ(filesBelow(dir.file("out")), std::vector<std::string>{target});
}

}  // namespace
