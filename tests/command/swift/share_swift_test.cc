// The requests of the sharing commands against a real S3 server: OpenStack Swift with its S3
// API, started by the "swift" test fixture. Swift does not honour the policy form of a
// pre-signed URL, so it takes a plain pre-signed GET (the Expires form) here: sent unsigned with
// the "Host" header of the URL, as share-ls lists and share-cp fetches a range, with the
// listing's own parameters after the signature.

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "command/commands/share.h"
#include "fyr/client.h"
#include "fyr/presign.h"
#include "command/task/helpers.h"
#include "fyr/error.h"
#include "fyr/trait_reader.h"
#include "support/standin.h"
#include "support/testsupport.h"

namespace {

class SwiftShare : public ::testing::Test {
 protected:
  void SetUp() override {
    auto endpoint = testsupport::swiftEndpoint();
    if (!endpoint) GTEST_SKIP() << "no Swift server (run through CTest with the swift fixture)";
    // The suite's own requests retry Swift's 503 back-pressure ("Please reduce your request
    // rate"), as S3 clients do, so a loaded machine does not fail the set-up.
    auto made = fyr::New("test:tester", "testing", *endpoint, {fyr::WithMaxRetryCount(5)});
    ASSERT_TRUE(made) << made.error().text();
    client.emplace(std::move(*made));
    std::random_device rd;
    bucket = "share-" + std::to_string(rd()) + "-" + std::to_string(rd());
    fyr::HeaderMap headers;
    auto created = client->doHttp("PUT", bucket, "", {}, headers, fyr::Body{}, true);
    ASSERT_TRUE(created) << created.error().text();
    for (const auto& [key, data] : std::vector<std::pair<std::string, std::string>>{
             {"team/a.zip", "0123456789abcdefghij"}, {"team/b.zip", "b"}, {"other/c.zip", "c"}}) {
      fyr::MemoryReader body(data);
      fyr::PutObjectInput in;
      in.Bucket = bucket;
      in.Key = key;
      in.Body = &body;
      auto out = client->PutObject(&in);
      ASSERT_TRUE(out) << key << ": " << out.error().text();
    }
  }

  // A pre-signed GET of bucket/key (Expires form), parsed.
  fyr::ParsedUrl presigned(const std::string& key, int64_t expires = 300) {
    fyr::CreateSignedUrlInput in;
    in.Method = "GET";
    in.Bucket = bucket;
    in.Key = key;
    in.Expires = expires;
    auto out = client->CreateSignedUrl(&in);
    EXPECT_TRUE(out) << (out ? "" : out.error().text());
    auto parsed = fyr::parseUrl(out ? out->SignedUrl : "http://none/");
    EXPECT_TRUE(parsed);
    return parsed.value_or(fyr::ParsedUrl{});
  }
  static std::string whole(const fyr::ParsedUrl& url) {
    return url.scheme + "://" + url.hostPort() + url.path + "?" + url.query;
  }

  std::optional<fyr::FyrClient> client;
  std::string bucket;
};

TEST_F(SwiftShare, APresignedGetIsServedUnsignedWithItsHostHeader) {
  fyr::ParsedUrl url = presigned("team/a.zip");
  fyr::HeaderMap headers = command::accessUrlHeaders(url);
  EXPECT_EQ(headers["Host"], std::vector<std::string>{url.hostPort()});
  auto got = client->GetObjectWithSignedUrl(whole(url), headers);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->StatusCode, 200);
  EXPECT_EQ(got->ContentLength, 20);
  // A part of a ranged download: the same URL with a Range header.
  headers["Range"] = {"bytes=10-19"};
  auto part = client->GetObjectWithSignedUrl(whole(url), headers);
  ASSERT_TRUE(part) << part.error().text();
  EXPECT_EQ(part->StatusCode, 206);
  std::string body(64, '\0');
  auto n = part->Body->read(std::span<char>(body.data(), body.size()));
  ASSERT_TRUE(n);
  EXPECT_EQ(body.substr(0, *n), "abcdefghij");
}

TEST_F(SwiftShare, AListingTakesItsParametersBehindTheSignature) {
  fyr::ParsedUrl url = presigned("");
  auto page = client->ListObjectsWithSignedUrl(whole(url) + "&prefix=" + command::queryEscape("team/") + "&max-keys=1",
                                               command::accessUrlHeaders(url));
  ASSERT_TRUE(page) << page.error().text();
  ASSERT_EQ(page->Contents.size(), 1u);
  EXPECT_EQ(page->Contents[0].Key, "team/a.zip");
  EXPECT_TRUE(page->IsTruncated);
}

// A key with a control character fails an unencoded listing with 500; the share's listing asks
// for encoded keys behind the signature, which still holds (the parameter is no signed
// sub-resource), and names every key decoded.
TEST_F(SwiftShare, AListingAsksForEncodedKeysBehindTheSignature) {
  fyr::MemoryReader body("ctl");
  fyr::PutObjectInput in;
  in.Bucket = bucket;
  in.Key = "team/bell\x07 +.zip";
  in.Body = &body;
  ASSERT_TRUE(client->PutObject(&in));
  fyr::ParsedUrl url = presigned("");
  auto page = client->ListObjectsWithSignedUrl(whole(url) + "&prefix=" + command::queryEscape("team/") +
                                                   "&encoding-type=url",
                                               command::accessUrlHeaders(url));
  ASSERT_TRUE(page) << page.error().text();
  std::vector<std::string> keys;
  for (const auto& c : page->Contents) keys.push_back(c.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"team/a.zip", "team/b.zip", "team/bell\x07 +.zip"}));
}

TEST_F(SwiftShare, AnExpiredUrlIsRefused) {
  fyr::ParsedUrl url = presigned("team/a.zip", 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  auto got = client->GetObjectWithSignedUrl(whole(url), command::accessUrlHeaders(url));
  ASSERT_FALSE(got);
  const auto* fe = got.error().find<fyr::FyrError>();
  ASSERT_NE(fe, nullptr) << got.error().text();
  EXPECT_EQ(fe->StatusCode, 403);
  // No signature reaches the error's text.
  EXPECT_EQ(got.error().text().find("Signature="), std::string::npos);
}

}  // namespace
