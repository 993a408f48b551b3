/*
 * Each call sends one HTTP request and then passes two checks, first the transport result and then
 * the envelope's status; only after both is the raw "data" decoded into a record. The variant's
 * routes supply the paths, form fields and success code. Login also stores the received token in
 * the HTTP client, while doLogin leaves the client's token as it was.
 */
#include "libdrovane/service_client.h"

#include "libdrovane/json_reader.h"

namespace libdrovane {
namespace {

const fyr::HeaderList& jsonHeaders() {
  static const fyr::HeaderList h{{"Accept", "application/json"}};
  return h;
}

const fyr::HeaderList& formHeaders() {
  static const fyr::HeaderList h{{"Accept", "application/json"},
                                 {"Content-Type", "application/x-www-form-urlencoded"}};
  return h;
}

}  // namespace

// endpoint_ is declared before httpClient_, so it already holds the moved-in URL when the HTTP
// client is built from it; the two members must keep that order.
ServiceClient::ServiceClient(std::string baseUrl, ServiceRoutes routes, HttpClientOptions options)
    : endpoint_(std::move(baseUrl)), routes_(std::move(routes)), httpClient_(endpoint_, options) {}

assist::Status ServiceClient::checkStatus(const Message& m) const {
  // The service's text exactly as sent: it is never used as a format.
  if (m.Status != routes_.successStatus) return assist::fail(m.Msg);
  return {};
}

assist::Result<LoginResponse> ServiceClient::doLogin(const std::string& username, const std::string& password) {
  // Works on a copy, so the fixed fields in routes_ stay unchanged from one log-in to the next.
  Values form = routes_.loginExtraFields;
  form[std::string(routes_.loginUserField)] = username;
  form["password"] = password;
  Message m;
  if (auto st = httpClient_.doPost(routes_.loginPath, formHeaders(), form, m); !st) return assist::fail(st.error());
  if (auto st = checkStatus(m); !st) return assist::fail(st.error());
  return UnmarshalLoginResponse(m.Data);
}

assist::Result<LoginResponse> ServiceClient::Login(const std::string& username, const std::string& password) {
  auto resp = doLogin(username, password);
  // After a failed log-in, a token set earlier stays in place.
  if (resp) httpClient_.SetToken(resp->Token);
  return resp;
}

assist::Status ServiceClient::Logout() {
  Message m;
  if (auto st = httpClient_.doPost(routes_.logoutPath, formHeaders(), {}, m); !st) return st;
  return checkStatus(m);
}

assist::Result<OSSInfoResponse> ServiceClient::getOssInfo(std::string_view path) {
  Message m;
  if (auto st = httpClient_.doGet(path, jsonHeaders(), {}, m); !st) return assist::fail(st.error());
  if (auto st = checkStatus(m); !st) return assist::fail(st.error());
  return UnmarshalOSSInfoResponse(m.Data);
}

assist::Result<OSSInfoResponse> ServiceClient::GetPersonalOssInfo() { return getOssInfo(routes_.personalPath); }

assist::Result<OSSInfoResponse> ServiceClient::GetPublicOssInfo() { return getOssInfo(routes_.publicPath); }

assist::Result<OSSInfoResponse> ServiceClient::GetEntPublicOssInfo() {
  // A variant without this path fails here, before any request is sent.
  if (!routes_.entPublicPath) return assist::fail("not implement");
  return getOssInfo(*routes_.entPublicPath);
}

}  // namespace libdrovane
