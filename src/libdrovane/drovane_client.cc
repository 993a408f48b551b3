/*
 * Sets up the shared ServiceClient for the public account service, passing it a table of paths,
 * log-in form fields and the status that means success.
 */
#include "libdrovane/drovane_client.h"

namespace libdrovane {
namespace {

ServiceRoutes publicRoutes() {
  ServiceRoutes r;
  r.loginPath = "/app/api/auth/util/login";
  r.loginUserField = "phone";
  r.loginExtraFields = {{"type", "password"}};
  r.logoutPath = "/app/api/auth/logout";
  r.personalPath = "/app/api/storage/sts/token/user";
  r.publicPath = "/app/api/storage/sts/token/public";
  // This is the "status" member of the JSON reply, not the HTTP status code.
  r.successStatus = 0;
  return r;
}

}  // namespace

DrovaneClient::DrovaneClient(std::string baseUrl, HttpClientOptions options)
    : ServiceClient(std::move(baseUrl), publicRoutes(), options) {}

std::unique_ptr<DrovaneClient> NewCloudClient(std::string baseUrl, HttpClientOptions options) {
  return std::make_unique<DrovaneClient>(std::move(baseUrl), options);
}

}  // namespace libdrovane
