/*
 * Carries a command from its raw words to its action. parse reads the options, drops the last
 * run's client, loads the configuration, checks the keys, creates the client and only then calls
 * the action, which reaches the client through storage() and reads later options with checkArgs.
 * The order matters: credential options overwrite configMap after it is loaded but before the key
 * check and the client creation read it.
 */
#include "command/core/command.h"

#include <cinttypes>
#include <cstdio>

#include "assist/exit_codes.h"
#include "assist/flavour.h"
#include "assist/numbers.h"
#include "assist/time_util.h"
#include "command/core/client.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/core/lifecycle.h"
#include "command/core/command_table.h"

namespace command {

namespace {

constexpr const char* kAkPlaceholder = "*** Provide your Access Key ***";
constexpr const char* kSkPlaceholder = "*** Provide your Secret Key ***";
constexpr const char* kEndpointPlaceholder = "http://your-endpoint";
constexpr const char* kMissingKeys = "Warn: Please set ak, sk and endpoint in the configuration file!";

// Compares exactly and without trimming, so a value of blanks counts as set.
bool unset(const std::string& value, const char* placeholder) { return value.empty() || value == placeholder; }

}  // namespace

// The words "a" and "b" give "[a b]" and no words give "[]"; a word that contains blanks is not
// quoted.
std::string listText(std::span<const std::string> words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out + "]";
}

std::string defaultCommand::getDescription(const i18n::PrinterWrapper* printer) const {
  return printer != nullptr ? printer->Sprintf(description) : description;
}

// Gives this command's own pointer, not the holder's current one, so a refresh shows here only
// after useClient.
assist::Result<const fyr::FyrClient*> defaultCommand::storage() const { return presentClient(client_); }

const std::vector<std::string>& defaultCommand::positional() const {
  // Static, so the reference returned before the first parse stays valid.
  static const std::vector<std::string> none;
  return flagSet != nullptr ? flagSet->args() : none;
}

void defaultCommand::showHelp() const {
  if (helpFunc) {
    helpFunc();
  } else {
    // Qualified because the member usage hides the function of that name.
    command::usage();
  }
}

assist::Status defaultCommand::parse(const std::vector<std::string>& args) {
  // A fresh parser: the command's options, then -config and (vyx) the credential options.
  ownedFlagSet_ = std::make_unique<OptionParser>("lumiraq");
  setFlagSet(ownedFlagSet_.get());
  if (define) define(*flagSet);
  flagSet->stringVar(&configUrl, "config", "", "the path to the custom config file when running this command");
  if (assist::IsVyx()) {
    // Values given here are visible to other local users (process list, shell history).
    flagSet->stringVar(&configAk, "i", "", "access key ID");
    flagSet->stringVar(&configSk, "k", "", "security key ID");
    flagSet->stringVar(&configEndpoint, "e", "", "endpoint");
    flagSet->stringVar(&configToken, "t", "", "security token");
  }
  // The options before the first positional word.
  if (auto st = flagSet->parse(args); !st) {
    showHelp();
    printError(st.error());
    return assist::fail(assist::InvalidArgsError);
  }
  // -config and the credential options written among the positional words.
  CommonOptionValues found{configUrl, configAk, configSk, configToken, configEndpoint};
  if (auto st = findCommonOptionsInPositional(flagSet->args(), found); !st) {
    printError(st.error());
    return assist::fail(assist::InvalidArgsError);
  }
  configUrl = found.configUrl;
  configAk = found.ak;
  configSk = found.sk;
  configToken = found.token;
  configEndpoint = found.endpoint;
  // A command without an action ends here successfully, with configuration, logs and clients
  // untouched.
  if (!action) return {};
  // The configuration, from a clean state (logs closed, storage clients dropped).
  configFilePath = configUrl.empty() ? defaultConfigFilePath : configUrl;
  // doClean drops the clients: a run that stops before a new one keeps none of the last run's.
  useClient(nullptr);
  doClean();
  if (auto st = loadConfiguration(); !st) return st;
  bool withProviders = configValue("autoChooseSecurityProvider") == "true";
  // The key check of the commands that sign with configured keys.
  if (!withProviders && !additional && !skipCheckAkSk) {
    if (configFileMissing) {
      printLine(kMissingKeys);
      return assist::fail(assist::InvalidArgsError);
    }
    if (assist::IsVyx()) {
      // In memory only; the file keeps its values.
      if (!configAk.empty() || !configSk.empty() || !configToken.empty()) {
        configMap["ak"] = configAk;
        configMap["sk"] = configSk;
        configMap["token"] = configToken;
      }
      // Independent of the keys: -e alone keeps the configured ak, sk and token.
      if (!configEndpoint.empty()) configMap["endpoint"] = configEndpoint;
    }
    if (unset(configValue("ak"), kAkPlaceholder) || unset(configValue("sk"), kSkPlaceholder) ||
        unset(configValue("endpoint"), kEndpointPlaceholder)) {
      printLine(kMissingKeys);
      return assist::fail(assist::InvalidArgsError);
    }
  }
  // Failures were already printed there, so only the exit status is returned.
  if (!initClientAndLog(withProviders)) return assist::fail(assist::InitializingError);
  useClient(fyrClient());
  // Set anew for each run, because the command object outlives a run and the last one may have
  // spent its budget.
  if (auto budget = assist::StringToInt64V2(configValue("fastFailThreshold"))) {
    failedCount = *budget;
  } else {
    failedCount = -1;
  }
  return action();
}

assist::Status defaultCommand::checkArgs(std::span<const std::string> args) {
  if (auto st = flagSet->parse(args); !st) {
    showHelp();
    return st;
  }
  if (!flagSet->args().empty()) {
    showHelp();
    return assist::fail("Invalid args \"" + listText(flagSet->args()) + "\", please refer to help doc");
  }
  return {};
}

std::string formatStartTime(std::chrono::system_clock::time_point t) {
  // Rounds down rather than towards zero, so the fraction is never negative, even for times before
  // 1970.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  std::string out = assist::FormatUtc(secs, "%Y-%m-%d %H:%M:%S");
  if (nanos > 0) {
    char buf[32];
    // Nine digits keep the leading zeros: 5 ms is 5000000 ns, printed as ".005000000" and cut to
    // ".005". The cutting loop stops at a nonzero digit, which nanos > 0 guarantees.
    std::snprintf(buf, sizeof buf, ".%09" PRId64, static_cast<int64_t>(nanos));
    std::string frac(buf);
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  return out + " +0000 UTC";
}

std::chrono::system_clock::time_point printStart() {
  if (configValue("showStartTime") != "true") return {};
  auto now = assist::GetUtcNow();
  printLine("Start at %s\n", formatStartTime(now));
  return now;
}

}  // namespace command
