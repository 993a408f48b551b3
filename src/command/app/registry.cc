#include "command/app/registry.h"

#include <algorithm>

#include <re2/re2.h>

#include "assist/escape.h"
#include "assist/exit_codes.h"
#include "assist/flavour.h"
#include "assist/strings.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/commands/cp.h"
#include "command/commands/help.h"
#include "command/core/log.h"
#include "command/commands/login.h"
#include "command/commands/logout.h"
#include "command/commands/ls.h"
#include "command/commands/mkdir.h"
#include "command/commands/mv.h"
#include "command/commands/rm.h"
#include "command/commands/share_cp.h"
#include "command/commands/share_crt.h"
#include "command/commands/share_ls.h"
#include "command/commands/version.h"

namespace command {

void initCommands() {
  // The constructors in the registration order of the command list: login, logout, version,
  // help, ls, rm, cp, mkdir, mv, then (vyx only) create-share, share-ls, share-cp.
  std::vector<std::function<CommandPtr()>> constructors = {
      initLogin,
      initLogout,
      initVersion,
      initHelp,
      initLs,
      initRm,
      initCp,
      initMkdir,
      initMv,
  };
  if (assist::IsVyx()) {
    constructors.push_back(initShareCrt);
    constructors.push_back(initShareLs);
    constructors.push_back(initShareCp);
  } else {
    removeDefaultConfigKey("autoChooseSecurityProvider");
  }
  for (const auto& make : constructors) registerCommand(make());
  sortCommands();
}

std::string maskUserInput(const std::vector<std::string>& argv) {
  struct Mask {
    RE2 pattern;
    const char* replacement;
  };
  // Compiled once; the order matters (each works on the result of the one before). The access
  // code of a share is a password too, so it is hidden like the keys.
  static const Mask* masks = new Mask[10]{
      {R"(-i=.*?\s+)", "-i=xxx "},         {R"(-i\s+.*?\s+)", "-i xxx "},
      {R"(-k=.*?\s+)", "-k=xxx "},         {R"(-k\s+.*?\s+)", "-k xxx "},
      {R"(-t=.*?\s+)", "-t=xxx "},         {R"(-t\s+.*?\s+)", "-t xxx "},
      {R"(-token=.*?\s+)", "-token=xxx "}, {R"(-token\s+.*?\s+)", "-token xxx "},
      {R"(-ac=.*?\s+)", "-ac=xxx "},       {R"(-ac\s+.*?\s+)", "-ac xxx "},
  };
  std::string line;
  for (const auto& word : argv) {
    line += word;
    line += ' ';
  }
  for (int i = 0; i < 10; ++i) RE2::GlobalReplace(&line, masks[i].pattern, masks[i].replacement);
  return line;
}

void logUserInput(const std::vector<std::string>& argv, const CommandPtr&) {
  if (!isToolLogOpen()) return;  // the masking is not worth doing for a closed log
  doLog(assist::Level::INFO, "User input command \"" + assist::EscapeControls(maskUserInput(argv)) + "\"");
}

}  // namespace command
