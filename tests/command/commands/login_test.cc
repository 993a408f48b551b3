// The login command against the account stand-in, run as the program runs, on a terminal of
// its own: the prompts, the log-in request, the configuration file afterwards, the failures and
// the terminal mode left behind. Both service variants.

#include "command/commands/login.h"

#include <signal.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "child.h"
#include "login_fixture.h"

namespace {

using logintest::kToken;
using logintest::kVariants;
using logintest::Variant;
using testsupport::PtyChild;

class Login : public logintest::AccountFixture {
 protected:
  std::unique_ptr<PtyChild> start(std::vector<std::string> args, bool limitFileSize = false) {
    return std::make_unique<PtyChild>(program(std::move(args), standin_.baseUrl(), limitFileSize));
  }
  // Answers both prompts: keys at the user-name prompt, then the password and Enter.
  static void answer(PtyChild& pty, const std::string& nameKeys, const std::string& password) {
    // Waiting for each prompt keeps the keys from arriving before the program reads them. nameKeys
    // must bring its own "\r", while the password gets one added here. A failed ASSERT leaves only
    // this helper: the calling test goes on, and its later checks fail as well.
    ASSERT_TRUE(pty.waitFor("Username:")) << pty.screen();
    pty.send(nameKeys);
    ASSERT_TRUE(pty.waitFor("Password:")) << pty.screen();
    pty.send(password + "\r");
  }
  // The first screen row that begins with prefix, or "".
  static std::string rowStarting(const PtyChild& pty, const std::string& prefix) {
    // Without a match the caller gets "", so a missing error line fails its comparison or its
    // length check instead of reading a row that is not there.
    for (const auto& row : pty.rows()) {
      if (row.starts_with(prefix)) return row;
    }
    return "";
  }
  // Neither the password nor the token reached the terminal or a log.
  void expectNoSecretShown(const PtyChild& pty, const std::string& password) {
    // password is what the test typed, right or wrong, so a refused password must stay hidden too.
    // The token is looked for even in runs that failed before one was issued.
    for (const std::string& secret : {password, std::string(kToken)}) {
      EXPECT_EQ(pty.output().find(secret), std::string::npos) << secret << " shown";
      EXPECT_EQ(logs().find(secret), std::string::npos) << secret << " logged";
    }
  }
};

TEST_F(Login, StoresTheServiceTheUserNameAndTheEncryptedToken) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    // The other variant was the last one used: its lines stay, only "cloud" moves.
    const Variant& other = logintest::otherVariant(v);
    // The file starts out with the other variant's user and token. Since the check below compares
    // the whole file with `before` plus three changed lines, a log-in that dropped or rewrote
    // bob's entries would fail.
    writeConfig({{"cloud", other.cloud}, {other.userKey, "bob"}, {other.tokenKey, logintest::encrypted("bob-token")}});
    standin_.reset();
    std::string before = config();

    auto pty = start(v.loginArgs);
    answer(*pty, "alice\r", "secret");
    EXPECT_EQ(pty->wait(), 0) << pty->screen();

    // The six letters of "secret" show as six asterisks. Comparing all rows also proves that
    // nothing else was printed.
    EXPECT_EQ(pty->rows(), (std::vector<std::string>{"Username:alice", "Password:******", "alice login successfully!"}));
    // The token is compared in its encrypted form, which works only as long as encrypting the same
    // token twice gives the same text.
    EXPECT_EQ(config(), configWith(before, {{"cloud", v.cloud},
                                            {v.userKey, "alice"},
                                            {v.tokenKey, logintest::encrypted(kToken)}}));
    // The file holds a log-in token, so only its owner may read or write it.
    EXPECT_EQ(testfiles::mode(config_), 0600);
    auto logins = requestsTo(v.loginPath);
    // An ASSERT, because logins[0] below must not be read from an empty list.
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].form[v.userField], "alice");
    EXPECT_EQ(logins[0].form["password"], "secret");
    expectNoSecretShown(*pty, "secret");
    EXPECT_TRUE(pty->modeUnchanged());
  }
}

TEST_F(Login, TheUserNameLineStartsWithTheStoredName) {
  struct Case {
    const char* name;
    size_t variant;
    std::string stored;  // as the file holds it
    std::string shown;   // the prompt line before any key
    std::string keys;
    std::string sent;    // the user name of the log-in
  };
  // "\x7f" is Backspace: "alicx" becomes "alic", and the "e" makes it "alice". "\x15" is Ctrl-U,
  // which clears "bob" before "alice" is typed. Both literals are split in two because a hex
  // escape takes in every hex digit that follows, so "\x7fe" would be read as one character.
  const Case cases[] = {
      {"public: Enter alone takes the stored name", 0, "alice", "Username:alice", "\r", "alice"},
      {"enterprise: Enter alone takes the stored name", 1, "alice", "Username:alice", "\r", "alice"},
      {"the stored name edited", 0, "alicx", "Username:alicx", "\x7f" "e\r", "alice"},
      {"the stored name replaced", 1, "bob", "Username:bob", "\x15" "alice\r", "alice"},
      {"no stored name", 0, logintest::kUserPlaceholder, "Username:", "alice\r", "alice"},
      {"a name of blanks alone is sent as it is", 0, logintest::kUserPlaceholder, "Username:", "   \r", "   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Variant& v = kVariants[c.variant];
    writeConfig({{v.userKey, c.stored}});
    standin_.reset();
    standin_.set("username", c.sent);

    auto pty = start(v.loginArgs);
    ASSERT_TRUE(pty->waitFor(c.shown));
    // waitFor is also content when more text follows. The exact row shows that the stored
    // placeholder leaves the prompt at a bare "Username:" and is not offered as a name.
    EXPECT_EQ(pty->rows().at(0), c.shown);
    ASSERT_TRUE(pty->waitFor("Username:"));
    pty->send(c.keys);
    ASSERT_TRUE(pty->waitFor("Password:"));
    pty->send("secret\r");
    EXPECT_EQ(pty->wait(), 0) << pty->screen();

    auto logins = requestsTo(v.loginPath);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].form[v.userField], c.sent);
    EXPECT_NE(pty->screen().find(c.sent + " login successfully!"), std::string::npos) << pty->screen();
  }
}

TEST_F(Login, AFailedLogInStoresNothing) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> settings;
    std::string password;
    std::string error;  // the whole error line, or its beginning when stopped
    bool stopped = false;
  };
  // The message ending in "100%" must come out unchanged, which would not be certain if it were
  // used as a format string. For the unanswered request only "Error: " is fixed, as the text after
  // it is not pinned down here.
  const Case cases[] = {
      {"wrong password", {}, "not-the-one", "Error: wrong username or password"},
      {"failing status with its message", {{"fail_status", "500"}, {"fail_msg", "service down 100%"}}, "secret",
       "Error: service down 100%"},
      {"HTTP 401", {{"http_status", "401"}, {"http_body", "no entry"}}, "secret",
       "Error: status code is 401, body is no entry"},
      {"the service does not answer", {}, "secret", "Error: ", true},
      {"a reply nested far deeper than any real one", {{"data_nesting", "100000"}}, "secret",
       "Error: json: the reply nests arrays or objects more than 64 levels deep"},
  };
  for (const Variant& v : kVariants) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(v.name) + ": " + c.name);
      standin_.reset();
      for (const auto& [name, value] : c.settings) standin_.set(name, value);
      std::string before = config();
      std::string url = standin_.baseUrl();
      if (c.stopped) {
        auto gone = std::make_unique<testsupport::AccountStandin>();
        url = gone->baseUrl();
      }  // stopped here: nothing listens on its port any more

      PtyChild pty(program(v.loginArgs, url));
      answer(pty, "alice\r", c.password);
      EXPECT_EQ(pty.wait(), 255) << pty.screen();

      std::string line = rowStarting(pty, "Error: ");
      if (c.stopped) {
        // Longer than the prefix "Error: " means that some reason follows it.
        EXPECT_GT(line.size(), c.error.size()) << pty.screen();
      } else {
        EXPECT_EQ(line, c.error) << pty.screen();
      }
      EXPECT_EQ(pty.screen().find("login successfully"), std::string::npos);
      EXPECT_EQ(config(), before);
      expectNoSecretShown(pty, c.password);
      EXPECT_TRUE(pty.modeUnchanged());
    }
  }
}

TEST_F(Login, RefusalsBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string stored;  // the public user name in the file
    std::string keys;    // typed at the user-name prompt; empty: no prompt expected
    std::string expected;
    int status;
  };
  // "\x15\r" wipes the stored "alice" and submits nothing, which is refused, unlike the name of
  // blanks above. A positional word is no error: it brings up the general usage with status 0, and
  // the expected texts are lines of that usage.
  const Case cases[] = {
      {"an empty user name", {"login"}, logintest::kUserPlaceholder, "\r", "Error: username is empty", 255},
      {"the stored name deleted", {"login"}, "alice", "\x15\r", "Error: username is empty", 255},
      {"-cloud is compared exactly", {"login", "-cloud=ENT"}, "alice", "", "Error: unsupported cloud", 255},
      {"an empty -cloud", {"login", "-cloud="}, "alice", "", "Error: unsupported cloud", 255},
      {"a positional word", {"login", "alice"}, "alice", "", "  login         [options...]", 0},
      {"a positional word after the option", {"login", "-cloud=ent", "x"}, "alice", "", "  logout", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeConfig({{"dvCloudUsername", c.stored}});
    standin_.reset();
    std::string before = config();

    auto pty = start(c.args);
    if (!c.keys.empty()) {
      ASSERT_TRUE(pty->waitFor("Username:"));
      pty->send(c.keys);
    }
    EXPECT_EQ(pty->wait(), c.status) << pty->screen();

    EXPECT_NE(pty->screen().find(c.expected), std::string::npos) << pty->screen();
    // Even where the user name is asked for, an empty one ends the run before the password prompt.
    EXPECT_EQ(pty->screen().find("Password:"), std::string::npos);
    if (c.keys.empty()) {
      EXPECT_EQ(pty->screen().find("Username:"), std::string::npos);
    }
    EXPECT_TRUE(standin_.requests().empty());
    EXPECT_EQ(config(), before);
    EXPECT_TRUE(pty->modeUnchanged());
  }
}

TEST_F(Login, AnInterruptedPromptLeavesTheTerminalAsItWas) {
  struct Case {
    const char* name;
    bool atPassword;  // else at the user-name prompt
    std::string keys;  // empty: SIGINT sent to the process
    std::string expected;
    int status;
  };
  // Ctrl-C typed at a prompt is read as a key and ends in an error with status 255. A SIGINT sent
  // from outside ends the run with 9, and no error line is checked for it.
  const Case cases[] = {
      {"Ctrl-C at the user name", false, "al\x03", "Error: interrupted", 255},
      {"Ctrl-D in an empty user name", false, "\x04", "Error: EOF", 255},
      {"Ctrl-C at the password", true, "pw\x03", "Error: read password", 255},
      {"Ctrl-D in an empty password", true, "\x04", "Error: read password", 255},
      {"SIGINT at the user name", false, "", "", 9},
      {"SIGINT at the password", true, "", "", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin_.reset();
    std::string before = config();

    auto pty = start({"login"});
    ASSERT_TRUE(pty->waitFor("Username:"));
    if (c.atPassword) {
      pty->send("alice\r");
      ASSERT_TRUE(pty->waitFor("Password:"));
    }
    // The signal is sent only after the prompt has appeared, so it arrives while the program is
    // waiting for input, when the terminal mode is at stake.
    if (c.keys.empty()) {
      ::kill(pty->pid(), SIGINT);
    } else {
      pty->send(c.keys);
    }
    EXPECT_EQ(pty->wait(), c.status) << pty->screen();

    if (!c.expected.empty()) {
      EXPECT_EQ(rowStarting(*pty, "Error: "), c.expected) << pty->screen();
    }
    EXPECT_TRUE(pty->modeUnchanged());
    EXPECT_TRUE(standin_.requests().empty());
    EXPECT_EQ(config(), before);
  }
}

TEST_F(Login, AConfigurationFileThatCannotBeWrittenEndsWithStatus6) {
  // No log files: the size limit is for the configuration file.
  writeConfig({{"utilLogPath", ""}, {"sdkLogPath", ""}});
  std::string before = config();

  // `true` limits the file size in the child, which makes writing the configuration fail after the
  // service has accepted the log-in.
  auto pty = start({"login"}, true);
  answer(*pty, "alice\r", "secret");
  EXPECT_EQ(pty->wait(), 6) << pty->screen();

  // "Error: " has 7 characters, so a longer row carries a reason.
  EXPECT_GT(rowStarting(*pty, "Error: ").size(), 7u) << pty->screen();
  EXPECT_EQ(pty->screen().find("login successfully"), std::string::npos);
  // The one request shows that the run got past the service and failed while storing. That is why
  // it ends with 6 and not with the 255 of a failed log-in, and the old file must still be whole.
  EXPECT_EQ(requestsTo(kVariants[0].loginPath).size(), 1u);
  EXPECT_EQ(config(), before);
  EXPECT_TRUE(pty->modeUnchanged());
}

TEST_F(Login, WithoutATerminalNothingIsAsked) {
  // This child runs without a pseudo-terminal, so the line editor refuses to open and the run ends
  // before any prompt or request.
  auto outcome = testchild::run(program({"login"}, standin_.baseUrl()));
  EXPECT_EQ(outcome.exitCode, 255);
  EXPECT_EQ(outcome.output, "Error: cannot open the line editor: standard input is not a terminal\n");
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(Login, HelpTexts) {
  // Only the beginning of the log-in help is compared, up to the first line of the -e option; the
  // logout help below is compared whole.
  auto login = testchild::run(program({"help", "login"}, standin_.baseUrl()));
  EXPECT_EQ(login.exitCode, 0);
  EXPECT_TRUE(login.output.starts_with("Summary:\n"
                                       "  You can use this tool after you login to Drovane\n"
                                       "\n"
                                       "Syntax:\n"
                                       "  lumiraq login\n"
                                       "    Login to the public cloud\n"
                                       "\n"
                                       "  lumiraq login -cloud=ent\n"
                                       "    Login to the enterprise cloud\n"
                                       "\n"
                                       "Options:\n"
                                       "\n"
                                       "  -cloud=[ent/pub]\n"
                                       "    Login to the enterprise cloud. Default is the public cloud\n"
                                       "\n"
                                       "  -e=xxx\n"))
      << login.output;

  auto logout = testchild::run(program({"help", "logout"}, standin_.baseUrl()));
  EXPECT_EQ(logout.exitCode, 0);
  EXPECT_EQ(logout.output, "Summary:\n  logout from Drovane\n\nSyntax:\n  lumiraq logout\n\n");
}

}  // namespace
