#pragma once
// What the command layer asks of an account service, public or enterprise alike.

#include <string>

#include "assist/error.h"
#include "libdrovane/records.h"

namespace libdrovane {

class ICloudClient {
 public:
  virtual ~ICloudClient() = default;
  // Temporary access to the enterprise public datasets.
  virtual assist::Result<OSSInfoResponse> GetEntPublicOssInfo() = 0;
  // Temporary access to the user's own space.
  virtual assist::Result<OSSInfoResponse> GetPersonalOssInfo() = 0;
  // Temporary access to the public datasets.
  virtual assist::Result<OSSInfoResponse> GetPublicOssInfo() = 0;
  // Logs in; on success later requests of this client carry the returned token.
  virtual assist::Result<LoginResponse> Login(const std::string& username, const std::string& password) = 0;
  // Ends the login of the client's token.
  virtual assist::Status Logout() = 0;
  // Sets the bearer token of later requests.
  virtual void SetToken(std::string token) = 0;
};

}  // namespace libdrovane
