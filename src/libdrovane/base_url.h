#pragma once
// The account services receive passwords and bearer tokens, so their addresses must use TLS;
// plain http is accepted only for a loopback address (a service on this machine).

#include <string_view>

#include "assist/error.h"

namespace libdrovane {

// True when host (a URL's host part, IPv6 in brackets or not) is localhost, 127.0.0.0/8 or ::1.
bool isLoopbackHost(std::string_view host);
// Succeeds for an https URL and for an http URL whose host is a loopback address.
assist::Status checkAccountBaseUrl(std::string_view url);

}  // namespace libdrovane
