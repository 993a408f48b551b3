// The logout command against the account stand-in, run as the program runs: the request with
// the stored token, the token reset in the configuration file, and the failures that keep it.
// Both service variants; the last test logs in on a terminal and then out.

#include "command/commands/logout.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "child.h"
#include "login_fixture.h"

namespace {

using logintest::kToken;
using logintest::kTokenPlaceholder;
using logintest::kVariants;
using logintest::Variant;

class Logout : public logintest::AccountFixture {
 protected:
  testchild::Outcome logout(std::vector<std::string> args = {"logout"}, bool limitFileSize = false) {
    return testchild::run(program(std::move(args), standin_.baseUrl(), limitFileSize));
  }
  // A configuration in which v is logged in as alice with kToken, the other variant as bob.
  void loggedIn(const Variant& v) {
    // Storing a second login under the other variant's keys makes a mix-up visible: the request
    // would carry bob-token, or a line of the wrong variant would change in the file.
    const Variant& other = logintest::otherVariant(v);
    writeConfig({{"cloud", v.cloud},
                 {v.userKey, "alice"},
                 {v.tokenKey, logintest::encrypted(kToken)},
                 {other.userKey, "bob"},
                 {other.tokenKey, logintest::encrypted("bob-token")}});
  }
};

TEST_F(Logout, EndsTheLoginAndResetsTheStoredToken) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    loggedIn(v);
    standin_.reset();
    // Taken after loggedIn() has written the file, since the expected text is built from this one
    // with a single line replaced.
    std::string before = config();

    auto outcome = logout();
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output, "alice logout successfully!\n");

    auto requests = standin_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, v.logoutPath);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + std::string(kToken));
    // The placeholder in plain; the other variant and every other line as they were.
    EXPECT_EQ(config(), configWith(before, {{v.tokenKey, kTokenPlaceholder}}));
    // This looks for the token in plain form, the form in which it went out in the Authorization
    // header.
    EXPECT_EQ(logs().find(kToken), std::string::npos) << "token logged";
  }
}

TEST_F(Logout, WithNoStoredTokenNothingHappens) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    // The user name is there and the token key is left out altogether, so the missing token alone
    // decides that nothing is sent, printed or written.
    writeConfig({{"cloud", v.cloud}, {v.userKey, "alice"}});
    standin_.reset();
    std::string before = config();

    auto outcome = logout();
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_TRUE(standin_.requests().empty());
    EXPECT_EQ(config(), before);
  }
}

TEST_F(Logout, AFailedLogoutKeepsTheStoredToken) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> settings;
    std::string storedToken;
    std::string error;  // the output, or its beginning when not exact
    // The defaults let a row leave off its last members: rows with a fully known message stay
    // exact, and a row whose message ends in text the test does not fix passes false.
    bool exact = true;
    bool stopped = false;
  };
  const Case cases[] = {
      {"a token the service does not know", {}, "stale-token", "Error: status code is 401, body is ", false},
      {"failing status with its message", {{"fail_status", "500"}, {"fail_msg", "try later"}}, kToken,
       "Error: try later\n"},
      {"HTTP 401", {{"http_status", "401"}, {"http_body", "no entry"}}, kToken,
       "Error: status code is 401, body is no entry\n"},
      {"the service does not answer", {}, kToken, "Error: ", false, true},
  };
  for (const Variant& v : kVariants) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(v.name) + ": " + c.name);
      writeConfig({{"cloud", v.cloud}, {v.userKey, "alice"}, {v.tokenKey, logintest::encrypted(c.storedToken)}});
      standin_.reset();
      for (const auto& [name, value] : c.settings) standin_.set(name, value);
      std::string before = config();
      std::string url = standin_.baseUrl();
      if (c.stopped) url = testsupport::AccountStandin().baseUrl();  // stopped again at once

      auto outcome = testchild::run(program({"logout"}, url));
      EXPECT_EQ(outcome.exitCode, 255);
      if (c.exact) {
        EXPECT_EQ(outcome.output, c.error);
      } else {
        EXPECT_TRUE(outcome.output.starts_with(c.error)) << outcome.output;
        // More than one byte must follow the beginning. "Error: " has 7 bytes, so an output of 8,
        // the bare beginning and a line feed, fails; some reason has to be printed.
        EXPECT_GT(outcome.output.size(), c.error.size() + 1) << outcome.output;
      }
      // The token is reset after a successful answer and not before, so a user whose logout failed
      // can try again with the same token.
      EXPECT_EQ(config(), before);
    }
  }
}

TEST_F(Logout, Refusals) {
  struct Case {
    const char* name;
    std::string cloud;
    std::vector<std::string> args;
    std::string expected;  // found in the output
    int status;
  };
  // Three kinds of ending: an unsupported cloud gives 255, an undefined flag gives 3, and an extra
  // word shows text naming the command and ends with 0.
  const Case cases[] = {
      {"a stored cloud of neither variant", "other", {"logout"}, "Error: unsupported cloud\n", 255},
      {"the stored cloud is compared exactly", "ENT", {"logout"}, "Error: unsupported cloud\n", 255},
      {"a positional word", "pub", {"logout", "now"}, "  logout", 0},
      {"logout has no -cloud", "pub", {"logout", "-cloud=ent"}, "Error: flag provided but not defined: -cloud\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Tokens are stored for both variants, so a run that sends no request was stopped by the
    // refusal and not by a missing token.
    writeConfig({{"cloud", c.cloud}, {"dvCloudToken", logintest::encrypted(kToken)},
                 {"dvENTCloudToken", logintest::encrypted(kToken)}});
    standin_.reset();
    std::string before = config();

    auto outcome = logout(c.args);
    EXPECT_EQ(outcome.exitCode, c.status);
    EXPECT_NE(outcome.output.find(c.expected), std::string::npos) << outcome.output;
    EXPECT_TRUE(standin_.requests().empty());
    EXPECT_EQ(config(), before);
  }
}

TEST_F(Logout, AConfigurationFileThatCannotBeWrittenEndsWithStatus6) {
  writeConfig({{"cloud", "pub"}, {"dvCloudUsername", "alice"}, {"dvCloudToken", logintest::encrypted(kToken)},
               {"utilLogPath", ""}, {"sdkLogPath", ""}});
  standin_.reset();
  std::string before = config();

  // The second argument turns on the file size limit, which makes saving the configuration fail in
  // the child.
  auto outcome = logout({"logout"}, true);
  EXPECT_EQ(outcome.exitCode, 6);
  EXPECT_TRUE(outcome.output.starts_with("Error: ")) << outcome.output;
  EXPECT_EQ(outcome.output.find("logout successfully"), std::string::npos);
  // The request goes out before the file is written, so the service has been asked once even
  // though the command ends with 6 and prints no success line.
  EXPECT_EQ(requestsTo(kVariants[0].logoutPath).size(), 1u);
  // A failed write must leave the old file whole, neither cut short nor half replaced.
  EXPECT_EQ(config(), before);
}

TEST_F(Logout, GoesToTheServiceOfTheLastLogin) {
  // Log in to the public service, then the enterprise one; the logout goes to the enterprise
  // service with the token the second login stored, and leaves the public login alone.
  standin_.reset();
  // The order of kVariants matters here: the public variant is first and the enterprise one
  // second, so the stored cloud at the end is the enterprise one.
  for (const Variant& v : kVariants) {
    standin_.set("username", std::string(v.cloud) + "-user");
    testsupport::PtyChild pty(program(v.loginArgs, standin_.baseUrl()));
    // Waiting for each prompt keeps the answers in step with the program; the carriage return that
    // ends each answer is what the Enter key sends on a terminal.
    ASSERT_TRUE(pty.waitFor("Username:"));
    pty.send(std::string(v.cloud) + "-user\r");
    ASSERT_TRUE(pty.waitFor("Password:"));
    pty.send("secret\r");
    ASSERT_EQ(pty.wait(), 0) << pty.screen();
  }
  // Drops the login requests, so that the logout is the single one counted below.
  standin_.reset();
  std::string before = config();

  auto outcome = logout();
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output, "ent-user logout successfully!\n");
  auto requests = standin_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, kVariants[1].logoutPath);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + std::string(kToken));
  EXPECT_EQ(config(), configWith(before, {{"dvENTCloudToken", kTokenPlaceholder}}));
  // Both logins stored the same token, so the header cannot tell them apart. The request path, the
  // user name printed and this untouched line show which login was ended.
  EXPECT_NE(config().find("dvCloudToken=" + logintest::encrypted(kToken) + "\n"), std::string::npos);
}

}  // namespace
