#pragma once
// Records of pre-signed URLs (AWS Signature Version 2 in the query string).

#include <cstdint>
#include <map>
#include <string>

#include "fyr/model.h"

namespace fyr {

using HttpMethodType = std::string;  // "GET", "PUT", ...

struct CreateSignedUrlInput {
  HttpMethodType Method;
  std::string Bucket;
  std::string Key;     // dropped when a Policy is given
  std::string Policy;  // empty: the Expires form
  SubResourceType SubResource;
  int64_t Expires = 0;  // seconds of validity; below 1 means 300
  std::map<std::string, std::string> Headers;
  std::map<std::string, std::string> QueryParams;
  std::string RequestPayer;  // no effect on the URL
};

struct CreateSignedUrlOutput {
  std::string SignedUrl;
  // The headers the user of the URL must send: the input headers (encoded) and "Host".
  HeaderMap ActualSignedRequestHeaders;
};

// The URL without its query, for logs: a pre-signed query carries credentials.
std::string urlWithoutQuery(const std::string& url);
// The URL for a log line, control characters escaped: without its query when that holds a
// signature, policy or token.
std::string urlForLog(const std::string& url);

}  // namespace fyr
