/*
 * Logs in to Swift once, on construction, and keeps the token and account path from that reply.
 * Each later put or get builds its URL and header from these two values. Both go through one send
 * loop that waits and tries again on 503, so other statuses reach the caller at once.
 */
#include "support/swift_native.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/standin.h"

namespace testsupport {
namespace {

// Tries after the first one, so a request is sent at most six times, with pauses growing by a
// second each.
constexpr int kRetries = 5;

std::string pathEscape(const std::string& key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so a byte such as 0xC3 gives the table indexes 12 and 3 rather than a negative one.
  for (unsigned char c : key) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

// Only the port is taken from the endpoint, since httpRequest always connects to 127.0.0.1.
SwiftNative::SwiftNative(const std::string& endpoint) : port_(std::stoi(endpoint.substr(endpoint.rfind(':') + 1))) {
  HttpReply auth;
  for (int i = 0; i <= kRetries; ++i) {
    auth = httpRequest(port_, "GET", "/auth/v1.0", "", {{"X-Auth-User", "test:tester"}, {"X-Auth-Key", "testing"}});
    if (auth.status != 503) break;
    std::this_thread::sleep_for(std::chrono::seconds(i + 1));
  }
  const std::string storage = auth.header("X-Storage-Url").value_or("");
  token_ = auth.header("X-Auth-Token").value_or("");
  if (auth.status != 200 || storage.find("//") == std::string::npos || token_.empty()) {
    throw std::runtime_error("Swift log-in failed: " + std::to_string(auth.status) + " " + auth.body);
  }
  account_ = storage.substr(storage.find('/', storage.find("//") + 2));
}

SwiftNative::Reply SwiftNative::send(const std::string& method, const std::string& bucket, const std::string& key,
                                     const std::string& body) const {
  HttpReply r;
  for (int i = 0; i <= kRetries; ++i) {
    r = httpRequest(port_, method, account_ + "/" + bucket + "/" + pathEscape(key), body, {{"X-Auth-Token", token_}});
    if (r.status != 503) break;
    std::this_thread::sleep_for(std::chrono::seconds(i + 1));
  }
  return {r.status, r.body};
}

int SwiftNative::put(const std::string& bucket, const std::string& key, const std::string& data) const {
  return send("PUT", bucket, key, data).status;
}

std::optional<std::string> SwiftNative::get(const std::string& bucket, const std::string& key) const {
  Reply r = send("GET", bucket, key, "");
  if (r.status == 404) return std::nullopt;
  if (r.status != 200) throw std::runtime_error("Swift GET " + key + ": " + std::to_string(r.status) + " " + r.body);
  return r.body;
}

}  // namespace testsupport
