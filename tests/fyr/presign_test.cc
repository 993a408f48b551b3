// Query-signed URLs against vectors computed with Python's hmac (sign_vectors.py).

#include <gtest/gtest.h>

#include "client_test_clock.h"
#include "fyr/client.h"

namespace fyr {
namespace {

constexpr const char* kSk = "SECRET/key+1";
// The exact bytes matter: even a changed blank would alter the encoded policy below and the
// signature expected in the policy test.
constexpr const char* kPolicy =
    R"({"expiration":"2024-03-05T15:00:00Z","conditions":[{"bucket":"bkt"},["starts-with","$key","share/"]]})";
constexpr const char* kPolicyB64 =
    "eyJleHBpcmF0aW9uIjoiMjAyNC0wMy0wNVQxNTowMDowMFoiLCJjb25kaXRpb25zIjpbeyJidWNrZXQiOiJia3QifSxbInN0YXJ0cy13aXRoIiwiJGtleSIsInNoYXJlLyJdXX0=";

// Fixes the time at 1709647389, without which no expected Expires value or signature would hold.
// clock_ is declared first so that it outlives scoped_, which keeps its address.
class PresignTest : public ::testing::Test {
 protected:
  fyrtest::TestClock clock_{fyrtest::signingTime()};
  fyrtest::ScopedClock scoped_{&clock_};
};

TEST_F(PresignTest, ExpiresForm) {
  auto client = New("AK:ID", kSk, "http://127.0.0.1:8080");
  ASSERT_TRUE(client);
  CreateSignedUrlInput in;
  in.Method = "GET";
  in.Bucket = "bkt";
  in.Key = "dir/obj";
  // Zero selects the default of 300 seconds, which the call writes back into the input. The URL
  // carries the absolute second: 1709647389 + 300 = 1709647689.
  in.Expires = 0;
  auto out = client->CreateSignedUrl(&in);
  ASSERT_TRUE(out);
  EXPECT_EQ(in.Expires, 300);
  EXPECT_EQ(out->SignedUrl,
            "http://127.0.0.1:8080/bkt/dir%2Fobj?AWSAccessKeyId=AK%3AID&Expires=1709647689&Signature=6rF8xDVa4IZy3Co7ex8%2FSjAxSXM%3D");
  EXPECT_EQ(out->ActualSignedRequestHeaders.at("Host"), std::vector<std::string>{"127.0.0.1:8080"});
  EXPECT_FALSE(out->ActualSignedRequestHeaders.contains("Date"));

  // The input now holds 300 from the first call, so this also shows that the default and an
  // explicit 300 sign alike.
  auto again = client->CreateSignedUrl(&in);  // same second, same request: the same URL
  ASSERT_TRUE(again);
  EXPECT_EQ(again->SignedUrl, out->SignedUrl);
}

TEST_F(PresignTest, ExpiresFormWithTokenSignsItInTheResource) {
  auto client = New("AK", kSk, "http://127.0.0.1:8080", {WithSecurityToken("TOK")});
  ASSERT_TRUE(client);
  CreateSignedUrlInput in;
  in.Method = "GET";
  in.Bucket = "bkt";
  in.Key = "obj";
  in.Expires = 60;
  auto out = client->CreateSignedUrl(&in);
  ASSERT_TRUE(out);
  // The token comes before the signing parameters, and Expires is 1709647389 + 60 = 1709647449.
  EXPECT_EQ(out->SignedUrl,
            "http://127.0.0.1:8080/bkt/obj?x-amz-security-token=TOK&AWSAccessKeyId=AK&Expires=1709647449&Signature=tih8PpQ2NnYnhS%2FCehUwC25bHsE%3D");
}

// With a policy, the path stops at the bucket and no Expires parameter appears, as the policy
// carries its own expiration and key condition. The caller's query parameters stay, ahead of the
// signing ones.
TEST_F(PresignTest, PolicyFormIgnoresKeyAndExpires) {
  auto client = New("AK", kSk, "http://127.0.0.1:8080");
  ASSERT_TRUE(client);
  CreateSignedUrlInput in;
  in.Method = "GET";
  in.Bucket = "bkt";
  in.Key = "share/ignored";
  in.Policy = kPolicy;
  in.Expires = 9999;
  in.QueryParams = {{"prefix", "share/"}};
  auto out = client->CreateSignedUrl(&in);
  ASSERT_TRUE(out);
  std::string policyEscaped = kPolicyB64;
  // The encoded policy ends in one "=", the only character in it that needs escaping in a query.
  policyEscaped = policyEscaped.substr(0, policyEscaped.size() - 1) + "%3D";
  EXPECT_EQ(out->SignedUrl, "http://127.0.0.1:8080/bkt?prefix=share%2F&AWSAccessKeyId=AK&Policy=" + policyEscaped +
                                "&Signature=270uawndkYPAylnbzug2BZEW9wE%3D");
}

TEST_F(PresignTest, SubResourceHeadersAndMissingKeys) {
  auto client = New("AK", kSk, "http://127.0.0.1:8080");
  ASSERT_TRUE(client);
  CreateSignedUrlInput in;
  in.Method = "PUT";
  in.Bucket = "bkt";
  in.Key = "k";
  in.SubResource = "acl";
  in.Headers = {{"x-amz-meta-n", "\xe4\xb8\xad"}};
  auto out = client->CreateSignedUrl(&in);
  ASSERT_TRUE(out);
  // Matches just the start of the URL (position 0), leaving the expiry and signature open. The
  // sub-resource is written as a bare "acl", without "=".
  EXPECT_EQ(out->SignedUrl.find("http://127.0.0.1:8080/bkt/k?acl&AWSAccessKeyId=AK&Expires="), 0u) << out->SignedUrl;
  EXPECT_EQ(out->ActualSignedRequestHeaders.at("x-amz-meta-n"), std::vector<std::string>{"%E4%B8%AD"});

  EXPECT_EQ(client->CreateSignedUrl(nullptr).error().text(), "CreateSignedUrlInput is nil");

  // Empty keys give a plain URL instead of an error: no key id, expiry or signature is added,
  // though the input is the one signed above.
  auto anonymous = New("", "", "http://127.0.0.1:8080");
  ASSERT_TRUE(anonymous);
  auto plain = anonymous->CreateSignedUrl(&in);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->SignedUrl, "http://127.0.0.1:8080/bkt/k?acl");
}

// A signed URL grants access to whoever holds it, so its whole query is dropped, harmless
// parameters such as prefix included. A Policy without a Signature is enough to cut it; an
// ordinary query is kept.
TEST(UrlForLogTest, SignedQueriesAreCut) {
  EXPECT_EQ(urlForLog("http://h/b/k?AWSAccessKeyId=a&Expires=1&Signature=s"), "http://h/b/k");
  EXPECT_EQ(urlForLog("http://h/b?prefix=a&Policy=p"), "http://h/b");
  EXPECT_EQ(urlForLog("http://h/b/k?partNumber=1&uploadId=u"), "http://h/b/k?partNumber=1&uploadId=u");
}

}  // namespace
}  // namespace fyr
