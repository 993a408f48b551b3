#pragma once
// The one implementation behind both account-service clients: the variants differ only in their
// paths, the fields of the log-in form and the "status" that means success.

#include <optional>
#include <string>
#include <string_view>

#include "libdrovane/cloud_client.h"
#include "libdrovane/http_client.h"

namespace libdrovane {

// The paths and codes of one service variant.
struct ServiceRoutes {
  std::string_view loginPath;
  std::string_view loginUserField;  // form field that carries the user name
  Values loginExtraFields;          // further fixed fields of the log-in form
  std::string_view logoutPath;
  std::string_view personalPath;
  std::string_view publicPath;
  std::optional<std::string_view> entPublicPath;  // absent: the variant does not offer it
  int64_t successStatus = 0;
};

class ServiceClient : public ICloudClient {
 public:
  // A client of the variant `routes` at baseUrl, without a token.
  ServiceClient(std::string baseUrl, ServiceRoutes routes, HttpClientOptions options);

  assist::Result<OSSInfoResponse> GetEntPublicOssInfo() override;
  assist::Result<OSSInfoResponse> GetPersonalOssInfo() override;
  assist::Result<OSSInfoResponse> GetPublicOssInfo() override;
  assist::Result<LoginResponse> Login(const std::string& username, const std::string& password) override;
  assist::Status Logout() override;
  void SetToken(std::string token) override { httpClient_.SetToken(std::move(token)); }

  // The base URL as it was given.
  const std::string& endpoint() const { return endpoint_; }
  // The log-in request alone: the reply's record, the token not yet stored.
  assist::Result<LoginResponse> doLogin(const std::string& username, const std::string& password);

 private:
  assist::Result<OSSInfoResponse> getOssInfo(std::string_view path);
  // The envelope's "msg" as the error when its "status" is not the variant's success code.
  assist::Status checkStatus(const Message& m) const;

  std::string endpoint_;
  ServiceRoutes routes_;
  HttpClient httpClient_;
};

}  // namespace libdrovane
