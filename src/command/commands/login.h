#pragma once
// The login command: asks for the user name and the password, logs in at the public or the
// enterprise account service and stores the service choice, the user name and the token in the
// configuration file (the token encrypted, the password never). Neither the password nor a token
// is printed or logged.

#include <string>

#include "assist/error.h"
#include "command/core/command.h"
#include "command/core/account_variant.h"
#include "command/core/command_table.h"

namespace command {

// The login command: `defaultCommand` and the value of -cloud.
class loginCommand : public defaultCommand {
 public:
  std::string cloud;
};

// The login command record (key "login", option -cloud, skips the key check).
CommandPtr initLogin();
// The login flow of one variant: prompts, log-in, the three values stored, the success line.
// Failures are printed; a configuration file that cannot be written gives ExecutedError.
assist::Status loginTo(const AccountVariant& variant);

}  // namespace command
