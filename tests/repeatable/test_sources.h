#pragma once
// Sources and helpers shared by the stream tests.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assist/io.h"

namespace streamtest {

// n bytes that differ from their neighbours, so an offset error shows.
inline std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i * 7 % 53);
  return s;
}

// A source over a text that records the size of every read asked of it; with failAtEnd a
// read after the last byte fails.
class TextSource : public assist::Reader {
 public:
  explicit TextSource(std::string text, bool failAtEnd = false) : text_(std::move(text)), failAtEnd_(failAtEnd) {}
  assist::Result<size_t> read(std::span<char> buf) override {
    asked.push_back(buf.size());
    size_t n = std::min(buf.size(), text_.size() - pos_);
    if (n == 0 && failAtEnd_) return assist::fail("connection reset");
    std::copy_n(text_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }
  std::vector<size_t> asked;

 protected:
  std::string text_;
  size_t pos_ = 0;
  bool failAtEnd_;
};

// A TextSource that can start over.
class RewindableSource final : public TextSource, public assist::IRepeatable {
 public:
  using TextSource::TextSource;
  assist::Status Reset() override {
    ++resets;
    pos_ = 0;
    return {};
  }
  int resets = 0;
};

// A TextSource that, drained, hands its text over in chunks of `chunk` bytes from its own buffer
// (as a reply body does) instead of through read().
class PushSource final : public TextSource {
 public:
  PushSource(std::string text, size_t chunk) : TextSource(std::move(text)), chunk_(chunk) {}
  assist::Status drainTo(assist::ChunkSink& sink, std::span<char>) override {
    ++drains;
    for (; pos_ < text_.size(); pos_ += std::min(chunk_, text_.size() - pos_)) {
      auto piece = std::span<const char>(text_.data() + pos_, std::min(chunk_, text_.size() - pos_));
      if (auto st = sink.take(piece); !st) return st;
    }
    return {};
  }
  int drains = 0;

 private:
  size_t chunk_;
};

// A sink that keeps what it takes, the size of every chunk, and fails once it holds failAfter
// bytes or more (never when failAfter is 0).
class CollectingSink final : public assist::ChunkSink {
 public:
  explicit CollectingSink(size_t failAfter = 0) : failAfter_(failAfter) {}
  assist::Status take(std::span<const char> chunk) override {
    if (failAfter_ > 0 && data.size() >= failAfter_) return assist::fail("no space left on device");
    data.append(chunk.data(), chunk.size());
    chunks.push_back(chunk.size());
    return {};
  }
  std::string data;
  std::vector<size_t> chunks;

 private:
  size_t failAfter_;
};

// Everything left in r, read with a buffer of chunk bytes (a failure ends the test's reading).
inline std::string drain(assist::Reader& r, size_t chunk) {
  std::string out;
  std::string buf(chunk, '\0');
  while (true) {
    auto n = r.read(buf);
    EXPECT_TRUE(n) << n.error().text();
    if (!n || *n == 0) return out;
    out.append(buf.data(), *n);
  }
}

// The next n bytes of r (fewer at its end).
inline std::string readN(assist::Reader& r, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    auto k = r.read(std::span<char>(out.data() + got, n - got));
    if (!k || *k == 0) break;
    got += *k;
  }
  out.resize(got);
  return out;
}

}  // namespace streamtest
