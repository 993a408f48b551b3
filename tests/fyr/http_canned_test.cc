// The transport against replies no well-behaved server sends, from a canned loopback peer.

#include <gtest/gtest.h>

#include "canned_server.h"
#include "fyr/http.h"
#include "fyr/trait_reader.h"

namespace fyr {
namespace {

using fyrtest::CannedServer;
using fyrtest::cannedReply;

std::shared_ptr<HttpTransport> transport() {
  TransportOptions o;
  o.socketTimeoutSec = 10;
  o.connectTimeoutSec = 10;
  return *HttpTransport::create(o);
}

// A GET of path, its body read whole: the status and body, or the error text.
std::string fetch(HttpTransport& t, const std::string& url) {
  HttpRequest r;
  r.method = "GET";
  r.url = url;
  auto resp = t.send(r);
  if (!resp) return "error: " + resp.error().text();
  auto body = readAll(*resp->body);
  if (!body) return "error: " + body.error().text();
  return resp->status + " " + *body;
}

// A reply whose header block begins with a folded line, after any reply on the same connection:
// a transfer must not unfold it into the header store of the transfer before (freed memory, in
// libcurl before 8.1.0, when the two ran on one easy handle). The line continues nothing, so the
// reply is refused with a message that blames the reply, and the transport goes on.
TEST(HttpCannedTest, AFoldedFirstHeaderAfterAReplyOnTheSameConnection) {
  CannedServer server({{cannedReply("HTTP/1.1 200 OK", "X-First: one\r\nX-Second: two\r\n", "first")},
                       {"HTTP/1.1 200 OK\r\n  folded: x\r\nContent-Length: 2\r\n\r\nok"},
                       {cannedReply("HTTP/1.1 200 OK", "", "after")}});
  auto t = transport();
  EXPECT_EQ(fetch(*t, server.url("/a")), "200 OK first");
  std::string folded = fetch(*t, server.url("/b"));
  EXPECT_EQ(server.connections(), 1) << "both replies came on one connection";
  EXPECT_EQ(folded, "error: GET " + server.url("/b") + ": the reply's header block is malformed");
  EXPECT_EQ(fetch(*t, server.url("/c")), "200 OK after");
}

// The status code is three digits and nothing else: a longer number must neither overflow nor
// wrap into a code (4294967496 is 200 modulo 2^32), and any other shape, or "HTTP/" in another
// case, is a malformed reply.
TEST(HttpCannedTest, TheStatusCodeIsThreeDigits) {
  struct Case {
    const char* line;
    std::string want;  // status and body, or "malformed"
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK", "200 OK body"},
      {"HTTP/1.1 404", "404 body"},
      {"HTTP/1.1 404 ", "404 body"},
      {"HTTP/1.1 503 Slow Down Please", "503 Slow Down Please body"},
      {"HTTP/. 200 OK", "200 OK body"},
      {"HTTP/. 2000000000000 OK", "malformed"},
      {"HTTP/. 4294967496 OK", "malformed"},
      {"HTTP/. 2000 OK", "malformed"},
      {"HTTP/1.1 2000 OK", "malformed"},
      {"HTTP/. 20 OK", "malformed"},
      {"HTTP/. OK", "malformed"},
      {"HTTP/.", "malformed"},
      {"HTTP/. 2x0 OK", "malformed"},
      {"HTTP/. 200OK", "malformed"},
      {"HTTP/.  200 OK", "malformed"},
      {"HTTP/. -20 OK", "malformed"},
      {"http/1.1 200 OK", "malformed"},
      {"HtTP/1.1 200 OK", "malformed"},
      {"hTTP/1.0 404 Not Found", "malformed"},
      {"http/. 200 OK", "malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CannedServer server({{cannedReply(c.line, "", "body"), true}});
    std::string got = fetch(*transport(), server.url("/k"));
    if (c.want != "malformed") {
      EXPECT_EQ(got, c.want);
    } else {
      EXPECT_TRUE(got.starts_with("error: GET " + server.url("/k") + ": ")) << got;
      if (!std::string_view(c.line).starts_with("HTTP/1.")) {
        // libcurl refuses a malformed HTTP/1.x line itself; it reads no code from the others, or
        // reads one whatever the case of "HTTP/", and leaves them to the header callback.
        EXPECT_NE(got.find("status line is malformed: " + std::string(c.line)), std::string::npos) << got;
      }
    }
  }
}

// Requests one after another keep one connection, whatever their method and body.
TEST(HttpCannedTest, RequestsInTurnShareOneConnection) {
  constexpr int kGets = 20;
  std::vector<CannedServer::Reply> replies;
  for (int i = 0; i < kGets + 1; ++i) replies.push_back({cannedReply("HTTP/1.1 200 OK", "", "r" + std::to_string(i))});
  replies.push_back({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"});  // the HEAD's
  CannedServer server(std::move(replies));
  auto t = transport();
  for (int i = 0; i < kGets; ++i) ASSERT_EQ(fetch(*t, server.url("/k" + std::to_string(i))), "200 OK r" + std::to_string(i));
  MemoryReader body("payload");
  HttpRequest put;
  put.method = "PUT";
  put.url = server.url("/up");
  put.body = &body;
  put.bodyLength = 7;
  auto sent = t->send(put);
  ASSERT_TRUE(sent) << sent.error().text();
  ASSERT_TRUE(readAll(*sent->body));
  HttpRequest head;
  head.method = "HEAD";
  head.url = server.url("/k0");
  ASSERT_TRUE(t->send(head));
  EXPECT_EQ(server.requests(), kGets + 2);
  EXPECT_EQ(server.connections(), 1);
}

}  // namespace
}  // namespace fyr
