#pragma once
// Reply decoding: the cleaned header map, the reply into an output record or a FyrError, and
// the XML request bodies.

#include <string>
#include <string_view>
#include <utility>

#include "assist/error.h"
#include "fyr/error.h"
#include "fyr/model.h"
#include "fyr/response.h"
#include "fyr/trait_bucket.h"
#include "fyr/trait_multipart.h"

namespace fyr {

// Reply headers with lower-case names, a leading "x-amz-" removed, headers without values left out.
HeaderMap cleanHeaderPrefix(const HeaderMap& headers);

// Fills record from the reply: the body decoded as XML when xml (or handed over to an
// IReadCloser record), then status code, cleaned headers and request id. A body that cannot be
// read, is longer than kMaxReplyBodyBytes, or cannot be decoded gives a FyrError with status 0;
// a body that is an "Error" document, whatever the status, gives the FyrError it names with the
// reply's status (a service may refuse an operation after it has sent 200). The record is
// still filled with status, headers and request id. Disposes of the body.
assist::Status ParseResponseToBaseModel(Response& response, IBaseModel& record, bool xml);

// True when body is a well-formed XML document whose root element is "Error".
bool hasErrorRoot(std::string_view body);

// The FyrError of a reply the client does not accept; never fails.
FyrError ParseResponseToFyrError(Response& response);

// An XML request body and the Base64 MD5 of exactly its bytes.
struct XmlBody {
  std::string data;
  std::string contentMd5;
};

// The "Delete" document of a batch deletion (no declaration, no indentation); fails when a key
// or version id holds a character an XML document cannot carry. A null record gives empty bytes.
assist::Result<XmlBody> ConvertRequestToIoReaderV2(const DeleteObjectsInput* record);

// True when an XML request body can carry text as it is: a key that it cannot (a control
// character, bytes that are not UTF-8) cannot be named in a batch deletion.
bool CanCarryInXml(std::string_view text);

// The completion document, parts in list order with escaped ETags; the second value is its
// Base64 MD5 when withMd5, else empty.
std::pair<std::string, std::string> ConvertCompleteMultipartUploadInputToXml(const CompleteMultipartUploadInput& input, bool withMd5);

}  // namespace fyr
