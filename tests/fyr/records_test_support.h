#pragma once
// Helpers of the record and codec tests.

#include <gtest/gtest.h>

#include <chrono>

#include "fyr/model.h"

namespace fyr {

// The record's trans result; a failure fails the test and gives an empty result.
inline TransResult mustTrans(const ISerializable& record) {
  auto r = record.trans();
  EXPECT_TRUE(r.has_value()) << r.error().text();
  return r ? std::move(*r) : TransResult{};
}

// A UTC civil time.
inline TimePoint utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  return sys_days(year{y} / month{mo} / day{d}) + hours{h} + minutes{mi} + seconds{s};
}

}  // namespace fyr
