#pragma once
// The client of the enterprise account service.

#include <memory>
#include <string>

#include "libdrovane/service_client.h"

namespace libenterprise {

// Enterprise service: log-in form "username", "password"; success "status" 200; offers the
// enterprise public datasets.
class CloudClient final : public libdrovane::ServiceClient {
 public:
  // A client of the enterprise service at baseUrl, without a token.
  explicit CloudClient(std::string baseUrl, libdrovane::HttpClientOptions options = {});
};

// A new enterprise client for baseUrl with a fresh HTTP client and no token.
std::unique_ptr<CloudClient> NewCloudClient(std::string baseUrl, libdrovane::HttpClientOptions options = {});

}  // namespace libenterprise
