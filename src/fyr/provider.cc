/*
 * Supplies access keys from three sources: fixed values, environment variables and a metadata
 * service reached over HTTP. The first two only store or read text; most of the code serves the
 * third, whose keys expire. There GetSecurity answers from an atomically swapped cached holder,
 * and fetch, reached through the getAndSet methods, replaces it. An expired cache makes callers
 * queue on lock_, while a cache close to expiry is renewed by the one caller that claims
 * prefetch_. Stored holders are not modified, so readers need no lock.
 */
#include "fyr/provider.h"

#include <lumiraq/build_config.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>

#include "assist/time_util.h"
#include "assist/clock.h"
#include "assist/json_nesting.h"
#include "assist/strings.h"
#include "fyr/http.h"
#include "fyr/log.h"
#include "fyr/util.h"

namespace fyr {
namespace {

// Serves twice: as the period before ExpireDate in which an early refresh is tried, and as the
// lifetime given to the empty holder of a failed fetch.
constexpr auto kRefreshWindow = std::chrono::minutes(5);
// Taken off the expiry the service reports. Keys expiring at 12:00:00 get ExpireDate 11:59:00, and
// early refresh starts after 11:54:00.
constexpr auto kExpiryMargin = std::chrono::seconds(60);
constexpr size_t kMaxMetadataReply = 1u << 20;
constexpr const char* kSecurityKeyPath = "/openstack/latest/securitykey";

std::string trimmed(const std::string& s) { return std::string(assist::TrimSpace(s)); }

// An unset variable and one holding only white space give the same empty text.
std::string envOrEmpty(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v != nullptr ? trimmed(v) : std::string();
}

// "2024-03-05 14:03:09 +0000 UTC" (all times are kept in UTC).
std::string describeTime(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000 UTC", &tm);
  return buf;
}

// Uses the steady clock, so a change of the wall clock during a request cannot distort the logged
// cost.
int64_t millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(assist::clock().steadyNow() - start).count();
}

// The reply with the three secrets replaced by "xxxx", for the DEBUG line. A reply that is not
// JSON is not shown: it cannot be told which part of it is secret.
std::string maskedReply(const std::string& body) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded()) return "<reply of " + std::to_string(body.size()) + " bytes that is not JSON>";
  if (j.is_object() && j.contains("credential") && j["credential"].is_object()) {
    // Only members that are present get masked, so the log still shows which ones the service left
    // out.
    for (const char* k : {"access", "secret", "securitytoken"}) {
      if (j["credential"].contains(k)) j["credential"][k] = "xxxx";
    }
  }
  return j.dump();
}

// A null member counts as missing, but any other non-text value throws. Call it only where json
// exceptions are caught, as decodeReply does.
std::string textMember(const nlohmann::json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return "";
  if (!it->is_string()) throw nlohmann::json::type_error::create(302, std::string(name) + " is not a text", nullptr);
  return it->get<std::string>();
}

// Decodes the metadata reply; a missing member is empty, a missing expiry the zero time.
assist::Result<TemporarySecurityHolder> decodeReply(const std::string& body) {
  try {
    auto j = nlohmann::json::parse(body);
    TemporarySecurityHolder h;
    if (!j.is_object()) return assist::fail("metadata reply is not a JSON object");
    auto c = j.find("credential");
    // A reply without credentials is a success with an empty holder, so fetch does not retry it.
    if (c == j.end() || c->is_null()) return h;
    if (!c->is_object()) return assist::fail("metadata reply member credential is not an object");
    h.AK = textMember(*c, "access");
    h.SK = textMember(*c, "secret");
    h.SecurityToken = textMember(*c, "securitytoken");
    std::string expires = textMember(*c, "expires_at");
    // Without an expiry, ExpireDate stays at the epoch: the keys are handed out once, yet the
    // cache already counts as expired and the next GetSecurity fetches again.
    if (!expires.empty()) {
      auto t = ParseRfc3339(expires);
      if (!t) return assist::fail("metadata reply expires_at is not an RFC 3339 time: " + expires);
      h.ExpireDate = *t;
    }
    return h;
  } catch (const nlohmann::json::exception& e) {
    return assist::fail(std::string("metadata reply is not valid: ") + e.what());
  }
}

}  // namespace

void BasicSecurityProvider::Refresh(const std::string& ak, const std::string& sk, const std::string& token) {
  // The three texts are swapped in as one object, so a concurrent GetSecurity sees the old set or
  // the new one, never a mix.
  val_.store(std::make_shared<const SecurityHolder>(SecurityHolder{trimmed(ak), trimmed(sk), trimmed(token)}));
}

SecurityHolder BasicSecurityProvider::GetSecurity() {
  auto v = val_.load();
  return v ? *v : SecurityHolder{};
}

std::shared_ptr<BasicSecurityProvider> NewBasicSecurityProvider(const std::string& ak, const std::string& sk,
                                                                const std::string& token) {
  auto p = std::make_shared<BasicSecurityProvider>();
  p->Refresh(ak, sk, token);
  return p;
}

SecurityHolder EnvSecurityProvider::GetSecurity() {
  // Threads arriving during the first read wait for it to finish. Later changes to the environment
  // are not noticed.
  std::call_once(once_, [this] {
    sh_.AK = envOrEmpty("FYR_ACCESS_KEY_ID" + suffix_);
    sh_.SK = envOrEmpty("FYR_SECRET_ACCESS_KEY" + suffix_);
    sh_.SecurityToken = envOrEmpty("FYR_SECURITY_TOKEN" + suffix_);
  });
  return sh_;
}

std::shared_ptr<EnvSecurityProvider> NewEnvSecurityProvider(const std::string& suffix) {
  // Trimming comes before the empty check, so a blank suffix adds no underscore. " backup "
  // becomes "_BACKUP" and selects FYR_ACCESS_KEY_ID_BACKUP.
  std::string s = assist::ToUpperAscii(assist::TrimSpace(suffix));
  if (!s.empty()) s = "_" + s;
  return std::make_shared<EnvSecurityProvider>(s);
}

// Trailing slashes are removed because kSecurityKeyPath starts with one. A null transport is
// accepted and makes each attempt in fetch fail.
NodraSecurityProvider::NodraSecurityProvider(int retryCount, std::string baseUrl, std::shared_ptr<HttpTransport> transport)
    : httpClient_(std::move(transport)), retryCount_(retryCount) {
  while (!baseUrl.empty() && baseUrl.back() == '/') baseUrl.pop_back();
  url_ = baseUrl + kSecurityKeyPath;
}

// Never returns null. When the attempts are used up, the result is a holder with empty keys whose
// ExpireDate is five minutes after the start of the call, so time spent retrying shortens that
// span.
std::shared_ptr<const TemporarySecurityHolder> NodraSecurityProvider::fetch() {
  auto failure = std::make_shared<TemporarySecurityHolder>();
  failure->ExpireDate = assist::clock().now() + kRefreshWindow;
  for (int n = 0;; ++n) {
    auto start = assist::clock().steadyNow();
    // The lambda folds each kind of failure into one Status, so timing, logging and retrying are
    // handled once below it.
    assist::Status outcome = [&]() -> assist::Status {
      if (!httpClient_) return assist::fail("the metadata client has no transport");
      HttpRequest req;
      req.method = "GET";
      req.url = url_;
      auto resp = httpClient_->send(req);
      if (!resp) return assist::fail(resp.error());
      auto body = readAll(*resp->body, kMaxMetadataReply);
      if (!body) return assist::fail(body.error());
      // Before any tree is built: writing a deep one out for the log recurses once per level.
      if (assist::JsonNestsDeeperThan(*body)) {
        return assist::fail("metadata reply nests arrays or objects more than " +
                            std::to_string(assist::kJsonNestingLimit) + " levels deep");
      }
      // The level is tested first because masking parses and rewrites the whole reply.
      if (isDebugLogEnabled()) doLog(Level::DEBUG, "Get the json data from nodra succeed, data %s", maskedReply(*body).c_str());
      auto h = decodeReply(*body);
      if (!h) return assist::fail(h.error());
      auto result = std::make_shared<TemporarySecurityHolder>(std::move(*h));
      result->ExpireDate -= kExpiryMargin;
      doLog(Level::INFO, "Get security from nodra succeed, AK:xxxx, SK:xxxx, SecurityToken:xxxx, ExprireDate %s",
            describeTime(result->ExpireDate).c_str());
      // From here the variable carries the successful result, which the return below hands out.
      failure = std::move(result);
      return {};
    }();
    if (outcome) {
      doLog(Level::INFO, "Get security from nodra succeed, cost %lld ms", static_cast<long long>(millisSince(start)));
      return failure;
    }
    doLog(Level::WARN, "Try to get security from nodra failed, cost %lld ms, err %s",
          static_cast<long long>(millisSince(start)), outcome.error().text().c_str());
    if (n > retryCount_) {
      doLog(Level::WARN, "Try to get security from nodra failed and exceed the max retry count");
      return failure;
    }
    // The wait blocks the calling thread. When the call came through getAndSetSecurity, lock_ is
    // held meanwhile, and other callers with an expired cache wait too.
    assist::SleepByCount(n);
  }
}

// Takes no lock itself: one caller holds lock_, the other has claimed prefetch_.
std::shared_ptr<const TemporarySecurityHolder> NodraSecurityProvider::getAndSetSecurityWithOutLock(bool keepValidOnFailure) {
  auto fresh = fetch();
  if (keepValidOnFailure && fresh->AK.empty()) {
    // A failed early refresh must not throw away keys that are still valid: requests would
    // go out unsigned and fail although the old keys work for up to five more minutes.
    auto cached = val_.load();
    // The time is read again because the fetch and its retries may have outlasted the cached keys.
    if (cached && !cached->AK.empty() && assist::clock().now() < cached->ExpireDate) return cached;
  }
  val_.store(fresh);
  return fresh;
}

std::shared_ptr<const TemporarySecurityHolder> NodraSecurityProvider::getAndSetSecurity() {
  std::lock_guard lock(lock_);
  auto cached = val_.load();
  // Checked again under the lock: threads that queued behind a refresh find its result here and
  // skip a fetch of their own.
  if (cached && assist::clock().now() < cached->ExpireDate) return cached;
  return getAndSetSecurityWithOutLock(false);
}

SecurityHolder NodraSecurityProvider::GetSecurity() {
  auto cached = val_.load();
  auto now = assist::clock().now();
  if (cached && now < cached->ExpireDate) {
    int32_t idle = 0;
    // The window test must come first. Otherwise a caller with nothing to refresh would claim the
    // flag and return without resetting it. Callers that lose the exchange go on with the cached
    // keys.
    if (now + kRefreshWindow > cached->ExpireDate && prefetch_.compare_exchange_strong(idle, 1)) {
      auto fresh = getAndSetSecurityWithOutLock(true);
      prefetch_.store(0);
      return *fresh;
    }
    return *cached;
  }
  return *getAndSetSecurity();
}

std::shared_ptr<NodraSecurityProvider> NewNodraSecurityProvider(int retryCount, const std::string& baseUrl) {
  TransportOptions o;
  o.connectTimeoutSec = 10;
  o.socketTimeoutSec = 10;
  o.idleConnTimeoutSec = 30;
  o.maxIdleConnections = 10;
  o.proxy.mode = ProxySettings::Mode::None;
  o.logDialCost = true;
  auto t = HttpTransport::create(o);
  // If the transport cannot be created, the provider still exists, and its fetches end in empty
  // keys instead of an error at construction.
  std::shared_ptr<HttpTransport> transport = t ? *t : nullptr;
  return std::make_shared<NodraSecurityProvider>(retryCount, baseUrl.empty() ? buildconfig::kMetadataUrl : baseUrl,
                                                 std::move(transport));
}

}  // namespace fyr
