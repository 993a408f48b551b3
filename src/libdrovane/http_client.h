#pragma once
// The HTTP side of an account-service client: one base URL, the bearer token, and one request
// per call whose JSON envelope is handed back. Redirects are never followed (the token and the
// password form must not travel to another host), a connection must be made within 30 seconds,
// and a service that sends no byte for 60 seconds ends the request.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "assist/error.h"
#include "fyr/http.h"
#include "libdrovane/records.h"

namespace libdrovane {

// Query parameters or form fields, sent URL-encoded in name order.
using Values = std::map<std::string, std::string>;

// Time limits of the requests (tests shorten the stall limit).
struct HttpClientOptions {
  int connectTimeoutSec = 30;
  int stallTimeoutSec = 60;
};

// The longest part of an error reply's body shown in an error text, in bytes.
inline constexpr size_t kShownBodyLimit = 1024;

// An error reply's body as an error text shows it: cut to kShownBodyLimit bytes ("..." added),
// control characters and bytes that are not UTF-8 replaced, so it cannot upset the terminal.
std::string shownBody(std::string_view body);

// The error of a reply whose HTTP status is not 200, so that callers can tell a refused log-in
// (401) from other failures; its text is "status code is %d, body is %s" with the shown body.
struct StatusRefusal final : assist::ErrorPayload {
  int statusCode = 0;
  std::string shownBody;
  std::string text() const override;
};

class HttpClient {
 public:
  // A client of the service at baseUrl (trailing "/" removed) without a token.
  explicit HttpClient(std::string_view baseUrl, HttpClientOptions options = {});
  // Replaces the bearer token of later requests; a blank token sends none.
  void SetToken(std::string token) { token_ = std::move(token); }
  // The base URL without trailing "/".
  const std::string& baseUrl() const { return baseUrl_; }
  // GET of baseUrl + path with the query appended; fills envelope from a 200 reply.
  assist::Status doGet(std::string_view path, const fyr::HeaderList& headers, const Values& query, Message& envelope);
  // POST of baseUrl + path with the form as the body; fills envelope from a 200 reply.
  assist::Status doPost(std::string_view path, const fyr::HeaderList& headers, const Values& form, Message& envelope);

 private:
  assist::Status send(fyr::HttpRequest request, Message& envelope);

  std::string baseUrl_;
  std::string token_;
  HttpClientOptions options_;
  std::shared_ptr<fyr::HttpTransport> transport_;
};

}  // namespace libdrovane
