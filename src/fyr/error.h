#pragma once
// The service's error: a reply the client does not accept, or a successful reply whose body
// cannot be read or decoded (then StatusCode 0 and the decoder's message). Callers find it with
// err.find<fyr::FyrError>() and read its fields, never its text.

#include <memory>
#include <string>
#include <string_view>

#include "assist/error.h"
#include "fyr/model.h"

namespace fyr {

class FyrError final : public BaseModel, public assist::ErrorPayload {
 public:
  // The status line text: code, a blank and the reason phrase ("404 Not Found").
  std::string Status;
  // The root element name of the decoded body ("Error"), empty when none was decoded.
  std::string XMLName;
  std::string Code;
  std::string Message;
  std::string Resource;
  std::string HostId;

  // "oss: service returned error: Status=%s, Code=%s, Message=%s, RequestId=%s".
  std::string Error() const;
  // Error(): the text the user sees.
  std::string text() const override { return Error(); }
  // Only an "Error" root: "Code", "Message", "Resource", "HostId", "RequestId".
  assist::Status unmarshalXml(std::string_view body) override;

  // An assist::Error carrying a copy of this value.
  assist::Error toError() const;
};

// A FyrError with StatusCode 0 for a successful reply whose body failed: message is the
// reading or decoding error's text, headers the cleaned reply headers.
FyrError bodyFailure(std::string message, const HeaderMap& cleanedHeaders);

}  // namespace fyr
