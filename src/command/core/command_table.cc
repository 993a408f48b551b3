/*
 * Keeps one process-wide registry and serves both dispatch and the usage text from it.
 * registerCommand fills the map, and sortCommands then copies its entries into the basic and other
 * lists that usage prints. Until sortCommands has run those lists are empty, although runCommand
 * already finds commands through the map.
 */
#include "command/core/command_table.h"

#include "assist/exit_codes.h"
#include "command/core/console.h"

namespace command {

namespace {

struct Registry {
  std::map<std::string, CommandPtr, std::less<>> map;
  int basicCount = 0;
  int otherCount = 0;
  std::vector<CommandPtr> basic;
  std::vector<CommandPtr> other;
};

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
  // The counts only size the lists in sortCommands. A replaced key is counted again, so two
  // registrations under one key can leave a count of 2 for one map entry.
  auto& r = registry();
  (cmd->getAdditional() ? r.otherCount : r.basicCount)++;
  r.map[cmd->getKey()] = std::move(cmd);
}

void sortCommands() {
  auto& r = registry();
  // Emptied first, so a second call after more registrations does not list commands twice.
  r.basic.clear();
  r.other.clear();
  r.basic.reserve(static_cast<size_t>(r.basicCount));
  r.other.reserve(static_cast<size_t>(r.otherCount));
  // The map is ordered by key in byte order already.
  for (const auto& [key, cmd] : r.map) (cmd->getAdditional() ? r.other : r.basic).push_back(cmd);
}

void clearCommandsForTest() { registry() = Registry(); }

assist::Status runCommand(const std::vector<std::string>& args, const CommandHook& hook) {
  // args must hold at least the command word, since front() of an empty vector is undefined.
  const std::string& key = args.front();
  auto it = commandMap().find(key);
  if (it == commandMap().end()) {
    printLine("Error: No such command: \"%s\", please try \"help\" for more information!", key);
    return assist::fail(assist::InvalidArgsError);
  }
  if (hook) hook(it->second);
  return it->second->parse(std::vector<std::string>(args.begin() + 1, args.end()));
}

void printCommands(const std::vector<CommandPtr>& commands, const i18n::PrinterWrapper* printer) {
  for (const auto& cmd : commands) {
    const auto& lines = cmd->getUsage();
    // Two blanks and the 14-wide key put the first usage line at column 16, where the further
    // lines and the description start as well.
    printLine("%2s%-14s%-30s", "", cmd->getKey(), lines.empty() ? std::string() : lines.front());
    for (size_t i = 1; i < lines.size(); ++i) printLine("%16s%-30s", "", lines[i]);
    printLine("%-16s%-30s", "", cmd->getDescription(printer));
    printLine("");
  }
}

void usage() {
  const i18n::PrinterWrapper* p = i18n::GetCurrentPrinter();
  printLine(p->Sprintf("Usage:") + " lumiraq [command] [args...] [options...]");
  p->Printf("You can use \"lumiraq help command\" to view the specific help of each command");
  printLine("");
  p->Printf("Basic commands:");
  printCommands(basicCommands(), p);
  printLine("");
  p->Printf("Other commands:");
  printCommands(otherCommands(), p);
}

}  // namespace command
