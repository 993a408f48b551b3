/*
 * Turns a service reply into an output record or a FyrError, and builds the XML bodies of batch
 * deletions and multipart completions. ParseResponseToBaseModel cleans the headers, then either
 * hands the body to a streaming record or reads, decodes and closes it, and finally stores status,
 * request id and headers even when decoding failed. ParseResponseToFyrError runs the same path
 * with a FyrError as the record. The header conversions of output records work on the cleaned map
 * stored here, so they come after it.
 */
#include "fyr/convert.h"

#include <array>

#include "assist/escape.h"
#include "assist/strings.h"
#include "fyr/log.h"
#include "fyr/util.h"
#include "fyr/xml.h"

namespace fyr {

namespace {

// Closes a reply body on every way out of the decoder.
class BodyCloser {
 public:
  explicit BodyCloser(std::unique_ptr<assist::ReadCloser>& body) : body_(body) {}
  ~BodyCloser() {
    // The reference is looked at only now, so a body that was moved out in the meantime is left
    // alone.
    if (body_) body_->close();
  }
  BodyCloser(const BodyCloser&) = delete;
  BodyCloser& operator=(const BodyCloser&) = delete;

 private:
  std::unique_ptr<assist::ReadCloser>& body_;
};

// The whole body, refused beyond kMaxReplyBodyBytes.
assist::Result<std::string> readBody(assist::ReadCloser* body) {
  std::string out;
  if (body == nullptr) return out;
  std::array<char, 64 * 1024> buf;
  for (;;) {
    auto n = body->read(buf);
    if (!n) return assist::fail(n.error());
    if (*n == 0) return out;
    // Checked before the append, so out never grows past the limit; a body of exactly
    // kMaxReplyBodyBytes still passes.
    if (out.size() + *n > kMaxReplyBodyBytes) {
      return assist::fail("reply body is larger than " + std::to_string(kMaxReplyBodyBytes) + " bytes");
    }
    out.append(buf.data(), *n);
  }
}

// text in double quotes with bytes outside printable ASCII written as \xNN, for messages.
std::string quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // The byte is unsigned so that c >> 4 stays within 0 to 15: a newline, 0x0a, becomes \x0a, and a
  // double quote becomes \x22.
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The pointer leads into headers and holds only while that map is unchanged.
const std::string* firstValue(const HeaderMap& headers, const std::string& key) {
  auto it = headers.find(key);
  return it == headers.end() || it->second.empty() ? nullptr : &it->second.front();
}

// The service error an "Error" document names, with the reply's status and headers.
FyrError errorOfDocument(const Response& response, std::string_view body, const HeaderMap& cleaned) {
  FyrError e;
  (void)e.unmarshalXml(body);
  e.StatusCode = response.StatusCode;
  e.Status = response.Status;
  e.ResponseHeaders = cleaned;
  if (const std::string* id = firstValue(cleaned, "request-id")) e.RequestId = *id;  // as for every error reply
  return e;
}

}  // namespace

HeaderMap cleanHeaderPrefix(const HeaderMap& headers) {
  HeaderMap out;
  for (const auto& [name, values] : headers) {
    if (values.empty()) continue;
    std::string key = assist::ToLowerAscii(name);
    // The prefix is six characters long: "X-Amz-Request-Id" becomes "request-id". If two names end
    // up equal, the one visited later replaces the other's values.
    if (key.starts_with("x-amz-")) key.erase(0, 6);
    out[key] = values;
  }
  return out;
}

assist::Status ParseResponseToBaseModel(Response& response, IBaseModel& record, bool xml) {
  HeaderMap cleaned = cleanHeaderPrefix(response.Header);
  // Failures are kept here instead of returned at once, because the record must still get its
  // status, headers and request id below.
  assist::Status result;
  if (auto* taker = dynamic_cast<IReadCloser*>(&record)) {
    // The record now owns the body, which is neither read nor closed here.
    taker->setReadCloser(std::move(response.Body));
  } else {
    BodyCloser closer(response.Body);
    auto body = readBody(response.Body.get());
    if (!body) {
      result = assist::fail(bodyFailure(body.error().text(), cleaned).toError());
    } else if (!body->empty()) {
      if (isDebugLogEnabled()) doLog(Level::DEBUG, "Get http response body: %s", assist::EscapeControls(*body).c_str());
      // A FyrError record is left out because an "Error" document is exactly what it decodes. For
      // other records this test comes first, so a refusal is not reported as a wrong root.
      if (xml && dynamic_cast<FyrError*>(&record) == nullptr && hasErrorRoot(*body)) {
        result = assist::fail(errorOfDocument(response, *body, cleaned).toError());
      } else if (xml) {
        if (auto st = record.unmarshalXml(*body); !st) {
          if (isErrorLogEnabled()) doLog(Level::ERROR, "Unmarshal error: %s", assist::EscapeControls(st.error().text()).c_str());
          result = assist::fail(bodyFailure(st.error().text(), cleaned).toError());
        }
      }
    } else if (xml && record.requiresDocument()) {
      // A reply of this kind always carries a document; an empty one is a cut-off reply.
      result = assist::fail(bodyFailure("reply body is empty, an XML document was expected", cleaned).toError());
    }
  }
  record.setStatusCode(response.StatusCode);
  const std::string* requestId = firstValue(cleaned, "request-id");
  // Comes after decoding, so the header's id replaces one read from the document; without the
  // header the document's id stays.
  if (requestId != nullptr) record.setRequestId(*requestId);
  if (isInfoLogEnabled()) {
    std::string ids;
    if (requestId != nullptr) ids = *requestId;
    if (const std::string* id2 = firstValue(cleaned, "id-2")) ids += (ids.empty() ? "" : ", ") + *id2;
    if (!ids.empty()) doLog(Level::INFO, "Request Ids: %s", ids.c_str());
  }
  // Last, because requestId points into cleaned.
  record.setResponseHeaders(std::move(cleaned));
  return result;
}

FyrError ParseResponseToFyrError(Response& response) {
  FyrError e;
  if (auto st = ParseResponseToBaseModel(response, e, true); !st && isWarnLogEnabled()) {
    doLog(Level::WARN, "Failed to parse response to BaseModel(FyrError) with reason: %s",
          assist::EscapeControls(st.error().text()).c_str());
  }
  // The call above passes on the numeric code only, so the status text is added here.
  e.Status = response.Status;
  return e;
}

bool CanCarryInXml(std::string_view text) {
  // Runs the encoder of the batch deletion and drops its output, so both accept the same keys.
  std::string scratch;
  return xml::appendEscaped(scratch, text).has_value();
}

assist::Result<XmlBody> ConvertRequestToIoReaderV2(const DeleteObjectsInput* record) {
  XmlBody out;
  if (record != nullptr) {
    std::string& x = out.data;
    x = "<Delete>";
    if (record->Quiet) x += "<Quiet>true</Quiet>";
    for (const auto& object : record->Objects) {
      x += "<Object><Key>";
      if (auto st = xml::appendEscaped(x, object.Key); !st) {
        return assist::fail("xml: cannot encode key " + quoted(object.Key) + ": " + st.error().text());
      }
      x += "</Key>";
      if (!object.VersionId.empty()) {
        x += "<VersionId>";
        if (auto st = xml::appendEscaped(x, object.VersionId); !st) {
          return assist::fail("xml: cannot encode version id: " + st.error().text());
        }
        x += "</VersionId>";
      }
      x += "</Object>";
    }
    // An empty payer element names nobody, and plain S3 servers refuse the document with it.
    if (!record->RequestPayer.empty()) {
      x += "<RequestPayer>";
      if (auto st = xml::appendEscaped(x, record->RequestPayer); !st) {
        return assist::fail("xml: cannot encode request payer: " + st.error().text());
      }
      x += "</RequestPayer>";
    }
    x += "</Delete>";
  }
  if (isDebugLogEnabled()) doLog(Level::DEBUG, "Do http request with data: %s", assist::EscapeControls(out.data).c_str());
  // Taken after the last append so that it covers exactly the bytes in data; a null record gets
  // the digest of no bytes.
  out.contentMd5 = Base64Md5(out.data);
  return out;
}

std::pair<std::string, std::string> ConvertCompleteMultipartUploadInputToXml(const CompleteMultipartUploadInput& input,
                                                                              bool withMd5) {
  std::string x = "<CompleteMultipartUpload>";
  for (const auto& part : input.Parts) {
    x += "<Part><PartNumber>" + std::to_string(part.PartNumber) + "</PartNumber><ETag>" + XmlTranscoding(part.ETag) +
         "</ETag></Part>";
  }
  x += "</CompleteMultipartUpload>";
  // Must precede the return, which moves x away.
  std::string md5 = withMd5 ? Base64Md5(x) : std::string();
  return {std::move(x), std::move(md5)};
}

}  // namespace fyr
