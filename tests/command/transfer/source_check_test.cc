// The one test that a cloud source did not change while it was read (source_check.h), on HEAD
// replies made up here: what it finds, what it tells and when it stops the other parts.

#include "command/transfer/source_check.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fyr/error.h"

namespace {

// Drives command::checkSourceUnchanged with HEAD replies made up by a lambda, so no client or
// service takes part. A table crosses each reply with the presence or absence of an abort flag,
// and a second test counts the HEAD calls when the setting is left at its default. The helpers
// supply the two ends of that path: one wraps an HTTP status as the failure the HEAD returns, the
// other turns the kind of change found into the text the test compares.
assist::Error statusError(int status) {
  fyr::FyrError fe;
  fe.StatusCode = status;
  return assist::Error::payload(std::make_shared<fyr::FyrError>(fe));
}

std::string textOf(command::SourceChange change) {
  return change == command::SourceChange::kGone ? "gone" : "changed";
}

TEST(SourceCheck, FindsAGoneOrChangedSourceAndSetsTheAbortFlag) {
  using std::chrono::seconds;
  const std::chrono::system_clock::time_point read{seconds(1700000000)};
  struct Case {
    const char* what;
    std::optional<int> headStatus;  // the HEAD's failure; none: it answers with lastModified
    std::chrono::system_clock::time_point lastModified;
    const char* error;  // empty: unchanged
  } cases[] = {
      {"same second", std::nullopt, read, ""},
      {"same second, later in it", std::nullopt, read + std::chrono::milliseconds(900), ""},
      {"another second", std::nullopt, read + seconds(1), "changed"},
      {"an earlier second", std::nullopt, read - seconds(1), "changed"},
      {"gone", 404, read, "gone"},
      {"refused: counts as unchanged", 403, read, ""},
      {"unreadable: counts as unchanged", 500, read, ""},
  };
  command::TransferSettings settings;
  settings.checkSourceChange = true;
  for (const auto& c : cases) {
    // The abort flag is optional: the answer must be the same with nullptr, and a given flag goes
    // from 0 to 1 just when a change is reported.
    for (bool withFlag : {false, true}) {
      std::atomic<int32_t> abort{0};
      auto head = [&]() -> assist::Result<command::MetaContext> {
        if (c.headStatus) return assist::fail(statusError(*c.headStatus));
        command::MetaContext meta;
        meta.LastModified = c.lastModified;
        return meta;
      };
      // The expected time is in whole seconds, so a reply 900 ms past 1700000000 still matches,
      // while one a full second either way does not.
      assist::Status st = command::checkSourceUnchanged(settings, head, 1700000000, withFlag ? &abort : nullptr, textOf);
      const std::string error = c.error;
      EXPECT_EQ(st.has_value(), error.empty()) << c.what;
      if (!st) {
        EXPECT_EQ(st.error().text(), error) << c.what;
      }
      EXPECT_EQ(abort.load(), withFlag && !error.empty() ? 1 : 0) << c.what;
    }
  }
}

TEST(SourceCheck, WithoutTheSettingNothingIsAsked) {
  command::TransferSettings settings;
  int heads = 0;
  std::atomic<int32_t> abort{0};
  auto st = command::checkSourceUnchanged(
      settings,
      [&]() -> assist::Result<command::MetaContext> {
        ++heads;
        // A 404 would be reported as gone if it were asked for, so success shows the check ended
        // before the HEAD.
        return assist::fail(statusError(404));
      },
      1, &abort, textOf);
  EXPECT_TRUE(st);
  EXPECT_EQ(heads, 0);
  EXPECT_EQ(abort.load(), 0);
}

}  // namespace
