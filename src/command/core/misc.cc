/*
 * Supplies the lookup tables, patterns and error helpers other code shares. Each table and pattern
 * is a function-local static, built at its first call under the language's thread-safe
 * initialization, while the two sentinels are namespace-scope objects.
 */
#include "command/core/misc.h"

#include "assist/strings.h"

namespace command {

const assist::Sentinel AbortError{"AbortError"};
const assist::Sentinel SkipError{"SkipError"};

const RE2& bucketNameRegexp() {
  // The anchors make the whole name count, so an empty name or one with a capital letter does not
  // match.
  static const RE2 re("^[a-z0-9-.]+?$");
  return re;
}

const RE2& vendorWordRegexp() {
  static const RE2 re("(?i:(aws|amz|amazon))");
  return re;
}

const RE2& emptySegmentRegexp() {
  static const RE2 re(R"(/\s*/)");
  return re;
}

const RE2& authorizationTokenRegexp() {
  // The lazy part stops at the first "token=", and the group takes the rest of the line:
  // "http:x?token=a&token=b" gives "a&token=b".
  static const RE2 re("http.+?token=(.+)");
  return re;
}

const std::map<std::string, std::string, std::less<>>& storageClassMap() {
  static const std::map<std::string, std::string, std::less<>> m = {
      {"standard", "STANDARD"}, {"warm", "STANDARD_IA"}, {"cold", "GLACIER"}};
  return m;
}

const std::map<std::string, std::string, std::less<>>& fsStatusMap() {
  static const std::map<std::string, std::string, std::less<>> m = {{"enabled", "Enabled"}, {"disabled", "Disabled"}};
  return m;
}

const std::map<std::string, std::string, std::less<>>& payerMap() {
  static const std::map<std::string, std::string, std::less<>> m = {{"requester", "requester"}};
  return m;
}

std::string errorWrapper::text() const { return err ? err->text() : "Unknown error"; }

assist::Error wrapWithRequestId(const assist::Error* err, std::string requestId) {
  auto p = std::make_shared<errorWrapper>();
  // Copied, so the wrapper does not depend on the caller's error staying alive.
  if (err != nullptr) p->err = std::make_shared<const assist::Error>(*err);
  p->requestId = std::move(requestId);
  return assist::Error::payload(std::move(p));
}

assist::Level transLogLevel(std::string_view word) {
  std::string_view w = assist::TrimSpace(word);
  // The comparison is case-sensitive: "debug" gives OFF.
  if (w == "ERROR") return assist::Level::ERROR;
  if (w == "WARN") return assist::Level::WARN;
  if (w == "INFO") return assist::Level::INFO;
  if (w == "DEBUG") return assist::Level::DEBUG;
  return assist::Level::OFF;
}

}  // namespace command
