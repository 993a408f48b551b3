#pragma once
// The command layer's fixed tables, patterns and error values, built once at program start and
// only read afterwards (no locks needed).

#include <map>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "assist/error.h"
#include "assist/io.h"
#include "assist/log_writer.h"

namespace command {

// "^[a-z0-9-.]+?$": a bucket name.
const RE2& bucketNameRegexp();
// "(?i:(aws|amz|amazon))": vendor words removed from service messages.
const RE2& vendorWordRegexp();
// "/\s*/": an empty path segment.
const RE2& emptySegmentRegexp();
// "http.+?token=(.+)": group 1 is the code of a share link.
const RE2& authorizationTokenRegexp();

// Storage-class word to the service's class ("standard" -> "STANDARD", "warm", "cold").
const std::map<std::string, std::string, std::less<>>& storageClassMap();
// File-system status word to the service's status ("enabled", "disabled").
const std::map<std::string, std::string, std::less<>>& fsStatusMap();
// Request-payer word to the service's value ("requester").
const std::map<std::string, std::string, std::less<>>& payerMap();

// Returned by a part task that finds its transfer aborted.
extern const assist::Sentinel AbortError;
// Returned by no operation; printError prints nothing for it.
extern const assist::Sentinel SkipError;

// A failure that came with a reply: the error (may be absent) and the reply's request id.
struct errorWrapper final : assist::ErrorPayload {
  std::shared_ptr<const assist::Error> err;
  std::string requestId;
  // The wrapped error's text, or "Unknown error".
  std::string text() const override;
};
// An error wrapping err (nullptr for none) with the request id of the reply it came with.
assist::Error wrapWithRequestId(const assist::Error* err, std::string requestId);

// A downloaded length that differs from the object's: "VerifyLengthError, detail:" + msg.
struct verifyLengthError final : assist::ErrorPayload {
  std::string msg;
  std::string text() const override { return "VerifyLengthError, detail:" + msg; }
};
// A downloaded MD5 that differs from the object's: "VerifyMd5Error, detail:" + msg.
struct verifyMd5Error final : assist::ErrorPayload {
  std::string msg;
  std::string text() const override { return "VerifyMd5Error, detail:" + msg; }
};

// A level word, blanks trimmed, to the level: "ERROR", "WARN", "INFO", "DEBUG"; anything else OFF.
assist::Level transLogLevel(std::string_view word);

}  // namespace command
