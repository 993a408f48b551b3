#pragma once
// A storage service scripted in the test's own process: a fyr::HttpSender that a storage client
// sends through (fyr::WithTransport), so an engine's test builds its transfer context over it
// with no server at all. It keeps objects (GET with ranges, HEAD, PUT, server-side copy with
// its source pin, DELETE), multipart uploads (initiate, parts, part copies with their source
// range, complete, abort) and answers object listings (prefix, marker, delimiter and its
// common prefixes, url-encoded names when asked) in pages of a size the test sets, with or
// without NextMarker; the faults a test adds pick requests by operation, part and count. Every
// request is logged with the operation it was taken for. Safe for the jobs and part workers of
// an engine.
//
// Only what the engines' tests ask of a service is here; the whole-program tests keep the
// fyr stand-in (standin.h).

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fyr/http.h"

namespace testsupport {

// One request as the scripted service took it.
struct ScriptedRequest {
  std::string operation;  // "head", "get", "put", "copy", "delete", "list", "initiate", "part",
                          // "copy part", "complete", "abort", or "unexpected" (answered 400)
  int part = 0;           // the part number of "part" and "copy part"
  std::string method;
  std::string bucket;
  std::string key;  // decoded
  std::map<std::string, std::string> query;  // decoded
  std::vector<std::pair<std::string, std::string>> headers;
  int status = 0;  // what it was answered

  // The operation with its part number, as the log names it ("part 2", "complete").
  std::string name() const;
  // First value of the header (name compared without case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

// What the service does instead of, or beside, answering a request a fault picks (by operation,
// part and key). A fault fires once, on the first request it picks, unless nth or times say
// otherwise.
struct ScriptedFault {
  enum class Action {
    kStatus,        // answer status with an Error document of code; the operation does not run
    kStatusAfter,   // run the operation, then answer status with code instead of its reply
    kCutBody,       // send the reply's first `bytes` body bytes, then fail the read
    kIgnoreRange,   // answer a ranged GET with 200 and the whole object; copy a part from all its source
    kReplaceSource,  // before the operation runs, rewrite the object it reads with data
    kStrayKey        // a listing page names the key data too, whatever the request asked for
  };
  Action action = Action::kStatus;
  int status = 500;
  std::string code = "InternalError";
  int64_t bytes = 0;
  std::string data;
  std::string operation;  // empty: any
  int part = 0;           // 0: any
  std::string key;        // empty: any
  int nth = 1;            // fire from the nth picked request on (counted from 1)
  int times = 1;          // on this many picked requests; 0: on every one from nth on

  // A refusal with status and the Error code in place of the operation.
  static ScriptedFault refuse(int status, std::string code = "InternalError");
  // The operation runs, and its reply is replaced by a refusal (a reply lost on its way).
  static ScriptedFault refuseAfter(int status, std::string code);
  // The reply's body breaks off after its first `bytes` bytes.
  static ScriptedFault cutBody(int64_t bytes);
  // A ranged GET is answered whole; a part copy copies its whole source.
  static ScriptedFault ignoreRange();
  // The object the request reads is rewritten with data first, as another client would.
  static ScriptedFault replaceSource(std::string data);
  // A listing page names key as well, after its own entries (a reply not to be trusted with the
  // scope it was asked for).
  static ScriptedFault strayKey(std::string key);
  // Picks only requests of the operation (ScriptedRequest::operation).
  ScriptedFault& on(std::string op) {
    operation = std::move(op);
    return *this;
  }
  // Picks only requests of part n.
  ScriptedFault& onPart(int n) {
    part = n;
    return *this;
  }
  // Picks only requests for the object k (a copy's: its destination).
  ScriptedFault& onKey(std::string k) {
    key = std::move(k);
    return *this;
  }
  // Fires from the nth picked request on.
  ScriptedFault& from(int n) {
    nth = n;
    return *this;
  }
  // Fires on n picked requests; 0: on every one.
  ScriptedFault& count(int n) {
    times = n;
    return *this;
  }
};

// An object as the service holds it.
struct ScriptedObject {
  std::string data;
  std::string etag;          // quoted: the MD5, or the parts' joined digest
  std::string lastModified;  // HTTP date, one second later for every write
  std::map<std::string, std::string> metadata;  // user metadata, names in lower case
};

// How the service answers object listings.
struct ScriptedListing {
  int pageKeys = 1000;     // the most entries a page holds, whatever larger max-keys is asked
  bool nextMarker = true;  // a truncated page names NextMarker; false: as a generic S3 service
                           // answers a listing without delimiter, it names none
  bool urlEncoding = true;  // names url-encoded (a blank as "+") when the request asks; false: a
                            // service that ignores encoding-type and writes them as they are
};

// The scripted service of one test; the storage client shares it (fyr::WithTransport).
class ScriptedService final : public fyr::HttpSender {
 public:
  // Takes the request (its body read whole), logs it and answers it as the faults say.
  assist::Result<fyr::HttpResponse> send(const fyr::HttpRequest& request) override;
  // No connections to close.
  void closeIdle() override {}

  // Stores an object as another client would (no log, no fault).
  void putObject(const std::string& bucket, const std::string& key, const std::string& data,
                 const std::map<std::string, std::string>& metadata = {});
  // The stored object, or nullopt.
  std::optional<ScriptedObject> object(const std::string& bucket, const std::string& key) const;
  // The stored object's bytes, or nullopt.
  std::optional<std::string> data(const std::string& bucket, const std::string& key) const;
  // The multipart uploads not completed nor aborted.
  int pendingUploads() const;
  // The keys of bucket, in order.
  std::vector<std::string> keys(const std::string& bucket) const;
  // How listings are answered from now on.
  void setListing(const ScriptedListing& listing);

  // Adds a fault after the earlier ones; the first that fires on a request wins.
  void addFault(const ScriptedFault& fault);
  // Removes every fault.
  void clearFaults();

  // Calls watch with every request as it arrives, in the order the log and the faults count them,
  // before it is answered; under the service's lock, so watch must not call the service. Empty:
  // none.
  void watch(std::function<void(const ScriptedRequest&)> watch);

  // Every request in the order it arrived.
  std::vector<ScriptedRequest> requests() const;
  // The requests' names in the order they arrived ("initiate", "part 2", "complete", "head").
  std::vector<std::string> log() const;
  // Empties the log.
  void clearLog();

 private:
  struct Upload {
    std::string bucket;
    std::string key;
    std::map<std::string, std::string> metadata;
    std::map<int, std::string> parts;  // part number to bytes
  };
  struct Answer;

  // A refusal with an Error document of code (none for a HEAD).
  static Answer refusal(int status, std::string code);
  // The fault that fires on req, counting the request for every fault that picks it.
  const ScriptedFault* firing(const ScriptedRequest& req);
  // Runs req's operation on the store as fault (may be null) says.
  Answer answer(ScriptedRequest& req, const std::string& body, const ScriptedFault* fault);
  // A GET or HEAD: If-Match tested, a Range answered 206 (416 past the end) unless fault ignores it.
  Answer getObject(const ScriptedRequest& req, bool head, const ScriptedFault* fault);
  // whole: the part is copied from every byte of the source, whatever range it names.
  Answer copyPart(const ScriptedRequest& req, Upload& upload, bool whole);
  // Joins the parts the body lists (each with its ETag, in order) into the upload's object.
  Answer complete(const ScriptedRequest& req, const std::string& body);
  // A server-side copy of the object x-amz-copy-source names (its ETag pin tested), with the
  // source's metadata or, under a REPLACE directive, the request's.
  Answer copyObject(const ScriptedRequest& req);
  // One page of the bucket's listing as the request's query asks (stray: a key named besides).
  Answer list(const ScriptedRequest& req, const std::string* stray) const;
  // Writes the object, one second later than the write before.
  void store(const std::string& bucket, const std::string& key, ScriptedObject object);
  // The object a request reads: its copy source, else the object it names.
  std::pair<std::string, std::string> sourceOf(const ScriptedRequest& req) const;

  mutable std::mutex lock_;
  std::map<std::pair<std::string, std::string>, ScriptedObject> objects_;
  std::map<std::string, Upload> uploads_;
  int nextUpload_ = 1;
  int writes_ = 0;
  int nextRequest_ = 1;
  ScriptedListing listing_;
  std::vector<ScriptedFault> faults_;
  std::vector<int> picked_;  // per fault, the requests it picked so far
  std::vector<ScriptedRequest> log_;
  std::function<void(const ScriptedRequest&)> watch_;
};

}  // namespace testsupport
