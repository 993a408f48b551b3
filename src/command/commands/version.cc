/*
 * Builds the version command, which prints the version text, the commit, the compiler, the
 * platform and the build time. These values are fixed when the program is compiled, from
 * build_config.h and the compiler's macros, so the command reads nothing at run time but its
 * arguments.
 */
#include "command/commands/version.h"

#include <lumiraq/build_config.h>

#include "assist/exit_codes.h"
#include "command/core/command.h"
#include "command/core/console.h"
#include "command/task/helpers.h"

namespace command {

namespace {

#if defined(__x86_64__)
// Names the processor the program was built for, which need not be that of the machine it runs on.
constexpr const char* kArch = "amd64";
#elif defined(__aarch64__)
constexpr const char* kArch = "arm64";
#elif defined(__i386__)
constexpr const char* kArch = "386";
#else
constexpr const char* kArch = "unknown";
#endif

#if defined(__linux__)
constexpr const char* kOs = "linux";
#else
constexpr const char* kOs = "unknown";
#endif

// The help text of version.
void printVersionHelp() { printSummaryAndSyntax("show the version of this tool", {"lumiraq version"}); }

}  // namespace

// A patch "3" and a tag "beta" give "v1.2.3+beta"; with both empty it stays "v1.2".
std::string versionText(std::string_view patch, std::string_view tag) {
  std::string text = "v1.2";
  if (!patch.empty()) text += "." + std::string(patch);
  if (!tag.empty()) text += "+" + std::string(tag);
  return text;
}

CommandPtr initVersion() {
  auto c = std::make_shared<defaultCommand>();
  c->key = "version";
  c->description = "show version";
  c->additional = true;
  c->helpFunc = printVersionHelp;
  c->action = [c = c.get()]() -> assist::Status {
    // The command takes no arguments, so a stray word shows the help and fails.
    if (!c->positional().empty()) {
      c->showHelp();
      printLine("Error: Invalid args: %v", listText(c->positional()));
      return assist::fail(assist::InvalidArgsError);
    }
    printLine("version:%s", versionText(buildconfig::kVersionPatch, buildconfig::kVersionTag));
    printLine("git commit:%s", buildconfig::kCommit);
    printLine("g++ " __VERSION__);
    printLine("operating system:%s, arch:%s", kOs, kArch);
    printLine("build time:%s", buildconfig::kBuildTime);
    return {};
  };
  return c;
}

}  // namespace command
