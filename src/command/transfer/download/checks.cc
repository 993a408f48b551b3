/*
 * Keeps a download from mixing versions or writing bytes at the wrong place. One check looks the
 * source up again and compares its modification time; the others judge a GET reply by its headers,
 * before its body is used. A reply of the wrong length is turned into an error in place, while a
 * part's reply is left untouched and its fault returned. Part replies are tested in a fixed order:
 * status, total length, span, then body length. No state is kept between calls.
 */
#include "command/transfer/download/checks.h"

#include <charconv>
#include <string_view>

#include "command/core/account.h"
#include "command/core/misc.h"
#include "command/i18n/format.h"
#include "command/task/helpers.h"
#include "command/transfer/download/small.h"
#include "command/transfer/source_check.h"

namespace command {

namespace {

// "bytes START-END/..." of a 206 reply: true when it names exactly the range asked for.
bool contentRangeIs(const std::string& header, int64_t start, int64_t end) {
  // The closing slash keeps a longer number from matching: for 0-9 the wanted text is "bytes
  // 0-9/", which "bytes 0-99/500" does not begin with. A shorter or empty header simply fails to
  // match.
  const std::string want = "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/";
  return header.compare(0, want.size(), want) == 0;
}

// The whole length a Content-Range names after its "/": the number, -1 for "*" (not known), or
// nullopt for anything else.
std::optional<int64_t> contentRangeTotal(std::string_view header) {
  const size_t slash = header.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view total = header.substr(slash + 1);
  if (total == "*") return -1;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(total.data(), total.data() + total.size(), value);
  // The digits must fill the whole rest of the header: "bytes 0-9/500" gives 500, while "500x", an
  // empty total, a negative number or one too large for 64 bits gives nullopt.
  if (ec != std::errc() || end != total.data() + total.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

// Supplies the shared check with two callbacks, one that looks the source up and one that words
// the failure. A storage client that cannot be had is returned like a failed lookup, so the shared
// check receives both as an error.
assist::Status checkSourceChangedForDownload(const TransferContext& x, const std::string& bucket,
                                             const std::string& key, const std::string& versionId,
                                             int64_t lastModified, std::atomic<int32_t>* abort) {
  return checkSourceUnchanged(
      x.settings,
      [&]() -> assist::Result<MetaContext> {
        auto client = x.storage();
        if (!client) return assist::fail(client.error());
        return getObjectMetadataByClient(bucket, key, versionId, **client, x.payer());
      },
      lastModified, abort,
      [&](SourceChange change) {
        return i18n::format(change == SourceChange::kGone ? "Source object [%s] in the bucket [%s] doesnot exist"
                                                          : "Source object [%s] in the bucket [%s] changed",
                            {key, bucket});
      });
}

assist::Error objectChangedDuringDownload(const std::string& bucket, const std::string& key,
                                          const std::string& detail, const std::string& requestId) {
  // Without a bucket, key is shown just as given; otherwise the full object URL is built and put
  // in the user's form.
  const std::string shown = bucket.empty() ? key : ChangePrefixFromUser("oss://" + bucket + "/" + key);
  std::string text = i18n::format("Source object [%s] changed during the download", {shown});
  if (!detail.empty()) text += ", " + detail;
  const assist::Error changed = assist::Error::message(std::move(text));
  return wrapWithRequestId(&changed, requestId);
}

// Changes reply itself, so the caller needs to test only that one result afterwards. A reply that
// already failed, or a negative size, passes through untouched.
void refuseReplyOfOtherLength(assist::Result<fyr::GetObjectOutput>& reply, const std::string& key, int64_t size) {
  if (!reply || size < 0) return;
  // A missing length is filled in with the expected size, so code that reads the reply later finds
  // a usable number.
  if (reply->ContentLength < 0) reply->ContentLength = size;
  if (reply->ContentLength == size) return;
  if (reply->Body) reply->Body->close();
  const assist::Error wrong = assist::Error::message(i18n::format(
      "The reply to the download of [%s] has [%d] bytes, but the object has [%d] bytes", {key, reply->ContentLength, size}));
  // Built before reply is overwritten, because the request id it needs lives in the reply being
  // replaced.
  assist::Error refused = wrapWithRequestId(&wrong, reply->RequestId);
  reply = assist::fail(std::move(refused));
}

// Returns the first fault found, or nullopt when the reply fits. asked.start and asked.end are
// both inclusive. The body is not closed on any path, so that stays with the caller.
std::optional<PartReplyFault> checkPartReply(const fyr::GetObjectOutput& reply, const PartAsked& asked) {
  const int64_t start = asked.start;
  const int64_t end = asked.end;
  // With several parts, a 200 would carry the object from its first byte instead of the part's
  // span. A download in one part may get a 200, which then has only its length tested.
  if (asked.severalParts && reply.StatusCode != 206) {
    return PartReplyFault{assist::Error::message(i18n::format(
        "Invalid status code to download a part, expected [%d], actual [%d]", {206, reply.StatusCode}))};
  }
  if (reply.StatusCode == 206) {
    const std::string range = firstHeaderOf(reply.ResponseHeaders, "Content-Range");
    // Bytes of another version, however well they fit the span, would make a file of two.
    const std::optional<int64_t> total = contentRangeTotal(range);
    // With a download begun at 1000 bytes, "bytes 0-99/1200" is refused here although its span
    // fits. An unknown total ("*") goes on to the span test, and an unreadable one is refused
    // there.
    if (total && *total >= 0 && *total != asked.objectSize) {
      return PartReplyFault{
          objectChangedDuringDownload(asked.bucket, asked.key,
                                      i18n::format("the reply to bytes [%d-%d] names a length of [%d], the download "
                                                   "began with [%d]",
                                                   {start, end, *total, asked.objectSize}),
                                      reply.RequestId),
          false, true};
    }
    // Bytes of another span would be written at this part's place.
    if (!total || !contentRangeIs(range, start, end)) {
      return PartReplyFault{assist::Error::message(i18n::format(
          "Invalid content range to download a part, expected [bytes %d-%d], actual [%s]", {start, end, range}))};
    }
  }
  // Refused before a byte is written: a longer body would run into the next part's place.
  const int64_t length = end - start + 1;
  // Bytes 100 to 199 make a length of 100, so a reply announcing 101 is refused. A negative length
  // means none was announced and is let through, leaving the real count to be found while reading.
  if (reply.ContentLength >= 0 && reply.ContentLength != length) {
    return PartReplyFault{assist::Error::message(i18n::format(
                              "The reply to the download of a part got [%d] bytes, expected [%d]",
                              {reply.ContentLength, length})),
                          true};
  }
  return std::nullopt;
}

}  // namespace command
