#pragma once
// A signed client against a fresh service stand-in, with instant back-off.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client_test_clock.h"
#include "fyr/client.h"
#include "support/standin.h"

namespace fyrtest {

inline constexpr const char* kStandinAk = "test:AK";
inline constexpr const char* kStandinSk = "standin-secret";

// A reader that is neither in memory nor rewindable: the client must not resend it.
class PlainReader final : public assist::Reader {
 public:
  explicit PlainReader(std::string data) : data_(std::move(data)) {}
  assist::Result<size_t> read(std::span<char> buf) override {
    size_t n = std::min(buf.size(), data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// A rewindable reader whose Reset can be made to fail.
class RepeatableReader final : public assist::Reader, public assist::IRepeatable {
 public:
  explicit RepeatableReader(std::string data, bool resetFails = false) : data_(std::move(data)), resetFails_(resetFails) {}
  assist::Result<size_t> read(std::span<char> buf) override {
    size_t n = std::min(buf.size(), data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }
  assist::Status Reset() override {
    resets_ += 1;
    if (resetFails_) return assist::fail("source cannot be rewound");
    pos_ = 0;
    return {};
  }
  int resets() const { return resets_; }

 private:
  std::string data_;
  size_t pos_ = 0;
  bool resetFails_;
  int resets_ = 0;
};

class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_ = std::make_unique<testsupport::FyrStandin>(options());
    standin_->createBucket("bkt");
  }
  virtual testsupport::StandinOptions options() const {
    testsupport::StandinOptions o;
    o.ak = kStandinAk;
    o.sk = kStandinSk;
    return o;
  }
  // A client for the stand-in; the extra configurers come after the defaults.
  fyr::FyrClient client(std::vector<fyr::configurer> extra = {}, const std::string& sk = kStandinSk) {
    std::vector<fyr::configurer> cfg = {fyr::WithSocketTimeout(30)};
    cfg.insert(cfg.end(), extra.begin(), extra.end());
    auto c = fyr::New(kStandinAk, sk, standin_->endpoint(), cfg);
    EXPECT_TRUE(c) << (c ? "" : c.error().text());
    return *c;
  }
  // The requests that reached the stand-in, admin calls excluded.
  std::vector<testsupport::LoggedRequest> requests() { return standin_->requestLog(); }

  TestClock clock_{std::chrono::system_clock::now()};
  ScopedClock scoped_{&clock_};
  std::unique_ptr<testsupport::FyrStandin> standin_;
};

// The HTTP status of an error that carries a FyrError, or -1.
inline int statusOf(const assist::Error& e) {
  const auto* fe = e.find<fyr::FyrError>();
  return fe != nullptr ? fe->StatusCode : -1;
}

}  // namespace fyrtest
