// The request loop against the service stand-in: retries, back-off, rewinding, redirects.

#include <gtest/gtest.h>

#include "client_fixture.h"
#include "assist/time_util.h"
#include "fyr/client_redirect.h"
#include "fyr/trait_reader.h"

namespace fyr {
namespace {

using fyrtest::statusOf;
using testsupport::Fault;

class ExecTest : public fyrtest::StandinTest {
 protected:
  // Returned by value, so each test owns the input whose address it passes to the client.
  GetObjectMetadataInput head(const std::string& key = "obj") {
    GetObjectMetadataInput in;
    in.Bucket = "bkt";
    in.Key = key;
    return in;
  }
};

TEST_F(ExecTest, RetriesFollowTheStatus) {
  struct Case {
    int status;
    int retries;
    int requests;  // that reached the server
    int result;    // status of the final error, 0 for success
  };
  // 503, 500 and 408 use up the retries, which makes requests one more than retries: 3 gives 4.
  // The other statuses end the call after one request, whatever the retry limit.
  const Case cases[] = {
      {503, 3, 4, 503}, {503, 0, 1, 503}, {500, 1, 2, 500}, {408, 2, 3, 408},
      {404, 3, 1, 404}, {403, 3, 1, 403}, {304, 3, 1, 304}, {409, 3, 1, 409},
  };
  standin_->putObject("bkt", "obj", "data");
  for (const auto& c : cases) {
    standin_->clearFaults();
    standin_->clearLog();
    // With times(0) the fault stays in force for every matching request, so the retries cannot
    // succeed by luck.
    standin_->addFault(Fault::status(c.status).method("HEAD").times(0));
    auto in = head();
    auto out = client({WithMaxRetryCount(c.retries)}).GetObjectMetadata(&in);
    ASSERT_FALSE(out) << c.status;
    EXPECT_EQ(statusOf(out.error()), c.result) << c.status;
    EXPECT_EQ(static_cast<int>(requests().size()), c.requests) << c.status;
  }
  // A server error that clears up: the second attempt succeeds.
  standin_->clearFaults();
  standin_->clearLog();
  // Without times the fault is spent on the first request, and the retry reaches the object.
  standin_->addFault(Fault::status(503).method("HEAD"));
  auto in = head();
  auto ok = client().GetObjectMetadata(&in);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->ContentLength, 4);
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(ExecTest, BackOffGrowsAndStaysBounded) {
  standin_->addFault(Fault::status(503).method("HEAD").times(0));
  auto in = head();
  ASSERT_FALSE(client({WithMaxRetryCount(3)}).GetObjectMetadata(&in));
  // One sleep per retry and none after the last failure: four requests, three sleeps. The test
  // clock counts them.
  EXPECT_EQ(clock_.sleeps(), 3);
  // The bound is the sum of one limit for each sleep, 2, 3 and 4 seconds, so the total must stay
  // under 9.
  EXPECT_LT(clock_.slept(), std::chrono::seconds(2 + 3 + 4));
  // High attempt numbers show that the delay stops growing at ten seconds and does not overflow.
  for (int attempt = 0; attempt < 200; ++attempt) {
    EXPECT_LE(assist::backoffDelay(attempt), std::chrono::seconds(10));
  }
}

TEST_F(ExecTest, TransportErrorsAreRetriedOnlyForRepeatableBodies) {
  // The connection is closed without a reply, so the request loop sees a transport error and has
  // no status to judge by.
  standin_->addFault(Fault::close().method("PUT").times(0));
  fyrtest::PlainReader plain("payload");
  PutObjectInput in;
  in.Bucket = "bkt";
  in.Key = "plain";
  in.Body = &plain;
  ASSERT_FALSE(client().PutObject(&in));
  // The failed attempt may already have consumed part of this reader, and a second one would send
  // only the rest.
  EXPECT_EQ(requests().size(), 1u);

  standin_->clearLog();
  fyrtest::RepeatableReader again("payload");
  in.Body = &again;
  ASSERT_FALSE(client({WithMaxRetryCount(2)}).PutObject(&in));
  EXPECT_EQ(requests().size(), 3u);
  // Rewound before each of the two retries, but not before the first attempt.
  EXPECT_EQ(again.resets(), 2);
}

TEST_F(ExecTest, UnrepeatableBodiesAreNeitherRetriedNorRedirected) {
  // With a repeatable body the client would act on both of these, retrying the 500 and following
  // the 307.
  for (auto fault : {Fault::status(500), Fault::redirect(307)}) {
    standin_->clearFaults();
    standin_->clearLog();
    standin_->addFault(fault.method("PUT"));
    fyrtest::PlainReader plain("payload");
    PutObjectInput in;
    in.Bucket = "bkt";
    in.Key = "plain";
    in.Body = &plain;
    auto out = client().PutObject(&in);
    ASSERT_FALSE(out);
    // Fits both rounds: a redirect that is not followed comes back as an error with its own
    // status, just as the 500 does.
    EXPECT_GE(statusOf(out.error()), 300);
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_TRUE(standin_->redirectLog().empty());
  }
}

TEST_F(ExecTest, RewindFailureEndsTheCall) {
  standin_->addFault(Fault::status(503).method("PUT"));
  fyrtest::RepeatableReader body("payload", true);
  PutObjectInput in;
  in.Bucket = "bkt";
  in.Key = "k";
  in.Body = &body;
  auto out = client().PutObject(&in);
  ASSERT_FALSE(out);
  // The caller gets the rewind error, not the 503 that led to the retry, and no second request
  // goes out.
  EXPECT_EQ(out.error().text(), "source cannot be rewound");
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(ExecTest, TextBodiesKeepTheirLengthAndHeadersAreEncodedOnce) {
  standin_->addFault(Fault::status(503).method("PUT"));
  HeaderMap headers{{"x-amz-meta-n", {"\xe4\xb8\xad"}}};
  // Both attempts work from this one header map. Encoding it a second time would turn %E4 into
  // %25E4, which the loop below would notice.
  auto resp = client().doHttp("PUT", "bkt", "k", {}, headers, Body{std::string("hello")}, true);
  ASSERT_TRUE(resp) << resp.error().text();
  auto log = requests();
  ASSERT_EQ(log.size(), 2u);
  // Both attempts must announce the 5 bytes of the string; a retry may not fall back to chunked
  // transfer.
  for (const auto& r : log) {
    EXPECT_EQ(r.header("Content-Length"), "5");
    EXPECT_FALSE(r.chunked);
    EXPECT_EQ(r.header("x-amz-meta-n"), "%E4%B8%AD");
  }
  EXPECT_NE(log[0].header("Date"), std::nullopt);
  EXPECT_EQ(standin_->objectData("bkt", "k"), "hello");
}

TEST_F(ExecTest, RedirectsGoUnsignedToTheTargetWithTheSameBody) {
  standin_->addFault(Fault::redirect(307).method("PUT"));
  // Used only by the second upload below; the first one carries no customer key.
  SseCHeader sse;
  sse.Key = "MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTIzNDU2Nzg5MDE=";
  MemoryReader body("redirected payload");
  PutObjectInput in;
  in.Bucket = "bkt";
  in.Key = "dir/r";
  in.Body = &body;
  auto out = client({WithSecurityToken("tok")}).PutObject(&in);
  ASSERT_TRUE(out) << out.error().text();

  auto redirected = standin_->redirectLog();
  ASSERT_EQ(redirected.size(), 1u);
  const auto& r = redirected[0];
  // The client has keys and a token, so their absence here shows that they were taken out before
  // the request went to another host.
  EXPECT_FALSE(r.header("Authorization"));
  EXPECT_FALSE(r.header("x-amz-security-token"));
  EXPECT_EQ(r.header("Host"), "127.0.0.1:" + std::to_string(standin_->redirectPort()));
  // The text has 18 bytes. The first attempt may have read them already, so without a rewind the
  // target would get a shorter body than announced.
  EXPECT_EQ(r.header("Content-Length"), "18");
  EXPECT_EQ(standin_->objectData("bkt", "dir/r"), "redirected payload");

  // Customer keys are for the endpoint only.
  standin_->clearFaults();
  standin_->addFault(Fault::redirect(307).method("PUT"));
  MemoryReader body2("x");
  PutObjectInput enc;
  enc.Bucket = "bkt";
  enc.Key = "enc";
  enc.Body = &body2;
  enc.SseHeader = sse;
  ASSERT_TRUE(client().PutObject(&enc));
  auto second = standin_->redirectLog().back();
  EXPECT_FALSE(second.header("x-amz-server-side-encryption-customer-key"));
  // The endpoint did receive the key, which proves that the header was dropped for the redirect
  // and not lost earlier.
  EXPECT_TRUE(requests().back().header("x-amz-server-side-encryption-customer-key"));
}

TEST_F(ExecTest, RedirectKeepsTheSignedQueryWhenTheTargetHasNone) {
  // The query filter ties the fault to the part upload.
  standin_->addFault(Fault::redirect(307).method("PUT").query("partNumber"));
  InitiateMultipartUploadInput init;
  init.Bucket = "bkt";
  init.Key = "mp";
  auto up = client().InitiateMultipartUpload(&init);
  ASSERT_TRUE(up) << up.error().text();
  MemoryReader body("part one");
  UploadPartInput part;
  part.Bucket = "bkt";
  part.Key = "mp";
  // Uses the id the server just issued, so that the redirected request names an upload the server
  // knows.
  part.UploadId = up->UploadId;
  part.PartNumber = 1;
  part.Body = &body;
  auto out = client().UploadPart(&part);
  ASSERT_TRUE(out) << out.error().text();
  auto r = standin_->redirectLog().back();
  // Without the two parameters the target would see a plain PUT of the whole object instead of
  // part 1 of an upload.
  EXPECT_EQ(r.queryParam("partNumber"), "1");
  EXPECT_EQ(r.queryParam("uploadId"), up->UploadId);
}

TEST_F(ExecTest, RedirectsWithoutUsableLocationEndTheCall) {
  struct Case {
    Fault fault;
    int status;  // -1: a plain error, no FyrError
  };
  // The first two cases give the client nowhere to go, so the 302 itself becomes the error. In the
  // third the bracket around the host is never closed, the address cannot be parsed, and the error
  // carries no status.
  Case cases[] = {
      {Fault::status(302), 302},
      {Fault::redirect(302).with("target", "none"), 302},
      {Fault::status(302).with("location", "http://[::1"), -1},
  };
  standin_->putObject("bkt", "obj", "data");
  for (auto& c : cases) {
    standin_->clearFaults();
    standin_->clearLog();
    standin_->addFault(c.fault.method("HEAD"));
    auto in = head();
    auto out = client().GetObjectMetadata(&in);
    ASSERT_FALSE(out);
    EXPECT_EQ(statusOf(out.error()), c.status) << out.error().text();
    // A single request shows that such a reply is not retried either.
    EXPECT_EQ(requests().size(), 1u);
  }
  // A relative Location is followed against the request URL (unsigned, so this server refuses it).
  standin_->clearFaults();
  standin_->clearLog();
  standin_->addFault(Fault::status(307).method("HEAD").with("location", "/bkt/obj"));
  // Asks for another key than the Location names, so /bkt/obj in the second request can only come
  // from that header.
  auto in = head("missing");
  auto out = client().GetObjectMetadata(&in);
  ASSERT_FALSE(out);
  auto log = requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].path, "/bkt/obj");
  EXPECT_FALSE(log[1].header("Authorization"));
}

TEST(RedirectPolicyTest, Targets) {
  struct Case {
    std::string from, location, target;
    bool sameHost, downgrade;
  };
  // sameHost looks at more than the name: the same host and port under http instead of https no
  // longer match, and that step is a downgrade. Going from http to https is none. A relative
  // location keeps the scheme, host and port of the request, and the old query x=1 does not show
  // up in the target.
  const Case cases[] = {
      {"https://h:443/b/k?x=1", "https://h:443/b/k2", "https://h:443/b/k2", true, false},
      {"https://h:443/b/k", "/b/k3", "https://h:443/b/k3", true, false},
      {"https://h:443/b/k", "http://h:443/b/k", "http://h:443/b/k", false, true},
      {"http://h:80/b/k", "https://other:8443/k", "https://other:8443/k", false, false},
  };
  for (const auto& c : cases) {
    auto r = resolveRedirect(c.from, c.location);
    ASSERT_TRUE(r) << c.location;
    EXPECT_EQ(r->target, c.target);
    EXPECT_EQ(r->sameHost, c.sameHost) << c.location;
    EXPECT_EQ(r->downgrade, c.downgrade) << c.location;
  }
  EXPECT_FALSE(resolveRedirect("https://h/b", "http://[::1"));
}

TEST_F(ExecTest, WrongKeysAndTokensAreRefused) {
  standin_->putObject("bkt", "obj", "data");
  auto in = head();
  auto wrong = client({}, "not-the-secret").GetObjectMetadata(&in);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(statusOf(wrong.error()), 403);

  // A reply to HEAD has no body, so the refusal above shows only as a status. The GET brings an
  // error document from which the code can be read.
  GetObjectInput get;
  get.Bucket = "bkt";
  get.Key = "obj";
  auto bad = client({}, "not-the-secret").GetObject(&get);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().find<FyrError>()->Code, "SignatureDoesNotMatch");
}

// Starts the server with a token it insists on and keeps the other options of the base fixture.
class TokenTest : public fyrtest::StandinTest {
 protected:
  testsupport::StandinOptions options() const override {
    auto o = fyrtest::StandinTest::options();
    o.token = "the-token";
    return o;
  }
};

TEST_F(TokenTest, TheTokenIsSentAndSigned) {
  standin_->putObject("bkt", "obj", "data");
  GetObjectMetadataInput in;
  in.Bucket = "bkt";
  in.Key = "obj";
  EXPECT_TRUE(client({WithSecurityToken("the-token")}).GetObjectMetadata(&in));
  auto missing = client().GetObjectMetadata(&in);
  ASSERT_FALSE(missing);
  // The keys are right here, and the missing token gives 400, unlike the 403 for a wrong secret.
  EXPECT_EQ(statusOf(missing.error()), 400);
}

TEST(HeaderFilterTest, AllowedPrefixedAndMetadata) {
  // Names are compared with their case. Content-Type and content-type are both allowed and stay
  // separate entries, but X-Amz-Acl does not match the x-amz- prefix and is treated as an unknown
  // name.
  HeaderMap in{{"Content-Type", {"a"}},    {"content-type", {"b"}}, {" Range ", {"bytes=0-1"}},
               {"x-amz-acl", {"private"}}, {"X-Amz-Acl", {"p"}},    {"x-fyr-x", {"1"}},
               {"Color", {"red"}},         {"   ", {"v"}}};
  // The second argument decides about unknown names: with true they become metadata in lower case,
  // so Color turns into x-amz-meta-color; with false they are dropped.
  HeaderMap put = prepareHeaders(in, true);
  HeaderMap get = prepareHeaders(in, false);
  EXPECT_EQ(put.at("Content-Type"), std::vector<std::string>{"a"});
  EXPECT_EQ(put.at("content-type"), std::vector<std::string>{"b"});
  EXPECT_EQ(put.at("Range"), std::vector<std::string>{"bytes=0-1"});
  EXPECT_EQ(put.at("x-amz-acl"), std::vector<std::string>{"private"});
  EXPECT_EQ(put.at("x-amz-meta-x-amz-acl"), std::vector<std::string>{"p"});
  EXPECT_EQ(put.at("x-fyr-x"), std::vector<std::string>{"1"});
  EXPECT_EQ(put.at("x-amz-meta-color"), std::vector<std::string>{"red"});
  // Of the eight entries only the blank name is lost. The other map also lacks Color and
  // X-Amz-Acl, which leaves five.
  EXPECT_EQ(put.size(), 7u);
  EXPECT_EQ(get.size(), 5u);
  EXPECT_FALSE(get.contains("x-amz-meta-color"));
  EXPECT_FALSE(get.contains("X-Amz-Acl"));
}

TEST(HeaderFilterTest, RequesterPaysOption) {
  HeaderMap h;
  ParamMap p;
  // The option is a function that is applied to a request's headers and parameters and can refuse.
  ASSERT_TRUE(WithReqPaymentHeader("requester")(h, p, false));
  EXPECT_EQ(h.at("x-amz-request-payer"), std::vector<std::string>{"requester"});
  HeaderMap h2;
  auto blank = WithReqPaymentHeader("  ")(h2, p, false);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text(), "set header request-payer with empty value");
  EXPECT_TRUE(h2.empty());
  // Both calls shared p, so this also shows that the successful one added no parameter.
  EXPECT_TRUE(p.empty());
}

TEST_F(ExecTest, SignedUrlsAreRetriedButNeverRedirected) {
  standin_->putObject("bkt", "obj", "signed data");
  CreateSignedUrlInput in;
  in.Method = "GET";
  in.Bucket = "bkt";
  in.Key = "obj";
  in.Expires = 600;
  auto signedUrl = client().CreateSignedUrl(&in);
  ASSERT_TRUE(signedUrl);
  auto anonymous = *New("", "", standin_->endpoint());

  // The retry can send the same URL again, as its signature holds until it expires.
  standin_->addFault(Fault::status(503).method("GET"));
  // The headers returned by signing are passed along because the signature was made for a request
  // that carries them.
  auto got = anonymous.GetObjectWithSignedUrl(signedUrl->SignedUrl, signedUrl->ActualSignedRequestHeaders);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(readAll(*got->Body).value(), "signed data");
  EXPECT_EQ(got->ContentLength, 11);

  standin_->clearFaults();
  standin_->clearLog();
  standin_->addFault(Fault::redirect(302).method("GET"));
  auto redirected = anonymous.GetObjectWithSignedUrl(signedUrl->SignedUrl, signedUrl->ActualSignedRequestHeaders);
  ASSERT_FALSE(redirected);
  EXPECT_EQ(statusOf(redirected.error()), 302);
  // The 302 is final after one request, and the redirect port sees no traffic.
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_TRUE(standin_->redirectLog().empty());
}

}  // namespace
}  // namespace fyr
