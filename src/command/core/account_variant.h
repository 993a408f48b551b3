#pragma once
// The two account services as login and logout see them: which "cloud" value selects each, the
// configuration keys of its user name and token, and a client of it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "assist/error.h"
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

}  // namespace command
