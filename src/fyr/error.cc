/*
 * Builds service errors and renders them as one line; a wrapped error owns its own copy, so the
 * source may be destroyed.
 */
#include "fyr/error.h"

namespace fyr {

std::string FyrError::Error() const {
  return "oss: service returned error: Status=" + Status + ", Code=" + Code + ", Message=" + Message +
         ", RequestId=" + RequestId;
}

assist::Error FyrError::toError() const { return assist::Error::payload(std::make_shared<FyrError>(*this)); }

FyrError bodyFailure(std::string message, const HeaderMap& cleanedHeaders) {
  FyrError e;
  e.ResponseHeaders = cleanedHeaders;
  // A missing header or an empty value list leaves RequestId unset; of several values the first is
  // taken.
  if (auto it = cleanedHeaders.find("request-id"); it != cleanedHeaders.end() && !it->second.empty()) {
    e.RequestId = it->second.front();
  }
  e.Message = std::move(message);
  return e;
}

}  // namespace fyr
