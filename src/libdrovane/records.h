#pragma once
// The replies of the account service, shared by the public and the enterprise clients.

#include <chrono>
#include <cstdint>
#include <string>

namespace libdrovane {

// The envelope of every reply.
struct Message {
  int64_t Status = 0;  // "status": the service's result code
  std::string Msg;     // "msg": the service's message, shown to the user unformatted
  std::string Data;    // "data": its raw JSON text, decoded later; empty when the member is absent
};

// The account the user logged in with ("user" of a log-in reply).
struct User {
  int64_t ID = 0;              // "id"
  std::string UserID;          // "userId"
  std::string Username;        // "username"
  std::string Email;           // "email"
  std::string Nickname;        // "nickname"
  std::string Avatar;          // "avatar"
  std::string Phone;           // "phone"
  std::string WechatNickName;  // "wechatNickName"
  std::string InviterID;       // "inviterId"
};

// "data" of a log-in reply.
struct LoginResponse {
  libdrovane::User User;  // "user"
  std::string Token;      // "token": the bearer token of later requests
};

// "data" of a temporary-access reply: where the storage space is and the keys to reach it.
struct OSSInfoResponse {
  std::string BasePath;         // "basePath"
  std::string AccessKeyID;      // "accessKeyId"
  std::string AccessKeySecret;  // "accessKeySecret"
  std::string StsToken;         // "stsToken"
  std::chrono::system_clock::time_point Expiration{};  // "expiration" (RFC 3339); the epoch when absent
  std::string Bucket;           // "bucket"
  std::string Endpoint;         // "endpoint"
};

}  // namespace libdrovane
