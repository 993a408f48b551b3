#include "fyr/conf.h"

#include <gtest/gtest.h>

#include "fyr/client.h"

namespace fyr {
namespace {

struct EndpointCase {
  std::string endpoint;
  std::string scheme;
  std::string host;
  int port;
  bool pathStyle;
  std::string cleaned;
};

TEST(ConfigTest, EndpointParsing) {
  const EndpointCase cases[] = {
      {"fyr.example.com", "https", "fyr.example.com", 443, false, "fyr.example.com"},
      {"http://fyr.example.com", "http", "fyr.example.com", 80, false, "http://fyr.example.com"},
      {"  http://10.1.2.3:8080/  ", "http", "10.1.2.3", 8080, true, "http://10.1.2.3:8080"},
      {"https://fyr.example.com?x=1", "https", "fyr.example.com", 443, false, "https://fyr.example.com"},
      {"https://fyr.example.com:abc", "https", "fyr.example.com", 443, false, "https://fyr.example.com:abc"},
      {"http://a:1:2", "http", "a", 80, false, "http://a:1:2"},
      {"http://a:-5", "http", "a", 80, false, "http://a:-5"},
      {"HTTP://h", "https", "HTTP", 443, false, "HTTP://h"},
      {"http://256.1.1.1", "http", "256.1.1.1", 80, false, "http://256.1.1.1"},
  };
  for (const auto& c : cases) {
    config conf;
    conf.endpoint = c.endpoint;
    ASSERT_TRUE(conf.initConfigWithDefault()) << c.endpoint;
    EXPECT_EQ(conf.urlHolder.scheme, c.scheme) << c.endpoint;
    EXPECT_EQ(conf.urlHolder.host, c.host) << c.endpoint;
    EXPECT_EQ(conf.urlHolder.port, c.port) << c.endpoint;
    EXPECT_EQ(conf.pathStyle, c.pathStyle) << c.endpoint;
    EXPECT_EQ(conf.endpoint, c.cleaned) << c.endpoint;
  }
}

TEST(ConfigTest, EmptyEndpointsFail) {
  for (std::string ep : {"", "   ", "///", " / "}) {
    auto c = New("ak", "sk", ep);
    ASSERT_FALSE(c) << "'" << ep << "'";
    EXPECT_EQ(c.error().text(), "endpoint is not set");
  }
}

TEST(ConfigTest, DefaultsAndLimits) {
  auto c = New("ak", "sk", "http://127.0.0.1:9", {WithConnectTimeout(0), WithSocketTimeout(310), WithMaxConnections(-2)});
  ASSERT_TRUE(c);
  const config& conf = c->conf();
  EXPECT_EQ(conf.connectTimeout, 60);
  EXPECT_EQ(conf.socketTimeout, 310);
  EXPECT_EQ(conf.finalTimeout, 3100);
  EXPECT_EQ(conf.headerTimeout, 60);
  EXPECT_EQ(conf.idleConnTimeout, 0);
  EXPECT_EQ(conf.maxRetryCount, 3);
  EXPECT_EQ(conf.maxConnsPerHost, 1000);
  EXPECT_EQ(conf.signature, "v2");
  EXPECT_EQ(conf.region, "region");
  EXPECT_TRUE(conf.sslVerify);
}

TEST(ConfigTest, RetryCountZeroSurvivesNegativeBecomesDefault) {
  struct Case {
    std::vector<configurer> cfg;
    int expected;
  };
  const Case cases[] = {{{WithMaxRetryCount(0)}, 0}, {{}, 3}, {{WithMaxRetryCount(-1)}, 3}, {{WithMaxRetryCount(7)}, 7}};
  for (const auto& k : cases) {
    auto c = New("ak", "sk", "http://127.0.0.1:9", k.cfg);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->conf().maxRetryCount, k.expected);
  }
}

class FixedProvider final : public SecurityProvider {
 public:
  explicit FixedProvider(SecurityHolder h) : h_(std::move(h)) {}
  SecurityHolder GetSecurity() override { return h_; }

 private:
  SecurityHolder h_;
};

TEST(ConfigTest, SecurityTokenOnlyReachesTheOwnKeysWhenFirst) {
  auto extra = std::make_shared<FixedProvider>(SecurityHolder{"x", "y", ""});
  auto first = New(" ak ", "sk\t", "http://127.0.0.1:9", {WithSecurityToken(" tok "), WithSecurityProviders({extra})});
  ASSERT_TRUE(first);
  SecurityHolder sh = first->GetSecurity();
  EXPECT_EQ(sh.AK, "ak");
  EXPECT_EQ(sh.SK, "sk");
  EXPECT_EQ(sh.SecurityToken, "tok");

  auto after = New("ak", "sk", "http://127.0.0.1:9", {WithSecurityProviders({extra}), WithSecurityToken("tok")});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->GetSecurity().SecurityToken, "");
}

TEST(ConfigTest, GetSecurityTakesTheFirstProviderWithBothKeys) {
  auto akOnly = std::make_shared<FixedProvider>(SecurityHolder{"a1", "", "t1"});
  auto both = std::make_shared<FixedProvider>(SecurityHolder{"a2", "s2", "t2"});
  auto c = New("", "", "http://127.0.0.1:9", {WithSecurityProviders({akOnly, nullptr, both})});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->conf().securityProviders.size(), 3u);  // the own (empty) pair, then the two given
  SecurityHolder sh = c->GetSecurity();
  EXPECT_EQ(sh.AK, "a2");
  EXPECT_EQ(sh.SecurityToken, "t2");

  auto none = New("", "", "http://127.0.0.1:9");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->GetSecurity().AK.empty());
}

TEST(ConfigTest, ProxyTexts) {
  struct Case {
    std::string text;
    std::string url;
    std::string user;
    std::optional<std::string> password;
  };
  const Case cases[] = {
      {"proxy.local:3128", "http://proxy.local:3128", "", std::nullopt},
      {"https://proxy.local:3128", "https://proxy.local:3128", "", std::nullopt},
      {"http://u:p%41ss@proxy.local:3128", "http://proxy.local:3128", "u", "p%41ss"},
      {"http://u@proxy.local", "http://proxy.local", "u", std::nullopt},
      {"http://u:@proxy.local", "http://proxy.local", "u", ""},
      {"http://u:p@ss@proxy.local", "http://ss@proxy.local", "u", "p"},
  };
  for (const auto& c : cases) {
    auto p = parseProxyUrl(c.text);
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(p->mode, ProxySettings::Mode::Explicit);
    EXPECT_EQ(p->url, c.url) << c.text;
    EXPECT_EQ(p->user, c.user) << c.text;
    EXPECT_EQ(p->password, c.password) << c.text;
  }
  EXPECT_EQ(parseProxyUrl("")->mode, ProxySettings::Mode::None);
  // User information taken out leaves no host: the parser's error, never a silent "no proxy".
  EXPECT_FALSE(New("ak", "sk", "http://127.0.0.1:9", {WithProxyUrl("http://user:pw@")}));
}

TEST(ConfigTest, DumpMasksTheProxyPassword) {
  auto c = New("ak", "sk", "http://127.0.0.1:9", {WithProxyUrl("http://user:s3cr3t@proxy.local:3128")});
  ASSERT_TRUE(c);
  std::string dump = c->conf().String();
  EXPECT_EQ(dump.find("s3cr3t"), std::string::npos) << dump;
  EXPECT_NE(dump.find("proxyUrl:http://user:"), std::string::npos) << dump;
  EXPECT_NE(dump.find("[endpoint:http://127.0.0.1:9, signature:v2, pathStyle:true, region:region\n"), std::string::npos);
  EXPECT_EQ(maskProxyPassword("http://proxy.local:3128"), "http://proxy.local:3128");
  EXPECT_EQ(maskProxyPassword("http://user@proxy.local"), "http://user@proxy.local");
}

}  // namespace
}  // namespace fyr
