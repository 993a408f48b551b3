#pragma once
// The account-service stand-in (tests/servers/account_standin.py) as a child process of one
// test fixture, with its admin endpoint: change settings, reset, read the request log.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/standin.h"

namespace testsupport {

// One request as the account stand-in logged it.
struct AccountRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::map<std::string, std::string> form;  // decoded form fields (form bodies only)
  std::string body;
  // First value of the header (name compared without case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

class AccountStandin {
 public:
  // Starts the stand-in with each setting given as "--set NAME=VALUE".
  explicit AccountStandin(const std::map<std::string, std::string>& settings = {});
  int port() const { return process_.ports().at(0); }
  // "http://127.0.0.1:PORT", the base URL of both variants.
  std::string baseUrl() const;
  // Changes one setting (see the top of account_standin.py).
  void set(const std::string& name, const std::string& value);
  // Start settings and tokens back, request log emptied.
  void reset();
  // The requests since the last reset, oldest first.
  std::vector<AccountRequest> requests();

 private:
  ServerProcess process_;
};

}  // namespace testsupport
