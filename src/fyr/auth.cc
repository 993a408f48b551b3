/*
 * Builds the request URL and signs the method, selected headers and canonical URL with HMAC-SHA1.
 * doAuth works on the caller's header map in a fixed order: it drops old credentials, encodes
 * values if asked, sets Host and Date, adds the security token and signs last, because the
 * signature covers those values. The signed text passes from attachHeaders through
 * getV2StringToSign to v2Auth. Other helpers mask keys and tokens for logging.
 */
#include "fyr/auth.h"

#include <sstream>
#include <vector>

#include "assist/clock.h"
#include "assist/crypto.h"
#include "assist/escape.h"
#include "assist/strings.h"
#include "fyr/client.h"
#include "fyr/http_url.h"
#include "fyr/log.h"
#include "fyr/url.h"
#include "fyr/util.h"

namespace fyr {
namespace {

// Trims and lower-cases a header name for comparison: " Content-Type " gives content-type, and a
// blank name gives an empty string.
std::string foldName(const std::string& name) {
  size_t b = name.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = name.find_last_not_of(" \t\r\n");
  return assist::ToLowerAscii(name.substr(b, e - b + 1));
}

void eraseFolded(HeaderMap& headers, const std::string& folded) {
  for (auto it = headers.begin(); it != headers.end();) {
    it = foldName(it->first) == folded ? headers.erase(it) : std::next(it);
  }
}

// With trimEach, the values "a " and " b" give "a,b"; without it, "a , b". No values give an empty
// string.
std::string join(const std::vector<std::string>& values, bool trimEach) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ",";
    out += trimEach ? std::string(assist::TrimSpace(values[i])) : values[i];
  }
  return out;
}

// Matches x-amz-server-side-encryption-customer-key but not the same name ending in -md5, so the
// digest stays readable in logs.
bool isCustomerKeyName(const std::string& lower) {
  return lower.find("customer-key") != std::string::npos && !lower.ends_with("-md5");
}

// The string to sign with secret values hidden, for the DEBUG line.
std::string maskedForLog(const std::string& s, const std::string& token) {
  std::istringstream in(s);
  std::string line;
  std::string out;
  bool first = true;
  while (std::getline(in, line)) {
    if (!first) out += "\n";
    first = false;
    size_t colon = line.find(':');
    if (line.starts_with("x-amz-") && colon != std::string::npos && isCustomerKeyName(line.substr(0, colon))) {
      line = line.substr(0, colon + 1) + "xxxx";
    }
    out += line;
  }
  // getline drops a final newline, so it is put back.
  if (!s.empty() && s.back() == '\n') out += "\n";
  return token.empty() ? out : StringContains(out, token, "xxxx");
}

}  // namespace

bool isSecretHeader(const std::string& name) {
  std::string lower = foldName(name);
  return lower == "authorization" || lower == "proxy-authorization" || lower == "x-amz-security-token" ||
         isCustomerKeyName(lower);
}

// Gives text such as map[Authorization:[xxxx] Date:[D]]; a secret header keeps its name and loses
// only its values.
std::string headersForLog(const HeaderMap& headers) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [name, values] : headers) {
    if (!first) out += " ";
    first = false;
    out += assist::EscapeControls(name) + ":[";
    out += isSecretHeader(name) ? std::string("xxxx") : assist::EscapeControls(join(values, false));
    out += "]";
  }
  return out + "]";
}

// A single x-amz-date value ending in GMT is reused for Date, so the two agree; any other
// x-amz-date is removed and the clock supplies the date.
void prepareHostAndDate(HeaderMap& headers, const std::string& host) {
  eraseFolded(headers, "host");
  headers["Host"] = {host};
  std::string date;
  if (auto it = headers.find("x-amz-date"); it != headers.end()) {
    if (it->second.size() == 1 && it->second[0].ends_with("GMT")) {
      date = it->second[0];
    } else {
      headers.erase(it);
    }
  }
  if (date.empty()) date = FormatUtcToRfc1123(assist::clock().now());
  eraseFolded(headers, "date");
  headers["Date"] = {date};
}

void encodeHeaders(HeaderMap& headers) {
  for (auto& [name, values] : headers) {
    for (auto& v : values) v = UrlEncode(v, true);
  }
}

// Sorting by folded name puts content-md5, content-type and date, given as bare values, before the
// x-amz- headers, given as name:value. Content-Type text/plain, Date D and x-amz-acl private yield
// an empty line, text/plain, D and x-amz-acl:private. Headers with blank names are also erased
// from the caller's map.
std::string attachHeaders(HeaderMap& headers) {
  std::map<std::string, std::vector<std::string>> signedHeaders;
  for (auto it = headers.begin(); it != headers.end();) {
    std::string folded = foldName(it->first);
    if (folded.empty()) {
      it = headers.erase(it);
      continue;
    }
    if (folded == "content-md5" || folded == "content-type" || folded == "date" || folded.starts_with("x-amz-")) {
      auto& dst = signedHeaders[folded];
      dst.insert(dst.end(), it->second.begin(), it->second.end());
    }
    ++it;
  }
  // An absent header still needs its empty line, or the later ones would move up in the signed
  // text.
  for (const char* name : {"content-md5", "content-type", "date"}) {
    if (!signedHeaders.contains(name)) signedHeaders[name] = {""};
  }
  std::string out;
  bool first = true;
  for (const auto& [name, values] : signedHeaders) {
    if (!first) out += "\n";
    first = false;
    if (name.starts_with("x-amz-meta-")) {
      out += name + ":" + join(values, true);
    } else if (name.starts_with("x-amz-")) {
      out += name + ":" + join(values, false);
    } else {
      out += join(values, false);
    }
  }
  return out;
}

std::string getV2StringToSign(const std::string& method, const std::string& canonicalizedUrl, HeaderMap& headers,
                              const std::string& securityToken) {
  std::string s = method + "\n" + attachHeaders(headers) + "\n" + canonicalizedUrl;
  if (isDebugLogEnabled()) doLog(Level::DEBUG, "The v2 auth stringToSign:\n%s", maskedForLog(s, securityToken).c_str());
  return s;
}

// The access key is not part of the signature; doAuth places it beside the result in the
// Authorization header.
std::map<std::string, std::string> v2Auth(const std::string&, const std::string& sk, const std::string& method,
                                          const std::string& canonicalizedUrl, HeaderMap& headers,
                                          const std::string& securityToken) {
  std::string toSign = getV2StringToSign(method, canonicalizedUrl, headers, securityToken);
  return {{"Signature", assist::Base64Encode(assist::HmacSha1(sk, toSign))}};
}

assist::Result<std::string> FyrClient::doAuth(const std::string& method, const std::string& bucketName,
                                              const std::string& objectKey, const ParamMap& params, HeaderMap& headers,
                                              const std::string& hostName, bool encode, bool skipSignature) const {
  auto [requestUrl, canonicalizedUrl] = formatUrls(conf(), bucketName, objectKey, params, true);
  auto parsed = parseUrl(requestUrl);
  // A URL that does not parse ends here, before any header is changed.
  if (!parsed) return assist::fail(parsed.error());
  eraseFolded(headers, "authorization");
  eraseFolded(headers, "x-amz-security-token");
  // Must come before Host and Date are set, which would otherwise be encoded too.
  if (encode) encodeHeaders(headers);
  prepareHostAndDate(headers, hostName.empty() ? parsed->hostPort() : hostName);
  if (skipSignature) return requestUrl;
  SecurityHolder sh = GetSecurity();
  if (sh.AK.empty() || sh.SK.empty()) {
    doLog(Level::WARN, "No ak/sk provided, skip to construct authorization");
    return requestUrl;
  }
  // Added before signing, because attachHeaders includes each x-amz- header in the signed text.
  if (!sh.SecurityToken.empty()) headers["x-amz-security-token"] = {sh.SecurityToken};
  auto sig = v2Auth(sh.AK, sh.SK, method, canonicalizedUrl, headers, sh.SecurityToken);
  headers["Authorization"] = {"AWS " + sh.AK + ":" + sig["Signature"]};
  return requestUrl;
}

}  // namespace fyr
