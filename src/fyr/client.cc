/*
 * Builds client handles and supplies what shapes a request before it is signed: the choice of
 * credentials, header options and the header filter. New fills one State while it is still
 * mutable, in the order configurers, defaults, transport options, transport, and then hands it
 * over as shared and const, so copies of a client read the same configuration. A failure on that
 * path is returned before a client exists.
 */
#include "fyr/client.h"
#include "fyr/client_ops.h"

#include <unordered_set>

#include "assist/escape.h"
#include "assist/strings.h"
#include "fyr/log.h"

namespace fyr {
namespace {

const std::unordered_set<std::string>& allowedRequestHeaders() {
  static const std::unordered_set<std::string> names = {
      "content-type", "content-md5", "content-length", "content-language", "expires", "origin", "cache-control",
      "content-disposition", "content-encoding", "access-control-request-method", "access-control-request-headers",
      "x-default-storage-class", "location", "date", "etag", "range", "host", "if-modified-since",
      "if-unmodified-since", "if-match", "if-none-match", "last-modified", "content-range"};
  return names;
}

}  // namespace

assist::Result<FyrClient> New(const std::string& ak, const std::string& sk, const std::string& endpoint,
                              const std::vector<configurer>& configurers) {
  auto state = std::make_shared<FyrClient::State>();
  config& conf = state->conf;
  conf.endpoint = endpoint;
  conf.securityProviders.reserve(3);
  conf.securityProviders.push_back(NewBasicSecurityProvider(ak, sk, ""));
  conf.maxRetryCount = -1;  // "not set": an explicit 0 (no retries) must survive the defaults
  for (const auto& c : configurers) {
    if (c) c(conf);
  }
  // Runs after the configurers so that it sees what they left unset, such as the -1 above. The
  // transport options are derived afterwards, from the completed configuration.
  if (auto st = conf.initConfigWithDefault(); !st) return assist::fail(st.error());
  auto options = conf.transportOptions();
  if (!options) return assist::fail(options.error());
  // A transport set by a configurer replaces the built-in one, but the options above must still
  // come out valid for New to succeed.
  if (conf.transport) {
    state->transport = conf.transport;
  } else {
    auto transport = HttpTransport::create(*options);
    if (!transport) return assist::fail(transport.error());
    state->transport = *transport;
  }
  doLog(Level::WARN, "[FYR SDK Version=%s];[Endpoint=%s];[Access Mode=%s]", kSdkVersion, conf.endpoint.c_str(),
        conf.pathStyle ? "Path" : "Virtual Hosting");
  if (isDebugLogEnabled()) doLog(Level::DEBUG, "Create fyrclient with config:\n%s\n", conf.String().c_str());
  return FyrClient(std::move(state));
}

// Walks the providers in list order on each call. A holder with just one of the two keys is passed
// over, not returned half filled.
SecurityHolder FyrClient::GetSecurity() const {
  for (const auto& p : state_->conf.securityProviders) {
    SecurityHolder sh = p->GetSecurity();
    if (!sh.AK.empty() && !sh.SK.empty()) return sh;
  }
  return {};
}

void FyrClient::Close() const { state_->transport->closeIdle(); }

extensionOptions setHeaderPrefix(std::string key, std::string value) {
  return [key = std::move(key), value = std::move(value)](HeaderMap& headers, ParamMap&, bool useFyrPrefix) -> assist::Status {
    if (assist::TrimSpace(value).empty()) {
      doLog(Level::WARN, "set header %s with empty value", assist::EscapeControls(key).c_str());
      return assist::fail("set header " + key + " with empty value");
    }
    setHeaders(headers, key, {value}, useFyrPrefix);
    return {};
  };
}

extensionOptions WithReqPaymentHeader(std::string payer) { return setHeaderPrefix("request-payer", std::move(payer)); }

HeaderMap prepareHeaders(const HeaderMap& headers, bool isMeta) {
  HeaderMap out;
  for (const auto& [rawName, values] : headers) {
    std::string name = trimBlanks(rawName);
    if (name.empty()) continue;
    std::string lower = assist::ToLowerAscii(name);
    // "Content-Type" is matched in lower case but sent as spelled. "Color" becomes
    // "x-amz-meta-color" when isMeta is set and is dropped otherwise.
    if (allowedRequestHeaders().contains(lower) || name.starts_with("x-amz-") || name.starts_with("x-fyr-")) {
      out[name] = values;
    } else if (isMeta) {
      out["x-amz-meta-" + lower] = values;
    }
  }
  return out;
}

}  // namespace fyr
