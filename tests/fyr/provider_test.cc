#include "fyr/provider.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "client_test_clock.h"
#include "fyr/log.h"
#include "support/standin.h"

namespace fyr {
namespace {

TEST(BasicProviderTest, RefreshTrimsAndReplacesTheTriple) {
  BasicSecurityProvider p;
  EXPECT_TRUE(p.GetSecurity().AK.empty());
  p.Refresh(" ak\t", "\nsk ", "");
  SecurityHolder h = p.GetSecurity();
  EXPECT_EQ(h.AK, "ak");
  EXPECT_EQ(h.SK, "sk");
  EXPECT_EQ(h.SecurityToken, "");
  EXPECT_EQ(NewBasicSecurityProvider("a", "b", " t ")->GetSecurity().SecurityToken, "t");
}

TEST(EnvProviderTest, ReadsTheSuffixedNamesOnce) {
  setenv("FYR_ACCESS_KEY_ID_X", " env-ak ", 1);
  setenv("FYR_SECRET_ACCESS_KEY_X", "env-sk", 1);
  unsetenv("FYR_SECURITY_TOKEN_X");
  auto p = NewEnvSecurityProvider(" x ");
  SecurityHolder h = p->GetSecurity();
  EXPECT_EQ(h.AK, "env-ak");
  EXPECT_EQ(h.SK, "env-sk");
  EXPECT_EQ(h.SecurityToken, "");
  setenv("FYR_ACCESS_KEY_ID_X", "changed", 1);
  EXPECT_EQ(p->GetSecurity().AK, "env-ak");

  setenv("FYR_ACCESS_KEY_ID", "plain", 1);
  unsetenv("FYR_SECRET_ACCESS_KEY");
  SecurityHolder plain = NewEnvSecurityProvider("")->GetSecurity();
  EXPECT_EQ(plain.AK, "plain");
  EXPECT_EQ(plain.SK, "");
  unsetenv("FYR_ACCESS_KEY_ID_X");
  unsetenv("FYR_SECRET_ACCESS_KEY_X");
  unsetenv("FYR_ACCESS_KEY_ID");
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

class NodraTest : public ::testing::Test {
 protected:
  // Credentials expiring at now + seconds (whole seconds, as the service writes them).
  std::chrono::system_clock::time_point expireIn(int seconds) {
    auto t = std::chrono::floor<std::chrono::seconds>(clock_.now()) + std::chrono::seconds(seconds);
    md_.setConfig("expires_at", rfc3339(t));
    return t;
  }
  std::shared_ptr<NodraSecurityProvider> provider() { return NewNodraSecurityProvider(1, md_.endpoint()); }

  fyrtest::TestClock clock_{std::chrono::system_clock::now()};
  fyrtest::ScopedClock scoped_{&clock_};
  testsupport::MetadataStandin md_;
};

TEST_F(NodraTest, CachesUntilAMinuteBeforeExpiryAndRefreshesEarlyOnce) {
  auto expiry = expireIn(600);
  auto p = provider();
  SecurityHolder h = p->GetSecurity();
  EXPECT_EQ(h.AK, "tmp-ak");
  EXPECT_EQ(h.SK, "tmp-sk");
  EXPECT_EQ(h.SecurityToken, "tmp-token");
  EXPECT_EQ(md_.requestCount(), 1);

  clock_.advance(std::chrono::seconds(200));  // 400 s left of the service's expiry: cached
  EXPECT_EQ(p->GetSecurity().AK, "tmp-ak");
  EXPECT_EQ(md_.requestCount(), 1);

  clock_.advance(std::chrono::seconds(150));  // 250 s left, 190 s of the usable span: refresh window
  md_.setConfig("access", "fresh-ak");
  expireIn(3600);
  EXPECT_EQ(p->GetSecurity().AK, "fresh-ak");
  EXPECT_EQ(md_.requestCount(), 2);
  EXPECT_EQ(p->GetSecurity().AK, "fresh-ak");
  EXPECT_EQ(md_.requestCount(), 2);
  (void)expiry;
}

TEST_F(NodraTest, ConcurrentCallersShareOneEarlyRefresh) {
  expireIn(600);
  auto p = provider();
  ASSERT_EQ(p->GetSecurity().AK, "tmp-ak");
  clock_.advance(std::chrono::seconds(400));
  expireIn(3600);
  md_.setConfig("stall", "1");
  std::vector<std::jthread> threads;
  std::atomic<int> withKeys{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (!p->GetSecurity().AK.empty()) withKeys += 1;
    });
  }
  threads.clear();
  EXPECT_EQ(withKeys.load(), 8);  // the cached keys are still valid while the refresh runs
  EXPECT_EQ(md_.requestCount(), 2);
}

TEST_F(NodraTest, FailuresLeaveEmptyKeysAndRetrySoon) {
  md_.setConfig("fail", "3");
  auto p = provider();
  EXPECT_TRUE(p->GetSecurity().AK.empty());
  EXPECT_EQ(md_.requestCount(), 3);  // retry count 1: three attempts
  EXPECT_EQ(clock_.sleeps(), 2);
  clock_.advance(std::chrono::seconds(1));
  EXPECT_EQ(p->GetSecurity().AK, "tmp-ak");  // the failure result is in its refresh window at once
  EXPECT_EQ(md_.requestCount(), 4);
}

TEST_F(NodraTest, AFailedEarlyRefreshKeepsKeysThatAreStillValid) {
  expireIn(600);
  auto p = provider();
  ASSERT_EQ(p->GetSecurity().AK, "tmp-ak");
  clock_.advance(std::chrono::seconds(400));
  md_.setConfig("fail", "100");
  EXPECT_EQ(p->GetSecurity().AK, "tmp-ak");
  EXPECT_EQ(md_.requestCount(), 4);
  clock_.advance(std::chrono::seconds(150));  // now past the usable span: locked fetch, which fails
  EXPECT_TRUE(p->GetSecurity().AK.empty());
}

TEST_F(NodraTest, RepliesThatAreNotCredentials) {
  struct Case {
    std::string name, value;
    int requestsPerCall;
    bool keys;
  };
  const Case cases[] = {
      {"bad_json", "true", 3, false},
      {"redirect", "true", 3, false},  // never followed: the moved path would answer credentials
      {"omit", "secret", 1, false},
  };
  for (const auto& c : cases) {
    md_.reset();
    md_.setConfig(c.name, c.value);
    auto p = provider();
    EXPECT_EQ(!p->GetSecurity().AK.empty() && !p->GetSecurity().SK.empty(), c.keys) << c.name;
    EXPECT_EQ(md_.requestCount(), c.requestsPerCall) << c.name;
  }
  // Without an expiry the keys are expired at once: every call asks again.
  md_.reset();
  md_.setConfig("omit", "expires_at");
  auto p = provider();
  EXPECT_EQ(p->GetSecurity().AK, "tmp-ak");
  EXPECT_EQ(p->GetSecurity().AK, "tmp-ak");
  EXPECT_EQ(md_.requestCount(), 2);
}

// A reply nested far deeper than any real one is refused before it is decoded or written to
// the DEBUG log (writing its tree out again recursed once per level and overflowed the stack).
TEST_F(NodraTest, AReplyNestedTooDeepIsRefusedBeforeItIsLogged) {
  testsupport::TempDir dir;
  ASSERT_TRUE(InitLog(dir.file("sdk"), 0, 0, Level::DEBUG, false));
  md_.setConfig("nesting", "300000");
  EXPECT_TRUE(provider()->GetSecurity().AK.empty());
  EXPECT_EQ(md_.requestCount(), 3);
  CloseLog();
  std::ifstream in(dir.file("sdk.log"));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("metadata reply nests arrays or objects more than 64 levels deep"), std::string::npos)
      << text.str();
  EXPECT_EQ(text.str().find("Get the json data from nodra succeed"), std::string::npos);
}

TEST_F(NodraTest, NeverUsesAProxy) {
  setenv("http_proxy", "http://127.0.0.1:9", 1);
  setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  auto p = provider();
  EXPECT_EQ(p->GetSecurity().AK, "tmp-ak");
  unsetenv("http_proxy");
  unsetenv("ALL_PROXY");
}

}  // namespace
}  // namespace fyr
