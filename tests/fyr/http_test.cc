#include "fyr/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "assist/crypto.h"
#include "client_fixture.h"
#include "fyr/http_url.h"
#include "fyr/trait_reader.h"
#include "repeatable/test_sources.h"

namespace fyr {
namespace {

class HttpTransportTest : public fyrtest::StandinTest {
 protected:
  testsupport::StandinOptions options() const override { return {}; }  // no signatures checked
  std::shared_ptr<HttpTransport> transport(int socketTimeout = 30, BodyRateFloor floor = {}) {
    TransportOptions o;
    o.socketTimeoutSec = socketTimeout;
    o.connectTimeoutSec = 10;
    o.bodyFloor = floor;
    return *HttpTransport::create(o);
  }
  std::string url(const std::string& path) { return standin_->endpoint() + path; }
  static HttpRequest request(std::string method, std::string url, assist::Reader* body = nullptr) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.body = body;
    return r;
  }
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return s;
}

TEST_F(HttpTransportTest, StreamsABodyInSmallReadsAndReusesTheClient) {
  std::string data = pattern(8u << 20);
  standin_->putObject("bkt", "big", data);
  auto t = transport();
  auto resp = t->send(request("GET", url("/bkt/big")));
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ(resp->statusCode, 200);
  EXPECT_EQ(resp->status, "200 OK");
  assist::Md5Hash md5;
  size_t total = 0;
  char buf[1000];
  for (;;) {
    auto n = resp->body->read(std::span<char>(buf, sizeof buf));
    ASSERT_TRUE(n) << n.error().text();
    if (*n == 0) break;
    md5.update(std::string_view(buf, *n));
    total += *n;
  }
  EXPECT_EQ(total, data.size());
  EXPECT_EQ(md5.digest(), assist::Md5(data));

  // A body closed half-read gives up its connection; the transport stays usable.
  auto partial = t->send(request("GET", url("/bkt/big")));
  ASSERT_TRUE(partial);
  ASSERT_TRUE(partial->body->read(std::span<char>(buf, sizeof buf)));
  partial->body->close();
  EXPECT_FALSE(partial->body->read(std::span<char>(buf, sizeof buf)));
  auto head = t->send(request("HEAD", url("/bkt/big")));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header("content-length"), std::to_string(data.size()));
  t->closeIdle();
  auto after = t->send(request("HEAD", url("/bkt/big")));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->statusCode, 200);
}

TEST_F(HttpTransportTest, AReplyCutShortIsAnErrorNotAnEnd) {
  standin_->putObject("bkt", "obj", pattern(200000));
  for (auto fault : {testsupport::Fault::dropAfterBytes(1000), testsupport::Fault::dropAfterHeaders()}) {
    standin_->clearFaults();
    standin_->addFault(fault.method("GET"));
    auto resp = transport()->send(request("GET", url("/bkt/obj")));
    ASSERT_TRUE(resp) << resp.error().text();
    auto body = readAll(*resp->body);
    ASSERT_FALSE(body);
    EXPECT_FALSE(body.error().text().empty());
  }
  standin_->clearFaults();
  standin_->addFault(testsupport::Fault::close().method("GET"));
  auto none = transport()->send(request("GET", url("/bkt/obj")));
  EXPECT_FALSE(none);
}

TEST_F(HttpTransportTest, ADrainedBodyArrivesWholeAndEndsAtTheFirstFailure) {
  std::string data = pattern(8u << 20);
  standin_->putObject("bkt", "big", data);
  auto t = transport();
  char buf[1000];
  std::vector<char> scratch(4096);

  // Begun with a read: the bytes already received come first, then the rest as it arrives.
  auto resp = t->send(request("GET", url("/bkt/big")));
  ASSERT_TRUE(resp) << resp.error().text();
  auto first = resp->body->read(std::span<char>(buf, sizeof buf));
  ASSERT_TRUE(first);
  streamtest::CollectingSink sink;
  auto drained = resp->body->drainTo(sink, scratch);
  ASSERT_TRUE(drained) << drained.error().text();
  EXPECT_EQ(std::string(buf, *first) + sink.data, data);
  EXPECT_EQ(*resp->body->read(std::span<char>(buf, sizeof buf)), 0u);

  // The sink's failure is the drain's, and the transport goes on with a new connection.
  auto refused = t->send(request("GET", url("/bkt/big")));
  ASSERT_TRUE(refused);
  streamtest::CollectingSink full(1u << 20);
  auto st = refused->body->drainTo(full, scratch);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "no space left on device");
  EXPECT_LT(full.data.size(), data.size());
  EXPECT_EQ(full.data, data.substr(0, full.data.size()));
  auto head = t->send(request("HEAD", url("/bkt/big")));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->statusCode, 200);

  // A reply cut short is an error, not an end.
  standin_->addFault(testsupport::Fault::dropAfterBytes(100000).method("GET"));
  auto cut = t->send(request("GET", url("/bkt/big")));
  ASSERT_TRUE(cut);
  streamtest::CollectingSink partial;
  EXPECT_FALSE(cut->body->drainTo(partial, scratch));
  EXPECT_LE(partial.data.size(), 100000u);

  // So is one that trickles, within the socket time-out.
  standin_->clearFaults();
  standin_->addFault(testsupport::Fault::trickle(100).method("GET"));
  auto started = std::chrono::steady_clock::now();
  auto slow = transport(2)->send(request("GET", url("/bkt/big")));
  ASSERT_TRUE(slow);
  streamtest::CollectingSink trickled;
  EXPECT_FALSE(slow->body->drainTo(trickled, scratch));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  standin_->clearFaults();
}

TEST_F(HttpTransportTest, BodiesOfUnknownLengthAreMeasuredWhenSmall) {
  standin_->setConfig("refuse_chunked", "true");
  struct Case {
    std::string data;
    bool chunked;
  };
  const Case cases[] = {{"", false}, {"hello", false}, {pattern(300000), true}};
  auto t = transport();
  int n = 0;
  for (const auto& c : cases) {
    fyrtest::PlainReader body(c.data);
    std::string key = "/bkt/k" + std::to_string(n++);
    auto resp = t->send(request("PUT", url(key), &body));
    ASSERT_TRUE(resp) << resp.error().text();
    auto log = requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().chunked, c.chunked) << c.data.size();
    if (!c.chunked) {
      EXPECT_EQ(resp->statusCode, 200);
      EXPECT_EQ(log.back().header("Content-Length"), std::to_string(c.data.size()));
    } else {
      EXPECT_EQ(resp->statusCode, 411);  // the switch refuses chunked uploads: this one was chunked
    }
  }
  // Bodies without content still carry Content-Length 0 on PUT and POST.
  for (const char* method : {"PUT", "POST"}) {
    auto resp = t->send(request(method, url("/bkt/empty")));
    ASSERT_TRUE(resp);
    EXPECT_EQ(requests().back().header("Content-Length"), "0") << method;
  }
}

TEST_F(HttpTransportTest, NoHeaderTheLibraryWouldAddReachesTheWire) {
  auto t = transport();
  for (const char* method : {"POST", "PUT"}) {
    MemoryReader body("<Delete/>");
    HttpRequest r = request(method, url("/bkt/k"), &body);
    r.bodyLength = 9;
    r.headers = {{"x-amz-meta-empty", ""}, {"Date", "d"}};
    auto resp = t->send(r);
    ASSERT_TRUE(resp);
    auto logged = requests().back();
    EXPECT_FALSE(logged.header("Content-Type")) << method;
    EXPECT_FALSE(logged.header("Expect")) << method;
    EXPECT_FALSE(logged.header("Accept")) << method;
    EXPECT_EQ(logged.header("x-amz-meta-empty"), "") << method;
    EXPECT_EQ(logged.header("Content-Length"), "9") << method;
  }
  HttpRequest bad = request("GET", url("/bkt/k"));
  bad.headers = {{"x-amz-meta-a", "v\r\nInjected: 1"}};
  EXPECT_FALSE(t->send(bad));
}

TEST_F(HttpTransportTest, AStalledReplyEndsWithinTheSocketTimeout) {
  standin_->putObject("bkt", "obj", "data");
  standin_->addFault(testsupport::Fault::stall(120).method("GET"));
  auto resp = transport(1)->send(request("GET", url("/bkt/obj")));
  ASSERT_FALSE(resp);
  standin_->clearFaults();
}

// The socket time-out asks for progress, not for any byte at all: a peer that trickles a byte
// at a time fails the attempt like one that sends nothing, while a slow transfer that keeps
// moving a kilobyte within every time-out goes on however long it takes in all.
TEST_F(HttpTransportTest, AReplyThatTricklesFailsWithinTheSocketTimeout) {
  const std::string data = pattern(3000);
  standin_->putObject("bkt", "obj", data);
  standin_->addFault(testsupport::Fault::trickle(100).method("GET"));
  auto started = std::chrono::steady_clock::now();
  auto resp = transport(2)->send(request("GET", url("/bkt/obj")));
  ASSERT_TRUE(resp) << "the headers come at once";
  auto body = readAll(*resp->body);
  ASSERT_FALSE(body);
  EXPECT_NE(body.error().text().find("/bkt/obj"), std::string::npos) << body.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  standin_->clearFaults();

  // About a byte a millisecond: less than 1 KiB a second, far more than 1 KiB in 3 s, and more
  // than 3 s in all.
  standin_->addFault(testsupport::Fault::trickle(1).method("GET"));
  started = std::chrono::steady_clock::now();
  resp = transport(3)->send(request("GET", url("/bkt/obj")));
  ASSERT_TRUE(resp);
  body = readAll(*resp->body);
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_EQ(*body, data);
  EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << "the case shows nothing if faster";
}

// A body on the move must keep a floor rate, so a trickling peer is cut in seconds where the
// socket time-out (here 30 s, enough for 1 KiB at 50 bytes a second) would let it go on: a reply
// that carries data, and a request body the peer reads slowly. A document reply is not held to
// it (a service may keep one open with blanks while it works).
TEST_F(HttpTransportTest, ABodySlowerThanTheFloorIsCutAsTooSlow) {
  const BodyRateFloor floor{1024, 1};
  const std::string small = pattern(120);
  standin_->putObject("bkt", "obj", small);
  const std::string big = pattern(8u << 20);
  struct Case {
    const char* name;
    std::string method;
    testsupport::Fault fault;
    bool replyCarriesData;
    bool cut;
  } cases[] = {
      {"a reply carrying data", "GET", testsupport::Fault::trickle(20).method("GET"), true, true},
      {"a document reply", "GET", testsupport::Fault::trickle(20).method("GET"), false, false},
      {"a request body read slowly", "PUT",
       testsupport::Fault{"slow_read", {{"interval_ms", "20"}, {"seconds", "20"}}}.method("PUT"), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin_->clearFaults();
    standin_->addFault(c.fault);
    MemoryReader body(big);
    HttpRequest r = request(c.method, url(c.method == "PUT" ? "/bkt/up" : "/bkt/obj"), c.method == "PUT" ? &body : nullptr);
    if (c.method == "PUT") r.bodyLength = static_cast<int64_t>(big.size());
    r.replyCarriesData = c.replyCarriesData;
    const auto started = std::chrono::steady_clock::now();
    auto resp = transport(30, floor)->send(r);
    assist::Result<std::string> got = resp ? readAll(*resp->body) : assist::Result<std::string>(assist::fail(resp.error()));
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.cut) {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().text().find("too slow"), std::string::npos) << got.error().text();
      EXPECT_LT(took, std::chrono::seconds(8));
    } else {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, small);
      EXPECT_GT(took, std::chrono::seconds(2)) << "the case shows nothing if faster";
    }
  }
  standin_->clearFaults();
}

TEST_F(HttpTransportTest, ABodyIsDecodedOnlyWhenCompressionWasAskedFor) {
  const std::string data = pattern(4000);
  standin_->putObject("bkt", "obj", data);
  auto t = transport();
  for (bool ask : {false, true}) {
    standin_->addFault(testsupport::Fault::gzip().method("GET"));
    HttpRequest r = request("GET", url("/bkt/obj"));
    r.acceptGzip = ask;
    auto resp = t->send(r);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->header("Content-Encoding"), "gzip");
    auto body = readAll(*resp->body);
    ASSERT_TRUE(body);
    if (ask) {
      EXPECT_EQ(*body, data);
      EXPECT_EQ(requests().back().header("Accept-Encoding"), "gzip");
    } else {
      EXPECT_EQ(body->substr(0, 2), "\x1f\x8b");
      EXPECT_EQ(std::to_string(body->size()), resp->header("Content-Length")) << "exactly the bytes sent";
      EXPECT_FALSE(requests().back().header("Accept-Encoding"));
    }
  }
}

TEST(ReadAllTest, RefusesBodiesBeyondTheLimit) {
  MemoryReader ten("0123456789");
  auto r = readAll(ten, 5);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("limit of 5 bytes"), std::string::npos);
  MemoryReader exact("01234");
  EXPECT_EQ(readAll(exact, 5).value(), "01234");
}

TEST(UrlParsingTest, ParseAndResolve) {
  auto p = parseUrl("http://127.0.0.1:9000/b/k%2F1?partNumber=1&uploadId=u");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->hostPort(), "127.0.0.1:9000");
  EXPECT_EQ(p->path, "/b/k%2F1");
  EXPECT_EQ(p->query, "partNumber=1&uploadId=u");
  EXPECT_TRUE(p->hasQuery);
  EXPECT_FALSE(parseUrl("ftp://h/x"));
  EXPECT_FALSE(parseUrl("not a url"));
  EXPECT_FALSE(parseUrl("http://[::1"));

  struct Case {
    std::string ref, resolved;
  };
  const Case cases[] = {{"/other/k", "http://h:1/other/k"},
                        {"k2", "http://h:1/b/k2"},
                        {"https://x.example:8443/p?q=1", "https://x.example:8443/p?q=1"}};
  for (const auto& c : cases) EXPECT_EQ(resolveUrl("http://h:1/b/k?a=1", c.ref).value(), c.resolved) << c.ref;
  EXPECT_FALSE(resolveUrl("http://h:1/b", "http://[::1"));
}

// A throwaway self-signed certificate, made for this test only.
class TlsStandinTest : public fyrtest::StandinTest {
 protected:
  void SetUp() override {
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                      dir_.file("key.pem") + " -out " + dir_.file("cert.pem") + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    fyrtest::StandinTest::SetUp();
  }
  testsupport::StandinOptions options() const override {
    testsupport::StandinOptions o;
    o.tlsCert = dir_.file("cert.pem");
    o.tlsKey = dir_.file("key.pem");
    return o;
  }
  testsupport::TempDir dir_;
};

TEST_F(TlsStandinTest, ASelfSignedServerIsRefused) {
  standin_->putObject("bkt", "obj", "secret data");
  auto t = *HttpTransport::create(TransportOptions{});
  HttpRequest r;
  r.method = "GET";
  r.url = standin_->endpoint() + "/bkt/obj";
  auto resp = t->send(r);
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().text().find("certificate"), std::string::npos) << resp.error().text();

  auto client = fyr::New("ak", "sk", standin_->endpoint(), {WithMaxRetryCount(0)});
  ASSERT_TRUE(client);
  GetObjectInput in;
  in.Bucket = "bkt";
  in.Key = "obj";
  EXPECT_FALSE(client->GetObject(&in));
  for (const auto& logged : requests()) EXPECT_NE(logged.method, "GET");  // the request never got through
}

}  // namespace
}  // namespace fyr
