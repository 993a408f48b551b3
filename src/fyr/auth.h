#pragma once
// AWS Signature Version 2: the canonical header block, the string to sign and the HMAC-SHA1
// signature; the per-attempt header preparation shared with pre-signed URLs.

#include <map>
#include <string>

#include "fyr/model.h"

namespace fyr {

// Sets "Host" to host and "Date" to the current UTC time (or a lone "x-amz-date" ending in
// "GMT"), replacing any earlier value under any spelling of the two names.
void prepareHostAndDate(HeaderMap& headers, const std::string& host);
// Percent-encodes the CJK ideographs U+4E00..U+9FA5 of every header value, in place.
void encodeHeaders(HeaderMap& headers);
// The canonical header block; removes headers whose name is blank from the map.
std::string attachHeaders(HeaderMap& headers);
// Method, the canonical header block and the canonical resource, one per line. The DEBUG copy
// masks the token and every customer-key value.
std::string getV2StringToSign(const std::string& method, const std::string& canonicalizedUrl, HeaderMap& headers,
                              const std::string& securityToken = "");
// {"Signature": Base64(HMAC-SHA1(sk, string to sign))}.
std::map<std::string, std::string> v2Auth(const std::string& ak, const std::string& sk, const std::string& method,
                                          const std::string& canonicalizedUrl, HeaderMap& headers,
                                          const std::string& securityToken = "");

// True for header names whose values are secrets and never logged: Authorization, the
// security token, customer-supplied encryption keys and proxy credentials.
bool isSecretHeader(const std::string& name);
// The header map as a log text, secret values replaced by "xxxx".
std::string headersForLog(const HeaderMap& headers);

}  // namespace fyr
