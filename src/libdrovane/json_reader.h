#pragma once
// Decoding of the account service's JSON replies. A member that is absent or null gives the
// field's zero value, unknown members are ignored, and a member of the wrong type is an error.

#include <string_view>

#include "assist/error.h"
#include "libdrovane/records.h"

namespace libdrovane {

// The envelope of a reply body; "data" is kept as raw JSON text.
assist::Result<Message> UnmarshalMessage(std::string_view body);
// The "data" of a log-in reply.
assist::Result<LoginResponse> UnmarshalLoginResponse(std::string_view data);
// The "data" of a temporary-access reply; an "expiration" that is not RFC 3339 is an error.
assist::Result<OSSInfoResponse> UnmarshalOSSInfoResponse(std::string_view data);

}  // namespace libdrovane
