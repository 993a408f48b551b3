/*
 * Keeps the table of commands, dispatches a command line to one of them and prints the general
 * usage text. initCommands registers the commands and then sorts them into the basic and other
 * lists; after that runCommand looks up the first word and usage walks the lists. All of this
 * shares one Registry object that has no lock, so registration has to be finished before other
 * threads read it. The command line is masked before it goes to the tool log.
 */
#include "command/registry.h"

#include <algorithm>

#include <re2/re2.h>

#include "assist/exit_codes.h"
#include "assist/flavour.h"
#include "assist/strings.h"
#include "command/config.h"
#include "command/console.h"
#include "command/cp.h"
#include "command/help.h"
#include "command/log.h"
#include "command/login.h"
#include "command/logout.h"
#include "command/version.h"

namespace command {

namespace {

// The map owns the look-up, and the two lists share the same command objects for printing. The
// counters serve only to reserve space for the lists.
struct Registry {
  std::map<std::string, CommandPtr, std::less<>> map;
  int basicCount = 0;
  int otherCount = 0;
  std::vector<CommandPtr> basic;
  std::vector<CommandPtr> other;
};

// Built on first use, so it is ready even if a caller runs during static initialization.
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

const std::map<std::string, CommandPtr, std::less<>>& commandMap() { return registry().map; }
const std::vector<CommandPtr>& basicCommands() { return registry().basic; }
const std::vector<CommandPtr>& otherCommands() { return registry().other; }

void registerCommand(CommandPtr cmd) {
  if (!cmd) return;
  auto& r = registry();
  (cmd->getAdditional() ? r.otherCount : r.basicCount)++;
  // std::move is only a cast here; cmd is emptied by the assignment itself, after getKey has been
  // read. Replacing a key leaves the counter raised, which merely reserves one place too many.
  r.map[cmd->getKey()] = std::move(cmd);
}

// Registration does not touch the lists, so this has to run again after a later registerCommand.
// Clearing first keeps a repeated call from listing commands twice.
void sortCommands() {
  auto& r = registry();
  r.basic.clear();
  r.other.clear();
  r.basic.reserve(static_cast<size_t>(r.basicCount));
  r.other.reserve(static_cast<size_t>(r.otherCount));
  // The map is ordered by key in byte order already.
  for (const auto& [key, cmd] : r.map) (cmd->getAdditional() ? r.other : r.basic).push_back(cmd);
}

void initCommands() {
  // The constructors of this build, in registration order. Commands come with their issues:
  // login, logout, version, help, ls, rm, cp, mkdir, mv, then (vyx only) create-share,
  // share-ls, share-cp, each as one registerCommand(init<Command>()) line here.
  std::vector<std::function<CommandPtr()>> constructors = {
      initLogin,
      initLogout,
      initVersion,
      initHelp,
      initCp,
  };
  if (assist::IsVyx()) {
    // The sharing commands go here.
  } else {
    removeDefaultConfigKey("autoChooseSecurityProvider");
  }
  // The constructors run only now, after the default key has been dropped for the other flavour,
  // so one that reads the defaults sees the final set.
  for (const auto& make : constructors) registerCommand(make());
  sortCommands();
}

void clearCommandsForTest() { registry() = Registry(); }

// args must hold at least one word, because front() is undefined on an empty vector.
assist::Status runCommand(const std::vector<std::string>& args, const CommandHook& hook) {
  const std::string& key = args.front();
  auto it = commandMap().find(key);
  if (it == commandMap().end()) {
    printf("Error: No such command: \"%s\", please try \"help\" for more information!", key);
    return assist::fail(assist::InvalidArgsError);
  }
  if (hook) hook(it->second);
  // The command gets the words after its key: "cp a b" is parsed as "a", "b".
  return it->second->parse(std::vector<std::string>(args.begin() + 1, args.end()));
}

void printCommands(const std::vector<CommandPtr>& commands, const i18n::PrinterWrapper* printer) {
  for (const auto& cmd : commands) {
    const auto& lines = cmd->getUsage();
    // The 2 blanks and the 14-wide key make 16 columns, the indent that the further usage lines
    // and the description use.
    printf("%2s%-14s%-30s", "", cmd->getKey(), lines.empty() ? std::string() : lines.front());
    for (size_t i = 1; i < lines.size(); ++i) printf("%16s%-30s", "", lines[i]);
    printf("%-16s%-30s", "", cmd->getDescription(printer));
    printf("");
  }
}

void usage() {
  const i18n::PrinterWrapper* p = i18n::GetCurrentPrinter();
  printf(p->Sprintf("Usage:") + " lumiraq [command] [args...] [options...]");
  p->Printf("You can use \"lumiraq help command\" to view the specific help of each command");
  printf("");
  p->Printf("Basic commands:");
  printCommands(basicCommands(), p);
  printf("");
  p->Printf("Other commands:");
  printCommands(otherCommands(), p);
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
  // Each word gets a blank after it, the last one too, because the patterns need white space
  // behind a value. For "ls", "-k=abc" the line is "ls -k=abc ", which becomes "ls -k=xxx ";
  // without the final blank the key would stay readable.
  std::string line;
  for (const auto& word : argv) {
    line += word;
    line += ' ';
  }
  for (int i = 0; i < 10; ++i) RE2::GlobalReplace(&line, masks[i].pattern, masks[i].replacement);
  return line;
}

void logUserInput(const std::vector<std::string>& argv, const CommandPtr&) {
  if (!isToolLogOpen()) return;
  // The command line goes in as an argument, not as the format, so percent signs typed by the user
  // are logged as they are.
  LUMIRAQ_TOOL_LOG(assist::Level::INFO, "User input command \"%s\"", maskUserInput(argv).c_str());
}

// The configuration must be loaded before this call. Lower-casing makes the setting independent of
// the case the user wrote.
void setCurrentLanguage() { i18n::SetCurrentLanguage(assist::ToLowerAscii(configValue("helpLanguage"))); }

}  // namespace command
