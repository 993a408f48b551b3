/*
 * Checks that an error matches a sentinel only through the sentinel object itself, and that
 * wrapping hides this identity from is() while chainIs() and find() still reach the cause along
 * the chain.
 */
#include "assist/error.h"

#include <gtest/gtest.h>

namespace {

const assist::Sentinel kA{"A"};
// Same text as kA but another object, so only a comparison by identity can tell them apart.
const assist::Sentinel kAlsoA{"A"};

struct Payload : assist::ErrorPayload {
  std::string text() const override { return "payload"; }
};

TEST(Error, SentinelsCompareByIdentityNotText) {
  assist::Error e = kA;
  EXPECT_TRUE(e.is(kA));
  EXPECT_FALSE(e.is(kAlsoA));
  EXPECT_FALSE(assist::Error::message("A").is(kA));
  EXPECT_EQ(e.text(), "A");
}

TEST(Error, WrappingKeepsCauseButIsNotTheSentinel) {
  assist::Error w = assist::Error::wrap("ctx", kA);
  EXPECT_FALSE(w.is(kA));
  EXPECT_TRUE(w.chainIs(kA));
  EXPECT_EQ(w.text(), "ctx: A");
  assist::Error p = assist::Error::wrap("req", assist::Error::payload(std::make_shared<Payload>()));
  ASSERT_NE(p.find<Payload>(), nullptr);
  EXPECT_EQ(p.text(), "req: payload");
}

}  // namespace
