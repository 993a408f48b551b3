// The authorization code's format: sealing and opening, the four forms a code is handed on in
// (and a file holding one), the access code's length in bytes, the policy text, and the one
// form of an access URL that may be logged.

#include <string>

#include <gtest/gtest.h>

#include "command/commands/share.h"
#include "command/core/encryption.h"
#include "files.h"
#include "support/testsupport.h"

namespace {

const std::string kAccessUrl = "http://127.0.0.1:9000/bkt?prefix=u%2F1%2Fteam%2F&AWSAccessKeyId=AK&Policy=eyJ9&Signature=c2ln";

// The process-wide key prefix and IV replaced for one test, and put back afterwards.
class ShareKeys {
 public:
  ShareKeys(std::string_view prefix, std::string_view iv)
      : savedPrefix_(command::shareAesKeyPrefix()), savedIv_(command::shareAesIv()) {
    command::SetAesShareIv(prefix, iv);
  }
  ~ShareKeys() { command::SetAesShareIv(savedPrefix_, savedIv_); }

 private:
  std::string savedPrefix_;
  std::string savedIv_;
};

TEST(ShareCode, SealsAsPeersDo) {
  // Computed outside the program: printf URL | base64 -w0 | openssl enc -aes-256-cbc -K
  // hex(prefix + access code) -iv hex(iv) -base64 -A.
  ShareKeys keys("abcdefghijklmnopqrstuvwxyz", "0123456789abcdef");
  const std::string peer =
      "TuSpzTVQjv+++AvqD5J7VvHFUDyc/wJTu2hirmnZ4uHyAlns5r081UkBpXDGzU78zbV2skPdX68h/3WlKOj4QGZN1pbbedIb+vz6AFElHCcPBOZp9"
      "kZW/VKFWBXYW8j1o7UGC/ElkN0vpJdPpQvtJN6NcpOBmx0KsA9NrnA7c60=";
  auto sealed = command::sealAccessUrl(kAccessUrl, "abc123");
  ASSERT_TRUE(sealed) << sealed.error().text();
  EXPECT_EQ(*sealed, peer);
  auto opened = command::checkAuthorizationAndAccess(peer, "abc123");
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(*opened, kAccessUrl);
}

TEST(ShareCode, EveryFormOfTheCodeOpensToTheSameUrl) {
  auto code = command::sealAccessUrl(kAccessUrl, "abc123");
  ASSERT_TRUE(code);
  testsupport::TempDir dir;
  const std::string file = dir.file("code.txt");
  testfiles::write(file, "\n  https://share.example/s?token=" + *code + "  \n");
  const std::string forms[] = {
      "https://share.example/s?token=" + *code,  // the whole token line
      "?token=" + *code,                          // the line without the site address
      "token=" + *code,
      *code,
      "file://" + file,
      "see https://share.example/s?token=" + *code,  // the link anywhere in the text
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form);
    auto opened = command::checkAuthorizationAndAccess(form, "abc123");
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(*opened, kAccessUrl);
  }
  EXPECT_EQ(command::codeFromText("other text"), "other text");
  EXPECT_EQ(command::shareTokenLine("CODE"), command::shareSiteUrl() + "?token=CODE");
}

TEST(ShareCode, RefusalsTellWhatWasWrong) {
  auto code = command::sealAccessUrl(kAccessUrl, "abc123");
  ASSERT_TRUE(code);
  auto empty = command::sealAccessUrl("", "abc123");
  ASSERT_TRUE(empty);
  testsupport::TempDir dir;
  struct Case {
    std::string code, accessCode, message;
  } cases[] = {
      {*code, "abc12", "Invalid access code, the length [5] does not equal to 6"},
      {*code, "abc1234", "Invalid access code, the length [7] does not equal to 6"},
      // The length counts bytes: six two-byte characters are 12 bytes.
      {*code, "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4", "Invalid access code, the length [12] does not equal to 6"},
      {*code, "abc124", "Invalid authorization code or access code, can not de"},
      {"not base64!", "abc123", "Invalid authorization code or access code, can not decrypt the authorization code, ["},
      {*empty, "abc123", "Invalid authorization code or access code"},
      {"file://" + dir.file("missing"), "abc123", "open " + dir.file("missing") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accessCode + " " + c.code);
    auto opened = command::checkAuthorizationAndAccess(c.code, c.accessCode);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text().substr(0, c.message.size()), c.message);
  }
  // Three two-byte characters are six bytes: a valid access code.
  const std::string wide = "\xc3\xa4\xc3\xb6\xc3\xbc";
  auto sealed = command::sealAccessUrl(kAccessUrl, wide);
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(command::checkAuthorizationAndAccess(*sealed, wide));
}

TEST(ShareCode, KeyLengthFollowsTheBuildPrefix) {
  struct Case {
    std::string prefix;
    bool seals;
  } cases[] = {
      {"abcdefghij", true},                  // AES-128
      {"abcdefghijklmnopqr", true},          // AES-192
      {"abcdefghijklmnopqrstuvwxyz", true},  // AES-256
      {"abcdefghijklmnopqrstuvwxy", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    ShareKeys keys(c.prefix, "fedcba9876543210");
    auto sealed = command::sealAccessUrl(kAccessUrl, "abc123");
    ASSERT_EQ(sealed.has_value(), c.seals);
    if (c.seals) {
      EXPECT_EQ(command::checkAuthorizationAndAccess(*sealed, "abc123").value_or(""), kAccessUrl);
    }
  }
}

TEST(ShareCode, PolicyNamesBucketPrefixAndExpiry) {
  // 2024-05-01T08:30:00Z
  EXPECT_EQ(command::makeSharePolicy(1714552200, "bkt", "u/1/team/"),
            "{\"expiration\":\"2024-05-01T08:30:00Z\",\"conditions\":[{\"bucket\":\"bkt\"},"
            "[\"starts-with\", \"$key\", \"u/1/team/\"]]}");
  EXPECT_EQ(command::makeSharePolicy(1714552200, "bkt", ""),
            "{\"expiration\":\"2024-05-01T08:30:00Z\",\"conditions\":[{\"bucket\":\"bkt\"}]}");
  // A quote or backslash in the prefix stays inside its string and cannot widen the share.
  EXPECT_EQ(command::makeSharePolicy(253402300799, "bkt", "a\", \"\\x\n"),
            "{\"expiration\":\"9999-12-31T23:59:59Z\",\"conditions\":[{\"bucket\":\"bkt\"},"
            "[\"starts-with\", \"$key\", \"a\\\", \\\"\\\\x\\u000a\"]]}");
}

TEST(ShareCode, LoggedUrlsCarryNoCredentials) {
  struct Case {
    std::string url, logged;
  } cases[] = {
      {kAccessUrl, "http://127.0.0.1:9000/bkt?prefix=u%2F1%2Fteam%2F"},
      {"https://h/?AccessKeyId=A&x-amz-security-token=T&Policy=P&Signature=S&", "https://h/"},
      {"https://h/b/k?AWSAccessKeyId=A&Policy=P&Signature=S&marker=m&max-keys=5", "https://h/b/k?marker=m&max-keys=5"},
      {"https://h/k", "https://h/k"},
  };
  for (const auto& c : cases) EXPECT_EQ(command::accessUrlForLog(c.url), c.logged) << c.url;
}

}  // namespace
