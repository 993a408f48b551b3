/*
 * Sends GET and form POST requests to an account service and decodes a 200 reply into a Message.
 * doGet and doPost only build the request; send checks the base URL, creates the transport on
 * first use and keeps it for later calls, adds the token and sorts the replies. Any other HTTP
 * status becomes a StatusRefusal carrying a shortened, printable body.
 */
#include "libdrovane/http_client.h"

#include <utf8proc.h>

#include <array>
#include <memory>

#include "assist/strings.h"
#include "fyr/trait_reader.h"
#include "fyr/util.h"
#include "libdrovane/base_url.h"
#include "libdrovane/json_reader.h"

namespace libdrovane {
namespace {

constexpr const char* kUserAgent = "kestavo/5.1.13";

// name=value pairs joined by "&", both sides escaped as in a query or a form.
std::string encodeValues(const Values& values) {
  std::string out;
  for (const auto& [name, value] : values) {
    if (!out.empty()) out += '&';
    out += fyr::UrlEncode(name, false) + "=" + fyr::UrlEncode(value, false);
  }
  return out;
}

// Reads at most limit + 1 bytes of a body, enough to tell whether it was longer than limit.
assist::Result<std::string> readHead(assist::Reader& body, size_t limit) {
  std::string out;
  std::array<char, 4096> buf;
  // The one byte beyond limit lets shownBody see that something was cut: 1025 bytes read get
  // "...", exactly 1024 do not.
  while (out.size() <= limit) {
    auto n = body.read(std::span<char>(buf.data(), std::min(buf.size(), limit + 1 - out.size())));
    if (!n) return assist::fail(n.error());
    if (*n == 0) break;
    out.append(buf.data(), *n);
  }
  return out;
}

}  // namespace

std::string shownBody(std::string_view body) {
  // A longer body also makes body[kShownBodyLimit] a valid index for the loop below. If a
  // three-byte character starts at 1023, byte 1024 is a continuation byte, so end moves back to
  // 1023 and the character is dropped whole.
  bool cut = body.size() > kShownBodyLimit;
  if (cut) {
    // Cut before a character that would be split: back up over up to three continuation bytes.
    size_t end = kShownBodyLimit;
    while (end > kShownBodyLimit - 3 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
    if ((static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) end = kShownBodyLimit;  // not UTF-8 anyway
    body = body.substr(0, end);
  }
  std::string out;
  out.reserve(body.size() + 3);
  for (size_t i = 0; i < body.size();) {
    auto c = static_cast<unsigned char>(body[i]);
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(body.data() + i),
                              static_cast<utf8proc_ssize_t>(body.size() - i), &cp);
    // A bad byte costs one "?" and one step, so decoding resumes at the very next byte and the
    // loop still advances.
    if (n <= 0) {
      out += '?';
      ++i;
      continue;
    }
    auto len = static_cast<size_t>(n);
    // C1 controls take two bytes in UTF-8 (U+009B is C2 9B), so the single-byte test above does
    // not catch them.
    if (cp >= 0x80 && cp < 0xA0) {  // C1 control
      out += ' ';
    } else {
      out.append(body.substr(i, len));
    }
    i += len;
  }
  if (cut) out += "...";
  return out;
}

HttpClient::HttpClient(std::string_view baseUrl, HttpClientOptions options) : options_(options) {
  while (baseUrl.ends_with('/')) baseUrl.remove_suffix(1);
  baseUrl_ = std::string(baseUrl);
}

assist::Status HttpClient::doGet(std::string_view path, const fyr::HeaderList& headers, const Values& query,
                                 Message& envelope) {
  fyr::HttpRequest req;
  req.method = "GET";
  req.url = baseUrl_ + std::string(path);
  // The path may carry a query of its own: "/a?x=1" with y=2 becomes "/a?x=1&y=2".
  if (!query.empty()) req.url += (path.find('?') == std::string_view::npos ? "?" : "&") + encodeValues(query);
  req.headers = headers;
  return send(std::move(req), envelope);
}

assist::Status HttpClient::doPost(std::string_view path, const fyr::HeaderList& headers, const Values& form,
                                  Message& envelope) {
  fyr::HttpRequest req;
  req.method = "POST";
  req.url = baseUrl_ + std::string(path);
  req.headers = headers;
  // The request holds only a pointer to this local reader, so the reader must live until send
  // returns.
  fyr::MemoryReader body(encodeValues(form));
  req.bodyLength = body.remaining();
  req.body = &body;
  return send(std::move(req), envelope);
}

std::string StatusRefusal::text() const {
  return "status code is " + std::to_string(statusCode) + ", body is " + shownBody;
}

assist::Status HttpClient::send(fyr::HttpRequest req, Message& envelope) {
  // This comes first on every request, so neither the token nor a password form goes out to a
  // refused address.
  if (auto st = checkAccountBaseUrl(baseUrl_); !st) return st;
  if (!transport_) {
    fyr::TransportOptions opts;
    opts.connectTimeoutSec = options_.connectTimeoutSec;
    opts.socketTimeoutSec = options_.stallTimeoutSec;
    opts.maxIdleConnections = 4;
    opts.proxy.mode = fyr::ProxySettings::Mode::Environment;
    auto t = fyr::HttpTransport::create(opts);
    if (!t) return assist::fail(t.error());
    transport_ = std::move(*t);
  }
  // Trimming serves only the blank test; the token itself is sent as it was set.
  if (!assist::TrimSpace(token_).empty()) req.headers.emplace_back("Authorization", "Bearer " + token_);
  req.userAgent = kUserAgent;

  auto resp = transport_->send(req);
  if (!resp) return assist::fail(resp.error());
  if (resp->statusCode != 200) {
    std::string body;
    if (resp->body) {
      // If reading the error body fails, the body stays empty and the HTTP status is still
      // reported, since callers need it to recognise a refused log-in.
      auto head = readHead(*resp->body, kShownBodyLimit);
      resp->body->close();
      if (head) body = std::move(*head);
    }
    auto refusal = std::make_shared<StatusRefusal>();
    refusal->statusCode = resp->statusCode;
    refusal->shownBody = shownBody(body);
    return assist::fail(assist::Error::payload(std::move(refusal)));
  }
  if (!resp->body) return assist::fail("the account service sent no reply body");
  auto body = fyr::readAll(*resp->body);
  resp->body->close();
  if (!body) return assist::fail(body.error());
  auto msg = UnmarshalMessage(*body);
  if (!msg) return assist::fail(msg.error());
  // The envelope is written only here, so it keeps its old content on any failure. Ok means a
  // decoded 200 reply; the envelope's own Status is not examined and is left to the caller.
  envelope = std::move(*msg);
  return {};
}

}  // namespace libdrovane
