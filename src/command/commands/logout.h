#pragma once
// The logout command: ends the login at the service the stored "cloud" names and resets that
// service's stored token to its placeholder.

#include "assist/error.h"
#include "command/core/account_variant.h"
#include "command/core/command_table.h"

namespace command {

// The logout command record (key "logout", no options of its own, skips the key check).
CommandPtr initLogout();
// The logout flow of one variant: nothing to do while the token is the placeholder; otherwise
// the log-out request with the stored token, the placeholder stored, the success line. Failures
// are printed; a configuration file that cannot be written gives ExecutedError.
assist::Status logoutFrom(const AccountVariant& variant);

}  // namespace command
