/*
 * Supplies the enterprise paths, user-name field and success code to ServiceClient, which carries
 * out all the requests.
 */
#include "libenterprise/cloud_client.h"

namespace libenterprise {
namespace {

libdrovane::ServiceRoutes enterpriseRoutes() {
  // loginExtraFields is left empty, so doLogin adds nothing to the user name and password.
  libdrovane::ServiceRoutes r;
  r.loginPath = "/app/v1/auth/login?from=util";
  r.loginUserField = "username";
  r.logoutPath = "/app/v1/auth/logout?from=util";
  r.personalPath = "/app/v1/app/storage/sts/token/user";
  r.publicPath = "/app/v1/app/storage/sts/token/public";
  r.entPublicPath = "/app/v1/app/storage/sts/token/ent";
  r.successStatus = 200;
  return r;
}

}  // namespace

// The routes are built afresh for each client and moved into its base.
CloudClient::CloudClient(std::string baseUrl, libdrovane::HttpClientOptions options)
    : ServiceClient(std::move(baseUrl), enterpriseRoutes(), options) {}

std::unique_ptr<CloudClient> NewCloudClient(std::string baseUrl, libdrovane::HttpClientOptions options) {
  return std::make_unique<CloudClient>(std::move(baseUrl), options);
}

}  // namespace libenterprise
