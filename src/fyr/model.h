#pragma once
// The contract between the request records and the request execution: every input record turns
// itself into query parameters, headers and a body (trans), and every output record begins with
// BaseModel, which the reply decoder fills through IBaseModel.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "assist/error.h"
#include "assist/io.h"

namespace fyr {

// Header name (exact case) to its values.
using HeaderMap = std::map<std::string, std::vector<std::string>>;
// Query parameter name to value; an empty value is a bare parameter (no "=").
using ParamMap = std::map<std::string, std::string>;
// A point in time of a record; std::nullopt (unset) is told apart from every real instant.
using TimePoint = std::chrono::system_clock::time_point;

// A request body: nothing, bytes sent whole (text and byte lists alike; they can be resent and
// their length is known), or a stream read to its end. The stream is borrowed: the caller that
// filled the record owns it and keeps it alive until the operation returns.
using Body = std::variant<std::monostate, std::string, assist::Reader*>;

// What trans produces.
struct TransResult {
  ParamMap params;
  HeaderMap headers;
  Body body;
};

// A request record.
class ISerializable {
 public:
  virtual ~ISerializable() = default;
  // The record's query parameters, headers and body; reads the record, never changes it.
  virtual assist::Result<TransResult> trans() const = 0;
};

// A request option that writes one header (requester pays); the flag asks for the service's own
// header prefix instead of "x-amz-". An error means the option wrote nothing.
using extensionOptions = std::function<assist::Status(HeaderMap& headers, ParamMap& params, bool useFyrPrefix)>;

// Names a bucket sub-resource: "quota", "location".
using SubResourceType = std::string;

// A prepared request record for operations without an input record; built per call, never shared.
class DefaultSerializable final : public ISerializable {
 public:
  ParamMap params;
  HeaderMap headers;
  Body data;
  // The three fields as they are.
  assist::Result<TransResult> trans() const override;
};

// A record with the single bare parameter subResource and the headers the options write; when
// an option fails no option header is kept and the later options are not applied.
DefaultSerializable newSubResourceSerial(const SubResourceType& subResource, const std::vector<extensionOptions>& options = {});

// Stores values under "x-amz-" + name, replacing an earlier entry (every caller passes false).
void setHeaders(HeaderMap& headers, const std::string& name, std::vector<std::string> values, bool useFyrPrefix);

// How the reply decoder fills an output record (and FyrError).
class IBaseModel {
 public:
  virtual ~IBaseModel() = default;
  virtual void setRequestId(std::string requestId) = 0;
  virtual void setResponseHeaders(HeaderMap headers) = 0;
  virtual void setStatusCode(int statusCode) = 0;
  // Decodes a non-empty XML reply body into the record's element fields; a wrong root element,
  // bad XML or a bad number or time text is an error (the record may be partly filled).
  virtual assist::Status unmarshalXml(std::string_view body) = 0;
  // True when the record has a root element name, so that its reply must carry a document.
  virtual bool requiresDocument() const { return false; }
};

// A record that takes the open reply body instead of having it decoded (GetObjectOutput).
class IReadCloser {
 public:
  virtual ~IReadCloser() = default;
  // Takes ownership of the open reply body; the operation's caller reads and closes it.
  virtual void setReadCloser(std::unique_ptr<assist::ReadCloser> body) = 0;
};

// The head of every output record: HTTP status, request id and the cleaned reply headers
// (lower-case names, "x-amz-" removed).
struct BaseModel : IBaseModel {
  int StatusCode = 0;
  std::string RequestId;
  HeaderMap ResponseHeaders;

  void setRequestId(std::string requestId) override { RequestId = std::move(requestId); }
  void setResponseHeaders(HeaderMap headers) override { ResponseHeaders = std::move(headers); }
  void setStatusCode(int statusCode) override { StatusCode = statusCode; }
  // Any root element; reads its "RequestId" element.
  assist::Status unmarshalXml(std::string_view body) override;
};

}  // namespace fyr
