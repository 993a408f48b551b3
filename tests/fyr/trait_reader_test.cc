/*
 * Checks the body readers used for uploads: the size limit, the rewind before a body is sent
 * again, and reading one part of a file. Two small sources stand in for the kinds of stream a
 * caller may pass, one that can only be read forwards and one that can be reset. readSizes drains
 * a reader and records the size of each read, so tests can compare how the data was cut as well as
 * the data itself.
 */
#include "fyr/trait_reader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/testsupport.h"

namespace fyr {
namespace {

// A plain stream over bytes: neither seekable nor repeatable.
class PlainReader : public assist::Reader {
 public:
  explicit PlainReader(std::string data) : data_(std::move(data)) {}
  assist::Result<size_t> read(std::span<char> buf) override {
    // pos_ does not pass the size here, so the subtraction cannot wrap. At the end of the data n
    // is 0, which means end of stream.
    size_t n = std::min(buf.size(), data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }
  // Public so that tests can see how much was really taken from the source.
  size_t pos_ = 0;

 private:
  std::string data_;
};

class RepeatableReader : public PlainReader, public assist::IRepeatable {
 public:
  using PlainReader::PlainReader;
  assist::Status Reset() override {
    // A failing reset returns before pos_ is touched.
    if (failReset) return assist::fail("cannot rewind");
    pos_ = 0;
    return {};
  }
  bool failReset = false;
};

// Every read's size until the end of the stream.
std::vector<size_t> readSizes(assist::Reader& r, size_t bufSize, std::string* all = nullptr) {
  std::vector<size_t> sizes;
  std::vector<char> buf(bufSize);
  // Limits the number of reads, so that a reader that does not report its end fails a test instead
  // of hanging it.
  for (int guard = 0; guard < 100; ++guard) {
    auto n = r.read(buf);
    EXPECT_TRUE(n.has_value());
    if (!n || *n == 0) break;
    sizes.push_back(*n);
    if (all != nullptr) all->append(buf.data(), *n);
  }
  return sizes;
}

TEST(ReaderWrapperTest, LimitsTheBody) {
  struct Case {
    const char* name;
    size_t sourceSize;
    int64_t total;
    size_t buf;
    std::vector<size_t> sizes;
  };
  // The limit cuts the last read short: 10 bytes through a 4-byte buffer come as 4, 4 and 2. A
  // total of -1 means no limit, while 0 is a real limit that gives an empty body. A source of 6
  // bytes under a limit of 10 just ends after 6, without an error.
  const Case cases[] = {
      {"limit within one read", 25, 10, 16, {10}},
      {"limit over small reads", 25, 10, 4, {4, 4, 2}},
      {"source shorter than the limit ends early", 6, 10, 16, {6}},
      {"no limit passes every read", 25, -1, 16, {16, 9}},
      {"zero is an empty body", 25, 0, 16, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlainReader source(std::string(c.sourceSize, 'x'));
    readerWrapper w(&source, c.total);
    EXPECT_EQ(readSizes(w, c.buf), c.sizes);
    // Left out are the cases without a limit, with an empty body, and with a source too short to
    // reach the limit.
    if (c.total > 0 && static_cast<size_t>(c.total) <= c.sourceSize) {
      EXPECT_EQ(w.readedCount(), c.total);
      // Nothing past the limit is taken from the source.
      EXPECT_EQ(source.pos_, static_cast<size_t>(c.total));
    }
    if (c.total == 0) {
      EXPECT_EQ(source.pos_, 0u);
    }
  }
}

TEST(ReaderWrapperTest, SeekRewindsByKind) {
  {  // in-memory body: repositioned
    MemoryReader source("0123456789abcdef");
    readerWrapper w(&source, -1);
    std::string first;
    readSizes(w, 10, &first);
    auto pos = w.seek(0, 0);
    ASSERT_TRUE(pos.has_value());
    EXPECT_EQ(*pos, 0);
    EXPECT_EQ(w.readedCount(), 0);
    std::string again;
    readSizes(w, 10, &again);
    EXPECT_EQ(again, "0123456789abcdef");
  }
  {  // repeatable: Reset, -1
    RepeatableReader source("abc");
    readerWrapper w(&source, 3);
    readSizes(w, 8);
    auto pos = w.seek(0, 0);
    ASSERT_TRUE(pos.has_value());
    // The rewind went through Reset, which gives no position, so -1 here is a success and not an
    // error.
    EXPECT_EQ(*pos, -1);
    std::string again;
    readSizes(w, 8, &again);
    // With a limit of 3 already used up by the first pass, these bytes can only come back if the
    // rewind also clears the count.
    EXPECT_EQ(again, "abc");
    source.failReset = true;
    EXPECT_FALSE(w.seek(0, 0).has_value());
  }
  {  // plain stream: left where it is
    PlainReader source("abcdef");
    readerWrapper w(&source, -1);
    std::vector<char> buf(2);
    ASSERT_TRUE(w.read(buf).has_value());
    // Succeeds although nothing moves: the source stays at 2 after the two bytes read, so a caller
    // cannot take success as proof of a rewind.
    auto pos = w.seek(0, 0);
    ASSERT_TRUE(pos.has_value());
    EXPECT_EQ(*pos, 0);
    EXPECT_EQ(source.pos_, 2u);
  }
}

// Whence 0 counts from the start, 1 from the current position and 2 from the end. The steps build
// on each other: 4, then 4 + 2 = 6, then 10 - 3 = 7, which leaves 3 bytes.
TEST(MemoryReaderTest, SeekWhence) {
  MemoryReader r("0123456789");
  EXPECT_EQ(r.seek(4, 0).value(), 4);
  EXPECT_EQ(r.seek(2, 1).value(), 6);
  EXPECT_EQ(r.seek(-3, 2).value(), 7);
  EXPECT_EQ(r.remaining(), 3);
  EXPECT_FALSE(r.seek(-1, 0).has_value());
  EXPECT_FALSE(r.seek(0, 3).has_value());
  EXPECT_EQ(r.remaining(), 3);  // failed seeks keep the position
}

TEST(FileReaderWrapperTest, ReadsThePartAndRewindsToItsStart) {
  testsupport::TempDir dir;
  std::string path = dir.file("part.bin");
  // The temporary stream is closed at the end of the statement, so the data is in the file before
  // it is opened for reading.
  std::ofstream(path) << "0123456789abcdefghij";
  // Offset 5 and length 6 select "56789a" out of the 20 bytes.
  auto w = fileReaderWrapper::open(path, 5, 6);
  ASSERT_TRUE(w.has_value()) << w.error().text();
  std::string got;
  readSizes(**w, 4, &got);
  EXPECT_EQ(got, "56789a");
  ASSERT_TRUE((*w)->seek(0, 0).has_value());
  got.clear();
  readSizes(**w, 4, &got);
  EXPECT_EQ(got, "56789a");  // never the file's first bytes

  // Gives a separate reader on the same part, starting at its beginning although the first one has
  // been read to the end.
  auto again = (*w)->reopen();
  ASSERT_TRUE(again.has_value());
  got.clear();
  // The buffer is larger than the part, so only the part's length keeps the bytes after it out.
  readSizes(**again, 100, &got);
  EXPECT_EQ(got, "56789a");
  EXPECT_EQ((*again)->mark(), 5);
  EXPECT_EQ((*again)->filePath(), path);

  // A missing file is reported by open itself, not by the first read.
  EXPECT_FALSE(fileReaderWrapper::open(dir.file("missing"), 0, 1).has_value());
}

}  // namespace
}  // namespace fyr
