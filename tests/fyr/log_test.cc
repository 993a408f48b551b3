#include "fyr/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "client_fixture.h"
#include "fyr/trait_reader.h"

namespace fyr {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ClientLogTest, LevelsPositionsAndTheClosedState) {
  testsupport::TempDir dir;
  doLog(Level::ERROR, "before open");
  ASSERT_TRUE(InitLog(dir.file("sdk"), 0, 0, Level::WARN, false));
  EXPECT_TRUE(logEnabled());
  EXPECT_FALSE(isInfoLogEnabled());
  EXPECT_TRUE(isWarnLogEnabled());
  doLog(Level::DEBUG, "dropped %d", 1);
  doLog(Level::WARN, "kept %s %d", "text", 2);
  CloseLog();
  EXPECT_FALSE(logEnabled());
  doLog(Level::ERROR, "after close");
  std::string text = slurp(dir.file("sdk.log"));
  EXPECT_EQ(text.find("before open"), std::string::npos);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_EQ(text.find("after close"), std::string::npos);
  EXPECT_NE(text.find("[WARN]: log_test.cc:"), std::string::npos) << text;
  EXPECT_NE(text.find("|kept text 2\n"), std::string::npos) << text;
}

class DialLogTest : public fyrtest::StandinTest {};

TEST_F(DialLogTest, SequentialRequestsReuseTheirConnection) {
  testsupport::TempDir dir;
  standin_->putObject("bkt", "obj", "data");
  auto c = client();
  ASSERT_TRUE(InitLog(dir.file("sdk"), 0, 0, Level::INFO, false));
  for (int i = 0; i < 3; ++i) {
    GetObjectInput in;
    in.Bucket = "bkt";
    in.Key = "obj";
    auto out = c.GetObject(&in);
    ASSERT_TRUE(out);
    ASSERT_EQ(readAll(*out->Body).value(), "data");
  }
  c.Close();
  GetObjectMetadataInput head;
  head.Bucket = "bkt";
  head.Key = "obj";
  ASSERT_TRUE(c.GetObjectMetadata(&head));  // after Close a new connection is opened
  CloseLog();
  std::string text = slurp(dir.file("sdk.log"));
  size_t dials = 0;
  for (size_t at = text.find("Do http dial cost"); at != std::string::npos; at = text.find("Do http dial cost", at + 1)) ++dials;
  EXPECT_EQ(dials, 2u) << text;
}

class LogSecretsTest : public fyrtest::StandinTest {
 protected:
  testsupport::StandinOptions options() const override {
    auto o = fyrtest::StandinTest::options();
    o.token = "T0KEN-VALUE";
    return o;
  }
};

TEST_F(LogSecretsTest, NoSecretReachesTheLogAtDebug) {
  testsupport::TempDir dir;
  ASSERT_TRUE(InitLog(dir.file("sdk"), 0, 0, Level::DEBUG, false));
  ASSERT_TRUE(New("ak", "sk", standin_->endpoint(), {WithProxyUrl("http://proxyuser:PR0XY-PASS@127.0.0.1:9")}));

  auto c = client({WithSecurityToken("T0KEN-VALUE")});
  SseCHeader sse;
  sse.Key = "Q1VTVE9NRVItS0VZLTMyLUJZVEVTLUxPTkctLS0tLS0=";
  MemoryReader body("payload");
  PutObjectInput put;
  put.Bucket = "bkt";
  put.Key = "k";
  put.Body = &body;
  put.SseHeader = sse;
  ASSERT_TRUE(c.PutObject(&put));

  standin_->putObject("bkt", "plain", "data");
  CreateSignedUrlInput in;
  in.Method = "GET";
  in.Bucket = "bkt";
  in.Key = "plain";
  in.Expires = 60;
  auto url = c.CreateSignedUrl(&in);
  ASSERT_TRUE(url);
  std::string signature = url->SignedUrl.substr(url->SignedUrl.find("Signature=") + 10);
  auto got = New("", "", standin_->endpoint())->GetObjectWithSignedUrl(url->SignedUrl, url->ActualSignedRequestHeaders);
  ASSERT_TRUE(got) << got.error().text();

  testsupport::MetadataStandin md;
  ASSERT_EQ(NewNodraSecurityProvider(1, md.endpoint())->GetSecurity().SK, "tmp-sk");
  CloseLog();

  std::string text = slurp(dir.file("sdk.log"));
  for (const std::string& secret : {std::string("T0KEN-VALUE"), sse.Key, std::string("PR0XY-PASS"), signature,
                                    std::string("tmp-sk"), std::string("tmp-token"), std::string("AWS test:AK:"),
                                    std::string(fyrtest::kStandinSk)}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  for (const char* expected : {"Enter method PutObject", "The v2 auth stringToSign", "Get the json data from nodra succeed",
                               "Create fyrclient with config", "Do GetObject with signedUrl"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
}

// With the client log at DEBUG a refused signature brings the service's echo of the request;
// neither it nor the token may reach the log.
TEST_F(LogSecretsTest, ARefusedSignatureLeavesNoSecretInTheLog) {
  testsupport::TempDir dir;
  ASSERT_TRUE(InitLog(dir.file("sdk"), 0, 0, Level::DEBUG, false));
  auto c = client({WithSecurityToken("T0KEN-VALUE"), WithMaxRetryCount(0)}, "wrong-secret");
  standin_->putObject("bkt", "obj", "data");
  GetObjectMetadataInput head;
  head.Bucket = "bkt";
  head.Key = "obj";
  EXPECT_FALSE(c.GetObjectMetadata(&head));
  ListObjectsInput list;
  list.Bucket = "bkt";
  auto refused = c.ListObjects(&list);
  ASSERT_FALSE(refused);
  ASSERT_EQ(refused.error().find<FyrError>()->Code, "SignatureDoesNotMatch");
  CloseLog();

  std::string sent = requests().back().header("Authorization").value_or("");
  std::string signature = sent.substr(sent.rfind(':') + 1);
  ASSERT_FALSE(signature.empty());
  std::string text = slurp(dir.file("sdk.log"));
  for (const std::string& secret : {std::string("T0KEN-VALUE"), signature, std::string("wrong-secret")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
  }
  EXPECT_NE(text.find("<StringToSign>xxxx</StringToSign>"), std::string::npos) << text;
  EXPECT_NE(text.find("<SignatureProvided>xxxx</SignatureProvided>"), std::string::npos) << text;
  EXPECT_NE(text.find("SignatureDoesNotMatch"), std::string::npos) << "the refusal itself is logged";
}

TEST(RedactForLogTest, SecretsAreMaskedWhereverTheyAppear) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"nothing secret here", "nothing secret here"},
      {"GET\n\n\nDate\nx-amz-security-token:tok/en+=\n/b/k", "GET\n\n\nDate\nx-amz-security-token:xxxx\n/b/k"},
      {"X-Amz-Security-Token: abc def", "X-Amz-Security-Token: xxxx def"},
      {"map[Authorization:[xxxx] Date:[d]]", "map[Authorization:[xxxx] Date:[d]]"},
      {"Authorization: AWS ak:c2lnbmF0dXJl\nnext", "Authorization: xxxx\nnext"},
      {"/b/k?AWSAccessKeyId=ak&Expires=1&Signature=abc%2B&x-amz-security-token=t",
       "/b/k?AWSAccessKeyId=ak&Expires=1&Signature=xxxx&x-amz-security-token=xxxx"},
      {"?Policy=eyJleHA=&Signature=s", "?Policy=xxxx&Signature=xxxx"},
      {"x-amz-meta-signature=kept, the signature you provided", "x-amz-meta-signature=kept, the signature you provided"},
      {"[endpoint:http://h, signature:v2, pathStyle:true", "[endpoint:http://h, signature:v2, pathStyle:true"},
      {"<Error><Code>SignatureDoesNotMatch</Code><StringToSign>GET\n\nx-amz-security-token:t\n/b</StringToSign>"
       "<SignatureProvided>c2ln</SignatureProvided><StringToSignBytes>47 45</StringToSignBytes></Error>",
       "<Error><Code>SignatureDoesNotMatch</Code><StringToSign>xxxx</StringToSign>"
       "<SignatureProvided>xxxx</SignatureProvided><StringToSignBytes>xxxx</StringToSignBytes></Error>"},
      {"<Error><Code>InvalidToken</Code><Token-0>secret-token</Token-0></Error>",
       "<Error><Code>InvalidToken</Code><Token-0>xxxx</Token-0></Error>"},
      {"<CanonicalRequest>PUT\n/b</CanonicalRequest><CanonicalRequestBytes/>",
       "<CanonicalRequest>xxxx</CanonicalRequest><CanonicalRequestBytes/>"},
      {"cut off <StringToSign>GET\n/b", "cut off <StringToSign>xxxx"},
      {"escaped body <StringToSign>GET\\nx-amz-security-token:t</StringToSign>",
       "escaped body <StringToSign>xxxx</StringToSign>"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactForLog(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace fyr
