/*
 * Turns raw settings into ones the client can run with. The configurers write fields of a config;
 * initConfigWithDefault then cleans the endpoint, splits it into scheme, host and port, and
 * replaces out-of-range numbers; transportOptions copies the results for the pooled transport. The
 * order matters, since transportOptions fills in no defaults and a configurer applied late would
 * bypass the checks. The proxy text is parsed only in transportOptions, so a bad proxy URL fails
 * there and not in initConfigWithDefault.
 */
#include "fyr/conf.h"

#include <charconv>
#include <optional>

#include "assist/strings.h"
#include "fyr/client_ops.h"
#include "fyr/http_url.h"
#include "fyr/util.h"

namespace fyr {
namespace {

// Digits only: a port is never negative.
bool isDecimal(const std::string& s, int* out) {
  // from_chars alone would accept a leading minus, so the digits are checked first.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return false;
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A number too large for int sets ec, so "99999999999" is refused and *out stays untouched.
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  *out = v;
  return true;
}

// The password is optional so that "u@h" (none given) stays distinct from "u:@h" (given but
// empty).
struct ProxyParts {
  std::string url;  // with scheme, without user information
  bool hasUserInfo = false;
  std::string user;
  std::optional<std::string> password;
  size_t infoStart = 0;  // position of the user information in the full text
  size_t infoLen = 0;
};

ProxyParts splitProxy(const std::string& proxyUrl) {
  ProxyParts p;
  std::string text = proxyUrl;
  if (!text.starts_with("http://") && !text.starts_with("https://")) text = "http://" + text;
  p.url = text;
  size_t slashes = text.find("//");
  if (slashes == std::string::npos) return p;
  size_t at = text.find('@', slashes + 2);
  if (at == std::string::npos || at == slashes + 2) return p;
  std::string info = text.substr(slashes + 2, at - slashes - 2);
  p.hasUserInfo = true;
  p.infoStart = slashes + 2;
  p.infoLen = info.size();
  p.url = text.substr(0, slashes + 2) + text.substr(at + 1);
  size_t colon = info.find(':');
  if (colon == std::string::npos) {
    p.user = info;
  } else {
    // The first colon divides, so a password may contain colons: "u:a:b" gives "u" and "a:b".
    p.user = info.substr(0, colon);
    p.password = info.substr(colon + 1);
  }
  return p;
}

}  // namespace

assist::Result<ProxySettings> parseProxyUrl(const std::string& proxyUrl) {
  ProxySettings s;
  // An empty text is no error; it returns the default settings without switching to Explicit.
  if (proxyUrl.empty()) return s;
  ProxyParts p = splitProxy(proxyUrl);
  auto parsed = parseUrl(p.url);
  if (!parsed) return assist::fail(parsed.error());
  s.mode = ProxySettings::Mode::Explicit;
  s.url = p.url;
  s.user = p.user;
  s.password = p.password;
  return s;
}

std::string maskProxyPassword(const std::string& proxyUrl) {
  size_t slashes = proxyUrl.find("//");
  size_t from = slashes == std::string::npos ? 0 : slashes + 2;
  size_t at = proxyUrl.find('@', from);
  if (at == std::string::npos) return proxyUrl;
  size_t colon = proxyUrl.find(':', from);
  if (colon == std::string::npos || colon > at) return proxyUrl;
  return proxyUrl.substr(0, colon + 1) + "xxxxxx" + proxyUrl.substr(at);
}

assist::Status config::initConfigWithDefault() {
  std::string ep = trimBlanks(endpoint);
  if (ep.empty()) return assist::fail("endpoint is not set");
  if (size_t q = ep.find('?'); q != std::string::npos && q > 0) ep = ep.substr(0, q);
  while (!ep.empty() && ep.back() == '/') ep.pop_back();
  // Tested again because a text of slashes alone is empty by now.
  if (ep.empty()) return assist::fail("endpoint is not set");
  endpoint = ep;
  if (signature.empty()) signature = "v2";

  std::string rest;
  if (ep.starts_with("https://")) {
    urlHolder.scheme = "https";
    rest = ep.substr(8);
  } else if (ep.starts_with("http://")) {
    urlHolder.scheme = "http";
    rest = ep.substr(7);
  } else {
    urlHolder.scheme = "https";
    rest = ep;
  }
  std::vector<std::string> pieces;
  for (size_t start = 0;;) {
    size_t c = rest.find(':', start);
    pieces.push_back(rest.substr(start, c == std::string::npos ? std::string::npos : c - start));
    if (c == std::string::npos) break;
    start = c + 1;
  }
  urlHolder.host = pieces[0];
  int port = 0;
  // "h:8443" sets 8443, while "h" or "h:abc" leaves the port to the scheme default below.
  if (pieces.size() == 2 && isDecimal(pieces[1], &port)) urlHolder.port = port;
  if (urlHolder.port == 0) urlHolder.port = urlHolder.scheme == "https" ? 443 : 80;
  // Overwrites any earlier pathStyle: the host alone decides.
  pathStyle = IsIP(urlHolder.host);

  region = trimSpace(region);
  if (region.empty()) region = "region";
  if (connectTimeout < 1) connectTimeout = 60;
  if (socketTimeout < 1) socketTimeout = 60;
  // Computed after the socket default is in place, so an unset socket timeout gives 600, not 0.
  finalTimeout = socketTimeout * 10;
  if (headerTimeout < 1) headerTimeout = 60;
  // Zero is kept here and for maxRetryCount; only negative values take the default.
  if (idleConnTimeout < 0) idleConnTimeout = 30;
  if (maxRetryCount < 0) maxRetryCount = 3;
  if (maxConnsPerHost < 1) maxConnsPerHost = 1000;
  proxyUrl = trimBlanks(proxyUrl);
  return {};
}

std::string config::String() const {
  auto b = [](bool v) { return v ? "true" : "false"; };
  return "[endpoint:" + endpoint + ", signature:" + signature + ", pathStyle:" + b(pathStyle) + ", region:" + region +
         "\nconnectTimeout:" + std::to_string(connectTimeout) + ", socketTimeout:" + std::to_string(socketTimeout) +
         ", headerTimeout:" + std::to_string(headerTimeout) + ", idleConnTimeout:" + std::to_string(idleConnTimeout) +
         "\nmaxRetryCount:" + std::to_string(maxRetryCount) + ", maxConnsPerHost:" + std::to_string(maxConnsPerHost) +
         ", sslVerify:" + b(sslVerify) + ", proxyUrl:" + maskProxyPassword(proxyUrl) + "]";
}

namespace {

// Shared by the setter and transportOptions; empty until the setter runs, which leaves the
// transport's own floor in force.
std::optional<BodyRateFloor>& bodyRateFloorForTest() {
  static std::optional<BodyRateFloor> floor;
  return floor;
}

}  // namespace

void setBodyRateFloorForTest(const BodyRateFloor& floor) { bodyRateFloorForTest() = floor; }

assist::Result<TransportOptions> config::transportOptions() const {
  TransportOptions o;
  o.connectTimeoutSec = connectTimeout;
  o.socketTimeoutSec = socketTimeout;
  o.idleConnTimeoutSec = idleConnTimeout;
  o.maxIdleConnections = maxConnsPerHost;
  o.logDialCost = true;
  if (const auto& floor = bodyRateFloorForTest()) o.bodyFloor = *floor;
  auto proxy = parseProxyUrl(proxyUrl);
  if (!proxy) return assist::fail(proxy.error());
  o.proxy = *proxy;
  return o;
}

configurer WithSecurityProviders(std::vector<std::shared_ptr<SecurityProvider>> providers) {
  return [providers = std::move(providers)](config& c) {
    // The captured list is copied from, not moved, so the configurer can be applied more than
    // once.
    for (const auto& p : providers) {
      if (p) c.securityProviders.push_back(p);
    }
  };
}

configurer WithSecurityToken(std::string token) {
  return [token = std::move(token)](config& c) {
    // Does nothing once a second provider has been added, so the order of the configurers matters.
    if (c.securityProviders.size() != 1) return;
    auto basic = std::dynamic_pointer_cast<BasicSecurityProvider>(c.securityProviders[0]);
    if (!basic) return;
    SecurityHolder cur = basic->GetSecurity();
    // Passes the current keys back in, so that only the token changes.
    basic->Refresh(cur.AK, cur.SK, token);
  };
}

// Stored unchecked; initConfigWithDefault later turns a value below 1 into 60.
configurer WithConnectTimeout(int seconds) {
  return [seconds](config& c) { c.connectTimeout = seconds; };
}
configurer WithSocketTimeout(int seconds) {
  return [seconds](config& c) { c.socketTimeout = seconds; };
}
configurer WithHeaderTimeout(int seconds) {
  return [seconds](config& c) { c.headerTimeout = seconds; };
}
// Zero survives the defaults, while a negative count becomes 3.
configurer WithMaxRetryCount(int count) {
  return [count](config& c) { c.maxRetryCount = count; };
}
// Also becomes the transport's maxIdleConnections; a value below 1 turns into 1000.
configurer WithMaxConnections(int count) {
  return [count](config& c) { c.maxConnsPerHost = count; };
}
configurer WithProxyUrl(std::string url) {
  return [url = std::move(url)](config& c) { c.proxyUrl = url; };
}
configurer WithUserAgent(std::string userAgent) {
  return [userAgent = std::move(userAgent)](config& c) { c.userAgent = userAgent; };
}
configurer WithDisableCompression(bool disable) {
  return [disable](config& c) { c.disableCompression = disable; };
}
// The closure and each config it is applied to share ownership, so the sender lives as long as any
// of them.
configurer WithTransport(std::shared_ptr<HttpSender> sender) {
  return [sender = std::move(sender)](config& c) { c.transport = sender; };
}

}  // namespace fyr
