// Signatures are checked against vectors computed outside the client (sign_vectors.py, with
// Python's hmac), under a fixed clock.

#include "fyr/auth.h"

#include <gtest/gtest.h>

#include "client_test_clock.h"
#include "fyr/client.h"

namespace fyr {
namespace {

// The expected signatures depend on these three values; changing one means computing the vectors
// again.
constexpr const char* kAk = "AKID";
constexpr const char* kSk = "SECRET/key+1";
constexpr const char* kDate = "Tue, 05 Mar 2024 14:03:09 GMT";

// The order of the members matters: scoped_ takes the address of clock_, and since members are
// destroyed in reverse, the clock outlives the guard that points to it.
class SigningTest : public ::testing::Test {
 protected:
  fyrtest::TestClock clock_{fyrtest::signingTime()};
  fyrtest::ScopedClock scoped_{&clock_};
};

TEST_F(SigningTest, HeaderSignaturesMatchIndependentVectors) {
  // One request: what goes into the client and doAuth, followed by the URL, Host and signature
  // that must come out.
  struct Case {
    std::string name, endpoint, token, method, bucket, key;
    ParamMap params;
    HeaderMap headers;
    std::string url, host, signature;
  };
  // A slash in a key is escaped like other special characters, so dir/a b+c becomes
  // dir%2Fa%20b%2Bc. With a host name as endpoint the bucket moves into the host and port 443 is
  // spelled out, while an IP address keeps the bucket in the path.
  const Case cases[] = {
      {"get_path_style", "http://127.0.0.1:8080", "", "GET", "bkt", "dir/a b+c", {}, {},
       "http://127.0.0.1:8080/bkt/dir%2Fa%20b%2Bc", "127.0.0.1:8080", "teuSlVokZynHr6ffRuIQFmbrQyU="},
      {"put_meta_acl_token", "http://127.0.0.1:8080", "TOKEN", "PUT", "bkt", "k", {},
       {{"Content-Type", {"text/plain"}}, {"x-amz-meta-a", {" 1 ", "2"}}, {"x-amz-acl", {" a", "b"}}, {"Color", {"x"}}},
       "http://127.0.0.1:8080/bkt/k", "127.0.0.1:8080", "Xdtg8Mc3Czul0RyhA5MAI2aa9GI="},
      {"part_virtual_host", "https://fyr.example.com", "", "PUT", "bkt", "k", {{"partNumber", "3"}, {"uploadId", "abc"}}, {},
       "https://bkt.fyr.example.com:443/k?partNumber=3&uploadId=abc", "bkt.fyr.example.com:443", "u52eblvjZKH3HVvA1YGodmUSG5o="},
      {"chinese_meta", "http://127.0.0.1:8080", "", "PUT", "bkt", "k", {}, {{"x-amz-meta-n", {"\xe4\xb8\xad\xe6\x96\x87"}}},
       "http://127.0.0.1:8080/bkt/k", "127.0.0.1:8080", "XzXfMJ/q2U4hQ1KG+LVoV7kKPg4="},
      {"list_bucket", "http://127.0.0.1:8080", "", "GET", "bkt", "", {{"prefix", "a"}}, {{"Date", {"caller's date"}}},
       "http://127.0.0.1:8080/bkt?prefix=a", "127.0.0.1:8080", "52PMRLG9hSagQPJKJ7SU3eDcKkE="},
  };
  for (const auto& c : cases) {
    auto client = New(kAk, kSk, c.endpoint, {WithSecurityToken(c.token)});
    ASSERT_TRUE(client) << c.name;
    // doAuth changes the map it is given, so it gets a copy of the constant table row.
    HeaderMap headers = c.headers;
    auto url = client->doAuth(c.method, c.bucket, c.key, c.params, headers, "", true, false);
    ASSERT_TRUE(url) << c.name;
    EXPECT_EQ(*url, c.url) << c.name;
    // For an absent name operator[] inserts an empty list, which fails the comparison without
    // throwing.
    EXPECT_EQ(headers["Host"], std::vector<std::string>{c.host}) << c.name;
    // This holds for list_bucket too, whose own Date value has to give way to the clock's time.
    EXPECT_EQ(headers["Date"], std::vector<std::string>{kDate}) << c.name;
    EXPECT_EQ(headers["Authorization"], std::vector<std::string>{std::string("AWS AKID:") + c.signature}) << c.name;
    if (c.token.empty()) {
      EXPECT_FALSE(headers.contains("x-amz-security-token")) << c.name;
    } else {
      EXPECT_EQ(headers["x-amz-security-token"], std::vector<std::string>{c.token}) << c.name;
    }
  }
}

TEST_F(SigningTest, RedirectAttemptsAndMissingKeysGoUnsigned) {
  auto client = New(kAk, kSk, "http://127.0.0.1:8080", {WithSecurityToken("TOKEN")});
  ASSERT_TRUE(client);
  // These stand for headers left by an earlier signed attempt. doAuth must remove them, not just
  // refrain from adding new ones, although this client has keys and a token.
  HeaderMap headers{{"Authorization", {"AWS old"}}, {"x-amz-security-token", {"old"}}};
  ASSERT_TRUE(client->doAuth("GET", "bkt", "k", {}, headers, "other.host:9000", false, true));
  EXPECT_FALSE(headers.contains("Authorization"));
  EXPECT_FALSE(headers.contains("x-amz-security-token"));
  EXPECT_EQ(headers["Host"], std::vector<std::string>{"other.host:9000"});
  EXPECT_EQ(headers["Date"], std::vector<std::string>{kDate});

  auto anonymous = New("", "", "http://127.0.0.1:8080");
  ASSERT_TRUE(anonymous);
  HeaderMap h2;
  ASSERT_TRUE(anonymous->doAuth("GET", "bkt", "k", {}, h2, "", true, false));
  EXPECT_FALSE(h2.contains("Authorization"));
  EXPECT_TRUE(h2.contains("Date"));
}

TEST_F(SigningTest, EachAttemptGetsAFreshDateAndSignature) {
  auto client = New(kAk, kSk, "http://127.0.0.1:8080");
  ASSERT_TRUE(client);
  HeaderMap headers;
  ASSERT_TRUE(client->doAuth("GET", "bkt", "k", {}, headers, "", true, false));
  // Copied, because the next doAuth call overwrites this entry in the same map.
  auto first = headers["Authorization"];
  clock_.advance(std::chrono::seconds(2));
  // Reuses the map as a retry would. Two seconds after 14:03:09 the date must read 14:03:11, and
  // as the date is part of the signed text, the signature has to change with it.
  ASSERT_TRUE(client->doAuth("GET", "bkt", "k", {}, headers, "", false, false));
  EXPECT_EQ(headers["Date"], std::vector<std::string>{"Tue, 05 Mar 2024 14:03:11 GMT"});
  EXPECT_NE(headers["Authorization"], first);
}

TEST(CanonicalHeadersTest, Folding) {
  struct Case {
    HeaderMap headers;
    std::string block;
  };
  // Content-MD5, Content-Type and Date each keep their line even when absent, and the x-amz-
  // headers follow in lower case, sorted by name. Several values are joined by commas. Metadata
  // values are trimmed, so " 1 " and "2" give 1,2, while x-amz-acl keeps the space before its a.
  // The x-fyr- and Range headers leave no trace in the block.
  const Case cases[] = {
      {{}, "\n\n"},
      {{{"Content-Type", {"a", "b"}}, {"Date", {"d"}}}, "\na,b\nd"},
      {{{"X-Amz-Meta-Name", {"v"}}, {"Content-MD5", {"m"}}}, "m\n\n\nx-amz-meta-name:v"},
      {{{"x-amz-meta-a", {" 1 ", "2"}}, {"x-amz-acl", {" a", "b"}}}, "\n\n\nx-amz-acl: a,b\nx-amz-meta-a:1,2"},
      {{{"x-fyr-thing", {"v"}}, {"Range", {"bytes=0-1"}}}, "\n\n"},
  };
  for (const auto& c : cases) {
    HeaderMap h = c.headers;
    EXPECT_EQ(attachHeaders(h), c.block);
  }
  HeaderMap blank{{" \t", {"x"}}, {"Date", {"d"}}};
  // The returned block is ignored; what counts here is the change made to the map itself.
  attachHeaders(blank);
  EXPECT_FALSE(blank.contains(" \t"));  // a header named only by white space is not sent either
}

TEST(CanonicalHeadersTest, ChineseValuesAreEncodedOnce) {
  HeaderMap h{{"x-amz-meta-n", {"a\xe4\xb8\xad b\xc3\xa9"}}};
  encodeHeaders(h);
  // Only the Chinese character is percent-encoded. The space and the accented letter stay as they
  // are, although that letter is not ASCII either.
  EXPECT_EQ(h["x-amz-meta-n"][0], "a%E4%B8%AD b\xc3\xa9");
}

TEST(LogRedactionTest, SecretHeadersAreMasked) {
  HeaderMap h{{"Authorization", {"AWS a:sig"}},
              {"x-amz-security-token", {"T0K3N"}},
              {"x-amz-server-side-encryption-customer-key", {"c2VjcmV0"}},
              {"x-amz-copy-source-server-side-encryption-customer-key", {"c2VjcmV0"}},
              {"x-amz-server-side-encryption-customer-key-MD5", {"md5"}},
              {"Proxy-Authorization", {"Basic x"}},
              {"Content-Type", {"text/plain"}}};
  std::string text = headersForLog(h);
  // Searches the whole text, so a secret fails the test wherever it turns up.
  for (const char* secret : {"sig", "T0K3N", "c2VjcmV0", "Basic x"}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  // This header's name begins with the full name of the masked key header, so masking by prefix
  // would hide it too; the digest has to stay readable.
  EXPECT_NE(text.find("md5"), std::string::npos);
  EXPECT_NE(text.find("text/plain"), std::string::npos);
}

}  // namespace
}  // namespace fyr
