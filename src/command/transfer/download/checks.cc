#include "command/transfer/download/checks.h"

#include "command/core/misc.h"
#include "command/i18n/format.h"
#include "command/transfer/download/small.h"

namespace command {

namespace {

// "bytes START-END/..." of a 206 reply: true when it names exactly the range asked for.
bool contentRangeIs(const std::string& header, int64_t start, int64_t end) {
  const std::string want = "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/";
  return header.compare(0, want.size(), want) == 0;
}

}  // namespace

void refuseReplyOfOtherLength(assist::Result<fyr::GetObjectOutput>& reply, const std::string& key, int64_t size) {
  if (!reply || size < 0) return;
  if (reply->ContentLength < 0) reply->ContentLength = size;
  if (reply->ContentLength == size) return;
  if (reply->Body) reply->Body->close();
  const assist::Error wrong = assist::Error::message(i18n::format(
      "The reply to the download of [%s] has [%d] bytes, but the object has [%d] bytes", {key, reply->ContentLength, size}));
  assist::Error refused = wrapWithRequestId(&wrong, reply->RequestId);
  reply = assist::fail(std::move(refused));
}

std::optional<PartReplyFault> checkPartReply(const fyr::GetObjectOutput& reply, int64_t start, int64_t end,
                                             bool severalParts) {
  if (severalParts && reply.StatusCode != 206) {
    return PartReplyFault{assist::Error::message(i18n::format(
        "Invalid status code to download a part, expected [%d], actual [%d]", {206, reply.StatusCode}))};
  }
  // Bytes of another span would be written at this part's place.
  if (reply.StatusCode == 206) {
    const std::string range = firstHeaderOf(reply.ResponseHeaders, "Content-Range");
    if (!contentRangeIs(range, start, end)) {
      return PartReplyFault{assist::Error::message(i18n::format(
          "Invalid content range to download a part, expected [bytes %d-%d], actual [%s]", {start, end, range}))};
    }
  }
  // Refused before a byte is written: a longer body would run into the next part's place.
  const int64_t length = end - start + 1;
  if (reply.ContentLength >= 0 && reply.ContentLength != length) {
    return PartReplyFault{assist::Error::message(i18n::format(
                              "The reply to the download of a part got [%d] bytes, expected [%d]",
                              {reply.ContentLength, length})),
                          true};
  }
  return std::nullopt;
}

}  // namespace command
