/*
 * Splits and joins http and https URLs with libcurl's URL API. Each call works on its own handle,
 * which UrlHandle frees on every return path, so calls share no parser state. resolveUrl runs its
 * result through parseUrl, so both hold to the same limits on scheme and host.
 */
#include "fyr/http_url.h"

#include <curl/curl.h>

#include <memory>

#include "fyr/http.h"

namespace fyr {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// One part of a parsed URL, raw (not decoded); empty when absent.
std::string part(CURLU* u, CURLUPart which, bool* present = nullptr) {
  char* out = nullptr;
  CURLUcode rc = curl_url_get(u, which, &out, 0);
  if (present != nullptr) *present = rc == CURLUE_OK;
  std::string s = rc == CURLUE_OK && out != nullptr ? out : "";
  // The text from curl_url_get belongs to the caller, so it is freed here once copied into s.
  curl_free(out);
  return s;
}

// Keeps the text as written: no guessing of a scheme, no re-encoding of the path.
constexpr unsigned kSetFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE;

}  // namespace

assist::Result<ParsedUrl> parseUrl(const std::string& url) {
  httpGlobalInit();
  UrlHandle u(curl_url());
  if (!u) return assist::fail("out of memory parsing a URL");
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), kSetFlags);
  // The message stops before "?", which keeps query values such as signatures out of errors.
  if (rc != CURLUE_OK) return assist::fail("parse \"" + url.substr(0, url.find('?')) + "\": " + curl_url_strerror(rc));
  ParsedUrl p;
  p.scheme = part(u.get(), CURLUPART_SCHEME);
  if (p.scheme != "http" && p.scheme != "https") {
    return assist::fail("parse \"" + url.substr(0, url.find('?')) + "\": unsupported scheme");
  }
  p.host = part(u.get(), CURLUPART_HOST);
  // An IPv6 host arrives in brackets: "[::1]" has 5 characters, and substr(1, 3) leaves "::1".
  if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']') p.host = p.host.substr(1, p.host.size() - 2);
  if (p.host.empty()) return assist::fail("parse \"" + url.substr(0, url.find('?')) + "\": no host");
  p.port = part(u.get(), CURLUPART_PORT);
  p.path = part(u.get(), CURLUPART_PATH);
  if (p.path.empty()) p.path = "/";
  p.query = part(u.get(), CURLUPART_QUERY, &p.hasQuery);
  return p;
}

assist::Result<std::string> resolveUrl(const std::string& base, const std::string& ref) {
  httpGlobalInit();
  UrlHandle u(curl_url());
  if (!u) return assist::fail("out of memory parsing a URL");
  if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), kSetFlags) != CURLUE_OK) {
    return assist::fail("parse \"" + base.substr(0, base.find('?')) + "\": invalid URL");
  }
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), kSetFlags);
  if (rc != CURLUE_OK) return assist::fail("parse \"" + ref.substr(0, ref.find('?')) + "\": " + curl_url_strerror(rc));
  std::string out = part(u.get(), CURLUPART_URL);
  if (auto p = parseUrl(out); !p) return assist::fail(p.error());
  return out;
}

}  // namespace fyr
