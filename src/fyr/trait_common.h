#pragma once
// Small writers shared by the request records' trans: a header or parameter only when its text
// is set, and the requester-pays header.

#include <cstdint>
#include <string>

#include "assist/error.h"
#include "fyr/model.h"

namespace fyr {

// headers[name] = {value} when value is not empty.
inline void headerIfSet(HeaderMap& headers, const std::string& name, const std::string& value) {
  if (!value.empty()) headers[name] = {value};
}
// params[name] = value when value is not empty.
inline void paramIfSet(ParamMap& params, const std::string& name, const std::string& value) {
  if (!value.empty()) params[name] = value;
}
// "x-amz-request-payer" when payer is set, replacing an earlier value.
inline void payerIfSet(HeaderMap& headers, const std::string& payer) { headerIfSet(headers, "x-amz-request-payer", payer); }

// "bytes=start-end", both ends inclusive.
inline std::string byteRange(int64_t start, int64_t end) {
  return "bytes=" + std::to_string(start) + "-" + std::to_string(end);
}

// Refuses a byte range the caller set but that cannot be sent (the whole object would come back).
inline assist::Status checkRange(const std::string& what, int64_t start, int64_t end) {
  if (start >= 0 && end >= start) return {};
  return assist::fail(what + " is invalid: start " + std::to_string(start) + ", end " + std::to_string(end));
}

}  // namespace fyr
