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
// reply is refused, and the transport goes on.
TEST(HttpCannedTest, AFoldedFirstHeaderAfterAReplyOnTheSameConnection) {
  CannedServer server({{cannedReply("HTTP/1.1 200 OK", "X-First: one\r\nX-Second: two\r\n", "first")},
                       {"HTTP/1.1 200 OK\r\n  folded: x\r\nContent-Length: 2\r\n\r\nok"},
                       {cannedReply("HTTP/1.1 200 OK", "", "after")}});
  auto t = transport();
  EXPECT_EQ(fetch(*t, server.url("/a")), "200 OK first");
  std::string folded = fetch(*t, server.url("/b"));
  EXPECT_EQ(server.connections(), 1) << "both replies came on one connection";
  EXPECT_TRUE(folded.starts_with("error: GET " + server.url("/b") + ": ")) << folded;
  EXPECT_EQ(fetch(*t, server.url("/c")), "200 OK after");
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
