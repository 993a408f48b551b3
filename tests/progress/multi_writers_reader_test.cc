/*
 * Checks that Wrap copies what is read from a source to a list of writers, that a failing or null
 * writer does not disturb the others, and that an empty list gives back the source itself.
 */
#include "progress/multi_writers_reader.h"

#include <string>

#include <gtest/gtest.h>

namespace progress {
namespace {

class Source final : public assist::Reader {
 public:
  assist::Result<size_t> read(std::span<char> buf) override {
    size_t n = std::min<size_t>(buf.size(), left_);
    // The letter depends on the position in the stream, so a lost or repeated chunk shifts the
    // letters.
    for (size_t i = 0; i < n; ++i) buf[i] = static_cast<char>('a' + (sent_ + i) % 26);
    sent_ += n;
    left_ -= n;
    return n;
  }

 private:
  size_t left_ = 100;
  size_t sent_ = 0;
};

class Collect final : public assist::Writer {
 public:
  explicit Collect(bool fail) : fail_(fail) {}
  assist::Status write(std::span<const char> data) override {
    got.append(data.data(), data.size());
    if (fail_) return assist::fail("disk full");
    return {};
  }
  std::string got;

 private:
  bool fail_;
};

TEST(Wrap, WithoutWritersItIsTheSource) {
  Source src;
  auto wrapped = Wrap(src, {});
  EXPECT_EQ(&wrapped.get(), &src);
}

TEST(Wrap, EveryWriterGetsExactlyTheBytesReadInOrder) {
  Source src;
  Collect failing(true), first(false), second(false);
  // The failing writer comes first, so the later ones show that the copy goes on after it.
  auto wrapped = Wrap(src, {&failing, nullptr, &first, &second});
  std::string read;
  // 100 bytes arrive as 30, 30, 30 and 10, then 0 ends the loop.
  char buf[30];
  while (true) {
    auto n = wrapped.get().read(buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    read.append(buf, *n);
  }
  EXPECT_EQ(read.size(), 100u);
  EXPECT_EQ(first.got, read);
  EXPECT_EQ(second.got, read);
  EXPECT_EQ(failing.got, read);  // its failures did not stop the read
}

}  // namespace
}  // namespace progress
