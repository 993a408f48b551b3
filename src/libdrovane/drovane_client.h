#pragma once
// The client of the public account service.

#include <memory>
#include <string>

#include "libdrovane/service_client.h"

namespace libdrovane {

// Public service: log-in form "phone", "password", "type"; success "status" 0; no enterprise
// public datasets ("not implement", nothing sent).
class DrovaneClient final : public ServiceClient {
 public:
  // A client of the public service at baseUrl, without a token.
  explicit DrovaneClient(std::string baseUrl, HttpClientOptions options = {});
};

// A new public client for baseUrl with a fresh HTTP client and no token.
std::unique_ptr<DrovaneClient> NewCloudClient(std::string baseUrl, HttpClientOptions options = {});

}  // namespace libdrovane
