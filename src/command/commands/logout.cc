#include "command/commands/logout.h"

#include "assist/exit_codes.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/task/helpers.h"

namespace command {

namespace {

void logoutHelp() { printSummaryAndSyntax("logout from Drovane", {"lumiraq logout"}); }

}  // namespace

assist::Status logoutFrom(const AccountVariant& variant) {
  // Nothing is logged in while the token is the placeholder.
  std::string username = configValue(variant.usernameKey);
  std::string token = configValue(variant.tokenKey);
  std::string placeholder = placeholderOf(variant.tokenKey);
  if (token == placeholder) return {};
  // A failed request keeps the stored token, so the user can try again.
  auto client = variant.newClient();
  client->SetToken(token);
  if (auto st = client->Logout(); !st) {
    printError(st.error());
    return st;
  }
  if (auto st = InitConfigFile({{variant.tokenKey, placeholder}}, false); !st) {
    printError(st.error());
    return assist::fail(assist::ExecutedError);
  }
  printLine("%s logout successfully!", username);
  return {};
}

CommandPtr initLogout() {
  auto c = std::make_shared<defaultCommand>();
  c->key = "logout";
  c->description = "logout from Drovane";
  c->skipCheckAkSk = true;
  c->action = [c = c.get()]() -> assist::Status {
    if (!c->positional().empty()) {
      usage();
      return {};
    }
    // The stored choice decides, not an option.
    auto variant = accountVariant(configValue("cloud"));
    if (!variant) {
      printError(variant.error());
      return assist::fail(variant.error());
    }
    return logoutFrom(**variant);
  };
  c->helpFunc = logoutHelp;
  return c;
}

}  // namespace command
