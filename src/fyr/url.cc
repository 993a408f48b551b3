/*
 * Builds the request URL and, alongside it, the canonical resource used for signing. Both grow
 * from the same bucket, key and sorted parameters, so they agree on order and on the escaped key;
 * they differ in host, in which parameters they take and in how values are written.
 */
#include "fyr/url.h"

#include <algorithm>
#include <vector>

#include "assist/strings.h"
#include "fyr/util.h"

namespace fyr {

const std::unordered_set<std::string>& signedSubResources() {
  // Built once, on the first call. The names are lower case, so a lookup needs a lowered name.
  static const std::unordered_set<std::string> names = {
      "acl", "backtosource", "metadata", "policy", "torrent", "logging", "location", "storageinfo", "quota",
      "storageclass", "storagepolicy", "requestpayment", "versions", "versioning", "versionid", "uploads",
      "uploadid", "partnumber", "website", "notification", "lifecycle", "deletebucket", "delete", "cors",
      "restore", "tagging", "append", "position", "replication", "response-content-type",
      "response-content-language", "response-expires", "response-cache-control", "response-content-disposition",
      "response-content-encoding", "x-image-process", "x-oss-process", "name", "rename"};
  return names;
}

std::pair<std::string, std::string> formatUrls(const config& conf, const std::string& bucketName,
                                               const std::string& objectKey, const ParamMap& params, bool escape) {
  const auto& u = conf.urlHolder;
  std::string port = std::to_string(u.port);
  std::string url;
  std::string canonical;
  if (!bucketName.empty() && conf.pathStyle) {
    url = u.scheme + "://" + u.host + ":" + port + "/" + bucketName;
    canonical = "/" + bucketName;
  } else if (!bucketName.empty()) {
    url = u.scheme + "://" + bucketName + "." + u.host + ":" + port;
    // Ends in a slash even without a key, giving "/b/", where path style gives "/b"; with key "k"
    // both become "/b/k".
    canonical = "/" + bucketName + "/";
  } else {
    url = u.scheme + "://" + u.host + ":" + port;
    canonical = "/";
  }
  if (!objectKey.empty()) {
    std::string key = escape ? PathEscape(objectKey) : objectKey;
    url += "/" + key;
    if (!canonical.ends_with("/")) canonical += "/";
    canonical += key;
  }

  std::vector<std::pair<std::string, const std::string*>> keys;
  keys.reserve(params.size());
  // Names are trimmed before sorting, as a leading blank would change their place. The values are
  // only pointed to, which holds because params outlives the list.
  for (const auto& [k, v] : params) keys.emplace_back(std::string(assist::TrimSpace(k)), &v);
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  bool firstUrl = true;
  bool firstCanonical = true;
  for (const auto& [key, value] : keys) {
    std::string escapedKey = UrlEncode(key, false);
    url += firstUrl ? "?" : "&";
    firstUrl = false;
    url += escapedKey;
    // An empty value leaves the bare name, as in "?uploads".
    if (!value->empty()) url += "=" + UrlEncode(*value, false);
    // Lowered only for the lookup; the canonical text keeps the caller's case. For uploadId with
    // value "a/b" the URL gets "uploadId=a%2Fb" and the canonical resource "uploadId=a/b".
    std::string lower = assist::ToLowerAscii(key);
    if (signedSubResources().contains(lower) || lower.starts_with("x-amz-")) {
      canonical += firstCanonical ? "?" : "&";
      firstCanonical = false;
      canonical += escapedKey;
      if (!value->empty()) canonical += "=" + *value;
    }
  }
  return {url, canonical};
}

}  // namespace fyr
