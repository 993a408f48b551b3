/*
 * Answers the requests of an S3-style storage client from memory, with failures a test can script.
 * send() reads the request body and lets takenAs() name the operation; then, under lock_, it calls
 * the watcher, picks a fault with firing(), has answer() read or change the stored objects and
 * uploads, and logs the request. The HTTP response is built from the resulting Answer after the
 * lock is released. Public methods take lock_ themselves, while answer(), firing(), store() and
 * the handlers for single operations rely on the caller holding it.
 */
#include "support/scripted_service.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <memory>

#include "assist/crypto.h"
#include "assist/strings.h"
#include "fyr/trait_reader.h"
#include "fyr/util.h"

namespace testsupport {

namespace {

bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string quotedMd5(std::string_view data) { return "\"" + assist::HexMd5(data) + "\""; }

// Strips one pair of quotes, so that an ETag compares equal whether or not the client sent it
// quoted.
std::string unquoted(std::string_view etag) {
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
  return std::string(etag);
}

// The HTTP date `seconds` after the first of January 2025.
std::string httpDate(int seconds) {
  const std::time_t at = 1735689600 + seconds;
  std::tm parts{};
  ::gmtime_r(&at, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

// The same time as a listing names it ("2025-01-01T00:00:01.000Z").
std::string isoDate(const std::string& httpDate) {
  std::tm parts{};
  // Text in another format gives an empty string. An HTTP date has whole seconds, hence the fixed
  // ".000" below.
  if (::strptime(httpDate.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts) == nullptr) return "";
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &parts);
  return text;
}

// text with the characters XML gives a meaning escaped.
std::string xmlEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// "bytes=S-E" as an inclusive range; nullopt when it is not one.
std::optional<std::pair<int64_t, int64_t>> rangeOf(const std::string& header) {
  if (!header.starts_with("bytes=")) return std::nullopt;
  const size_t dash = header.find('-', 6);
  // Both ends are required: "bytes=0-4" gives {0, 4}, while "bytes=5-" and "bytes=-5" give
  // nullopt.
  if (dash == std::string::npos || dash == 6 || dash + 1 == header.size()) return std::nullopt;
  try {
    // stoll throws both for text that is no number and for one too large for its type; either way
    // the header counts as no range.
    return std::make_pair(std::stoll(header.substr(6, dash - 6)), std::stoll(header.substr(dash + 1)));
  } catch (...) {
    return std::nullopt;
  }
}

// The texts of every <tag> element in xml, in order.
std::vector<std::string> elements(const std::string& xml, const std::string& tag) {
  std::vector<std::string> out;
  const std::string open = "<" + tag + ">";
  const std::string close = "</" + tag + ">";
  // Matches a tag written without attributes. The texts come back still escaped, and an element
  // that is never closed ends the search.
  for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at)) {
    at += open.size();
    const size_t end = xml.find(close, at);
    if (end == std::string::npos) break;
    out.push_back(xml.substr(at, end - at));
  }
  return out;
}

// Undoes the XML escapes a client writes into element text.
std::string xmlText(std::string text) {
  // "&amp;" has to come last. Undone first, it would turn "&amp;lt;" into "&lt;" and then into
  // "<", though the client meant the text "&lt;".
  for (const auto& [escaped, plain] : {std::pair{"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
    for (size_t at = text.find(escaped); at != std::string::npos; at = text.find(escaped, at)) {
      text.replace(at, std::string_view(escaped).size(), plain);
      // Stepping over the replacement keeps a "&" just written from being read as the start of
      // another escape.
      at += std::string_view(plain).size();
    }
  }
  return text;
}

// A reply body that breaks off after its first bytes, as a dropped connection does.
class CutReader final : public assist::ReadCloser {
 public:
  CutReader(std::string data, int64_t keep) : data_(std::move(data)), keep_(std::min<int64_t>(keep, data_.size())) {}
  assist::Result<size_t> read(std::span<char> buf) override {
    // Once the kept bytes are handed out the read fails instead of returning 0. A cut at or past
    // the end of the data therefore still ends in an error, after the whole body was delivered.
    if (pos_ >= keep_) return assist::fail("connection reset by peer");
    const size_t n = std::min<size_t>(buf.size(), static_cast<size_t>(keep_ - pos_));
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += static_cast<int64_t>(n);
    return n;
  }
  void close() override {}

 private:
  std::string data_;
  int64_t keep_;
  int64_t pos_ = 0;
};

// Reads until a read gives 0 bytes, the end of the stream. An error discards what was read so far.
assist::Result<std::string> drain(assist::Reader& reader) {
  std::string out;
  char buf[8192];
  while (true) {
    auto n = reader.read(buf);
    if (!n) return assist::fail(n.error());
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

}  // namespace

// Gives the short form that log() returns: "part 3" for an upload of part 3, plain "put" where
// there is no part number.
std::string ScriptedRequest::name() const { return part > 0 ? operation + " " + std::to_string(part) : operation; }

std::optional<std::string> ScriptedRequest::header(std::string_view wanted) const {
  for (const auto& [name, value] : headers) {
    if (equalNoCase(name, wanted)) return value;
  }
  return std::nullopt;
}

// The factories fill in what the fault does. Which requests it hits (operation, part, key, nth,
// times) stays at the defaults until the caller sets it.
ScriptedFault ScriptedFault::refuse(int status, std::string code) {
  ScriptedFault f;
  f.status = status;
  f.code = std::move(code);
  return f;
}

// The refusal is sent after the operation was carried out, so the stored state has changed
// although the client sees a failure.
ScriptedFault ScriptedFault::refuseAfter(int status, std::string code) {
  ScriptedFault f = refuse(status, std::move(code));
  f.action = Action::kStatusAfter;
  return f;
}

ScriptedFault ScriptedFault::cutBody(int64_t bytes) {
  ScriptedFault f;
  f.action = Action::kCutBody;
  f.bytes = bytes;
  return f;
}

ScriptedFault ScriptedFault::ignoreRange() {
  ScriptedFault f;
  f.action = Action::kIgnoreRange;
  return f;
}

ScriptedFault ScriptedFault::replaceSource(std::string data) {
  ScriptedFault f;
  f.action = Action::kReplaceSource;
  f.data = std::move(data);
  return f;
}

// The data field holds a key here, where replaceSource() keeps object content in it.
ScriptedFault ScriptedFault::strayKey(std::string key) {
  ScriptedFault f;
  f.action = Action::kStrayKey;
  f.data = std::move(key);
  return f;
}

// What an operation decided, before send() makes a response of it. With a status of 300 or more,
// send() writes an error document from code in place of body, except for HEAD.
struct ScriptedService::Answer {
  int status = 200;
  std::string code;  // the Error document's code of a refusal
  fyr::HeaderList headers;
  std::string body;
  std::optional<int64_t> cutAfter;  // the body breaks off after these bytes
};

ScriptedService::Answer ScriptedService::refusal(int status, std::string code) {
  Answer a;
  a.status = status;
  a.code = std::move(code);
  return a;
}

void ScriptedService::store(const std::string& bucket, const std::string& key, ScriptedObject object) {
  // The date moves on by one second with each write, so later writes have later dates without a
  // test having to wait.
  object.lastModified = httpDate(++writes_);
  objects_[{bucket, key}] = std::move(object);
}

void ScriptedService::putObject(const std::string& bucket, const std::string& key, const std::string& data,
                                const std::map<std::string, std::string>& metadata) {
  std::lock_guard<std::mutex> hold(lock_);
  // The empty third field is the modification date, which store() fills in.
  store(bucket, key, {data, quotedMd5(data), "", metadata});
}

std::optional<ScriptedObject> ScriptedService::object(const std::string& bucket, const std::string& key) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = objects_.find({bucket, key});
  if (found == objects_.end()) return std::nullopt;
  // Returns a copy, which stays valid when later requests change or delete the object.
  return found->second;
}

std::optional<std::string> ScriptedService::data(const std::string& bucket, const std::string& key) const {
  // object() takes the lock. Taking it here as well would deadlock, as a std::mutex cannot be
  // locked twice by one thread.
  auto found = object(bucket, key);
  if (!found) return std::nullopt;
  return found->data;
}

int ScriptedService::pendingUploads() const {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<int>(uploads_.size());
}

std::vector<std::string> ScriptedService::keys(const std::string& bucket) const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> out;
  for (const auto& [place, object] : objects_) {
    if (place.first == bucket) out.push_back(place.second);
  }
  return out;
}

void ScriptedService::setListing(const ScriptedListing& listing) {
  std::lock_guard<std::mutex> hold(lock_);
  listing_ = listing;
}

void ScriptedService::addFault(const ScriptedFault& fault) {
  std::lock_guard<std::mutex> hold(lock_);
  faults_.push_back(fault);
  // picked_[i] counts the requests that matched faults_[i], so the two lists have to grow and be
  // cleared together.
  picked_.push_back(0);
}

void ScriptedService::clearFaults() {
  std::lock_guard<std::mutex> hold(lock_);
  faults_.clear();
  picked_.clear();
}

void ScriptedService::watch(std::function<void(const ScriptedRequest&)> watch) {
  std::lock_guard<std::mutex> hold(lock_);
  watch_ = std::move(watch);
}

std::vector<ScriptedRequest> ScriptedService::requests() const {
  std::lock_guard<std::mutex> hold(lock_);
  return log_;
}

std::vector<std::string> ScriptedService::log() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> out;
  for (const auto& r : log_) out.push_back(r.name());
  return out;
}

void ScriptedService::clearLog() {
  std::lock_guard<std::mutex> hold(lock_);
  log_.clear();
}

// Gives the first fault in the order added that is due for this request, or null. The pointer
// leads into faults_, so it is valid just while lock_ is held and the list is unchanged.
const ScriptedFault* ScriptedService::firing(const ScriptedRequest& req) {
  const ScriptedFault* fired = nullptr;
  for (size_t i = 0; i < faults_.size(); ++i) {
    const ScriptedFault& f = faults_[i];
    // An empty operation, part 0 or an empty key matches any request.
    if (!f.operation.empty() && f.operation != req.operation) continue;
    if (f.part != 0 && f.part != req.part) continue;
    if (!f.key.empty() && f.key != req.key) continue;
    // Matches are counted even when an earlier fault already fired for this request, so one fault
    // does not shift the count of another.
    const int n = ++picked_[i];
    // With nth 2 and times 2 the second and third matches fire and the fourth does not. With times
    // 0 the fault fires from the nth match on without end.
    if (n < f.nth || (f.times != 0 && n >= f.nth + f.times)) continue;
    if (fired == nullptr) fired = &f;
  }
  return fired;
}

// Names the object an operation reads: the one in the copy header, or without that header the
// request's own object.
std::pair<std::string, std::string> ScriptedService::sourceOf(const ScriptedRequest& req) const {
  auto copySource = req.header("x-amz-copy-source");
  if (!copySource) return {req.bucket, req.key};
  std::string text = *copySource;
  // The query is cut off before the key is decoded, so a "?" written as "%3F" stays part of the
  // key.
  text = text.substr(0, text.find('?'));
  if (text.starts_with("/")) text.erase(0, 1);
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return {text, ""};
  return {text.substr(0, slash), assist::QueryUnescape(text.substr(slash + 1))};
}

namespace {

// The user metadata a request sends ("x-amz-meta-" headers), by the names after the prefix.
std::map<std::string, std::string> userMetadata(const ScriptedRequest& req) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : req.headers) {
    // The bare prefix with no name after it is skipped. Names keep the case they were sent in, and
    // of two equal names the later value wins.
    if (name.size() > 11 && equalNoCase(name.substr(0, 11), "x-amz-meta-")) out[name.substr(11)] = value;
  }
  return out;
}

// True when a bucket GET asks for its object listing and nothing else (no other sub-resource).
bool listsObjects(const std::map<std::string, std::string>& query) {
  // An empty query counts as a listing too. Another name, such as "uploads", makes the bucket
  // request "unexpected".
  for (const auto& [name, value] : query) {
    if (name != "prefix" && name != "marker" && name != "max-keys" && name != "delimiter" && name != "encoding-type") {
      return false;
    }
  }
  return true;
}

// The request as the service takes it: bucket, key and query decoded from a path-style URL
// (http://host:port/bucket/key?query), and the operation it asks for.
ScriptedRequest takenAs(const fyr::HttpRequest& request) {
  ScriptedRequest req;
  req.method = request.method;
  req.headers = request.headers;
  // http://host:port/bucket/key?query
  std::string_view url = request.url;
  const size_t scheme = url.find("://");
  url.remove_prefix(scheme == std::string_view::npos ? 0 : scheme + 3);
  const size_t pathAt = std::min(url.find('/'), url.size());
  std::string_view target = url.substr(pathAt);
  const size_t q = std::min(target.find('?'), target.size());
  std::string_view path = target.substr(0, q);
  std::string_view query = q < target.size() ? target.substr(q + 1) : std::string_view();
  if (path.starts_with('/')) path.remove_prefix(1);
  const size_t slash = std::min(path.find('/'), path.size());
  // Paths and queries are read as the service reads them: a "+" is a blank (the client writes a
  // blank as "+" and a "+" as %2B).
  req.bucket = assist::QueryUnescape(path.substr(0, slash));
  // Just the first slash separates bucket and key; later ones belong to the key.
  if (slash < path.size()) req.key = assist::QueryUnescape(path.substr(slash + 1));
  while (!query.empty()) {
    const size_t amp = std::min(query.find('&'), query.size());
    std::string_view pair = query.substr(0, amp);
    const size_t eq = std::min(pair.find('='), pair.size());
    // Pairs are split before decoding, so an encoded "&" or "=" stays inside its name or value. A
    // bare name such as "uploads" is stored with an empty value, which contains() still finds.
    req.query[assist::QueryUnescape(pair.substr(0, eq))] = eq < pair.size() ? assist::QueryUnescape(pair.substr(eq + 1)) : "";
    // The last pair has no "&" after it; the limit keeps the removal within the text.
    query.remove_prefix(std::min(amp + 1, query.size()));
  }
  const bool upload = req.query.contains("uploadId");
  const bool named = !req.key.empty();
  // The order matters: DELETE with an upload id has to be tested before the plain delete, or an
  // abort would remove the object. GET with an upload id, and PUT with one but no part number,
  // match no branch and end as "unexpected".
  if (req.method == "HEAD" && named) {
    req.operation = "head";
  } else if (req.method == "GET" && named && !upload) {
    req.operation = "get";
  } else if (req.method == "PUT" && named && upload && req.query.contains("partNumber")) {
    req.operation = req.header("x-amz-copy-source") ? "copy part" : "part";
    req.part = std::atoi(req.query["partNumber"].c_str());
  } else if (req.method == "POST" && named && req.query.contains("uploads")) {
    req.operation = "initiate";
  } else if (req.method == "POST" && named && upload) {
    req.operation = "complete";
  } else if (req.method == "DELETE" && named && upload) {
    req.operation = "abort";
  } else if (req.method == "PUT" && named && !upload) {
    req.operation = req.header("x-amz-copy-source") ? "copy" : "put";
  } else if (req.method == "DELETE" && named) {
    req.operation = "delete";
  } else if (req.method == "GET" && !named && !req.bucket.empty() && listsObjects(req.query)) {
    req.operation = "list";
  } else {
    req.operation = "unexpected";
  }

  return req;
}

}  // namespace

assist::Result<fyr::HttpResponse> ScriptedService::send(const fyr::HttpRequest& request) {
  std::string body;
  if (request.body != nullptr) {
    // The body is read before the lock is taken, so a slow reader does not hold up other requests.
    // If reading fails, nothing is logged, stored or counted against a fault.
    auto read = drain(*request.body);
    if (!read) return assist::fail(read.error());
    body = std::move(*read);
  }
  ScriptedRequest req = takenAs(request);
  Answer a;
  int id = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    id = nextRequest_++;
    // The watcher runs with lock_ held and before the request takes effect. It must not call this
    // object's locking methods, such as putObject() or log(), because that would deadlock.
    if (watch_) watch_(req);
    const ScriptedFault* fault = firing(req);
    a = answer(req, body, fault);
    req.status = a.status;
    // Logged after the answer so that the entry carries its status; refused requests are logged as
    // well.
    log_.push_back(req);
  }

  fyr::HttpResponse out;
  out.statusCode = a.status;
  out.status = std::to_string(a.status) + (a.status < 300 ? " OK" : " Refused");
  out.headers = std::move(a.headers);
  out.headers.emplace_back("x-amz-request-id", "req-" + std::to_string(id));
  // A HEAD response has no body, so there the client learns of a refusal from the status alone.
  if (a.status >= 300 && req.method != "HEAD") {
    a.body = "<Error><Code>" + a.code + "</Code><Message>refused</Message><RequestId>req-" + std::to_string(id) +
             "</RequestId></Error>";
    out.headers.emplace_back("Content-Type", "application/xml");
  }
  if (req.method == "HEAD") {
    a.body.clear();
  } else if (!out.header("Content-Length")) {
    // A length set by getObject() is kept. For HEAD that length is the size of a body that is not
    // sent, so it cannot be worked out here.
    out.headers.emplace_back("Content-Length", std::to_string(a.body.size()));
  }
  if (a.cutAfter) {
    // Content-Length still gives the size of the full body, so the client can tell that bytes are
    // missing.
    out.body = std::make_unique<CutReader>(std::move(a.body), *a.cutAfter);
  } else {
    out.body = std::make_unique<fyr::MemoryReader>(std::move(a.body));
  }
  return out;
}

ScriptedService::Answer ScriptedService::answer(ScriptedRequest& req, const std::string& body,
                                                const ScriptedFault* fault) {
  using Action = ScriptedFault::Action;
  // This refusal comes before the state is touched, unlike kStatusAfter at the end.
  if (fault != nullptr && fault->action == Action::kStatus) return refusal(fault->status, fault->code);
  if (fault != nullptr && fault->action == Action::kReplaceSource) {
    auto [bucket, key] = sourceOf(req);
    // The object changes just before the operation reads it. A request pinned to the old ETag then
    // gets a 412 if the new data differs, and the old metadata is gone.
    store(bucket, key, {fault->data, quotedMd5(fault->data), "", {}});
  }
  Answer a;
  const std::string& op = req.operation;
  if (op == "head" || op == "get") {
    a = getObject(req, op == "head", fault);
  } else if (op == "initiate") {
    const std::string id = "up-" + std::to_string(nextUpload_++);
    Upload& u = uploads_[id];
    u.bucket = req.bucket;
    u.key = req.key;
    u.metadata = userMetadata(req);
    a.body = "<InitiateMultipartUploadResult><Bucket>" + req.bucket + "</Bucket><Key>" + req.key + "</Key><UploadId>" +
             id + "</UploadId></InitiateMultipartUploadResult>";
  } else if (op == "part" || op == "copy part" || op == "abort") {
    auto found = uploads_.find(req.query["uploadId"]);
    if (found == uploads_.end()) return refusal(404, "NoSuchUpload");
    if (op == "abort") {
      // Frees the parts received so far; a later request with this id gets "NoSuchUpload".
      uploads_.erase(found);
      a.status = 204;
    } else if (op == "copy part") {
      a = copyPart(req, found->second, fault != nullptr && fault->action == Action::kIgnoreRange);
    } else {
      // A part sent again under the same number replaces the earlier one.
      found->second.parts[req.part] = body;
      a.headers.emplace_back("ETag", quotedMd5(body));
    }
  } else if (op == "complete") {
    a = complete(req, body);
  } else if (op == "put") {
    store(req.bucket, req.key, {body, quotedMd5(body), "", userMetadata(req)});
    a.headers.emplace_back("ETag", quotedMd5(body));
  } else if (op == "copy") {
    a = copyObject(req);
  } else if (op == "delete") {
    // Deleting an object that does not exist also answers 204.
    objects_.erase({req.bucket, req.key});
    a.status = 204;
  } else if (op == "list") {
    a = list(req, fault != nullptr && fault->action == Action::kStrayKey ? &fault->data : nullptr);
  } else {
    return refusal(400, "Unexpected");
  }
  // Checked after the operation ran, so its effects stay and just the answer is replaced.
  if (fault != nullptr && fault->action == Action::kStatusAfter) return refusal(fault->status, fault->code);
  if (fault != nullptr && fault->action == Action::kCutBody) a.cutAfter = fault->bytes;
  return a;
}

ScriptedService::Answer ScriptedService::getObject(const ScriptedRequest& req, bool head, const ScriptedFault* fault) {
  auto found = objects_.find({req.bucket, req.key});
  if (found == objects_.end()) return refusal(404, "NoSuchKey");
  const ScriptedObject& o = found->second;
  // A pinned read is refused when the object has changed since the client learned its ETag. HEAD
  // follows the same rule.
  if (auto pin = req.header("If-Match"); pin && unquoted(*pin) != unquoted(o.etag)) {
    return refusal(412, "PreconditionFailed");
  }
  const auto size = static_cast<int64_t>(o.data.size());
  Answer a;
  a.headers = {{"ETag", o.etag}, {"Last-Modified", o.lastModified}, {"Content-Type", "application/octet-stream"}};
  for (const auto& [name, value] : o.metadata) a.headers.emplace_back("x-amz-meta-" + name, value);
  auto range = req.header("Range");
  // With the ignoring fault a range request gets the whole object and status 200, as from a server
  // without range support.
  const bool ranged = range && !(fault != nullptr && fault->action == ScriptedFault::Action::kIgnoreRange);
  if (!ranged) {
    a.headers.emplace_back("Content-Length", std::to_string(size));
    if (!head) a.body = o.data;
    return a;
  }
  auto asked = rangeOf(*range);
  // The start has to lie inside the object, so an empty object refuses each range.
  if (!asked || asked->first > asked->second || asked->first >= size) {
    Answer refused = refusal(416, "InvalidRange");
    refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return refused;
  }
  const int64_t start = asked->first;
  // An end past the object is clipped: with 10 bytes "bytes=8-20" returns 8-9, while "bytes=10-12"
  // was refused above.
  const int64_t end = std::min(asked->second, size - 1);
  a.status = 206;
  const std::string span = std::to_string(start) + "-" + std::to_string(end);
  a.headers.emplace_back("Content-Range", "bytes " + span + "/" + std::to_string(size));
  a.headers.emplace_back("Content-Length", std::to_string(end - start + 1));
  // The end is inclusive, hence the + 1: 8-9 is two bytes.
  if (!head) a.body = o.data.substr(static_cast<size_t>(start), static_cast<size_t>(end - start + 1));
  return a;
}

// Stores a range of an existing object as a part of the upload. With whole set, the range header
// is ignored and the complete source becomes the part.
ScriptedService::Answer ScriptedService::copyPart(const ScriptedRequest& req, Upload& upload, bool whole) {
  auto [bucket, key] = sourceOf(req);
  auto found = objects_.find({bucket, key});
  if (found == objects_.end()) return refusal(404, "NoSuchKey");
  const ScriptedObject& source = found->second;
  if (auto pin = req.header("x-amz-copy-source-if-match"); pin && unquoted(*pin) != unquoted(source.etag)) {
    return refusal(412, "PreconditionFailed");
  }
  std::string bytes = source.data;
  if (auto range = req.header("x-amz-copy-source-range"); range && !whole) {
    auto span = rangeOf(*range);
    // Here an end past the source is refused, not clipped as in getObject(): with 10 bytes 8-9 is
    // taken and 8-10 gives 416.
    if (!span || span->first > span->second || span->second >= static_cast<int64_t>(source.data.size())) {
      return refusal(416, "InvalidRange");
    }
    bytes = source.data.substr(static_cast<size_t>(span->first), static_cast<size_t>(span->second - span->first + 1));
  }
  // The digest is taken first, because the next line moves the bytes away.
  const std::string etag = quotedMd5(bytes);
  upload.parts[req.part] = std::move(bytes);
  Answer a;
  a.body = "<CopyPartResult><LastModified>2025-01-01T00:00:00.000Z</LastModified><ETag>" + etag +
           "</ETag></CopyPartResult>";
  return a;
}

ScriptedService::Answer ScriptedService::complete(const ScriptedRequest& req, const std::string& body) {
  // at() finds the id because takenAs() names a request "complete" just when the query has one.
  auto found = uploads_.find(req.query.at("uploadId"));
  if (found == uploads_.end()) return refusal(404, "NoSuchUpload");
  const Upload& u = found->second;
  const std::vector<std::string> numbers = elements(body, "PartNumber");
  const std::vector<std::string> etags = elements(body, "ETag");
  // Numbers and ETags are paired by position, so the two lists must have the same length. A
  // completion without parts is refused too.
  if (numbers.empty() || numbers.size() != etags.size()) return refusal(400, "MalformedXML");
  ScriptedObject joined;
  std::string digests;
  int previous = 0;
  // The object is put together in a local first. A refusal inside the loop leaves the upload and
  // its parts in place, and the client can try to complete it again.
  for (size_t i = 0; i < numbers.size(); ++i) {
    const int n = std::atoi(numbers[i].c_str());
    auto part = u.parts.find(n);
    // Numbers must rise strictly from 1 on, but may leave gaps: 1, 3 passes and 2, 2 does not.
    if (n <= previous) return refusal(400, "InvalidPartOrder");
    // The client's ETag is unescaped and unquoted before it is compared with the digest of the
    // stored part. The test for a missing part comes first, as there is no data to digest without
    // one.
    if (part == u.parts.end() || unquoted(xmlText(etags[i])) != assist::HexMd5(part->second)) {
      return refusal(400, "InvalidPart");
    }
    previous = n;
    joined.data += part->second;
    digests += assist::Md5(part->second);
  }
  // A multipart ETag is the MD5 of the joined part digests, not of the content, followed by the
  // number of parts: two parts end in "-2". It therefore differs from the ETag of the same bytes
  // stored in one request.
  joined.etag = "\"" + assist::HexMd5(digests) + "-" + std::to_string(numbers.size()) + "\"";
  joined.metadata = u.metadata;
  // Kept aside because joined is moved into the store on the next line.
  const std::string etag = joined.etag;
  store(u.bucket, u.key, std::move(joined));
  Answer a;
  a.body = "<CompleteMultipartUploadResult><Bucket>" + u.bucket + "</Bucket><Key>" + u.key + "</Key><ETag>" + etag +
           "</ETag></CompleteMultipartUploadResult>";
  // Erased last, since u refers into this entry and the answer above still reads from it.
  uploads_.erase(found);
  return a;
}

ScriptedService::Answer ScriptedService::copyObject(const ScriptedRequest& req) {
  auto [bucket, key] = sourceOf(req);
  auto found = objects_.find({bucket, key});
  if (found == objects_.end()) return refusal(404, "NoSuchKey");
  const ScriptedObject source = found->second;  // the copy may overwrite it
  if (auto pin = req.header("x-amz-copy-source-if-match"); pin && unquoted(*pin) != unquoted(source.etag)) {
    return refusal(412, "PreconditionFailed");
  }
  // A missing directive counts as COPY, which keeps the metadata of the source; REPLACE takes what
  // this request sent, even if that is nothing.
  const bool replace = req.header("x-amz-metadata-directive").value_or("COPY").starts_with("REPLACE");
  // The ETag is computed anew from the content, so a copy of a multipart object gets a plain MD5
  // and loses the "-2" ending.
  store(req.bucket, req.key, {source.data, quotedMd5(source.data), "", replace ? userMetadata(req) : source.metadata});
  // Looked up again because store() sets the date the answer reports.
  const ScriptedObject& made = objects_.at({req.bucket, req.key});
  Answer a;
  a.body = "<CopyObjectResult><LastModified>" + isoDate(made.lastModified) + "</LastModified><ETag>" +
           xmlEscaped(made.etag) + "</ETag></CopyObjectResult>";
  return a;
}

// Builds one page of a bucket listing. It picks the entries in key order first and then writes the
// XML, with stray naming an extra key to slip in, or null.
ScriptedService::Answer ScriptedService::list(const ScriptedRequest& req, const std::string* stray) const {
  auto param = [&req](const char* name) {
    auto found = req.query.find(name);
    return found == req.query.end() ? std::string() : found->second;
  };
  const std::string prefix = param("prefix");
  const std::string marker = param("marker");
  const std::string delimiter = param("delimiter");
  // Names are URL-encoded when both the scripted listing allows it and the client asked for it;
  // otherwise they are XML-escaped.
  const bool encoded = listing_.urlEncoding && param("encoding-type") == "url";
  const std::string asked = param("max-keys");
  // The page holds the smaller of what the client asks for, 1000 by default, and the scripted page
  // size.
  const int limit = std::min(asked.empty() ? 1000 : std::atoi(asked.c_str()), listing_.pageKeys);
  auto shown = [encoded](std::string_view text) { return encoded ? fyr::UrlEncode(text, false) : xmlEscaped(text); };

  // Keys after the marker below the prefix, in order; with a delimiter the keys below one more
  // level roll up into one common prefix each, which counts as one entry.
  struct Entry {
    std::string name;
    // The pointer leads into objects_, which does not change while the page is built.
    const ScriptedObject* object;  // null for a common prefix
  };
  std::vector<Entry> entries;
  bool truncated = false;
  // An empty key sorts before all others, so the search starts at the bucket's first object. The
  // walk ends at the next bucket.
  for (auto it = objects_.lower_bound({req.bucket, ""}); it != objects_.end() && it->first.first == req.bucket; ++it) {
    const std::string& key = it->first.second;
    // The marker itself is left out, so a client can pass the last name of one page to get the
    // next.
    if (key <= marker || !key.starts_with(prefix)) continue;
    Entry entry{key, &it->second};
    if (const size_t at = delimiter.empty() ? std::string::npos : key.find(delimiter, prefix.size());
        at != std::string::npos) {
      // With the prefix "a/" and the delimiter "/", the key "a/b/c" becomes the common prefix
      // "a/b/".
      entry = {key.substr(0, at + delimiter.size()), nullptr};
      // Keys are sorted, so those under one common prefix are neighbours and a look at the last
      // entry is enough to find a repeat. The marker is tested again on the shortened name: after
      // the marker "a/b/" the key "a/b/c" sorts later, but its prefix was already on the previous
      // page.
      if (entry.name <= marker || (!entries.empty() && entries.back().name == entry.name)) continue;
    }
    // Tested when one more entry is found, so a page that is exactly full with nothing after it is
    // not marked truncated.
    if (static_cast<int>(entries.size()) >= limit) {
      truncated = true;
      break;
    }
    entries.push_back(std::move(entry));
  }

  Answer a;
  a.headers.emplace_back("Content-Type", "application/xml");
  std::string& xml = a.body;
  xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><Name>" + req.bucket + "</Name><Prefix>" +
        shown(prefix) + "</Prefix><Marker>" + shown(marker) + "</Marker><MaxKeys>" + std::to_string(limit) +
        "</MaxKeys>";
  if (!delimiter.empty()) xml += "<Delimiter>" + shown(delimiter) + "</Delimiter>";
  if (encoded) xml += "<EncodingType>url</EncodingType>";
  xml += std::string("<IsTruncated>") + (truncated ? "true" : "false") + "</IsTruncated>";
  // With nextMarker off, a truncated page carries no marker, and the client has to continue from
  // the last name it received.
  if (truncated && listing_.nextMarker && !entries.empty()) {
    xml += "<NextMarker>" + shown(entries.back().name) + "</NextMarker>";
  }
  auto contents = [&](const std::string& key, const ScriptedObject& o) {
    xml += "<Contents><Key>" + shown(key) + "</Key><LastModified>" + isoDate(o.lastModified) +
           "</LastModified><ETag>" + xmlEscaped(o.etag) + "</ETag><Size>" + std::to_string(o.data.size()) +
           "</Size><StorageClass>STANDARD</StorageClass></Contents>";
  };
  for (const Entry& e : entries) {
    if (e.object != nullptr) contents(e.name, *e.object);
  }
  // The stray key is written as an empty object without regard to prefix, marker, order or page
  // size, and it does not affect the truncation flag or the next marker.
  if (stray != nullptr) contents(*stray, ScriptedObject{"", quotedMd5(""), httpDate(0), {}});
  // Common prefixes are written after all the objects, although both were counted together in key
  // order.
  for (const Entry& e : entries) {
    if (e.object == nullptr) xml += "<CommonPrefixes><Prefix>" + shown(e.name) + "</Prefix></CommonPrefixes>";
  }
  xml += "</ListBucketResult>";
  return a;
}

}  // namespace testsupport
