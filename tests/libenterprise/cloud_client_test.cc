// Both account-service clients against the account stand-in: the same flows, each variant with
// its own paths, form fields and success code.

#include "libenterprise/cloud_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "libdrovane/drovane_client.h"
#include "support/account_standin.h"

namespace libenterprise {
namespace {

using libdrovane::ICloudClient;

// One row per client variant; the tests below run the same steps over both rows and take the
// expected paths, forms and codes from here.
struct Variant {
  const char* name;
  std::function<std::unique_ptr<ICloudClient>(const std::string&)> make;
  const char* loginPath;
  const char* loginQuery;
  std::map<std::string, std::string> loginForm;  // for alice / secret
  const char* logoutPath;
  const char* logoutQuery;
  const char* personalPath;
  const char* publicPath;
  // Empty when the variant has no such space; the call must then fail with "not implement" and
  // send no request.
  std::optional<const char*> entPublicPath;
  int64_t success;
  int64_t otherSuccess;  // the other variant's success code, a failure here
};

const Variant kVariants[] = {
    {"public", [](const std::string& url) { return libdrovane::NewCloudClient(url); }, "/app/api/auth/util/login", "",
     {{"phone", "alice"}, {"password", "secret"}, {"type", "password"}}, "/app/api/auth/logout", "",
     "/app/api/storage/sts/token/user", "/app/api/storage/sts/token/public", std::nullopt, 0, 200},
    {"enterprise", [](const std::string& url) { return NewCloudClient(url); }, "/app/v1/auth/login", "from=util",
     {{"username", "alice"}, {"password", "secret"}}, "/app/v1/auth/logout", "from=util",
     "/app/v1/app/storage/sts/token/user", "/app/v1/app/storage/sts/token/public",
     "/app/v1/app/storage/sts/token/ent", 200, 0},
};

class AccountClients : public ::testing::Test {
 protected:
  testsupport::AccountStandin standin{{{"token", "fresh-token"}, {"base_path", "u/7"}}};
};

TEST_F(AccountClients, LogInThenFetchTheSpacesThenLogOut) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    standin.reset();
    auto client = v.make(standin.baseUrl());

    // Login both returns the token and leaves it in the client: no SetToken follows, yet the later
    // requests carry Bearer fresh-token.
    auto login = client->Login("alice", "secret");
    ASSERT_TRUE(login.has_value()) << login.error().text();
    EXPECT_EQ(login->Token, "fresh-token");
    EXPECT_EQ(login->User.Username, "alice");
    EXPECT_EQ(login->User.ID, 1001);

    struct Space {
      std::function<assist::Result<libdrovane::OSSInfoResponse>()> get;
      std::optional<const char*> path;
      const char* basePath;
    };
    const Space spaces[] = {
        {[&] { return client->GetPersonalOssInfo(); }, v.personalPath, "u/7"},
        {[&] { return client->GetPublicOssInfo(); }, v.publicPath, "public"},
        {[&] { return client->GetEntPublicOssInfo(); }, v.entPublicPath, "ent-public"},
    };
    for (const Space& s : spaces) {
      auto info = s.get();
      if (!s.path) {
        ASSERT_FALSE(info.has_value());
        EXPECT_EQ(info.error().text(), "not implement");
        continue;
      }
      ASSERT_TRUE(info.has_value()) << info.error().text();
      EXPECT_EQ(info->BasePath, s.basePath);
      EXPECT_EQ(info->AccessKeyID, "tmp-ak");
      EXPECT_EQ(info->AccessKeySecret, "tmp-sk");
      EXPECT_EQ(info->StsToken, "tmp-sts-token");
      EXPECT_EQ(info->Bucket, "b");
      EXPECT_EQ(info->Endpoint, "http://127.0.0.1:9000");
    }
    ASSERT_TRUE(client->Logout().has_value());

    auto log = standin.requests();
    size_t spacesAsked = v.entPublicPath ? 3 : 2;  // "not implement" sends nothing
    // Login and logout add two: the public variant logs 4 requests, the enterprise one 5. The
    // indexes below rely on this size.
    ASSERT_EQ(log.size(), 2 + spacesAsked);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, v.loginPath);
    EXPECT_EQ(log[0].query, v.loginQuery);
    EXPECT_EQ(log[0].form, v.loginForm);
    EXPECT_EQ(log[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(log[0].header("Authorization").has_value());
    // Entries 1 to spacesAsked are the space requests; the logout follows at spacesAsked + 1,
    // which is log.back().
    for (size_t i = 1; i <= spacesAsked; ++i) {
      EXPECT_EQ(log[i].method, "GET");
      EXPECT_FALSE(log[i].header("Content-Type").has_value());
      EXPECT_EQ(log[i].header("Authorization"), "Bearer fresh-token");
    }
    const auto& out = log.back();
    EXPECT_EQ(out.path, v.logoutPath);
    EXPECT_EQ(out.query, v.logoutQuery);
    EXPECT_EQ(out.body, "");
    // The logout carries the form content type although its body is empty, unlike the GET
    // requests, which have no content type.
    EXPECT_EQ(out.header("Content-Type"), "application/x-www-form-urlencoded");
    for (const auto& r : log) EXPECT_EQ(r.header("Accept"), "application/json");

    // The service ended the token: the next request is refused by HTTP status.
    auto after = client->GetPersonalOssInfo();
    ASSERT_FALSE(after.has_value());
    // An HTTP status failure has its own wording with the code and body, apart from the msg of an
    // envelope.
    EXPECT_TRUE(after.error().text().starts_with("status code is 401, body is ")) << after.error().text();
  }
}

TEST_F(AccountClients, AnEnvelopeStatusOtherThanSuccessFailsWithMsgUnchanged) {
  struct Op {
    const char* what;
    std::function<std::optional<std::string>(ICloudClient&)> run;  // the error text, or nullopt
  };
  const Op ops[] = {
      {"login", [](ICloudClient& c) { auto r = c.Login("alice", "secret"); return r ? std::nullopt : std::optional(r.error().text()); }},
      {"logout", [](ICloudClient& c) { auto r = c.Logout(); return r ? std::nullopt : std::optional(r.error().text()); }},
      {"own space", [](ICloudClient& c) { auto r = c.GetPersonalOssInfo(); return r ? std::nullopt : std::optional(r.error().text()); }},
  };
  for (const Variant& v : kVariants) {
    // The percent signs must come through literally, and the empty msg must still count as a
    // failure: the expected value is then an optional holding "", which differs from nullopt.
    for (const char* msg : {"token expired", "100% %s %d", ""}) {
      for (const Op& op : ops) {
        SCOPED_TRACE(std::string(v.name) + " / " + op.what + " / " + msg);
        standin.reset();
        // The other variant's code is a success elsewhere but not here: 200 must fail for the
        // public client and 0 for the enterprise one.
        standin.set("fail_status", std::to_string(v.otherSuccess));
        standin.set("fail_msg", msg);
        auto client = v.make(standin.baseUrl());
        client->SetToken("fresh-token");
        EXPECT_EQ(op.run(*client), std::optional<std::string>(msg));
      }
    }
    SCOPED_TRACE(v.name);
    standin.reset();
    // The same setting now carries the client's own code, 0 or 200, and must be taken as success.
    standin.set("fail_status", std::to_string(v.success));
    auto client = v.make(standin.baseUrl());
    client->SetToken("fresh-token");
    EXPECT_TRUE(client->Logout().has_value()) << "its own success code with any msg succeeds";
  }
}

TEST_F(AccountClients, FailedLogInKeepsNoToken) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    standin.reset();
    auto client = v.make(standin.baseUrl());
    auto login = client->Login("alice", "wrong");
    ASSERT_FALSE(login.has_value());
    EXPECT_EQ(login.error().text(), "wrong username or password");
    // The request still goes out, which makes the missing Authorization header visible in the log
    // as entry 1.
    auto info = client->GetPersonalOssInfo();
    ASSERT_FALSE(info.has_value());
    auto log = standin.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(log[1].header("Authorization").has_value());

    // The password is right this time, so the refusal comes from the HTTP status and its text has
    // the status form.
    standin.set("http_status", "401");
    auto refused = client->Login("alice", "secret");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "status code is 401, body is Unauthorized");
  }
}

TEST_F(AccountClients, ABadExpirationFailsTheTemporaryAccess) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    standin.reset();
    standin.set("bad_expiration", "true");
    auto client = v.make(standin.baseUrl());
    client->SetToken("fresh-token");
    auto info = client->GetPublicOssInfo();
    ASSERT_FALSE(info.has_value());
    // The reply is refused as a whole instead of returned without a time, and the error names the
    // member at fault.
    EXPECT_NE(info.error().text().find("expiration"), std::string::npos) << info.error().text();
  }
}

}  // namespace
}  // namespace libenterprise
