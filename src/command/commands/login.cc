#include "command/commands/login.h"

#include <string.h>

#include <algorithm>

#include "assist/exit_codes.h"
#include "command/core/account.h"
#include "command/core/account_variant.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/task/helpers.h"
#include "command/i18n/catalog.h"
#include "command/core/terminal_prompt.h"

namespace command {

namespace {

void loginHelp() {
  const i18n::PrinterWrapper* p = i18n::GetCurrentPrinter();
  // A syntax or option line, the catalog text that explains it, an empty line.
  auto entry = [p](const char* line, const char* key) {
    printLine("%2s%s", "", line);
    printLine("%4s%s", "", p->Sprintf(key));
    printLine("");
  };
  p->Printf("Summary:");
  printLine("%2s%s", "", p->Sprintf("You can use this tool after you login to Drovane"));
  printLine("");
  p->Printf("Syntax:");
  entry("lumiraq login", "Login to the public cloud");
  entry("lumiraq login -cloud=ent", "Login to the enterprise cloud");
  p->Printf("Options:");
  printLine("");
  entry("-cloud=[ent/pub]", "Login to the enterprise cloud. Default is the public cloud");
  commandCommonHelp(*p);
  commandRequestPayerHelp(*p);
}

// Prints err the user's way and hands it back as the outcome.
assist::Status printed(const assist::Error& err) {
  printError(err);
  return assist::fail(err);
}

}  // namespace

assist::Status loginTo(const AccountVariant& variant) {
  // The stored name, empty when none was ever stored.
  std::string stored = configValue(variant.usernameKey);
  if (stored == placeholderOf(variant.usernameKey)) stored.clear();
  // The editor, closed on every way out (and on an interrupt, by its interrupt step).
  auto prompt = TerminalPrompt::open();
  if (!prompt) return printed(prompt.error());
  auto line = (*prompt)->readLine("Username:", stored);
  if (!line) return printed(line.error());
  std::string username = std::move(*line);
  std::erase(username, '\n');
  if (username.empty()) return printed(assist::Error::message("username is empty"));
  // The terminal goes back to its own mode before the request, so Ctrl-C can end a stalled one.
  auto password = (*prompt)->readPassword("Password:");
  (*prompt)->close();
  if (!password) return printed(assist::Error::message("read password"));
  auto client = variant.newClient();
  auto reply = client->Login(username, *password);
  ::explicit_bzero(password->data(), password->size());
  if (!reply) return printed(reply.error());
  // Only these three lines change; the writer encrypts the token.
  ConfigMap values{{"cloud", variant.cloud}, {variant.usernameKey, username}, {variant.tokenKey, reply->Token}};
  if (auto st = InitConfigFile(values, false); !st) {
    printError(st.error());
    return assist::fail(assist::ExecutedError);
  }
  printLine("%s login successfully!", username);
  return {};
}

CommandPtr initLogin() {
  // Before the interrupt watcher starts, so the step is in place whenever a prompt opens.
  registerTerminalRestore();
  auto c = std::make_shared<loginCommand>();
  c->key = "login";
  c->usage = {"[options...]"};
  c->description = "login to Drovane";
  c->skipCheckAkSk = true;
  c->define = [c = c.get()](OptionParser& fs) { fs.stringVar(&c->cloud, "cloud", "pub", ""); };
  c->action = [c = c.get()]() -> assist::Status {
    if (!c->positional().empty()) {
      usage();
      return {};
    }
    auto variant = accountVariant(c->cloud);
    if (!variant) return printed(variant.error());
    return loginTo(**variant);
  };
  c->helpFunc = loginHelp;
  return c;
}

}  // namespace command
