// Request execution: the entry points of the operations, the signed request loop with retries,
// body rewinding and redirects, and the unsigned loop of pre-signed URLs.

#include <algorithm>
#include <unordered_set>

#include "assist/escape.h"
#include "assist/strings.h"
#include "assist/time_util.h"
#include "fyr/auth.h"
#include "fyr/client.h"
#include "fyr/client_ops.h"
#include "fyr/client_redirect.h"
#include "fyr/convert.h"
#include "fyr/error.h"
#include "fyr/http_url.h"
#include "fyr/log.h"
#include "fyr/trait_reader.h"
#include "fyr/util.h"
#include "assist/numbers.h"

namespace fyr {
namespace {

// The answers both retry loops send again (with a repeatable body): a time-out (408) and a
// server-side error (500 and above). Every other refusal is final; redirects are their own case.
bool isRetryableStatus(int status) { return status == 408 || status >= 500; }

// True when a header name, trimmed and lower-cased, equals lower. The argument itself is not
// folded, so it has to be passed in lower case.
bool hasHeaderFolded(const HeaderMap& headers, std::string_view lower) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return assist::ToLowerAscii(assist::TrimSpace(h.first)) == lower; });
}

// The body of one call across its attempts; owns what the call made for it.
struct CallBody {
  // The reader the next attempt sends. It is not owning: it points to the caller's reader, to
  // memory or to reopened, so those two must live as long as it is in use.
  assist::Reader* current = nullptr;
  std::unique_ptr<MemoryReader> memory;
  std::unique_ptr<fileReaderWrapper> reopened;

  // Puts the body back to its first byte for a resend, by its kind.
  assist::Status rewind() {
    // A call without a body has nothing to rewind and may be sent again as it is.
    if (current == nullptr) return {};
    if (auto* f = dynamic_cast<fileReaderWrapper*>(current)) {
      // The new file is opened before the old one is let go, so a failed reopen leaves current
      // pointing to a live reader. After the move below f may dangle and must not be used.
      auto fresh = f->reopen();
      if (!fresh) return assist::fail(fresh.error());
      reopened = std::move(*fresh);  // the previous reopened file (maybe f) closes here
      current = reopened.get();
      return {};
    }
    if (auto* w = dynamic_cast<readerWrapper*>(current)) {
      auto r = w->seek(0, 0);
      if (!r) return assist::fail(r.error());
      return {};
    }
    if (auto* s = dynamic_cast<Seekable*>(current)) {
      auto r = s->seek(0, 0);
      if (!r) return assist::fail(r.error());
      return {};
    }
    if (auto* rep = dynamic_cast<assist::IRepeatable*>(current)) return rep->Reset();
    return {};
  }
};

// Moves the open body stream into the Response without reading it, so whoever holds the Response
// decides when to read or close it.
Response toResponse(HttpResponse&& h) {
  Response r;
  r.StatusCode = h.statusCode;
  r.Status = std::move(h.status);
  r.Header = h.headerMap();
  r.Body = std::move(h.body);
  return r;
}

assist::Error fyrErrorOf(Response& r) { return ParseResponseToFyrError(r).toError(); }

int64_t elapsedMs(int64_t since) { return GetCurrentTimestamp() - since; }

// The level is checked first so that the masked header text is not built when nobody will see it.
void logResponseHeaders(const Response& r) {
  if (isDebugLogEnabled()) doLog(Level::DEBUG, "Response headers: %s", headersForLog(r.Header).c_str());
}

void closeForRetry(Response& r) {
  if (r.Body) r.Body->close();
}

// Customer-supplied encryption keys go only to the host they were meant for.
void dropCustomerKeyHeaders(HeaderMap& headers) {
  for (auto it = headers.begin(); it != headers.end();) {
    // The match is on the lower-cased name and anywhere in it, so
    // "x-amz-server-side-encryption-customer-key" goes, along with its algorithm and digest
    // headers. erase returns the following iterator, which keeps the loop valid.
    std::string lower = assist::ToLowerAscii(it->first);
    it = lower.find("-customer-") != std::string::npos ? headers.erase(it) : std::next(it);
  }
}

// Flattens the map into the list that is sent, with Host in front and reduced to its first value.
// Any other header gives one entry per value: a name with values 1 and 2 becomes two entries, and
// a name with no values becomes none.
HeaderList toHeaderList(const HeaderMap& headers) {
  HeaderList list;
  if (auto h = headers.find("Host"); h != headers.end() && !h->second.empty()) list.emplace_back("Host", h->second[0]);
  for (const auto& [name, values] : headers) {
    if (name == "Host") continue;
    for (const auto& v : values) list.emplace_back(name, v);
  }
  return list;
}

// One attempt's request. Compression, when switched on, is asked for only on replies that the
// client decodes as documents: object data is always stored exactly as the service sends it,
// since decoding would change the bytes of an object kept with a Content-Encoding of its own
// and leave the length that the reply announced unverifiable.
HttpRequest makeRequest(const config& conf, const std::string& method, std::string url, HeaderList list,
                        const HeaderMap& headers, assist::Reader* body, std::optional<int64_t> length,
                        bool objectData) {
  HttpRequest req;
  req.method = method;
  req.url = std::move(url);
  req.headers = std::move(list);
  req.body = body;
  // A length without a body is dropped, so a leftover Content-Length cannot announce bytes that
  // are never sent.
  req.bodyLength = body != nullptr ? length : std::optional<int64_t>();
  // All conditions must hold: a HEAD reply has no body to compress, an Accept-Encoding given by
  // the caller is left to stand, and a byte range has to count the bytes that the caller asked
  // for.
  req.acceptGzip = !conf.disableCompression && !objectData && method != "HEAD" &&
                   !hasHeaderFolded(headers, "accept-encoding") && !hasHeaderFolded(headers, "range");
  req.replyCarriesData = objectData;
  req.userAgent = conf.userAgent.empty() ? kDefaultUserAgent : conf.userAgent;
  return req;
}

// Logs the time until send returns, for failed sends as well. Reading the reply's body comes later
// and is not part of it.
assist::Result<HttpResponse> sendTimed(HttpSender& transport, const HttpRequest& req) {
  int64_t start = GetCurrentTimestamp();
  auto sent = transport.send(req);
  doLog(Level::INFO, "Do http request cost %lld ms", static_cast<long long>(elapsedMs(start)));
  return sent;
}

}  // namespace

assist::Status FyrClient::doActionWithoutBucket(const std::string& action, const std::string& method,
                                                const ISerializable& input, IBaseModel* output) const {
  return doAction(action, method, "", "", input, output, true, true);
}

assist::Status FyrClient::doActionWithBucket(const std::string& action, const std::string& method,
                                             const std::string& bucketName, const ISerializable& input,
                                             IBaseModel* output) const {
  // Checked before anything is serialised or sent; a name made of blanks counts as empty.
  if (trimBlanks(bucketName).empty()) return assist::fail("Bucket is empty");
  return doAction(action, method, bucketName, "", input, output, true, true);
}

assist::Status FyrClient::doActionWithBucketAndKey(const std::string& action, const std::string& method,
                                                   const std::string& bucketName, const std::string& objectKey,
                                                   const ISerializable& input, IBaseModel* output) const {
  return _doActionWithBucketAndKey(action, method, bucketName, objectKey, input, output, true);
}

assist::Status FyrClient::doActionWithBucketAndKeyUnRepeatable(const std::string& action, const std::string& method,
                                                               const std::string& bucketName, const std::string& objectKey,
                                                               const ISerializable& input, IBaseModel* output) const {
  // For bodies that cannot be sent twice: with repeatable false, doHttp returns the first failure,
  // and a redirect is not followed either.
  return _doActionWithBucketAndKey(action, method, bucketName, objectKey, input, output, false);
}

assist::Status FyrClient::_doActionWithBucketAndKey(const std::string& action, const std::string& method,
                                                    const std::string& bucketName, const std::string& objectKey,
                                                    const ISerializable& input, IBaseModel* output, bool repeatable) const {
  if (trimBlanks(bucketName).empty()) return assist::fail("Bucket is empty");
  if (trimBlanks(objectKey).empty()) return assist::fail("Key is empty");
  return doAction(action, method, bucketName, objectKey, input, output, true, repeatable);
}

// The common path of the operations: serialise the input, send it through doHttpMethod, then parse
// the reply into output. A serialising error or an unknown method returns before any request is
// made. An error from sending or from parsing is logged and becomes the result.
assist::Status FyrClient::doAction(const std::string& action, const std::string& method, const std::string& bucketName,
                                   const std::string& objectKey, const ISerializable& input, IBaseModel* output,
                                   bool xmlResult, bool repeatable) const {
  doLog(Level::INFO, "Enter method %s...", action.c_str());
  int64_t start = GetCurrentTimestamp();
  auto t = input.trans();
  if (!t) return assist::fail(t.error());
  static const std::unordered_set<std::string> methods = {"GET", "HEAD", "OPTIONS", "DELETE", "PUT", "POST"};
  // The comparison is exact, so "get" is refused here although doHttp itself would raise it to
  // upper case.
  if (!methods.contains(method)) return assist::fail("Unexpect http method error");
  auto resp = doHttpMethod(method, bucketName, objectKey, t->params, t->headers, t->body, repeatable);
  assist::Status result;
  if (resp) {
    if (output != nullptr) {
      int status = resp->StatusCode;
      // A reply below 300 can still fail the call if its document does not parse. The status is
      // logged next to the parse error to tell this case from a refusal by the service.
      result = ParseResponseToBaseModel(*resp, *output, xmlResult);
      if (!result) {
        doLog(Level::WARN, "Parse response to BaseModel with error: %s, but status code is: %d",
              assist::EscapeControls(result.error().text()).c_str(), status);
      }
    }
  } else {
    doLog(Level::WARN, "Do http request with error: %s", assist::EscapeControls(resp.error().text()).c_str());
    result = assist::fail(resp.error());
  }
  doLog(Level::DEBUG, "End method %s, fyrclient cost %lld ms", action.c_str(), static_cast<long long>(elapsedMs(start)));
  return result;
}

assist::Result<Response> FyrClient::doHttpMethod(const std::string& method, const std::string& bucketName,
                                                 const std::string& objectKey, const ParamMap& params,
                                                 const HeaderMap& headers, const Body& data, bool repeatable) const {
  // User metadata travels only on requests that create or change an object.
  HeaderMap h = prepareHeaders(headers, method == "PUT" || method == "POST");
  // h is a private copy because doHttp edits the map it gets: it adds signing headers, removes
  // Content-Length and may drop encryption keys.
  return doHttp(method, bucketName, objectKey, params, h, data, repeatable);
}

// The signed request loop. Each attempt prepares the headers again, sends, and then either returns
// or records why it failed, rewinds the body and waits. The headers, the length and the redirect
// target live across attempts, so a change made in one of them affects all later ones.
assist::Result<Response> FyrClient::doHttp(const std::string& methodIn, const std::string& bucketIn,
                                           const std::string& objectKey, const ParamMap& params, HeaderMap& headers,
                                           const Body& data, bool repeatable) const {
  const std::string method = assist::ToUpperAscii(methodIn);
  const std::string bucketName = trimBlanks(bucketIn);
  const int maxRetryCount = conf().maxRetryCount;

  CallBody body;
  if (const auto* text = std::get_if<std::string>(&data)) {
    if (isDebugLogEnabled()) doLog(Level::DEBUG, "Do http request with string: %s", assist::EscapeControls(*text).c_str());
    headers["Content-Length"] = {std::to_string(text->size())};
    // A string body is wrapped in a reader owned by body, so that it can be rewound like the other
    // kinds.
    body.memory = std::make_unique<MemoryReader>(*text);
    body.current = body.memory.get();
  } else if (const auto* reader = std::get_if<assist::Reader*>(&data)) {
    body.current = *reader;
  }

  // Determined in the first attempt and kept outside the loop, because the header it comes from is
  // erased there.
  std::optional<int64_t> length;
  std::string redirectTarget;
  // A GET of an object (not of its part list) brings the object's bytes.
  const bool objectData = method == "GET" && !objectKey.empty() && !params.contains("uploadId");
  // Attempts 0 to maxRetryCount. The command layer's engines retry some transfers again on top of
  // this loop; the one retry policy and its totals are stated above retryAttempts
  // (command/transfer/shared.h).
  for (int i = 0; i <= maxRetryCount; ++i) {
    std::string url;
    if (!redirectTarget.empty()) {
      auto target = parseUrl(redirectTarget);
      if (!target) return assist::fail(target.error());
      // Still called for a redirect, to put the target's host into the headers and to build the
      // query, but with the signature skipped. Once set, redirectTarget stays, so a retry after a
      // redirect goes to the target again and not to the first host.
      auto signedUrl = doAuth(method, bucketName, objectKey, params, headers, target->hostPort(), i == 0, true);
      if (!signedUrl) return assist::fail(signedUrl.error());
      url = redirectTarget;
      if (!target->hasQuery) {
        if (auto own = parseUrl(*signedUrl); own && own->hasQuery) url += "?" + own->query;
      }
    } else {
      auto signedUrl = doAuth(method, bucketName, objectKey, params, headers, "", i == 0, false);
      if (!signedUrl) return assist::fail(signedUrl.error());
      url = *signedUrl;
    }

    // Runs after doAuth, so the header is still in the map while the first attempt is prepared.
    // "5" gives a length of 5, while text that is no number gives -1 and leaves the length unset.
    // The header is then erased because the length travels in the request's own field.
    if (i == 0) {
      if (auto cl = headers.find("Content-Length"); cl != headers.end()) {
        if (!cl->second.empty()) {
          int64_t v = assist::StringToInt64(cl->second[0], -1);
          if (v >= 0) length = v;
        }
        headers.erase(cl);
      } else if (auto* mem = dynamic_cast<MemoryReader*>(body.current)) {
        length = mem->remaining();
      }
    }
    if (isDebugLogEnabled()) {
      doLog(Level::DEBUG, "Do request with url [%s] and method [%s]", urlForLog(url).c_str(), method.c_str());
      doLog(Level::DEBUG, "Request headers: %s", headersForLog(headers).c_str());
    }

    auto sent = sendTimed(transport(), makeRequest(conf(), method, url, toHeaderList(headers), headers, body.current,
                                                   length, objectData));

    // From here on, an attempt that has not returned leaves exactly one of failed and
    // transportError set. The final error below relies on this when it dereferences
    // transportError.
    std::string reason;
    std::optional<Response> failed;
    std::optional<assist::Error> transportError;
    if (!sent) {
      // A send error does not tell how much of the body was consumed, so only a repeatable call
      // may go on.
      if (!repeatable) return assist::fail(sent.error());
      reason = sent.error().text();
      transportError = sent.error();
    } else {
      Response r = toResponse(std::move(*sent));
      logResponseHeaders(r);
      const int sc = r.StatusCode;
      // Sorts the statuses: 200 and 206 return, 304 and 404 are final errors, 408 and 503 are
      // tried again, and 301, 302 or 307 go on to the redirect branch. 304 is taken out first
      // because it has no target to follow.
      if (sc < 300) return r;
      if (sc == 304 || (sc >= 400 && !isRetryableStatus(sc))) return assist::fail(fyrErrorOf(r));
      if (isRetryableStatus(sc)) {
        if (!repeatable) return assist::fail(fyrErrorOf(r));
      } else {
        auto location = r.Header.find("Location");
        // The exact spelling is tried first, then any other spelling, since header names are
        // case-insensitive.
        if (location == r.Header.end()) {
          for (auto it = r.Header.begin(); it != r.Header.end(); ++it) {
            if (assist::ToLowerAscii(it->first) == "location") location = it;
          }
        }
        if (!repeatable || location == r.Header.end() || location->second.empty() || location->second[0].empty()) {
          return assist::fail(fyrErrorOf(r));
        }
        // Resolved against the URL just sent and not the original one, so a relative target in a
        // chain of redirects refers to the latest hop.
        auto redirect = resolveRedirect(url, location->second[0]);
        if (!redirect) return assist::fail(redirect.error());
        if (redirect->downgrade) {
          // Following would send the request, its body and its headers in clear.
          doLog(Level::WARN, "Refuse to follow redirect from https to http: %s", urlForLog(redirect->target).c_str());
          return assist::fail(fyrErrorOf(r));
        }
        // The keys leave the map for good: if a later hop leads back to the first host, they are
        // not sent again.
        if (!redirect->sameHost) dropCustomerKeyHeaders(headers);
        doLog(Level::WARN, "Redirect request to %s", urlForLog(redirect->target).c_str());
        redirectTarget = redirect->target;
      }
      reason = r.Status;
      failed = std::move(r);
    }

    // Redirects draw on the same budget as retries. With maxRetryCount 0 a 302 is not followed,
    // and with 3 there are at most four sends, hops included. This check comes before the close
    // below, so the last reply is still open when its error is built.
    if (i == maxRetryCount) {
      doLog(Level::ERROR, "Failed to send request with reason:%s", assist::EscapeControls(reason).c_str());
      if (failed) return assist::fail(fyrErrorOf(*failed));
      return assist::fail(*transportError);
    }
    if (failed) closeForRetry(*failed);
    // doAuth signs the next attempt afresh. For a redirected attempt, which is not signed, a
    // leftover Authorization would otherwise go to the target host.
    headers.erase("Authorization");
    doLog(Level::WARN, "Failed to send request with reason:%s and will try again", assist::EscapeControls(reason).c_str());
    // Has to happen before the next send, or a retry would start where the failed attempt stopped
    // reading. If it fails, its error replaces the reason for the retry.
    if (auto st = body.rewind(); !st) return assist::fail(st.error());
    assist::SleepByCount(i);
  }
  return assist::fail("request was not sent");  // only with a negative retry budget
}

assist::Status FyrClient::doHttpWithSignedUrl(const std::string& action, const std::string& method,
                                              const std::string& signedUrl, const HeaderMap& actualSignedRequestHeaders,
                                              IBaseModel* output) const {
  // Copied because the internal call takes Host and Content-Length out of the map it is given.
  HeaderMap headers = actualSignedRequestHeaders;
  return doHttpWithSignedUrlInternal(action, method, signedUrl, headers, nullptr, output, true, true);
}

// The loop for URLs that already carry their signature: the URL and the headers stay the same in
// each attempt. A redirect status such as 302 is a final error here. The outcome is gathered in
// result and the loop is left by break, so the closing log line is written in each case.
assist::Status FyrClient::doHttpWithSignedUrlInternal(const std::string& action, const std::string& method,
                                                      const std::string& signedUrl, HeaderMap& headers,
                                                      assist::Reader* data, IBaseModel* output, bool xmlResult,
                                                      bool repeatable) const {
  int64_t start = GetCurrentTimestamp();
  // Looks for the two exact spellings, removes the first one found and returns its first value. A
  // header without values is removed as well, but counts as not given.
  auto takeFirst = [&headers](const char* a, const char* b) -> std::optional<std::string> {
    for (const char* name : {a, b}) {
      if (auto it = headers.find(name); it != headers.end()) {
        std::optional<std::string> v;
        if (!it->second.empty()) v = it->second[0];
        headers.erase(it);
        return v;
      }
    }
    return std::nullopt;
  };
  // Taken out of the map so that it can be put at the head of the list in each attempt, whichever
  // of the two spellings the caller used.
  std::optional<std::string> host = takeFirst("Host", "host");
  std::optional<int64_t> length;
  if (auto cl = takeFirst("Content-Length", "content-length"); cl) {
    int64_t v = assist::StringToInt64(*cl, -1);
    if (v >= 0) length = v;
  }
  CallBody body;
  body.current = data;
  // There is no object key to go by here, so the output's type decides: one that is itself a
  // readable stream receives object bytes, any other is parsed as a document.
  const bool objectData = dynamic_cast<IReadCloser*>(output) != nullptr;

  // Survives only when a negative retry budget keeps the loop from running.
  assist::Status result = assist::fail("request was not sent");
  // Attempts 0 to maxRetryCount, as in doHttp (the retry policy: retryAttempts,
  // command/transfer/shared.h).
  for (int i = 0; i <= conf().maxRetryCount; ++i) {
    doLog(Level::INFO, "Do %s with signedUrl %s...", action.c_str(), assist::EscapeControls(urlWithoutQuery(signedUrl)).c_str());
    HeaderList list = toHeaderList(headers);
    if (host) list.insert(list.begin(), {"Host", *host});
    auto sent = sendTimed(transport(), makeRequest(conf(), method, signedUrl, std::move(list), headers, body.current,
                                                   length, objectData));

    std::string reason;
    std::optional<Response> failed;
    bool done = false;
    if (!sent) {
      // Stored before the retry decision, so that if this was the last attempt the transport error
      // is already the result.
      result = assist::fail(sent.error());
      if (!repeatable) break;
      reason = sent.error().text();
    } else {
      Response r = toResponse(std::move(*sent));
      logResponseHeaders(r);
      const int sc = r.StatusCode;
      if (sc < 300) {
        result = {};
        if (output != nullptr) {
          result = ParseResponseToBaseModel(r, *output, xmlResult);
          if (!result) {
            doLog(Level::WARN, "Parse response to BaseModel with error: %s", assist::EscapeControls(result.error().text()).c_str());
          }
        }
        // Set even when parsing failed: by then the body may be partly read, and the call is not
        // sent again for it.
        done = true;
      } else if (!repeatable || !isRetryableStatus(sc)) {
        result = assist::fail(fyrErrorOf(r));
        done = true;
      } else {
        reason = r.Status;
        failed = std::move(r);
      }
    }
    if (done) break;
    if (i == conf().maxRetryCount) {
      doLog(Level::ERROR, "Failed to send request with reason:%s", assist::EscapeControls(reason).c_str());
      if (failed) result = assist::fail(fyrErrorOf(*failed));
      break;
    }
    // Closed only once another attempt is certain; on the last attempt the reply is needed for the
    // error above.
    if (failed) closeForRetry(*failed);
    doLog(Level::WARN, "Failed to send request with reason:%s and will try again", assist::EscapeControls(reason).c_str());
    if (auto st = body.rewind(); !st) {
      result = assist::fail(st.error());
      break;
    }
    assist::SleepByCount(i);
  }
  doLog(Level::DEBUG, "End method %s, fyrclient cost %lld ms", action.c_str(), static_cast<long long>(elapsedMs(start)));
  return result;
}

}  // namespace fyr
