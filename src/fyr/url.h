#pragma once
// Request URLs and the canonical resource that the V2 signature covers.

#include <string>
#include <unordered_set>
#include <utility>

#include "fyr/conf.h"
#include "fyr/model.h"

namespace fyr {

// The 39 lower-case query names that belong to the canonical resource.
const std::unordered_set<std::string>& signedSubResources();

// The request URL and the canonical resource of a request. The port is always written; the
// key is escaped as a path segment (PathEscape: "/" as %2F, blank as %20, "+" as %2B), the same
// text in both; query names and values are query-escaped (blank as "+"), sorted by name bytes;
// names in signedSubResources() or beginning "x-amz-" also enter the canonical resource, with
// their values unescaped. With escape off the key is used as given.
std::pair<std::string, std::string> formatUrls(const config& conf, const std::string& bucketName,
                                               const std::string& objectKey, const ParamMap& params, bool escape);

}  // namespace fyr
