#pragma once
// The storage client's configuration: written only while the client is made (by the
// configurers, then the endpoint parsing and defaults), read-only afterwards.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "assist/error.h"
#include "fyr/http.h"
#include "fyr/provider.h"

namespace fyr {

// The client's version, named in its default User-Agent and its start-up log line.
inline constexpr const char* kSdkVersion = "2.2.12";
// The User-Agent sent when none is configured.
inline constexpr const char* kDefaultUserAgent = "fyr-sdk-cpp/2.2.12";

struct urlHolder {
  std::string scheme;  // "https" or "http"
  std::string host;
  int port = 0;
};

struct config {
  std::vector<std::shared_ptr<SecurityProvider>> securityProviders;
  struct urlHolder urlHolder;
  std::string endpoint;
  std::string signature;
  bool pathStyle = false;
  std::string region;
  int connectTimeout = 0;
  int socketTimeout = 0;
  int headerTimeout = 0;
  int idleConnTimeout = 0;
  int finalTimeout = 0;
  int maxRetryCount = 0;
  std::string proxyUrl;
  int maxConnsPerHost = 0;
  bool sslVerify = true;
  std::string pemCerts;
  std::string userAgent;
  bool disableCompression = false;
  // The sender of the client's requests; none: a pooled transport made from these settings.
  std::shared_ptr<HttpSender> transport;

  // Cleans and parses the endpoint and fills every default; fails with "endpoint is not set".
  assist::Status initConfigWithDefault();
  // The configuration dump (three lines; the proxy password masked).
  std::string String() const;
  // The pooled transport's settings; fails when the proxy URL does not parse.
  assist::Result<TransportOptions> transportOptions() const;
};

// Makes every client made from now on hold bodies to floor instead of the transport's own
// (tests shorten its window so a trickling peer is cut within seconds). Tests only.
void setBodyRateFloorForTest(const BodyRateFloor& floor);

// Changes a configuration under construction.
using configurer = std::function<void(config&)>;

// Appends the providers (skipping absent ones) after those already there.
configurer WithSecurityProviders(std::vector<std::shared_ptr<SecurityProvider>> providers);
// Adds the token to the client's own key pair, when that is still the only provider.
configurer WithSecurityToken(std::string token);
configurer WithConnectTimeout(int seconds);
configurer WithSocketTimeout(int seconds);
configurer WithHeaderTimeout(int seconds);
configurer WithMaxRetryCount(int count);
configurer WithMaxConnections(int count);
configurer WithProxyUrl(std::string url);
configurer WithUserAgent(std::string userAgent);
configurer WithDisableCompression(bool disable);
// Sends the client's requests through sender instead of a pooled transport of its own (tests
// build a client over a fake this way).
configurer WithTransport(std::shared_ptr<HttpSender> sender);

// The proxy text split as the transport uses it: "http://" put in front when there is no
// scheme, user information (up to the first "@" after "//") taken out and not decoded.
assist::Result<ProxySettings> parseProxyUrl(const std::string& proxyUrl);
// The proxy text with the password of its user information masked.
std::string maskProxyPassword(const std::string& proxyUrl);

}  // namespace fyr
