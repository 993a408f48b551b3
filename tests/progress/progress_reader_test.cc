/*
 * Checks the stacked readers that limit, digest and count a stream. ReaderWrapper stops at a
 * limit, CheckSumReader adds an MD5 of the bytes returned, and the progress readers report the
 * same bytes to the global counters and to a bar. The V2 reader can also be reset for a retry, and
 * must then take back what it reported. The global counters are shared by the process, so the
 * tests take their values first and compare differences.
 */
#include "progress/progress_reader.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "assist/crypto.h"
#include "progress/counters.h"
#include "progress/recording_bar.h"
#include "ratelimit/rate_limit_reader.h"
#include "repeatable/file_section_reader.h"
#include "repeatable/test_sources.h"
#include "support/testsupport.h"

namespace progress {
namespace {

using progresstest::RecordingBar;

using streamtest::CollectingSink;
using streamtest::drain;
using streamtest::PushSource;
using streamtest::pattern;
using streamtest::RewindableSource;
using streamtest::TextSource;

TEST(ReaderWrapper, Limits) {
  struct Case {
    const char* name;
    int64_t limit;
    size_t source, buffer;
    std::vector<size_t> reads;  // what successive reads return
    // ReadedCount afterwards; it stays 0 when there is no limit.
    int64_t readed;
  } cases[] = {
      {"limit below one read", 10, 100, 64, {10, 0, 0}, 10},
      {"limit over reads", 100, 100, 64, {64, 36, 0}, 100},
      {"limit above the source", 150, 100, 64, {64, 36, 0}, 100},
      {"no limit", -1, 100, 64, {64, 36, 0}, 0},
  };
  for (const auto& c : cases) {
    TextSource src(pattern(c.source));
    ReaderWrapper r(src, c.limit);
    std::string buf(c.buffer, '\0');
    // Reading goes on past the end, as further reads must keep returning 0: a limit of 10 gives
    // 10, 0, 0.
    for (size_t expected : c.reads) {
      auto n = r.read(buf);
      ASSERT_TRUE(n) << c.name;
      EXPECT_EQ(*n, expected) << c.name;
    }
    EXPECT_EQ(r.ReadedCount, c.readed) << c.name;
  }
  TextSource untouched(pattern(100));
  ReaderWrapper zero(untouched, 0);
  char buf[64];
  EXPECT_EQ(*zero.read(buf), 0u);
  EXPECT_TRUE(untouched.asked.empty());  // a limit of 0 never reads

  // A source failing before the limit is an error; once the limit is reached it is not.
  TextSource failing(pattern(10), true);
  ReaderWrapper over(failing, 20);
  EXPECT_EQ(*over.read(buf), 10u);
  // 10 of 20 bytes came, so the source's failure is passed on.
  EXPECT_FALSE(over.read(buf));
  TextSource failing2(pattern(10), true);
  ReaderWrapper exact(failing2, 10);
  EXPECT_EQ(*exact.read(buf), 10u);
  // With the limit met exactly, the reader returns 0 instead of passing on the failure.
  EXPECT_EQ(*exact.read(buf), 0u);
}

TEST(CheckSumReader, DigestOfTheBytesReturned) {
  TextSource plain(pattern(100));
  // With the digest off the accessors return empty text, not the MD5 of an empty input.
  CheckSumReader none(plain, -1, false);
  drain(none, 64);
  EXPECT_EQ(none.HexMd5(), "");
  EXPECT_EQ(none.Base64Md5(), "");

  TextSource src(pattern(100));
  CheckSumReader r(src, 70, true);
  char buf[64];
  (void)r.read(buf);
  (void)r.read(buf);  // returns 6 of the 64 read: only those enter the digest
  std::string digest = assist::Md5(pattern(70));
  EXPECT_EQ(r.HexMd5(), assist::Hex(digest));
  EXPECT_EQ(r.Base64Md5(), assist::Base64Encode(digest));
  (void)r.read(buf);
  EXPECT_EQ(r.HexMd5(), assist::Hex(digest));  // fixed at the first call
}

TEST(SingleProgressReaderV2, ResetTakesBackWhatWasReported) {
  struct Case {
    const char* name;
    int64_t limit;
  } cases[] = {{"under a limit", 1000}, {"without a limit", -1}};
  for (const auto& c : cases) {
    auto bar = std::make_shared<RecordingBar>();
    RewindableSource src(pattern(1000));
    SingleProgressReaderV2 r(src, c.limit, true, bar);
    int64_t effective = GetEffectiveStream(), finished = GetFinishedStream();
    std::string buf(100, '\0');
    for (int i = 0; i < 3; ++i) ASSERT_EQ(*r.read(buf), 100u);
    EXPECT_EQ(GetFinishedStream() - finished, 300) << c.name;
    ASSERT_TRUE(r.Reset());
    // Three reads of 100 were reported, so one -300 cancels them; after the full read the sum is
    // 300 - 300 + 1000 = 1000.
    EXPECT_EQ(bar->sent().back(), -300) << c.name;
    EXPECT_EQ(GetEffectiveStream() - effective, 0) << c.name;
    EXPECT_EQ(GetFinishedStream() - finished, 0) << c.name;
    // The limit is counted from here, so leaving 300 would cut the retry short at 700 bytes.
    EXPECT_EQ(r.ReadedCount, 0);
    EXPECT_EQ(drain(r, 128), pattern(1000)) << c.name;  // counted from 0 again
    EXPECT_EQ(GetFinishedStream() - finished, 1000) << c.name;
    EXPECT_EQ(bar->sum(), 1000) << c.name;
    EXPECT_EQ(r.HexMd5(), assist::HexMd5(pattern(1000))) << "the digest restarts too";
  }
}

TEST(SingleProgressReaderV2, ResetOfASourceThatCannotResetChangesNothing) {
  auto bar = std::make_shared<RecordingBar>();
  TextSource src(pattern(1000));
  auto r = NewSingleProgressReaderV2(src, 1000, false, bar);
  char buf[300];
  ASSERT_EQ(*r->read(buf), 300u);
  int64_t finished = GetFinishedStream();
  auto reset = r->Reset();
  ASSERT_FALSE(reset);
  // The counters must be left alone on this error: taking back 300 while the source stays at byte
  // 300 would lose those bytes from the count.
  EXPECT_TRUE(reset.error().is(UnsupportResetError));
  EXPECT_EQ(GetFinishedStream(), finished);
  EXPECT_EQ(bar->sent(), (std::vector<int64_t>{300}));
  EXPECT_EQ(r->ReadedCount, 300);
}

TEST(SingleProgressReader, CountsDownloadsWithoutLimit) {
  auto bar = std::make_shared<RecordingBar>();
  TextSource src(pattern(5000));
  auto r = NewSingleProgressReader(src, -1, bar);
  int64_t effective = GetEffectiveStream();
  EXPECT_EQ(drain(*r, 4096), pattern(5000));
  EXPECT_EQ(GetEffectiveStream() - effective, 5000);
  EXPECT_EQ(bar->sent(), (std::vector<int64_t>{4096, 904}));
}

TEST(SingleProgressReader, DrainingCountsEachByteOnceAndKeepsTheLimitAndTheDigest) {
  struct Case {
    const char* name;
    int64_t limit;
    bool md5;
    size_t delivered;
    bool pushed;  // the source's own chunks pass, not reads through the scratch buffer
  } cases[] = {
      {"no limit, no digest: the source's chunks", -1, false, 5000, true},
      {"a limit: read up to it", 3000, false, 3000, false},
      {"a digest: read and digested", -1, true, 5000, false},
  };
  for (const auto& c : cases) {
    auto bar = std::make_shared<RecordingBar>();
    // The chunk size 1500 differs from the 1024 of the scratch buffer, so the first chunk in the
    // sink tells which path the bytes took.
    PushSource src(pattern(5000), 1500);
    SingleProgressReader r(src, c.limit, c.md5, bar);
    int64_t effective = GetEffectiveStream(), finished = GetFinishedStream();
    CollectingSink sink;
    std::string scratch(1024, '\0');
    ASSERT_TRUE(r.drainTo(sink, scratch)) << c.name;
    EXPECT_EQ(sink.data, pattern(c.delivered)) << c.name;
    // A limit or a digest has to see the bytes, so draining reads through scratch there and the
    // source's own drain is not called.
    EXPECT_EQ(src.drains, c.pushed ? 1 : 0) << c.name;
    EXPECT_EQ(sink.chunks.front(), c.pushed ? 1500u : 1024u) << c.name;
    EXPECT_EQ(GetEffectiveStream() - effective, static_cast<int64_t>(c.delivered)) << c.name;
    EXPECT_EQ(GetFinishedStream() - finished, static_cast<int64_t>(c.delivered)) << c.name;
    EXPECT_EQ(bar->sum(), static_cast<int64_t>(c.delivered)) << c.name;
    EXPECT_EQ(r.HexMd5(), c.md5 ? assist::HexMd5(pattern(c.delivered)) : "") << c.name;
  }
  // A sink's failure ends the drain with that failure; what passed stays counted, for the retry
  // to take back.
  auto bar = std::make_shared<RecordingBar>();
  PushSource src(pattern(5000), 1500);
  SingleProgressReaderV2 r(src, -1, false, bar);
  // Takes 3000 bytes, two chunks of 1500, and refuses the third; the bar has 3 * 1500 = 4500 by
  // then.
  CollectingSink full(3000);
  std::string scratch(1024, '\0');
  auto st = r.drainTo(full, scratch);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "no space left on device");
  EXPECT_EQ(full.data, pattern(3000));
  EXPECT_EQ(bar->sum(), 4500);  // the chunk refused was counted before it was refused
}

// The body of an upload part as the engine stacks it: file section, progress with MD5, limiter.
TEST(UploadPartBody, ARetriedPartIsCountedOnce) {
  testsupport::TempDir dir;
  std::string data = pattern(300000);
  // The temporary stream is destroyed at the end of this statement, which writes out and closes
  // the file before it is opened below.
  std::ofstream(dir.file("f"), std::ios::binary) << data;
  auto section = repeatable::FileSectionReader::Open(dir.file("f"), 100000, 150000);
  ASSERT_TRUE(section);
  auto bar = std::make_shared<RecordingBar>();
  auto counted = NewSingleProgressReaderV2(*section, 150000, true, bar);
  // The limiter is null, yet the layer stays in the stack, since Reset has to pass through it to
  // the counting reader and the file section.
  auto body = ratelimit::NewRateLimitReaderWithLimiterV2(*counted, nullptr);
  // A cross-cast: starting from the plain Reader pointer, it finds at run time whether the object
  // also implements IRepeatable, and gives null if not.
  assist::IRepeatable* rewind = dynamic_cast<assist::IRepeatable*>(static_cast<assist::Reader*>(body.get()));
  ASSERT_NE(rewind, nullptr);

  int64_t finished = GetFinishedStream();
  std::string buf(65536, '\0');
  ASSERT_TRUE(body->read(buf));  // the first attempt fails after one chunk
  ASSERT_TRUE(rewind->Reset());
  EXPECT_EQ(drain(*body, 65536), data.substr(100000, 150000));
  // If the first attempt's bytes, up to 65536, were not taken back, this would exceed the 150000
  // of the part.
  EXPECT_EQ(GetFinishedStream() - finished, 150000);
  EXPECT_EQ(bar->sum(), 150000);
  EXPECT_EQ(counted->HexMd5(), assist::HexMd5(data.substr(100000, 150000)));
}

}  // namespace
}  // namespace progress
