#include "libdrovane/http_client.h"

#include <gtest/gtest.h>

#include <string>

#include "support/account_standin.h"

namespace libdrovane {
namespace {

struct BodyCase {
  const char* what;
  std::string body;
  std::string shown;
};

TEST(ShownBody, CutsAndCleansErrorBodies) {
  // Built from the limit, so the boundary cases move with it. In the last case the three-byte
  // character starts at the final allowed byte; it is dropped whole, which leaves one byte less
  // than the limit before the dots.
  const std::string k(kShownBodyLimit, 'k');
  // Each control character becomes one blank, even a C1 control of two bytes, while each invalid
  // byte gives its own question mark. The literal is split after \x9b because a hex escape would
  // otherwise swallow the 2 that follows.
  const BodyCase cases[] = {
      {"short text stays", "not found", "not found"},
      {"line ends and tabs become blanks", "<h1>\r\nx\ty</h1>", "<h1>  x y</h1>"},
      {"escape sequences lose their escape", "\x1b[31mred\x1b[0m\x07\x7f", " [31mred [0m  "},
      {"UTF-8 text stays", "\xe9\x94\x99\xe8\xaf\xaf", "\xe9\x94\x99\xe8\xaf\xaf"},
      {"C1 controls are replaced", "a\xc2\x9b" "2Jb", "a 2Jb"},
      {"bytes that are not UTF-8 become ?", "a\xff\xc0\x80z", "a???z"},
      {"exactly the limit is not cut", k, k},
      {"longer bodies are cut", k + "tail", k + "..."},
      {"a character is not split by the cut", k.substr(1) + "\xe9\x94\x99" "more", k.substr(1) + "..."},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shownBody(c.body), c.shown);
  }
}

class AccountHttp : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so replies set in one test do not reach the
  // next.
  testsupport::AccountStandin standin;

  // One request to the public own-space path; the error text, or "" on success.
  std::string fetch(HttpClient& client) {
    Message m;
    auto st = client.doGet("/app/api/storage/sts/token/user", {{"Accept", "application/json"}}, {}, m);
    return st ? "" : st.error().text();
  }
};

TEST_F(AccountHttp, SendsTheTokenOnlyWhenNotBlank) {
  struct TokenCase {
    const char* token;
    const char* authorization;  // nullptr: no header
  };
  const TokenCase cases[] = {{"", nullptr}, {" \t", nullptr}, {"account-token-1", "Bearer account-token-1"}};
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.token);
    // Empties the log, so that the size check below counts this case's request alone.
    standin.reset();
    HttpClient client(standin.baseUrl());
    client.SetToken(c.token);
    fetch(client);
    auto log = standin.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].header("Accept"), "application/json");
    if (c.authorization == nullptr) {
      // The header must be absent, not present with an empty value.
      EXPECT_FALSE(log[0].header("Authorization").has_value());
    } else {
      EXPECT_EQ(log[0].header("Authorization"), c.authorization);
    }
  }
}

TEST_F(AccountHttp, TrailingSlashesOfTheBaseUrlAreDropped) {
  // Joined unchanged, this base and the path would give three slashes in a row; the path check
  // below would notice.
  HttpClient client(standin.baseUrl() + "//");
  EXPECT_EQ(client.baseUrl(), standin.baseUrl());
  client.SetToken("account-token-1");
  Message m;
  // Query fields are form-encoded: the blank becomes +, and the & inside the value becomes %26 so
  // that it cannot start another field.
  ASSERT_TRUE(client.doGet("/app/api/storage/sts/token/user", {}, {{"a b", "c&d"}}, m).has_value());
  EXPECT_EQ(m.Status, 0);
  auto log = standin.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/app/api/storage/sts/token/user");
  EXPECT_EQ(log[0].query, "a+b=c%26d");
}

TEST_F(AccountHttp, PostsTheFormUrlEncoded) {
  HttpClient client(standin.baseUrl());
  Message m;
  ASSERT_TRUE(client
                  .doPost("/app/v1/auth/login?from=util", {{"Content-Type", "application/x-www-form-urlencoded"}},
                          {{"username", "a b&c=d"}, {"password", "p%+\xe4\xb8\xad"}}, m)
                  .has_value());
  auto log = standin.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].query, "from=util");
  EXPECT_EQ(log[0].form.at("username"), "a b&c=d");
  EXPECT_EQ(log[0].form.at("password"), "p%+\xe4\xb8\xad");
}

TEST_F(AccountHttp, ErrorRepliesShowStatusAndACleanedBody) {
  HttpClient client(standin.baseUrl());
  client.SetToken("account-token-1");
  standin.set("http_status", "401");
  // The body itself reports success, but the HTTP status decides first. Its closing line break is
  // shown as a blank, hence the blank that ends the expected text.
  standin.set("http_body", "{\"status\":0,\"msg\":\"ok\"}\n");
  EXPECT_EQ(fetch(client), "status code is 401, body is {\"status\":0,\"msg\":\"ok\"} ");

  standin.set("http_status", "500");
  standin.set("http_body", std::string(3000, 'x'));
  EXPECT_EQ(fetch(client), "status code is 500, body is " + std::string(kShownBodyLimit, 'x') + "...");

  // With status 200 the body is parsed, and the failure is then a JSON error. Settings last until
  // they are changed, so the 500 has to be replaced here.
  standin.set("http_status", "200");
  standin.set("http_body", "<html>");
  EXPECT_TRUE(fetch(client).starts_with("json: ")) << fetch(client);
}

TEST_F(AccountHttp, RedirectsAreNotFollowed) {
  HttpClient client(standin.baseUrl());
  client.SetToken("account-token-1");
  standin.set("redirect", standin.baseUrl() + "/app/api/storage/sts/token/public");
  EXPECT_EQ(fetch(client), "status code is 302, body is ");
  EXPECT_EQ(standin.requests().size(), 1u);
}

TEST_F(AccountHttp, AStalledServiceEndsTheRequest) {
  // Only the stall limit is short, because the connection itself succeeds. The error must not
  // speak of a status code, since it comes from the transport and not from a reply.
  HttpClient client(standin.baseUrl(), HttpClientOptions{.connectTimeoutSec = 30, .stallTimeoutSec = 1});
  client.SetToken("account-token-1");
  standin.set("stall", "120");
  std::string err = fetch(client);
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(err.find("status code"), std::string::npos) << err;
}

TEST_F(AccountHttp, PlainHttpToAnotherMachineIsRefusedBeforeSending) {
  // The constructor takes this URL without complaint; the refusal comes from the request, and its
  // text must not contain the token.
  HttpClient client("http://account.example.com");
  client.SetToken("account-token-1");
  std::string err = fetch(client);
  EXPECT_NE(err.find("https://"), std::string::npos) << err;
  EXPECT_EQ(err.find("account-token-1"), std::string::npos);
}

TEST_F(AccountHttp, TransportErrorsComeBack) {
  HttpClient client("http://127.0.0.1:1");  // nothing listens on port 1
  std::string err = fetch(client);
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(err.find("status code"), std::string::npos) << err;
}

}  // namespace
}  // namespace libdrovane
