/*
 * Checks a reader that serves one byte range of a file, against a file of known content that the
 * fixture writes anew for each test. Sections are read to their end, rewound and read again, read
 * in turns, and read after the file shrank or the reader was closed.
 */
#include "repeatable/file_section_reader.h"

#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "repeatable/test_sources.h"
#include "support/testsupport.h"

namespace repeatable {
namespace {

using streamtest::drain;
using streamtest::pattern;

class FileSectionReaderTest : public ::testing::Test {
 protected:
  // The temporary stream is closed at the end of the statement, so the data is in the file before
  // a test opens it.
  void SetUp() override { std::ofstream(dir.file("f"), std::ios::binary) << data; }
  testsupport::TempDir dir;
  std::string data = pattern(10000);
};

TEST_F(FileSectionReaderTest, ReadsExactlyItsSectionAndRewinds) {
  struct Case {
    int64_t offset, length;
    size_t chunk;
  } cases[] = {{0, 10000, 4096}, {1000, 3000, 7}, {9999, 1, 64}, {4000, 0, 64}, {0, 4096, 4096}};
  for (const auto& c : cases) {
    auto r = FileSectionReader::Open(dir.file("f"), c.offset, c.length);
    ASSERT_TRUE(r);
    std::string want = data.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.length));
    EXPECT_EQ(drain(*r, c.chunk), want) << c.offset << "+" << c.length;
    // The position counts from the start of the section, not of the file.
    EXPECT_EQ(r->position(), c.length);
    ASSERT_TRUE(r->Reset());
    EXPECT_EQ(drain(*r, c.chunk), want) << "after Reset";
  }
}

TEST_F(FileSectionReaderTest, SectionsOfOneFileDoNotShareAPosition) {
  auto a = FileSectionReader::Open(dir.file("f"), 0, 5000);
  auto b = FileSectionReader::Open(dir.file("f"), 5000, 5000);
  ASSERT_TRUE(a && b);
  std::string ga, gb;
  char buf[333];
  // 5000 bytes take 16 reads of 333; the rounds after that read nothing and append nothing.
  for (int i = 0; i < 40; ++i) {
    if (auto n = a->read(buf); n) ga.append(buf, *n);
    if (auto n = b->read(buf); n) gb.append(buf, *n);
  }
  EXPECT_EQ(ga, data.substr(0, 5000));
  EXPECT_EQ(gb, data.substr(5000));
}

TEST_F(FileSectionReaderTest, Failures) {
  EXPECT_FALSE(FileSectionReader::Open(dir.file("missing"), 0, 10));
  EXPECT_FALSE(FileSectionReader::Open(dir.file("f"), -1, 10));

  // A file cut shorter than the section under the transfer is an error, not a short body.
  auto r = FileSectionReader::Open(dir.file("f"), 8000, 2000);
  ASSERT_TRUE(r);
  ASSERT_EQ(::truncate(dir.file("f").c_str(), 9000), 0);
  char buf[4096];
  auto n = r->read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1000u);
  EXPECT_FALSE(r->read(buf));

  r->close();
  // Reset succeeds on a closed reader but does not make it readable again.
  ASSERT_TRUE(r->Reset());
  EXPECT_FALSE(r->read(buf));
}

}  // namespace
}  // namespace repeatable
