#pragma once
// Build-time addresses the commands use: the public and the enterprise account service.

#include <string>

namespace command {

// The HTTPS base URL of the public account service.
const std::string& publicAccountBaseUrl();
// The HTTPS base URL of the enterprise account service.
const std::string& enterpriseAccountBaseUrl();

}  // namespace command
