/*
 * Checks ReadLine on a BufferedReader fed by a fake source, and ReadContentLineByFileUrl on a real
 * file. The fake hands out its text in small pieces, so that line ends and long lines fall across
 * reads and buffer refills. allLines collects lines until ReadLine fails and passes on the error,
 * which tells a normal end from a broken source.
 */
#include "assist/line_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "support/testsupport.h"

namespace {

// Hands out its text a few bytes per read, then optionally fails instead of ending.
class ChunkedReader : public assist::Reader {
 public:
  ChunkedReader(std::string text, size_t chunk, bool failAtEnd = false)
      : text_(std::move(text)), chunk_(chunk), failAtEnd_(failAtEnd) {}
  assist::Result<size_t> read(std::span<char> buf) override {
    if (pos_ == text_.size() && failAtEnd_) return assist::fail("device gone");
    // pos_ never passes the end of the text, so the subtraction cannot wrap. At the end n is 0,
    // which stands for the end of the input.
    size_t n = std::min({chunk_, buf.size(), text_.size() - pos_});
    std::copy_n(text_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t chunk_;
  bool failAtEnd_;
  size_t pos_ = 0;
};

std::vector<std::string> allLines(assist::BufferedReader& r, assist::Error* last) {
  std::vector<std::string> lines;
  while (true) {
    auto line = assist::ReadLine(r);
    if (!line) {
      *last = line.error();
      return lines;
    }
    lines.push_back(*line);
  }
}

TEST(LineReader, WholeLinesWithoutLineEnds) {
  const std::string longLine(10000, 'x');
  const std::string text = "first\r\n\nmid\rdle\n" + longLine + "\nlast";
  const std::vector<std::string> want = {"first", "", "mid\rdle", longLine, "last"};
  // A chunk or buffer of 1 separates the \r from its \n, and the line of 10000 characters outgrows
  // even the buffer of 4096.
  for (size_t chunk : {1, 3, 4096}) {
    for (size_t bufSize : {1, 4, 4096}) {
      ChunkedReader src(text, chunk);
      assist::BufferedReader r(src, bufSize);
      assist::Error last = assist::Error::message("");
      EXPECT_EQ(allLines(r, &last), want) << chunk << "/" << bufSize;
      EXPECT_TRUE(last.is(assist::EofError));
    }
  }
  ChunkedReader empty("", 1);
  assist::BufferedReader r(empty);
  auto none = assist::ReadLine(r);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(assist::EofError));
}

TEST(LineReader, ReadErrorIsReturned) {
  ChunkedReader src("one\ntwo", 2, true);
  assist::BufferedReader r(src, 4);
  assist::Error last = assist::Error::message("");
  // The unfinished "two" is not returned when the source fails, whereas "last" above, ended by the
  // end of the input, is.
  EXPECT_EQ(allLines(r, &last), std::vector<std::string>{"one"});
  EXPECT_EQ(last.text(), "device gone");
}

TEST(LineReader, ContentLinesOfAFile) {
  testsupport::TempDir tmp;
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is read.
  std::ofstream(tmp.file("list")) << "  a.zip \n\n   \n\tb/c.tar.gz\r\n" << std::string(5000, 'y') << "\nlast";
  auto lines = assist::ReadContentLineByFileUrl(tmp.file("list"));
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (std::vector<std::string>{"a.zip", "b/c.tar.gz", std::string(5000, 'y'), "last"}));
  EXPECT_FALSE(assist::ReadContentLineByFileUrl(tmp.file("missing")));
}

}  // namespace
