#pragma once
// Where a redirect leads, and whether the client may follow it.

#include <string>

#include "assist/error.h"

namespace fyr {

struct Redirect {
  std::string target;     // absolute URL
  bool sameHost = true;   // host and port unchanged (customer keys may go along)
  bool downgrade = false; // https to http: never followed
};

// Resolves a Location (absolute or relative) against the request URL; fails when it cannot
// be used as a URL.
assist::Result<Redirect> resolveRedirect(const std::string& requestUrl, const std::string& location);

}  // namespace fyr
