#pragma once
// What the login and logout tests share: the two service variants as the tests see them, a
// configuration file with every known key, and the program run in a child (on a terminal of its
// own or with standard input from nothing) against the account stand-in.

#include <sys/resource.h>
#include <signal.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command/core/account.h"
#include "command/core/config.h"
#include "command/core/encryption.h"
#include "command/app/init.h"
#include "files.h"
#include "support/account_standin.h"
#include "support/pty.h"
#include "support/testsupport.h"

namespace logintest {

struct Variant {
  const char* name;
  const char* cloud;
  std::vector<std::string> loginArgs;  // the login command line after the program name
  const char* userKey;
  const char* tokenKey;
  const char* userField;  // the log-in form field of the user name
  const char* loginPath;
  const char* logoutPath;
};

inline const Variant kVariants[] = {
    {"public", "pub", {"login"}, "dvCloudUsername", "dvCloudToken", "phone", "/app/api/auth/util/login",
     "/app/api/auth/logout"},
    {"enterprise", "ent", {"login", "-cloud=ent"}, "dvENTCloudUsername", "dvENTCloudToken", "username",
     "/app/v1/auth/login", "/app/v1/auth/logout"},
};

inline const Variant& otherVariant(const Variant& v) { return &v == &kVariants[0] ? kVariants[1] : kVariants[0]; }

inline constexpr const char* kUserPlaceholder = "*** Provide drovane's username ***";
inline constexpr const char* kTokenPlaceholder = "*** Provide drovane's token ***";
// The token the stand-in hands out at a log-in (and accepts from the start).
inline constexpr const char* kToken = "tok-7f3a-LOGIN";

// The text as the configuration file stores a secret.
inline std::string encrypted(const std::string& text) {
  auto e = command::encryptConfigValue(text);
  if (!e) throw std::runtime_error(e.error().text());
  return *e;
}

class AccountFixture : public ::testing::Test {
 protected:
  void SetUp() override { writeConfig({}); }

  // The configuration file: a comment, every known key (overrides given as stored, log files in
  // the test folder at DEBUG), a key of nobody's and a comment at the end.
  void writeConfig(const std::map<std::string, std::string>& overrides) {
    std::map<std::string, std::string> values = {{"utilLogPath", toolLog_},
                                                 {"sdkLogPath", sdkLog_},
                                                 {"utilLogLevel", "DEBUG"},
                                                 {"sdkLogLevel", "DEBUG"}};
    for (const auto& [k, v] : overrides) values[k] = v;
    std::string text = "# written by hand\n";
    const auto& defaults = command::GetDefaultConfig();
    for (const auto& key : command::configKeys()) {
      auto it = values.find(key);
      text += key + "=" + (it != values.end() ? it->second : defaults.at(key)) + "\n";
    }
    text += "myOwnKey = kept as it is\n\n# the end\n";
    testfiles::write(config_, text);
  }
  std::string config() const { return testfiles::read(config_); }
  // The configuration text with each given key's line replaced by key=value.
  std::string configWith(const std::string& before, const std::map<std::string, std::string>& lines) const {
    std::string out;
    for (const auto& line : testfiles::lines(before)) {
      auto eq = line.find('=');
      std::string key = eq == std::string::npos ? "" : line.substr(0, eq);
      auto it = lines.find(key);
      out += (it != lines.end() ? key + "=" + it->second : line) + "\n";
    }
    return out;
  }
  // Both logs of the run.
  std::string logs() const { return testfiles::read(toolLog_) + testfiles::read(sdkLog_); }

  // The child body that runs the program with args (after the program name) against baseUrl.
  // With limitFileSize no file of the child may grow past 512 bytes, so the configuration
  // cannot be rewritten.
  std::function<void()> program(std::vector<std::string> args, std::string baseUrl, bool limitFileSize = false) {
    std::string path = config_;
    return [path, args, baseUrl, limitFileSize] {
      if (limitFileSize) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{512, 512};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      command::resetConfigStateForTest();
      command::configFilePath = path;
      command::useAccountBaseUrlsForTest(baseUrl, baseUrl);
      std::vector<std::string> argv = {"lumiraq"};
      argv.insert(argv.end(), args.begin(), args.end());
      command::RunWith(argv, command::initCommands);
    };
  }

  // The requests the stand-in got to paths ending with `path`.
  std::vector<testsupport::AccountRequest> requestsTo(const std::string& path) {
    std::vector<testsupport::AccountRequest> out;
    for (auto& r : standin_.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  testsupport::TempDir dir_;
  std::string config_ = dir_.file("config");
  std::string toolLog_ = dir_.file("tool.log");
  std::string sdkLog_ = dir_.file("sdk.log");
  testsupport::AccountStandin standin_{{{"token", kToken}}};
};

}  // namespace logintest
