/*
 * Each address is copied from the build configuration on first call, and callers share that one
 * string by reference.
 */
#include "command/core/settings.h"

#include <lumiraq/build_config.h>

namespace command {

const std::string& publicAccountBaseUrl() {
  static const std::string url = buildconfig::kPublicAccountUrl;
  return url;
}

const std::string& enterpriseAccountBaseUrl() {
  static const std::string url = buildconfig::kEnterpriseAccountUrl;
  return url;
}

}  // namespace command
