/*
 * Builds URLs that carry their own signature in the query, and sends requests through such URLs.
 * CreateSignedUrl turns its input into parameters and headers and hands both to doAuthTemporary,
 * which signs them and edits the headers in place. The resulting URL and headers belong together:
 * the two WithSignedUrl methods take the pair and pass it on as given. The free functions shorten
 * or escape a URL for logging.
 */
#include "fyr/presign.h"

#include <chrono>

#include "assist/crypto.h"
#include "assist/escape.h"
#include "fyr/auth.h"
#include "fyr/client.h"
#include "fyr/client_ops.h"
#include "fyr/convert_output.h"
#include "fyr/http_url.h"
#include "fyr/log.h"
#include "fyr/url.h"
#include "fyr/util.h"

namespace fyr {

std::string urlWithoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

std::string urlForLog(const std::string& url) {
  size_t q = url.find('?');
  if (q == std::string::npos) return assist::EscapeControls(url);
  std::string query = url.substr(q);
  // The search covers only the part from '?' on, so an object key containing "Policy=" does not
  // count. One hit drops the whole query, not just the value that matched.
  for (const char* secret : {"Signature=", "Policy=", "x-amz-security-token=", "AWSAccessKeyId="}) {
    if (query.find(secret) != std::string::npos) return assist::EscapeControls(url.substr(0, q));
  }
  return assist::EscapeControls(url);
}

assist::Result<std::string> FyrClient::doAuthTemporary(const std::string& method, const std::string& bucketName,
                                                       const std::string& objectKey, const std::string& policy,
                                                       const ParamMap& paramsIn, HeaderMap& headers, int64_t expires) const {
  SecurityHolder sh = GetSecurity();
  bool haveKeys = !sh.AK.empty() && !sh.SK.empty();
  ParamMap params = paramsIn;
  if (!haveKeys) {
    doLog(Level::WARN, "No ak/sk provided, skip to construct authorization");
  } else if (!sh.SecurityToken.empty()) {
    // Added before formatUrls runs, because the token has to be among the parameters from which
    // both the request URL and the text to sign are built.
    params["x-amz-security-token"] = sh.SecurityToken;
  }
  const std::string key = policy.empty() ? objectKey : "";
  auto [requestUrl, canonicalizedUrl] = formatUrls(conf(), bucketName, key, params, true);
  auto parsed = parseUrl(requestUrl);
  if (!parsed) return assist::fail(parsed.error());
  encodeHeaders(headers);
  prepareHostAndDate(headers, parsed->hostPort());
  // Missing keys are not an error here: the caller gets the plain URL, and headers keeps its Date.
  if (!haveKeys) return requestUrl;

  // The expiry counts from the Date header just prepared, not from a second clock reading: a Date
  // at 1700000000 with expires 300 gives 1700000300.
  auto date = ParseRfc1123(headers["Date"].front());
  if (!date) return assist::fail("cannot read back the request date " + headers["Date"].front());
  int64_t expiry = std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count() + expires;
  std::string toSign;
  std::string encodedPolicy;
  if (policy.empty()) {
    // Version 2 query signing puts the expiry where the date normally stands in the signed text,
    // so the Date entry carries it into getV2StringToSign. The policy branch lends the same entry
    // to the encoded policy. It is erased below, since neither value is a date to send.
    headers["Date"] = {std::to_string(expiry)};
    toSign = getV2StringToSign(method, canonicalizedUrl, headers, sh.SecurityToken);
  } else {
    encodedPolicy = assist::Base64Encode(policy);
    headers["Date"] = {encodedPolicy};
    toSign = getV2StringToSign(method, "", headers, sh.SecurityToken);
  }
  // Base64 text can hold '+', '/' and '=', which have meanings of their own in a query, hence the
  // URL encoding.
  std::string signature = UrlEncode(assist::Base64Encode(assist::HmacSha1(sh.SK, toSign)), false);
  std::string url = requestUrl + (requestUrl.find('?') == std::string::npos ? "?" : "&");
  headers.erase("Date");
  if (policy.empty()) {
    url += "AWSAccessKeyId=" + UrlEncode(sh.AK, false) + "&Expires=" + std::to_string(expiry) + "&Signature=" + signature;
  } else {
    url += "AWSAccessKeyId=" + UrlEncode(sh.AK, false) + "&Policy=" + UrlEncode(encodedPolicy, false) +
           "&Signature=" + signature;
  }
  return url;
}

assist::Result<CreateSignedUrlOutput> FyrClient::CreateSignedUrl(CreateSignedUrlInput* input) const {
  if (input == nullptr) return assist::fail("CreateSignedUrlInput is nil");
  ParamMap params(input->QueryParams.begin(), input->QueryParams.end());
  // A sub-resource replaces a query parameter of the same name with an empty value.
  if (!input->SubResource.empty()) params[input->SubResource] = "";
  HeaderMap headers;
  for (const auto& [name, value] : input->Headers) headers[name] = {value};
  // The default is written back into the caller's record, which is why input is not const.
  if (input->Expires < 1) input->Expires = 300;
  auto url = doAuthTemporary(input->Method, input->Bucket, input->Key, input->Policy, params, headers, input->Expires);
  if (!url) return assist::fail(url.error());
  CreateSignedUrlOutput out;
  out.SignedUrl = std::move(*url);
  out.ActualSignedRequestHeaders = std::move(headers);
  return out;
}

assist::Result<ListObjectsOutput> FyrClient::ListObjectsWithSignedUrl(const std::string& signedUrl,
                                                                      const HeaderMap& actualSignedRequestHeaders) const {
  ListObjectsOutput out;
  if (auto st = doHttpWithSignedUrl("ListObjects", "GET", signedUrl, actualSignedRequestHeaders, &out); !st) {
    return assist::fail(st.error());
  }
  setBucketRegion(out);
  return out;
}

assist::Result<GetObjectOutput> FyrClient::GetObjectWithSignedUrl(const std::string& signedUrl,
                                                                  const HeaderMap& actualSignedRequestHeaders) const {
  GetObjectOutput out;
  if (auto st = doHttpWithSignedUrl("GetObject", "GET", signedUrl, actualSignedRequestHeaders, &out); !st) {
    return assist::fail(st.error());
  }
  // Runs only after a successful exchange, on the record that the call has filled.
  ParseGetObjectOutput(out);
  return out;
}

}  // namespace fyr
