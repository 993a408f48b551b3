#pragma once
// A small, general HTTP/1.1 client over a pool of keep-alive connections. The storage client,
// the metadata-service provider and the account-service clients all send through it; it never
// follows redirects, never retries and never verifies anything but TLS (always on). A response
// body is pulled by the caller as a stream, so object data is never held whole in memory.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assist/error.h"
#include "assist/io.h"

namespace fyr {

// Header lines in the order they are sent or were received; names keep their case.
using HeaderList = std::vector<std::pair<std::string, std::string>>;
// Header map: name (as written) to its values.
using HeaderMap = std::map<std::string, std::vector<std::string>>;

// Where a transport's requests go.
struct ProxySettings {
  enum class Mode { None, Explicit, Environment };
  Mode mode = Mode::None;
  std::string url;                      // Explicit: proxy URL without user information
  std::string user;                     // Explicit: user name, empty for none
  std::optional<std::string> password;  // Explicit: password when one was given
};

// The progress a transfer must make within its socket time-out, so that a peer that trickles a
// byte at a time fails the attempt like one that sends nothing.
inline constexpr int64_t kMinProgressBytes = 1024;

// The least pace of a body on the move, so that a peer that trickles an object holds a
// transfer for seconds, not hours: a body that moves less than bytesPerSecond on average over a
// window of windowSec seconds ends the attempt as too slow. Only the time spent waiting for the
// peer counts: while the transfer is held on this side (a rate limiter's pause, a slow disk, a
// caller that reads later) the window stands still.
struct BodyRateFloor {
  int64_t bytesPerSecond = 1024;  // 0: no floor
  int windowSec = 30;
};

// Settings of one pooled transport, fixed when it is made.
struct TransportOptions {
  int connectTimeoutSec = 60;   // time to open the TCP connection (and the TLS handshake)
  int socketTimeoutSec = 60;    // less than kMinProgressBytes moving in this long ends the attempt
  int idleConnTimeoutSec = 0;   // 0: pooled connections have no age limit of their own
  int maxIdleConnections = 1000;
  ProxySettings proxy;
  bool logDialCost = false;     // INFO line of the storage client log per new connection
  BodyRateFloor bodyFloor;      // for every request body and the reply bodies that carry data
};

// One request. The body is pulled from `body` while sending; with `bodyLength` unset a body
// is sent chunked. PUT and POST without a body carry Content-Length 0.
struct HttpRequest {
  std::string method;  // upper case
  std::string url;     // absolute http or https URL
  HeaderList headers;  // sent as given; an empty value is sent as an empty header
  assist::Reader* body = nullptr;
  std::optional<int64_t> bodyLength;
  bool acceptGzip = false;  // ask for gzip and hand the caller the decoded body; otherwise the
                            // body is handed on as it arrived, never decoded
  bool replyCarriesData = false;  // the reply body is held to the body floor (a document reply is
                                  // not: a service may keep one open with blanks while it works)
  std::string userAgent;    // empty: no User-Agent header
};

// A received response; the body stays open until read to its end or closed.
struct HttpResponse {
  int statusCode = 0;
  std::string status;  // code, a blank and the reason phrase, e.g. "404 Not Found"
  HeaderList headers;  // as received
  std::unique_ptr<assist::ReadCloser> body;

  // First value of a header, name compared without case; nullopt when absent.
  std::optional<std::string> header(std::string_view name) const;
  // Headers grouped by name as received (values in received order).
  HeaderMap headerMap() const;
};

// The largest reply body read into memory (listings, results, errors).
inline constexpr size_t kMaxBufferedBody = 64u << 20;

// Reads a body to its end, failing with a clear error beyond `limit` bytes.
assist::Result<std::string> readAll(assist::Reader& body, size_t limit = kMaxBufferedBody);

class ConnectionPool;

// What a storage client sends its requests through: the pooled transport, or a test's fake.
class HttpSender {
 public:
  virtual ~HttpSender() = default;
  // Sends one request and returns once the response headers are in (see HttpTransport::send).
  virtual assist::Result<HttpResponse> send(const HttpRequest& request) = 0;
  // Closes the idle connections; the sender stays usable.
  virtual void closeIdle() = 0;
};

// A pooled HTTP transport; safe for concurrent use by any number of threads.
class HttpTransport final : public HttpSender {
 public:
  // A transport with the given settings; fails only when the library cannot start.
  static assist::Result<std::shared_ptr<HttpTransport>> create(const TransportOptions& options);
  ~HttpTransport() override;

  // Sends one request and returns once the response headers are in; redirects are returned
  // as responses. Transport failures (connect, time-out, reset, TLS) are errors.
  assist::Result<HttpResponse> send(const HttpRequest& request) override;
  // Closes the idle pooled connections; requests in progress go on, later ones reconnect.
  void closeIdle() override;

  const TransportOptions& options() const { return options_; }

 private:
  explicit HttpTransport(const TransportOptions& options);
  TransportOptions options_;
  std::shared_ptr<ConnectionPool> pool_;
};

// Starts the HTTP library once per process; also ignores SIGPIPE, because a peer closing a
// socket mid-write must end the request with an error, not the process.
void httpGlobalInit();

}  // namespace fyr
