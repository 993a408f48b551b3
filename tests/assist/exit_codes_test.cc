/*
 * Pins the process status for a set of error sentinels and checks that CheckErrorAndExit ends the
 * process with it. The first test calls exitCodeOf directly; the death tests run the exiting call
 * in a child process and look at its status and its stderr. No error gives 0, and an error that is
 * not itself a mapped sentinel gives 255, even when it wraps one or has the same text.
 */
#include "assist/exit_codes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

TEST(ExitCodes, MapsValuesByIdentity) {
  struct Case {
    const char* name;
    std::optional<assist::Error> err;
    int code;
  };
  const std::vector<Case> cases = {
      {"none", std::nullopt, 0},
      {"FileNotFoundError", assist::Error(assist::FileNotFoundError), 1},
      {"TaskNotFoundError", assist::Error(assist::TaskNotFoundError), 2},
      {"InvalidArgsError", assist::Error(assist::InvalidArgsError), 3},
      {"CheckBucketStatusError", assist::Error(assist::CheckBucketStatusError), 4},
      {"InitializingError", assist::Error(assist::InitializingError), 5},
      {"ExecutedError", assist::Error(assist::ExecutedError), 6},
      {"UnsupportedError", assist::Error(assist::UnsupportedError), 7},
      {"UncompeletedError", assist::Error(assist::UncompeletedError), 8},
      {"InterruptedError", assist::Error(assist::InterruptedError), 9},
      {"EmptyArgsError has no status of its own", assist::Error(assist::EmptyArgsError), 255},
      {"same text", assist::Error::message("InvalidArgsError"), 255},
      {"wrapping", assist::Error::wrap("while parsing", assist::InvalidArgsError), 255},
      {"other", assist::Error::message("boom"), 255},
  };
  for (const auto& c : cases) {
    // An empty optional is passed as a null pointer, the form that stands for success.
    EXPECT_EQ(assist::exitCodeOf(c.err ? &*c.err : nullptr), c.code) << c.name;
    // Mapped rows use the sentinel's text as their label, while the 255 rows carry free
    // descriptions that cannot be compared.
    if (c.err && c.code != 255) {
      EXPECT_EQ(c.err->text(), c.name);
    }
  }
}

TEST(ExitCodesDeathTest, EndsTheProcessWithTheMappedStatus) {
  // This style starts the test binary afresh for the child instead of only forking, so threads of
  // the parent cannot disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The empty pattern accepts whatever the child writes to stderr.
  EXPECT_EXIT(assist::CheckErrorAndExit(std::optional<assist::Error>()), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(assist::CheckErrorAndExit(assist::Status(assist::fail(assist::ExecutedError))),
              testing::ExitedWithCode(6), "");
  // The text is that of the sentinel mapped to 9, yet the status is 255 because text plays no part
  // in the mapping.
  const assist::Error other = assist::Error::message("InterruptedError");
  EXPECT_EXIT(assist::CheckErrorAndExit(&other), testing::ExitedWithCode(255), "");
}

TEST(ExitCodesDeathTest, FlushesBufferedOutputFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // stderr made fully buffered: the text reaches the parent only when exit flushes it.
  EXPECT_EXIT(
      {
        static char buf[256];
        std::setvbuf(stderr, buf, _IOFBF, sizeof buf);
        std::fputs("last words", stderr);
        assist::CheckErrorAndExit(assist::Status());
      },
      testing::ExitedWithCode(0), "last words");
}

}  // namespace
