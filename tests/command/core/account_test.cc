// The account step against the account-service stand-in (which service, which space, what enters
// configMap, and the failures that end a command with 255) and the mapping of the user's
// "oss://" paths onto the account's bucket and base path.

#include "command/core/account.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>

#include "capture.h"
#include "command/commands/cp.h"
#include "command/commands/ls.h"
#include "command/commands/mkdir.h"
#include "command/commands/mv.h"
#include "command/commands/rm.h"
#include "command/core/command.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/task/helpers.h"
#include "program.h"
#include "support/account_standin.h"

namespace {

// Two sides of the account step are tested. Mapping fills configMap by hand and checks how
// bucketName and basePath turn a user's path into a storage path and back. Account gets those same
// keys from a local service, either by calling RequestOssInfo in this process or by running whole
// commands that load a written configuration. Both work on the process-wide configMap, which is
// why each fixture resets it after a test. The order is the same throughout: set up the service,
// fill the configuration, make the request, then build the storage client from what the request
// stored.
class Mapping : public ::testing::Test {
 protected:
  // The tests write straight into the process-wide configuration, so without this reset the last
  // case's bucket would carry over into the next test.
  void TearDown() override { command::resetConfigStateForTest(); }
};

TEST_F(Mapping, UserPathsLieUnderTheAccountsRootAndShowInTheUsersForm) {
  struct Case {
    const char* bucket;    // nullptr: no bucketName in configMap
    const char* basePath;  // nullptr: no basePath
    std::string to;        // ChangePrefixToUser(to) == toResult
    std::string toResult;
    std::string from;  // ChangePrefixFromUser(from) == fromResult
    std::string fromResult;
  };
  const Case cases[] = {
      {"b", "u/", "oss://dir/a.zip", "oss://b/u/dir/a.zip", "oss://b/u/dir/a.zip", "oss://dir/a.zip"},
      {"b", "u/", "oss://", "oss://b/u/", "u/dir/a.zip", "dir/a.zip"},
      {"b", "u/", "a.zip", "a.zip", "dir/menu/x", "dir/menx"},
      {"b", "u/", "oss://a/oss://c", "oss://b/u/a/oss://b/u/c", "fyr://b/u/k", "fyr://b/k"},
      {"b", "u/", "/abs/oss://x", "/abs/oss://x", "oss://other/u/k", "oss://other/u/k"},
      {"b", "", "oss://x", "oss://b/x", "oss://b/x", "oss://x"},
      {"b", "", "dir/a", "dir/a", "dir/a", "dir/a"},
      {nullptr, nullptr, "oss://x", "oss:///x", "oss:///x", "oss://x"},
  };
  for (const Case& c : cases) {
    // A null column stands for a missing key, so the previous case's entries have to go before the
    // two conditional assignments.
    command::configMap.clear();
    if (c.bucket) command::configMap["bucketName"] = c.bucket;
    if (c.basePath) command::configMap["basePath"] = c.basePath;
    EXPECT_EQ(command::ChangePrefixToUser(c.to), c.toResult) << c.to;
    EXPECT_EQ(command::ChangePrefixFromUser(c.from), c.fromResult) << c.from;
  }
}

// The user's space is what lies below the base path: the base path itself, its parents and a
// folder that only begins with its text are not in it.
TEST_F(Mapping, OnlyKeysBelowTheBasePathLieInTheUsersSpace) {
  struct Case {
    const char* basePath;
    const char* key;
    bool below;
  };
  // The base path ends in a slash, and that slash is what keeps "u/1001x/" out although it begins
  // with "u/1001". With an empty base path the key "x/" counts as below the root, but the empty
  // key is the root itself and does not.
  const Case cases[] = {
      {"u/1001/", "u/1001/x/", true},  {"u/1001/", "u/1001/x", true},  {"u/1001/", "u/1001/", false},
      {"u/1001/", "u/", false},        {"u/1001/", "u/1001x/", false}, {"u/1001/", "v/1001/x/", false},
      {"u/1001/", "", false},          {"", "x/", true},               {"", "", false},
  };
  for (const Case& c : cases) {
    command::configMap = {{"bucketName", "b"}, {"basePath", c.basePath}};
    EXPECT_EQ(command::isBelowUserRoot(c.key), c.below) << c.basePath << " " << c.key;
  }
}

// One stand-in for the whole suite; each test starts from its start settings.
class Account : public ::testing::Test, public testprogram::Program {
 protected:
  static void SetUpTestSuite() { standin_ = new testsupport::AccountStandin(); }
  static void TearDownTestSuite() {
    // Under gtest's repeat option the suite is set up again in the same process, so the pointer is
    // cleared here and assigned afresh in SetUpTestSuite.
    delete standin_;
    standin_ = nullptr;
  }
  void SetUp() override {
    standin_->reset();
    accountUrl = standin_->baseUrl();
  }
  void TearDown() override { command::resetConfigStateForTest(); }

  // "acct": the account step as the storage commands run it; shows what it put into configMap.
  static std::vector<command::CommandPtr> acct() {
    // The command is made without an action because the action needs a pointer to the finished
    // command.
    auto c = std::make_shared<testprogram::TestCommand>("acct", nullptr);
    // The action is stored inside the command it uses. Capturing the shared pointer instead of the
    // raw one would make the command own itself, and it would never be freed.
    c->action = [raw = c.get()]() -> assist::Status {
      if (auto st = raw->RequestOssInfo(false, false); !st) {
        command::printError(st.error());
        // Printed on failure only, so that a test can see from outside whether the failed step had
        // already changed the configuration.
        command::printLine("endpoint:%s", command::configValue("endpoint"));
        return st;
      }
      // The client is built from configMap, so this has to follow RequestOssInfo; earlier it would
      // still see the file's endpoint and keys.
      if (auto st = command::refreshFyrClient(false); !st) {
        command::printError(st.error());
        return st;
      }
      command::printLine("client:%s bucket:%s", command::fyrClient()->conf().endpoint, command::configValue("bucketName"));
      return {};
    };
    return {c};
  }

  static testsupport::AccountStandin* standin_;
};

testsupport::AccountStandin* Account::standin_ = nullptr;

TEST_F(Account, AsksTheChosenServiceForTheChosenSpace) {
  struct Case {
    const char* cloud;
    bool isPublic, entPublic;
    std::string path;
    std::string basePath;
  };
  // isPublic outranks entPublic: with both set, either service is asked for its public space.
  // entPublic alone changes the request for "ent" only, giving the path that ends in /ent and the
  // base path "ent-public/".
  const Case cases[] = {
      {"pub", false, false, "/app/api/storage/sts/token/user", "u/1001/"},
      {"pub", true, false, "/app/api/storage/sts/token/public", "public/"},
      {"pub", false, true, "/app/api/storage/sts/token/user", "u/1001/"},  // no enterprise datasets
      {"pub", true, true, "/app/api/storage/sts/token/public", "public/"},
      {"ent", false, false, "/app/v1/app/storage/sts/token/user", "u/1001/"},
      {"ent", false, true, "/app/v1/app/storage/sts/token/ent", "ent-public/"},
      {"ent", true, true, "/app/v1/app/storage/sts/token/public", "public/"},
  };
  command::useAccountBaseUrlsForTest(standin_->baseUrl(), standin_->baseUrl());
  for (const Case& c : cases) {
    standin_->reset();
    // "token" starts as "file-token" so that finding "tmp-sts-token" at the end proves the reply
    // replaced it.
    command::configMap = {{"cloud", c.cloud},
                          {"dvCloudToken", "account-token-1"},
                          {"dvENTCloudToken", "account-token-1"},
                          {"token", "file-token"}};
    // No action is needed, as the test calls the account step on the command directly.
    testprogram::TestCommand cmd("acct", nullptr);
    ASSERT_TRUE(cmd.RequestOssInfo(c.isPublic, c.entPublic).has_value()) << c.path;
    auto requests = standin_->requests();
    // Exactly one request per case: the step neither retries nor asks a second space. The reset at
    // the top of the loop keeps earlier cases out of the count.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, c.path);
    EXPECT_EQ(requests[0].header("Authorization").value_or(""), "Bearer account-token-1");
    EXPECT_EQ(command::configValue("basePath"), c.basePath);
    EXPECT_EQ(command::configValue("bucketName"), "b");
    EXPECT_EQ(command::configValue("endpoint"), "http://127.0.0.1:9000");
    EXPECT_EQ(command::configValue("ak"), "tmp-ak");
    EXPECT_EQ(command::configValue("sk"), "tmp-sk");
    EXPECT_EQ(command::configValue("token"), "tmp-sts-token");
  }
}

TEST_F(Account, KeepsTheFilesTokenAndTakesTheBasePathAsGiven) {
  struct Case {
    std::string stsToken, basePath;
    std::string token, mappedBasePath;
  };
  // An empty token in the reply leaves the configured "file-token" in place. A base path without a
  // final slash gets one, so "u/1001" becomes "u/1001/", while an empty one stays empty and does
  // not turn into "/".
  const Case cases[] = {
      {"", "u/1001", "file-token", "u/1001/"},
      {"sts", "u/", "sts", "u/"},
      {"sts", "", "sts", ""},
  };
  command::useAccountBaseUrlsForTest(standin_->baseUrl(), standin_->baseUrl());
  for (const Case& c : cases) {
    standin_->reset();
    standin_->set("sts_token", c.stsToken);
    standin_->set("base_path", c.basePath);
    command::configMap = {{"cloud", "pub"}, {"dvCloudToken", "account-token-1"}, {"token", "file-token"}};
    testprogram::TestCommand cmd("acct", nullptr);
    ASSERT_TRUE(cmd.RequestOssInfo(false, false).has_value());
    EXPECT_EQ(command::configValue("token"), c.token);
    EXPECT_EQ(command::configValue("basePath"), c.mappedBasePath);
  }
}

// A loopback port that nothing listens on.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind lets the system pick a free one. getsockname then reads back
  // which port that was, and the socket is closed without ever having listened.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The account step replaces the storage client and closes the one the command had: the command
// must take the new one, or none when it cannot be made.
TEST_F(Account, TheCommandTakesTheClientTheAccountStepMade) {
  struct Case {
    std::string proxy;
    std::string endpoint;  // of the command's client, or the error it gives
  };
  const Case cases[] = {
      {"", "http://127.0.0.1:9000"},
      {"http://proxy.invalid:99999", "the storage client is not initialised"},
  };
  command::useAccountBaseUrlsForTest(standin_->baseUrl(), standin_->baseUrl());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    standin_->reset();
    // The starting endpoint differs from the one the service gives, so the endpoint of the
    // command's client tells the old client from the new.
    command::configMap = {{"cloud", "pub"}, {"dvCloudToken", "account-token-1"}, {"endpoint", "http://before.example"}};
    ASSERT_TRUE(command::refreshFyrClient(false));
    testprogram::TestCommand cmd("acct", nullptr);
    cmd.useClient(command::fyrClient());
    // Set only after the first client exists, because with this proxy that first refresh would
    // fail too. Port 99999 lies above the 65535 limit.
    command::configMap["proxyUrl"] = c.proxy;
    testcapture::Stdout capture;
    auto st = command::requestAccountAndClient(cmd, false, false);
    EXPECT_EQ(st.has_value(), c.proxy.empty()) << capture.text();
    auto client = cmd.storage();
    // Folds both outcomes into one string: the endpoint of the client the command holds, or the
    // text of the error it gives when it holds none.
    EXPECT_EQ(client ? (*client)->conf().endpoint : client.error().text(), c.endpoint);
    if (client) {
      // Compares pointers, not settings: the command must hold the process-wide client itself, not
      // an equal one.
      EXPECT_EQ(*client, command::fyrClient());
    }
  }
  // TearDown resets the configuration but not the clients, so the ones made here are dropped
  // explicitly.
  command::resetFyrClientsForTest();
}

TEST_F(Account, AFailingAccountStepIsPrintedAndEndsWith255) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> settings;
    std::string cloud;
    bool stopped;        // the account service does not answer
    std::string error;   // the whole error line, or only its start when prefixOnly
    bool prefixOnly;
  };
  // The "%d" in the first message shows that a text from the service is printed as data and not
  // used as a format. The base path with an escape and a line break must come out as the visible
  // characters \x1b and \n, which also keeps the error on one line. "Pub" is refused because the
  // service name is matched with its exact case.
  const Case cases[] = {
      {{{"fail_status", "1"}, {"fail_msg", "token expired 100%d"}}, "pub", false, "Error: token expired 100%d", false},
      {{{"http_status", "401"}, {"http_body", "denied"}}, "pub", false, "Error: status code is 401, body is denied", false},
      {{{"bad_expiration", "true"}}, "pub", false, "Error: ", true},
      {{}, "pub", true, "Error: ", true},
      {{{"fail_status", "500"}, {"fail_msg", "enterprise down"}}, "ent", false, "Error: enterprise down", false},
      {{{"base_path", "u/1001/../../etc"}}, "pub", false,
       "Error: The base path [u/1001/../../etc] given by the account service has a \".\" or \"..\" segment", false},
      {{{"base_path", "./u"}}, "pub", false,
       "Error: The base path [./u] given by the account service has a \".\" or \"..\" segment", false},
      {{{"base_path", "u/\x1b[2J\n1001"}}, "pub", false,
       "Error: The base path [u/\\x1b[2J\\n1001] given by the account service holds a control character", false},
      {{}, "Pub", false, "Error: unsupported cloud", false},
      {{}, "", false, "Error: unsupported cloud", false},
  };
  for (const Case& c : cases) {
    standin_->reset();
    for (const auto& [name, value] : c.settings) standin_->set(name, value);
    accountUrl = c.stopped ? "http://127.0.0.1:" + std::to_string(closedPort()) : standin_->baseUrl();
    writeConfig("cloud=" + c.cloud + "\ndvCloudToken=account-token-1\ndvENTCloudToken=account-token-1\n");
    auto r = run({"acct"}, acct);
    EXPECT_EQ(r.exitCode, 255) << r.output;
    auto lines = testfiles::lines(r.output);
    // One line is the error and the other is the endpoint that the acct action prints after a
    // failed step.
    ASSERT_EQ(lines.size(), 2u) << r.output;
    if (c.prefixOnly) {
      EXPECT_EQ(lines[0].rfind(c.error, 0), 0u) << lines[0];
      // Some reason has to follow the bare "Error: " even where its wording is not fixed by the
      // case.
      EXPECT_GT(lines[0].size(), c.error.size());
    } else {
      EXPECT_EQ(lines[0], c.error);
    }
    EXPECT_EQ(lines[1], "endpoint:http://your-endpoint") << "nothing enters configMap on a failure";
    // The account token was sent or was ready to be sent, yet neither the output nor the tool's
    // log may show it.
    EXPECT_EQ(r.output.find("account-token-1"), std::string::npos);
    EXPECT_EQ(toolLog().find("account-token-1"), std::string::npos);
  }
}

// Every storage command whose account step is refused for want of a valid log-in keeps the
// service's refusal and adds a line that says to log in; other failures get no such line.
TEST_F(Account, ARefusedLogInSaysToLogInFirst) {
  const std::string noOne = "No one is logged in: run \"lumiraq login\" first";
  struct Case {
    const char* name;
    std::string config;  // besides the log lines
    std::vector<std::pair<std::string, std::string>> settings;
    bool stopped;        // the account service does not answer
    std::string error;   // the start of the first line
    std::string hint;    // the second line, "" for none
  };
  // The hint depends on the token and on the refusal. A missing, blank or placeholder token gives
  // "No one is logged in", even when the service does not answer. A real token refused with 401
  // gives "no longer valid". With a real token, a 503, the service's own message or no answer
  // gives no hint. In the enterprise case only dvCloudToken is set, so that service's own token is
  // missing and the hint names -cloud=ent.
  const Case cases[] = {
      {"never logged in", "cloud=pub\n", {}, false, "Error: status code is 401, body is {", noOne},
      {"logged out", "cloud=pub\ndvCloudToken=*** Provide drovane's token ***\n", {}, false,
       "Error: status code is 401, body is {", noOne},
      {"a blank token", "cloud=pub\ndvCloudToken=  \n", {}, false, "Error: status code is 401, body is {", noOne},
      {"never logged in to the enterprise service", "cloud=ent\ndvCloudToken=account-token-1\n", {}, false,
       "Error: status code is 401, body is {", "No one is logged in: run \"lumiraq login -cloud=ent\" first"},
      {"no service and no token", "cloud=pub\n", {}, true, "Error: ", noOne},
      {"a token the service no longer knows", "cloud=pub\ndvCloudToken=stale-token\n", {}, false,
       "Error: status code is 401, body is {",
       "The stored log-in is no longer valid: run \"lumiraq login\" first"},
      {"another refusal", "cloud=pub\ndvCloudToken=account-token-1\n", {{"http_status", "503"}, {"http_body", "busy"}},
       false, "Error: status code is 503, body is busy", ""},
      {"the service's own message", "cloud=pub\ndvCloudToken=account-token-1\n",
       {{"fail_status", "1"}, {"fail_msg", "quota used up"}}, false, "Error: quota used up", ""},
      {"no service", "cloud=pub\ndvCloudToken=account-token-1\n", {}, true, "Error: ", ""},
      {"a reply nested far deeper than any real one", "cloud=pub\ndvCloudToken=account-token-1\n",
       {{"data_nesting", "100000"}}, false, "Error: json: the reply nests arrays or objects more than 64 levels deep",
       ""},
      {"an unknown service", "cloud=Pub\n", {}, false, "Error: unsupported cloud", ""},
  };
  auto storageCommands = [] {
    return std::vector<command::CommandPtr>{command::initLs(), command::initRm(), command::initMkdir(),
                                            command::initCp(), command::initMv()};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin_->reset();
    for (const auto& [name, value] : c.settings) standin_->set(name, value);
    accountUrl = c.stopped ? "http://127.0.0.1:" + std::to_string(closedPort()) : standin_->baseUrl();
    writeConfig(c.config);
    // None of these objects is created first: each run has to end in the account step, before its
    // paths matter.
    const std::vector<std::vector<std::string>> runs = {{"ls", "oss://"},
                                                        {"rm", "oss://a.zip", "-f"},
                                                        {"mkdir", "oss://d/"},
                                                        {"cp", "oss://a.zip", dir.file("a.zip")},
                                                        {"mv", "oss://a.zip", "oss://b.zip"}};
    for (const auto& words : runs) {
      auto r = run(words, storageCommands);
      EXPECT_EQ(r.exitCode, 255) << words[0] << ": " << r.output;
      auto lines = testfiles::lines(r.output);
      // The count is exact, so a command that went on after the refusal and printed more would
      // fail here.
      ASSERT_EQ(lines.size(), c.hint.empty() ? 1u : 2u) << words[0] << ": " << r.output;
      EXPECT_EQ(lines[0].rfind(c.error, 0), 0u) << words[0] << ": " << lines[0];
      if (!c.hint.empty()) {
        EXPECT_EQ(lines[1], c.hint) << words[0];
      }
    }
  }
}

TEST_F(Account, TheStorageClientFollowsTheAccountAndWarnsOnceAboutPlainHttp) {
  struct Case {
    std::string endpoint;
    int warnings;
  };
  const Case cases[] = {{"http://127.0.0.1:9000", 1}, {"https://127.0.0.1:9443", 0}, {"127.0.0.1:9443", 0}};
  for (const Case& c : cases) {
    standin_->reset();
    standin_->set("endpoint", c.endpoint);
    writeConfig("cloud=pub\ndvCloudToken=account-token-1\n");
    ::unlink((dir.file("tool") + ".log").c_str());
    auto r = run({"acct"}, [] {
      auto cmds = acct();
      // A second refresh with the same endpoint adds no second warning.
      auto* inner = static_cast<testprogram::TestCommand*>(cmds[0].get());
      // The original action is copied out before it is replaced. A wrapper that called
      // inner->action would call itself without end.
      auto first = inner->action;
      inner->action = [first]() -> assist::Status {
        auto st = first();
        // The second refresh runs only after a success, so a failed account step keeps its own
        // error as the result.
        if (st) st = command::refreshFyrClient(false);
        return st;
      };
      return cmds;
    });
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "client:" + c.endpoint + " bucket:b\n");
    // The log file was removed before the run, so the count below covers this case's run alone.
    std::string log = toolLog();
    size_t count = 0;
    for (size_t p = log.find("does not use https"); p != std::string::npos; p = log.find("does not use https", p + 1)) {
      ++count;
    }
    EXPECT_EQ(count, static_cast<size_t>(c.warnings)) << log;
    if (c.warnings > 0) {
      EXPECT_NE(log.find("[WARN]: "), std::string::npos);
      EXPECT_NE(log.find(c.endpoint), std::string::npos);
    }
    // The temporary credentials are in configMap when the client and its warning are made, but
    // they must not reach the log.
    EXPECT_EQ(log.find("tmp-sts-token"), std::string::npos);
    EXPECT_EQ(log.find("tmp-sk"), std::string::npos);
  }
}

}  // namespace
