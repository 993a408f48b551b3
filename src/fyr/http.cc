// libcurl pushes data through callbacks while callers pull bodies; each request therefore runs
// on a private multi handle that the caller pumps: send() drives it until the response headers
// are in, and every read() of the body drives it until some bytes are there (copied through the
// pending buffer into the caller's). A body drained to a sink instead is handed over from
// libcurl's receive buffer as it arrives, with no copy here. A pooled entry is one multi handle
// with at most one live connection, so the pool size is the number of idle connections kept.
//
// Every request runs on an easy handle of its own, made for it and cleaned up after it, while
// the connection, the name cache and the TLS sessions stay with the pooled entry. libcurl
// before 8.1.0 keeps a pointer into the previous transfer's header store across
// curl_easy_reset, and a reply whose header block opens with a folded line is unfolded into
// that freed memory: a handle that never ran a transfer before has no such pointer.

#include "fyr/http.h"

#include <curl/curl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>

#include "assist/clock.h"
#include "assist/escape.h"
#include "fyr/log.h"

namespace fyr {
namespace {

// Bytes a paused-free response may buffer before the transfer is paused for back-pressure.
constexpr size_t kHighWater = 1u << 20;
constexpr long kReceiveBuffer = 256 * 1024;
// A body of unknown length is read this far ahead: one that ends within it is sent with its
// exact length (so an empty upload carries Content-Length 0 instead of chunked coding, which
// many servers refuse), a longer one is sent chunked.
constexpr size_t kPrereadLimit = 64 * 1024;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimView(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The byte rate below which the transfer fails once it has lasted socketTimeout seconds: less
// than kMinProgressBytes within that time.
long lowSpeedLimit(int socketTimeoutSec) {
  long seconds = std::max(1, socketTimeoutSec);
  return std::max(1L, (static_cast<long>(kMinProgressBytes) + seconds - 1) / seconds);
}

// Reads "HTTP/<version> <code>[ <reason>]": the code is exactly three digits, followed by the
// line's end or a blank; false for any other line (a longer number must not wrap into a code).
bool readStatusLine(std::string_view line, int& code, std::string& reason) {
  const size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return false;
  const std::string_view rest = line.substr(sp + 1);
  if (rest.size() < 3 || (rest.size() > 3 && rest[3] != ' ')) return false;
  int v = 0;
  for (char c : rest.substr(0, 3)) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  code = v;
  reason = rest.size() > 3 ? std::string(trimView(rest.substr(4))) : std::string();
  return true;
}

// The URL without its query, for messages: a pre-signed query carries credentials.
std::string withoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

}  // namespace

void httpGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A peer that closes its socket while we write would otherwise kill the process with
    // SIGPIPE; libcurl is also told not to use signals itself (CURLOPT_NOSIGNAL).
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_ALL);
  });
}

// One reusable multi handle, holding at most one idle connection, with the TLS sessions of the
// easy handles that ran on it.
struct PooledHandle {
  CURLM* multi = nullptr;
  CURLSH* sessions = nullptr;  // used by one transfer at a time, so it needs no locks
  // The socket of the handle's connection (the one opened last), for the body floor's look at
  // its send queue; libcurl names it through the two callbacks below.
  curl_socket_t socket = CURL_SOCKET_BAD;

  static int onSocketOpened(void* ud, curl_socket_t fd, curlsocktype) {
    static_cast<PooledHandle*>(ud)->socket = fd;
    return CURL_SOCKOPT_OK;
  }
  static int onSocketClosed(void* ud, curl_socket_t fd) {
    auto* h = static_cast<PooledHandle*>(ud);
    if (h->socket == fd) h->socket = CURL_SOCKET_BAD;
    return ::close(fd);
  }
  PooledHandle() {
    multi = curl_multi_init();
    sessions = curl_share_init();
    if (multi != nullptr) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
    if (sessions != nullptr) curl_share_setopt(sessions, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // Every easy handle is gone by now (a transfer cleans its own up before it gives this back).
  ~PooledHandle() {
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (sessions != nullptr) curl_share_cleanup(sessions);
  }
  PooledHandle(const PooledHandle&) = delete;
  PooledHandle& operator=(const PooledHandle&) = delete;
};

class ConnectionPool {
 public:
  explicit ConnectionPool(size_t maxIdle) : maxIdle_(maxIdle) {}

  // An idle handle (preferring one last used for `origin`), or a new one.
  std::unique_ptr<PooledHandle> take(const std::string& origin) {
    {
      std::lock_guard lock(mu_);
      for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if (it->first == origin) {
          auto h = std::move(it->second);
          idle_.erase(std::next(it).base());
          return h;
        }
      }
      if (!idle_.empty()) {
        auto h = std::move(idle_.front().second);
        idle_.erase(idle_.begin());
        return h;
      }
    }
    return std::make_unique<PooledHandle>();
  }

  // Returns a handle whose transfer has ended; beyond the idle limit it is closed.
  void give(std::unique_ptr<PooledHandle> h, std::string origin) {
    std::unique_ptr<PooledHandle> drop;
    {
      std::lock_guard lock(mu_);
      if (idle_.size() >= maxIdle_) {
        drop = std::move(h);
      } else {
        idle_.emplace_back(std::move(origin), std::move(h));
      }
    }
  }

  void closeIdle() {
    std::vector<std::pair<std::string, std::unique_ptr<PooledHandle>>> drop;
    std::lock_guard lock(mu_);
    drop.swap(idle_);
  }

 private:
  std::mutex mu_;
  size_t maxIdle_;
  std::vector<std::pair<std::string, std::unique_ptr<PooledHandle>>> idle_;
};

namespace {

struct EasyCleanup {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};

// The state of one request from setup until its handle goes back to the pool.
class Transfer {
 public:
  Transfer(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<PooledHandle> handle, std::string origin,
           const HttpRequest& req, const TransportOptions& opts)
      : pool_(std::move(pool)), handle_(std::move(handle)), easy_(curl_easy_init(), EasyCleanup{}),
        origin_(std::move(origin)), body_(req.body), method_(req.method), urlForMessages_(withoutQuery(req.url)),
        logDial_(opts.logDialCost), floor_(opts.bodyFloor), floorOnReply_(req.replyCarriesData), requestLength_(req.bodyLength),
        requestBodyEnded_(req.body == nullptr) {}

  ~Transfer() { release(); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  assist::Status start(const HttpRequest& req, const TransportOptions& opts);

  // Bytes already taken from the body; sent before the rest. whole: the body ended in them.
  void setPreread(std::string bytes, bool whole) {
    preread_ = std::move(bytes);
    if (whole) body_ = nullptr;
    requestBodyEnded_ = body_ == nullptr && preread_.empty();
  }

  // Pumps until the response headers are complete or the transfer ended.
  assist::Status awaitHeaders() {
    while (!headersDone_ && !done_) pump();
    if (!headersDone_) return assist::fail(failureText());
    if (logDial_ && isInfoLogEnabled()) {
      long connects = 0;
      curl_off_t connectUs = 0;
      curl_easy_getinfo(easy_.get(), CURLINFO_NUM_CONNECTS, &connects);
      curl_easy_getinfo(easy_.get(), CURLINFO_CONNECT_TIME_T, &connectUs);
      if (connects > 0) doLog(Level::INFO, "Do http dial cost %lld ms", static_cast<long long>(connectUs / 1000));
    }
    return {};
  }

  // Pulls body bytes into buf; 0 at the end.
  assist::Result<size_t> read(std::span<char> buf) {
    if (closed_) return assist::fail("read of a closed response body");
    if (buf.empty()) return size_t{0};
    if (size_t n = drainPending(buf); n > 0) return n;
    if (!done_) {
      target_ = buf.data();
      targetCap_ = buf.size();
      targetLen_ = 0;
      if (paused_) {
        paused_ = false;
        curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
      }
      while (targetLen_ == 0 && pendingSize() == 0 && !done_) pump();
      size_t got = targetLen_;
      target_ = nullptr;
      targetCap_ = targetLen_ = 0;
      if (got > 0) return got;
      if (size_t n = drainPending(buf); n > 0) return n;
    }
    if (result_ != CURLE_OK) {
      std::string text = failureText();
      release();
      return assist::fail(text);
    }
    release();
    return size_t{0};
  }

  // Hands the rest of the body to sink: the bytes already buffered, then each chunk where
  // libcurl received it. A sink error aborts the transfer and is returned as it is.
  assist::Status drainTo(assist::ChunkSink& sink) {
    if (closed_) return assist::fail("read of a closed response body");
    if (size_t left = pendingSize(); left > 0) {
      auto st = sink.take(std::span<const char>(pending_.data() + pendingOff_, left));
      pending_.clear();
      pendingOff_ = 0;
      if (!st) {
        release();
        return st;
      }
    }
    sink_ = &sink;
    if (paused_ && !done_) {
      paused_ = false;
      curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
    }
    while (!done_) pump();
    sink_ = nullptr;
    std::optional<assist::Error> refused = std::move(sinkError_);
    sinkError_.reset();
    if (refused) {
      release();
      return assist::fail(*refused);
    }
    if (result_ != CURLE_OK) {
      std::string text = failureText();
      release();
      return assist::fail(text);
    }
    release();
    return {};
  }

  void close() {
    closed_ = true;
    release();
  }

  int status() const { return status_; }
  const std::string& reason() const { return reason_; }
  HeaderList takeHeaders() { return std::move(headers_); }

 private:
  static size_t onHeader(char* data, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    size_t len = size * n;
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // libcurl takes "HTTP/" in any case as a status line; one not spelt in capitals is refused
    // here as malformed, rather than left unread with no status.
    if (iequals(line.substr(0, 5), "HTTP/")) {
      t->headers_.clear();
      t->status_ = 0;
      t->reason_.clear();
      if (!line.starts_with("HTTP/") || !readStatusLine(line, t->status_, t->reason_)) {
        t->malformed_ = "the reply's status line is malformed: " +
                        assist::EscapeControls(line.substr(0, std::min<size_t>(line.size(), 100)));
        return 0;  // libcurl ends the transfer with a write error
      }
      return len;
    }
    if (line.empty()) {
      if (t->status_ >= 200) t->headersDone_ = true;
      return len;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !t->headers_.empty()) {
      t->headers_.back().second += " ";
      t->headers_.back().second += trimView(line);
      return len;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    t->headers_.emplace_back(std::string(trimView(line.substr(0, colon))), std::string(trimView(line.substr(colon + 1))));
    return len;
  }

  static size_t onWrite(char* data, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    size_t len = size * n;
    if (t->sink_ != nullptr) {
      HeldHere held(*t);
      if (auto st = t->sink_->take(std::span<const char>(data, len)); !st) {
        t->sinkError_ = st.error();
        return 0;  // libcurl ends the transfer with a write error
      }
      t->replyBytes_ += static_cast<int64_t>(len);
      return len;
    }
    bool targetFull = t->target_ == nullptr || t->targetLen_ >= t->targetCap_;
    if (targetFull && t->pendingSize() >= kHighWater) {
      t->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t->replyBytes_ += static_cast<int64_t>(len);
    size_t off = 0;
    if (!targetFull) {
      size_t k = std::min(len, t->targetCap_ - t->targetLen_);
      std::memcpy(t->target_ + t->targetLen_, data, k);
      t->targetLen_ += k;
      off = k;
    }
    if (off < len) {
      if (t->pendingOff_ > 0 && t->pendingOff_ == t->pending_.size()) {
        t->pending_.clear();
        t->pendingOff_ = 0;
      }
      t->pending_.append(data + off, len - off);
    }
    return len;
  }

  static size_t onRead(char* buf, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    if (t->prereadOff_ < t->preread_.size()) {
      size_t k = std::min(size * n, t->preread_.size() - t->prereadOff_);
      std::memcpy(buf, t->preread_.data() + t->prereadOff_, k);
      t->prereadOff_ += k;
      t->handedOver(k);
      return k;
    }
    if (t->body_ == nullptr) {
      t->requestBodyEnded_ = true;
      return 0;
    }
    assist::Result<size_t> r = assist::fail("no read");
    {
      HeldHere held(*t);
      r = t->body_->read(std::span<char>(buf, size * n));
    }
    if (!r) {
      t->bodyError_ = r.error();
      return CURL_READFUNC_ABORT;
    }
    if (*r == 0) t->requestBodyEnded_ = true;
    t->handedOver(*r);
    return *r;
  }

  // Counts request body bytes given to libcurl; the body has ended once its length is reached.
  void handedOver(size_t k) {
    requestBytes_ += static_cast<int64_t>(k);
    if (requestLength_ && requestBytes_ >= *requestLength_) requestBodyEnded_ = true;
  }

  // Marks the time of a scope as held on this side (our own body reader or sink at work): the
  // body floor does not count it.
  class HeldHere {
   public:
    explicit HeldHere(Transfer& t) : t_(t), started_(assist::clock().steadyNow()) {}
    ~HeldHere() { t_.heldInPump_ += assist::clock().steadyNow() - started_; }
    HeldHere(const HeldHere&) = delete;
    HeldHere& operator=(const HeldHere&) = delete;

   private:
    Transfer& t_;
    std::chrono::steady_clock::time_point started_;
  };

  static int onSeek(void*, curl_off_t, int) { return CURL_SEEKFUNC_CANTSEEK; }

  size_t pendingSize() const { return pending_.size() - pendingOff_; }

  size_t drainPending(std::span<char> buf) {
    size_t k = std::min(buf.size(), pendingSize());
    if (k == 0) return 0;
    std::memcpy(buf.data(), pending_.data() + pendingOff_, k);
    pendingOff_ += k;
    if (pendingOff_ == pending_.size()) {
      pending_.clear();
      pendingOff_ = 0;
    }
    return k;
  }

  // Drives the transfer once (waiting up to a second for the socket when there is nothing to
  // hand over yet) and holds the body to its floor on the time spent waiting for the peer.
  void pump() {
    const auto started = assist::clock().steadyNow();
    heldInPump_ = std::chrono::nanoseconds(0);
    pumpOnce();
    waitedForPeer_ += std::chrono::duration_cast<std::chrono::nanoseconds>(assist::clock().steadyNow() - started) -
                      heldInPump_;
    keepBodyFloor();
  }

  void pumpOnce() {
    int running = 0;
    CURLMcode mc = curl_multi_perform(handle_->multi, &running);
    collectDone();
    if (mc != CURLM_OK && !done_) {
      done_ = true;
      result_ = CURLE_FAILED_INIT;
      std::snprintf(errbuf_, sizeof errbuf_, "%s", curl_multi_strerror(mc));
      return;
    }
    if (done_ || headersReadyForCaller()) return;
    curl_multi_poll(handle_->multi, nullptr, 0, 1000, nullptr);
  }

  // Request body bytes the peer has taken: those libcurl wrote, less those still in the
  // socket's send queue (a peer that does not read keeps its window shut, and they stay there).
  int64_t requestBytesTaken() const {
    curl_off_t written = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_SIZE_UPLOAD_T, &written);
    int queued = 0;
    if (handle_->socket == CURL_SOCKET_BAD || ::ioctl(handle_->socket, SIOCOUTQ, &queued) != 0) queued = 0;
    return std::max<int64_t>(0, static_cast<int64_t>(written) - queued);
  }

  // Which body the floor watches now, and how many of its bytes have moved: the request body
  // until the peer has taken all of it (or the reply begins), then, for a reply that carries
  // data, the reply body. The wait for the headers in between has the socket time-out alone.
  enum class Watched { None, RequestBody, ReplyBody };
  std::pair<Watched, int64_t> watched() const {
    if (headersDone_) return {floorOnReply_ ? Watched::ReplyBody : Watched::None, replyBytes_};
    if (requestBytes_ == 0 && requestBodyEnded_) return {Watched::None, 0};
    const int64_t taken = requestBytesTaken();
    if (requestBodyEnded_ && taken >= requestBytes_) return {Watched::None, taken};
    return {Watched::RequestBody, taken};
  }

  // Ends the transfer as too slow when a whole window of waiting moved fewer bytes than the
  // floor asks for; each window starts where the last ended (or where a body began).
  void keepBodyFloor() {
    if (done_ || floor_.bytesPerSecond <= 0 || floor_.windowSec <= 0) return;
    const auto [now, moved] = watched();
    if (now != watching_) {
      watching_ = now;
      windowStart_ = waitedForPeer_;
      windowBytes_ = moved;
      return;
    }
    if (now == Watched::None) return;
    const std::chrono::duration<double> span = waitedForPeer_ - windowStart_;
    if (span < std::chrono::seconds(floor_.windowSec)) return;
    const int64_t inWindow = moved - windowBytes_;
    if (static_cast<double>(inWindow) < static_cast<double>(floor_.bytesPerSecond) * span.count()) {
      done_ = true;
      result_ = CURLE_OPERATION_TIMEDOUT;
      tooSlow_ = "the transfer is too slow: " + std::to_string(inWindow) + " bytes of the " +
                 (now == Watched::ReplyBody ? "reply" : "request") + " body moved in " +
                 std::to_string(static_cast<long long>(span.count())) + " s, less than " +
                 std::to_string(floor_.bytesPerSecond) + " bytes a second";
      return;
    }
    windowStart_ = waitedForPeer_;
    windowBytes_ = moved;
  }

  bool headersReadyForCaller() const {
    if (sink_ != nullptr) return false;  // a drain waits for the socket until the end
    if (target_ != nullptr) return targetLen_ > 0 || pendingSize() > 0;
    return headersDone_;
  }

  void collectDone() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(handle_->multi, &left)) {
      if (m->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = m->data.result;
      }
    }
  }

  std::string failureText() const {
    std::string what;
    if (bodyError_) {
      what = "reading the request body failed: " + bodyError_->text();
    } else if (!malformed_.empty()) {
      what = malformed_;
    } else if (!tooSlow_.empty()) {
      what = tooSlow_;
    } else if (result_ == CURLE_BAD_FUNCTION_ARGUMENT && status_ > 0 && !headersDone_) {
      // libcurl's code for a header block it cannot take (one that opens with a folded line):
      // the reply is at fault, not a call of this program.
      what = "the reply's header block is malformed";
    } else if (errbuf_[0] != '\0') {
      what = errbuf_;
    } else {
      what = curl_easy_strerror(result_);
    }
    return method_ + " " + urlForMessages_ + ": " + what;
  }

  // Ends the transfer: a finished one keeps its connection for reuse, an unfinished one
  // (closed early) loses it, because the rest of its body is still on the wire.
  void release() {
    if (!handle_) return;
    if (added_) {
      curl_multi_remove_handle(handle_->multi, easy_.get());
      added_ = false;
    }
    easy_.reset();
    if (headerList_ != nullptr) {
      curl_slist_free_all(headerList_);
      headerList_ = nullptr;
    }
    pool_->give(std::move(handle_), origin_);
  }

  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<PooledHandle> handle_;
  std::unique_ptr<CURL, EasyCleanup> easy_;  // this transfer's alone, cleaned up in release()
  std::string origin_;
  assist::Reader* body_;
  std::string preread_;
  size_t prereadOff_ = 0;
  std::string method_;
  std::string urlForMessages_;
  bool logDial_;
  curl_slist* headerList_ = nullptr;
  bool added_ = false;
  std::optional<assist::Error> bodyError_;
  char errbuf_[CURL_ERROR_SIZE] = {};

  int status_ = 0;
  std::string reason_;
  std::string malformed_;  // why the reply's head was refused
  HeaderList headers_;
  bool headersDone_ = false;

  std::string pending_;
  size_t pendingOff_ = 0;
  char* target_ = nullptr;
  size_t targetCap_ = 0;
  size_t targetLen_ = 0;
  assist::ChunkSink* sink_ = nullptr;  // set while the body is drained
  std::optional<assist::Error> sinkError_;
  bool paused_ = false;
  bool done_ = false;
  bool closed_ = false;
  CURLcode result_ = CURLE_OK;

  BodyRateFloor floor_;
  bool floorOnReply_;
  std::optional<int64_t> requestLength_;
  bool requestBodyEnded_;
  int64_t requestBytes_ = 0;  // request body bytes given to libcurl (the preread ones included)
  int64_t replyBytes_ = 0;    // reply body bytes received
  std::chrono::nanoseconds waitedForPeer_{0};  // time in pumps, less the time held on this side
  std::chrono::nanoseconds heldInPump_{0};     // time of the running pump held on this side
  Watched watching_ = Watched::None;
  std::chrono::nanoseconds windowStart_{0};  // waitedForPeer_ when the window began
  int64_t windowBytes_ = 0;                  // bytes of the watched body when the window began
  std::string tooSlow_;                      // why the floor ended the transfer
};

assist::Status Transfer::start(const HttpRequest& req, const TransportOptions& opts) {
  CURL* e = easy_.get();
  if (e == nullptr || handle_->multi == nullptr) return assist::fail("cannot start an HTTP transfer");
  if (handle_->sessions != nullptr) curl_easy_setopt(e, CURLOPT_SHARE, handle_->sessions);
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(opts.connectTimeoutSec));
  // Less than kMinProgressBytes moving within socketTimeout seconds ends the attempt: a silent
  // peer and one that trickles a byte at a time alike. This is the per-read and per-write
  // deadline, and it also bounds the wait for the response headers.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, lowSpeedLimit(opts.socketTimeoutSec));
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(opts.socketTimeoutSec));
  curl_easy_setopt(e, CURLOPT_TIMEOUT, 0L);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(opts.idleConnTimeoutSec > 0 ? opts.idleConnTimeoutSec : 86400 * 365));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::onRead);
  curl_easy_setopt(e, CURLOPT_READDATA, this);
  curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &Transfer::onSeek);
  curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &PooledHandle::onSocketOpened);
  curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, handle_.get());
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &PooledHandle::onSocketClosed);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, handle_.get());

  switch (opts.proxy.mode) {
    case ProxySettings::Mode::None:
      // An empty proxy also keeps libcurl from reading http_proxy and friends.
      curl_easy_setopt(e, CURLOPT_PROXY, "");
      curl_easy_setopt(e, CURLOPT_NOPROXY, "");
      break;
    case ProxySettings::Mode::Explicit:
      curl_easy_setopt(e, CURLOPT_PROXY, opts.proxy.url.c_str());
      curl_easy_setopt(e, CURLOPT_NOPROXY, "");
      if (!opts.proxy.user.empty() || opts.proxy.password) {
        curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, opts.proxy.user.c_str());
        curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, opts.proxy.password ? opts.proxy.password->c_str() : "");
      }
      break;
    case ProxySettings::Mode::Environment:
      break;
  }

  const std::string& m = req.method;
  bool hasBody = req.body != nullptr;
  curl_off_t length = req.bodyLength ? static_cast<curl_off_t>(*req.bodyLength) : (hasBody ? -1 : 0);
  if (m == "GET" && !hasBody) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (m == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    if (!hasBody) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
      length = 0;
    }
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, length);
  } else if (m == "PUT") {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, length);
  } else {
    if (hasBody) {
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, length);
    }
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
  if (req.acceptGzip) {
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  } else {
    // A body is handed on exactly as it arrived, whatever Content-Encoding it names.
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }
  if (!req.userAgent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, req.userAgent.c_str());

  // Headers libcurl would add on its own must not reach the wire unsigned: an automatic
  // form Content-Type on POST breaks the signature, Expect stalls uploads, Accept is noise.
  bool hasType = false;
  bool hasAccept = false;
  for (const auto& [name, value] : req.headers) {
    if (iequals(name, "content-type")) hasType = true;
    if (iequals(name, "accept")) hasAccept = true;
  }
  auto add = [this](const std::string& line) {
    curl_slist* n = curl_slist_append(headerList_, line.c_str());
    if (n != nullptr) headerList_ = n;
    return n != nullptr;
  };
  bool ok = add("Expect:");
  if (!hasType) ok = ok && add("Content-Type:");
  if (!hasAccept) ok = ok && add("Accept:");
  for (const auto& [name, value] : req.headers) {
    if (iequals(name, "content-length") || iequals(name, "transfer-encoding")) continue;
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
      return assist::fail("header " + name + " holds a line break or colon and cannot be sent");
    }
    ok = ok && add(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!ok) return assist::fail("out of memory building request headers");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList_);

  if (curl_multi_add_handle(handle_->multi, e) != CURLM_OK) return assist::fail("cannot start an HTTP transfer");
  added_ = true;
  return {};
}

class ResponseBody final : public assist::ReadCloser {
 public:
  explicit ResponseBody(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
  ~ResponseBody() override { close(); }
  assist::Result<size_t> read(std::span<char> buf) override {
    if (!t_) return assist::fail("read of a closed response body");
    return t_->read(buf);
  }
  assist::Status drainTo(assist::ChunkSink& sink, std::span<char>) override {
    if (!t_) return assist::fail("read of a closed response body");
    return t_->drainTo(sink);
  }
  void close() override { t_.reset(); }

 private:
  std::unique_ptr<Transfer> t_;
};

// scheme://host:port of a URL, the key under which pooled connections are matched.
std::string originOf(const std::string& url) {
  size_t s = url.find("://");
  if (s == std::string::npos) return url;
  size_t end = url.find_first_of("/?#", s + 3);
  return url.substr(0, end);
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

HeaderMap HttpResponse::headerMap() const {
  HeaderMap m;
  for (const auto& [n, v] : headers) m[n].push_back(v);
  return m;
}

assist::Result<std::string> readAll(assist::Reader& body, size_t limit) {
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    auto r = body.read(std::span<char>(buf, sizeof buf));
    if (!r) return assist::fail(r.error());
    if (*r == 0) return out;
    if (out.size() + *r > limit) {
      return assist::fail("reply body exceeds the limit of " + std::to_string(limit) + " bytes");
    }
    out.append(buf, *r);
  }
}

HttpTransport::HttpTransport(const TransportOptions& options)
    : options_(options), pool_(std::make_shared<ConnectionPool>(static_cast<size_t>(std::max(1, options.maxIdleConnections)))) {}

HttpTransport::~HttpTransport() = default;

assist::Result<std::shared_ptr<HttpTransport>> HttpTransport::create(const TransportOptions& options) {
  httpGlobalInit();
  return std::shared_ptr<HttpTransport>(new HttpTransport(options));
}

assist::Result<HttpResponse> HttpTransport::send(const HttpRequest& request) {
  std::string origin = originOf(request.url);
  HttpRequest effective = request;
  std::string preread;
  bool whole = false;
  if (request.body != nullptr && !request.bodyLength) {
    preread.resize(kPrereadLimit);
    size_t got = 0;
    while (got < preread.size()) {
      auto n = request.body->read(std::span<char>(preread.data() + got, preread.size() - got));
      if (!n) return assist::fail(request.method + " " + withoutQuery(request.url) + ": reading the request body failed: " + n.error().text());
      if (*n == 0) {
        whole = true;
        break;
      }
      got += *n;
    }
    preread.resize(got);
    if (whole) effective.bodyLength = static_cast<int64_t>(got);
  }
  auto t = std::make_unique<Transfer>(pool_, pool_->take(origin), origin, effective, options_);
  t->setPreread(std::move(preread), whole);
  if (auto st = t->start(effective, options_); !st) return assist::fail(st.error());
  if (auto st = t->awaitHeaders(); !st) return assist::fail(st.error());
  HttpResponse resp;
  resp.statusCode = t->status();
  resp.status = std::to_string(t->status());
  if (!t->reason().empty()) resp.status += " " + t->reason();
  resp.headers = t->takeHeaders();
  resp.body = std::make_unique<ResponseBody>(std::move(t));
  return resp;
}

void HttpTransport::closeIdle() { pool_->closeIdle(); }

}  // namespace fyr
