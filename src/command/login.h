#pragma once
// The login command: asks for the user name and the password, logs in at the public or the
// enterprise account service and stores the service choice, the user name and the token in the
// configuration file (the token encrypted, the password never). Neither the password nor a token
// is printed or logged. Also the two service variants that login and logout share.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "assist/error.h"
#include "command/command.h"
#include "command/registry.h"
#include "libdrovane/cloud_client.h"

namespace command {

// One account service as login and logout see it.
struct AccountVariant {
  const char* cloud;        // the value of "cloud" that selects it
  const char* usernameKey;  // configuration key of the user name of its last login
  const char* tokenKey;     // configuration key of its token
  // A new client of the service at the base address in use, without a token.
  std::function<std::unique_ptr<libdrovane::ICloudClient>()> newClient;
};

// The public ("pub") and the enterprise ("ent") variant.
const AccountVariant& publicVariant();
const AccountVariant& enterpriseVariant();
// The variant of exactly "pub" or "ent"; any other text fails with "unsupported cloud".
assist::Result<const AccountVariant*> accountVariant(std::string_view cloud);
// The placeholder the configuration holds for a key that was never given a value.
std::string placeholderOf(std::string_view key);

// The login command: `defaultCommand` and the value of -cloud.
class loginCommand : public defaultCommand {
 public:
  std::string cloud;
};

// The login command record (key "login", option -cloud, skips the key check).
CommandPtr initLogin();
// The login flow of one variant: prompts, log-in, the three values stored, the success line.
// Failures are printed; a configuration file that cannot be written gives ExecutedError.
assist::Status loginToPublic();
assist::Status loginToENT();
assist::Status loginTo(const AccountVariant& variant);

}  // namespace command
