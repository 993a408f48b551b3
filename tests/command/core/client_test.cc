// Creation of the process-wide storage client from the configuration (time-outs, retries,
// proxy precedence, placeholders, compression, credential sources), the logs opened with it,
// and the clean-up that closes them.

#include "command/core/client.h"

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "capture.h"
#include "command/core/config.h"
#include "command/core/lifecycle.h"
#include "command/core/log.h"
#include "files.h"
#include "fyr/log.h"
#include "support/testsupport.h"

namespace {

using testsupport::EnvVar;

// Clients are made here from a configMap filled by hand and then judged by the configuration they
// report. Most tests go through made(), which calls createFyrClient and returns a client to the
// test alone. The later ones use refreshFyrClient and initClientAndLog, which install the
// process-wide client, the second also opening the logs. Since client, logs and configuration are
// shared by the whole process, the fixture resets them around each test.
class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    command::resetConfigStateForTest();
    command::resetFyrClientsForTest();
  }
  void TearDown() override {
    // Closes whatever logs a test opened before the clients and the configuration are dropped.
    command::doClean();
    command::resetFyrClientsForTest();
    command::resetConfigStateForTest();
  }
  // Replaces the whole configMap, so keys from an earlier call never mix in. On failure the test
  // is marked failed and a default configuration is returned, which lets the caller's comparisons
  // go on without touching a missing client.
  fyr::config made(command::ConfigMap values, bool providers = false) {
    command::configMap = std::move(values);
    auto c = command::createFyrClient("", providers);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().text());
    return c ? c->conf() : fyr::config{};
  }
};

TEST_F(Client, ConnectionSettingsFallBackWhenUnreadable) {
  struct Case {
    command::ConfigMap values;
    int connect, socket, retries, connections;
  };
  // A value that is not a whole number, such as "abc" or "1.5", counts like a missing one and
  // gives the default. A retry count of "0" is a real setting and stays 0.
  const Case cases[] = {
      {{}, 30, 310, 3, 1000},
      {{{"connectTimeout", "abc"}, {"socketTimeout", "1.5"}, {"maxRetryCount", "x"}, {"maxConnections", ""}},
       30, 310, 3, 1000},
      {{{"connectTimeout", "7"}, {"socketTimeout", "20"}, {"maxRetryCount", "0"}, {"maxConnections", "9"}}, 7, 20, 0, 9},
  };
  for (const Case& c : cases) {
    fyr::config conf = made(c.values);
    EXPECT_EQ(conf.connectTimeout, c.connect);
    EXPECT_EQ(conf.socketTimeout, c.socket);
    EXPECT_EQ(conf.headerTimeout, c.socket) << "the header time-out is the socket time-out";
    EXPECT_EQ(conf.maxRetryCount, c.retries);
    EXPECT_EQ(conf.maxConnsPerHost, c.connections);
    EXPECT_EQ(conf.userAgent, "kestavo/5.1.13");
  }
}

TEST_F(Client, TheProxyComesFromTheConfigurationThenHttpsProxyThenHttpProxy) {
  struct Case {
    std::string proxyUrl;
    std::optional<std::string> httpsProxy, httpProxy;
    std::string used;
  };
  // Each source is trimmed, and a blank one counts as not set. In the second case "  " passes the
  // choice on to HTTPS_PROXY, whose value loses its spaces. In the third an empty HTTPS_PROXY
  // passes it on to HTTP_PROXY.
  const Case cases[] = {
      {"http://conf:1", std::string("http://secure:2"), std::string("http://plain:3"), "http://conf:1"},
      {"  ", std::string(" http://secure:2 "), std::string("http://plain:3"), "http://secure:2"},
      {"", std::string(""), std::string("http://plain:3"), "http://plain:3"},
      {"", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    EnvVar https("HTTPS_PROXY", c.httpsProxy);
    EnvVar http("HTTP_PROXY", c.httpProxy);
    EXPECT_EQ(made({{"proxyUrl", c.proxyUrl}}).proxyUrl, c.used) << c.used;
  }
}

TEST_F(Client, PlaceholdersAndSwitchesBecomeTheirUsableValues) {
  fyr::config conf = made({{"ak", "*** Provide your Access Key ***"}, {"sk", "*** Provide your Secret Key ***"}});
  EXPECT_EQ(conf.endpoint, "http://your-endpoint") << "an empty endpoint";
  auto client = command::createFyrClient("", false);
  ASSERT_TRUE(client.has_value());
  fyr::SecurityHolder none = client->GetSecurity();
  // The placeholder texts of an unfilled configuration must not be used as keys, so both come out
  // empty.
  EXPECT_EQ(none.AK, "");
  EXPECT_EQ(none.SK, "");

  // The spaces around the endpoint are trimmed away before the client stores it.
  command::configMap = {{"ak", "a"}, {"sk", "s"}, {"token", "t"}, {"endpoint", " https://e.example:8443 "}};
  client = command::createFyrClient("", false);
  ASSERT_TRUE(client.has_value());
  fyr::SecurityHolder keys = client->GetSecurity();
  EXPECT_EQ(keys.AK, "a");
  EXPECT_EQ(keys.SK, "s");
  EXPECT_EQ(keys.SecurityToken, "t");
  EXPECT_EQ(client->conf().endpoint, "https://e.example:8443");

  // The second client reads the keys with the suffix.
  command::configMap = {{"akCrr", "a2"}, {"skCrr", "s2"}, {"endpointCrr", "https://crr.example"}, {"ak", "a"}};
  client = command::createFyrClient("Crr", false);
  ASSERT_TRUE(client.has_value());
  // "ak" without the suffix is set to "a" as well, so "a2" proves that the suffixed key was read.
  EXPECT_EQ(client->GetSecurity().AK, "a2");
  EXPECT_EQ(client->conf().endpoint, "https://crr.example");

  struct Compression {
    const char* value;
    bool disabled;
  };
  // The setting enables and the client's field disables, so the value is inverted. Only the exact
  // text "true" turns compression on; "TRUE" and an empty value leave it off.
  for (Compression c : {Compression{"true", false}, Compression{"TRUE", true}, Compression{"", true}}) {
    EXPECT_EQ(made({{"enableCompression", c.value}}).disableCompression, c.disabled) << c.value;
  }
  // The environment and metadata sources come after the configured keys only when asked for.
  EXPECT_EQ(made({}, false).securityProviders.size(), 1u);
  EXPECT_EQ(made({}, true).securityProviders.size(), 3u);
}

TEST_F(Client, RefreshReplacesTheClientAndAFailureLeavesNone) {
  command::configMap = {{"endpoint", "https://one.example"}};
  ASSERT_TRUE(command::refreshFyrClient(false).has_value());
  // This plain pointer does not own the client. It is read again after the next refresh, which
  // relies on a replaced client being kept alive.
  const fyr::FyrClient* first = command::fyrClient();
  ASSERT_NE(first, nullptr);
  command::configMap = {{"endpoint", "https://two.example"}};
  ASSERT_TRUE(command::refreshFyrClient(false).has_value());
  ASSERT_NE(command::fyrClient(), nullptr);
  EXPECT_EQ(command::fyrClient()->conf().endpoint, "https://two.example");
  EXPECT_EQ(first->conf().endpoint, "https://one.example") << "a replaced client stays usable";

  // The failed refresh must also drop the client for two.example, or a command could go on working
  // with settings that no longer apply.
  command::configMap = {{"proxyUrl", "http://proxy.invalid:99999"}};
  EXPECT_FALSE(command::refreshFyrClient(false).has_value());
  EXPECT_EQ(command::fyrClient(), nullptr);
  EXPECT_EQ(command::fyrClientCrr(), nullptr) << "no command makes the second client";
}

TEST_F(Client, BothLogsOpenWithTheClientAndCloseAtTheCleanUp) {
  testsupport::TempDir dir;
  struct Case {
    std::string sdkPath, utilPath;
    bool sdkOpen, utilOpen;
  };
  // The two logs open independently, and an empty or blank path means that log stays closed.
  const Case cases[] = {
      {dir.file("sdk"), dir.file("tool"), true, true},
      {"", dir.file("tool"), false, true},
      {dir.file("sdk"), "  ", true, false},
  };
  for (const Case& c : cases) {
    // The size "0" and the backup count "x" are there on purpose: neither may stop a log from
    // opening.
    command::configMap = {{"sdkLogPath", c.sdkPath},   {"utilLogPath", c.utilPath},   {"sdkLogLevel", "INFO"},
                          {"utilLogLevel", "INFO"},    {"sdkMaxLogSize", "10MB"},     {"utilMaxLogSize", "0"},
                          {"sdkLogBackups", "x"},      {"endpoint", "https://e.example"}};
    ASSERT_TRUE(command::initClientAndLog(false));
    EXPECT_EQ(fyr::logEnabled(), c.sdkOpen);
    EXPECT_EQ(command::isToolLogOpen(), c.utilOpen);
    ASSERT_NE(command::fyrClient(), nullptr);
    command::doClean();
    EXPECT_FALSE(fyr::logEnabled());
    EXPECT_FALSE(command::isToolLogOpen());
    EXPECT_EQ(command::fyrClient(), nullptr);
    command::doClean();  // harmless when nothing is open
  }
}

TEST_F(Client, AClientThatCannotBeMadeIsPrintedAndReported) {
  testsupport::TempDir dir;
  // The log path is usable, so the log staying closed comes from the failed client alone.
  command::configMap = {{"proxyUrl", "http://proxy.invalid:99999"}, {"utilLogPath", dir.file("tool")}};
  testcapture::Stdout out;
  EXPECT_FALSE(command::initClientAndLog(false));
  std::string printed = out.text();
  EXPECT_EQ(printed.rfind("Error: ", 0), 0u) << printed;
  EXPECT_FALSE(command::isToolLogOpen()) << "the logs open only with a client";
}

}  // namespace
