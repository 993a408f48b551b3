#pragma once
// URL parsing and resolution for the HTTP layer and its users (request URLs, redirect targets).

#include <string>

#include "assist/error.h"

namespace fyr {

struct ParsedUrl {
  std::string scheme;  // lower case, "http" or "https"
  std::string host;    // without brackets or port
  std::string port;    // as written; empty when the URL has none
  std::string path;    // as written, "/" when empty
  std::string query;   // without "?"; empty when none
  bool hasQuery = false;
  // host, and ":" with the port when the URL names one.
  std::string hostPort() const { return port.empty() ? host : host + ":" + port; }
};

// Parses an absolute http or https URL; anything else is an error naming the text.
assist::Result<ParsedUrl> parseUrl(const std::string& url);
// Resolves `ref` (absolute or relative) against the absolute URL `base`.
assist::Result<std::string> resolveUrl(const std::string& base, const std::string& ref);

}  // namespace fyr
