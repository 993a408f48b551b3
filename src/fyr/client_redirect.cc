/*
 * Resolves a Location against the request URL, then compares the two parsed URLs to set the flags.
 */
#include "fyr/client_redirect.h"

#include "assist/strings.h"
#include "fyr/http_url.h"

namespace fyr {

assist::Result<Redirect> resolveRedirect(const std::string& requestUrl, const std::string& location) {
  auto resolved = resolveUrl(requestUrl, location);
  if (!resolved) return assist::fail(assist::Error::wrap("redirect location cannot be used", resolved.error()));
  auto from = parseUrl(requestUrl);
  auto to = parseUrl(*resolved);
  // Returned without the redirect wording, because here the request URL is at fault, not the
  // location.
  if (!from) return assist::fail(from.error());
  if (!to) return assist::fail(assist::Error::wrap("redirect location cannot be used", to.error()));
  Redirect r;
  r.target = *resolved;
  r.sameHost = assist::ToLowerAscii(from->hostPort()) == assist::ToLowerAscii(to->hostPort()) && from->scheme == to->scheme;
  // Moving from http to https clears sameHost but is no downgrade.
  r.downgrade = from->scheme == "https" && to->scheme != "https";
  return r;
}

}  // namespace fyr
