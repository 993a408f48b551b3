/*
 * Checks the buffering readers by recording the sizes of the reads that reach the source, and by
 * what a Reset gives back. Depending on the source, Reset seeks a file to the mark, calls the
 * source's own Reset, or fails with UnsupportResetError. The last test covers sources that throw:
 * the final argument of NewReaderSize decides whether the exception becomes an error result or
 * passes through to the caller.
 */
#include "repeatable/reader.h"

#include <fcntl.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assist/file_util.h"
#include "repeatable/test_sources.h"
#include "support/testsupport.h"

namespace repeatable {
namespace {

using streamtest::pattern;
using streamtest::readN;
using streamtest::RewindableSource;
using streamtest::TextSource;


// Throws instead of returning an error: an assist::Error when asError is set, otherwise a standard
// exception. The two are reported differently.
class ThrowingSource final : public assist::Reader {
 public:
  explicit ThrowingSource(bool asError) : asError_(asError) {}
  assist::Result<size_t> read(std::span<char>) override {
    if (asError_) throw assist::Error::message("disk vanished");
    throw std::runtime_error("boom");
  }

 private:
  bool asError_;
};

TEST(BufferedReader, SmallReadsShareOneSourceReadLargeReadsGoStraightThrough) {
  TextSource src(pattern(100));
  BufferedReader r(src, 32);
  EXPECT_EQ(readN(r, 5), pattern(100).substr(0, 5));
  EXPECT_EQ(readN(r, 5), pattern(100).substr(5, 5));
  EXPECT_EQ(src.asked, (std::vector<size_t>{32}));
  // The rest of the buffer first, then a read at least as large as the buffer goes direct.
  char big[64];
  // 32 bytes were fetched and 10 handed out, so 22 remain. The read returns just these, without
  // topping up from the source, although 64 were asked for.
  EXPECT_EQ(*r.read(big), 22u);
  EXPECT_EQ(*r.read(big), 64u);
  EXPECT_EQ(src.asked, (std::vector<size_t>{32, 64}));
}

TEST(Reader, ResetOverFileReturnsToTheMark) {
  testsupport::TempDir dir;
  std::string data = pattern(5000);
  std::ofstream(dir.file("f")) << data;
  auto file = assist::OpenFile(dir.file("f"), O_RDONLY, 0);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->seek(1000, SEEK_SET));
  // The mark is an offset in the file and matches the seek above; Reset has to come back to 1000,
  // not to the start of the file.
  auto r = NewReaderSize(*file, 64, 1000, false);
  EXPECT_EQ(readN(*r, 300), data.substr(1000, 300));
  ASSERT_TRUE(r->Reset());
  EXPECT_EQ(readN(*r, 4000), data.substr(1000));
}

TEST(Reader, ResetOverRepeatableSourceDropsBufferedBytes) {
  RewindableSource src(pattern(200));
  Reader r(src, 64, 0);
  EXPECT_EQ(readN(r, 10), pattern(200).substr(0, 10));  // 54 more bytes sit in the buffer
  ASSERT_TRUE(r.Reset());
  EXPECT_EQ(src.resets, 1);
  // Had the buffer survived the Reset, this would begin with bytes 10 to 63 instead of byte 0.
  EXPECT_EQ(readN(r, 200), pattern(200));
}

TEST(Reader, ResetWithoutSeekOrResetFailsAndKeepsTheBuffer) {
  TextSource src(pattern(200));
  Reader r(src, 64, 0);
  EXPECT_EQ(readN(r, 10), pattern(200).substr(0, 10));
  auto reset = r.Reset();
  ASSERT_FALSE(reset);
  EXPECT_TRUE(reset.error().is(UnsupportResetError));
  EXPECT_EQ(reset.error().text(), "UnsupportResetError");
  // Reading goes on at byte 10: the 54 buffered bytes come first, then the other 136 from the
  // source.
  EXPECT_EQ(readN(r, 190), pattern(200).substr(10));
}

TEST(Reader, ConstructionRules) {
  TextSource src(pattern(100));
  auto r = NewReaderSize(src, 4, -5, false);
  EXPECT_EQ(r->markOffset(), 0);
  EXPECT_EQ(r->bufferSize(), 4);  // kept as given
  // The buffer is filled on the first read, so one byte is enough to make the source record the
  // size.
  readN(*r, 1);
  EXPECT_EQ(src.asked, (std::vector<size_t>{16}));  // the buffer is at least 16 bytes

  // A big enough buffered source is read directly, a smaller one gets a buffer in front.
  TextSource inner(pattern(100));
  BufferedReader buffered(inner, 128);
  Reader direct(buffered, 64, 0);
  readN(direct, 1);
  // The 128 shows that the inner buffer did the fetching; a 64-byte buffer in front of the source
  // would have asked for 64.
  EXPECT_EQ(inner.asked, (std::vector<size_t>{128}));
  TextSource inner2(pattern(100));
  BufferedReader small(inner2, 32);
  Reader wrapped(small, 64, 0);
  readN(wrapped, 1);
  EXPECT_EQ(inner2.asked, (std::vector<size_t>{64}));  // the outer 64-byte buffer reads through
}

TEST(Reader, FailuresEscapingTheSource) {
  ThrowingSource boom(false);
  auto v2 = NewReaderSize(boom, 64, 0, true);
  char buf[8];
  auto r = v2->read(buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Unexpect error, please collect the logs and contact our support, boom");

  ThrowingSource withError(true);
  auto v2e = NewReaderSize(withError, 64, 0, true);
  // An assist::Error keeps its own text, without the support message that wraps other exceptions.
  r = v2e->read(buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "disk vanished");

  auto plain = NewReaderSize(boom, 64, 0, false);
  EXPECT_THROW((void)plain->read(buf), std::runtime_error);
}

}  // namespace
}  // namespace repeatable
