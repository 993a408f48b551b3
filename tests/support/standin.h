#pragma once
// Test helpers around the servers in tests/servers/: the fyr service stand-in and the instance
// metadata stand-in run as child processes of the test, one per fixture, each with its own
// temporary folder; they are stopped by their process id when the helper is destroyed. The
// helpers talk to the stand-ins' admin endpoints with a tiny blocking HTTP/1.1 client, so they
// do not depend on the storage client under test.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/testsupport.h"

namespace testsupport {

// A reply of the admin client.
struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // First value of the header (name compared without case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

// Sends one request to 127.0.0.1:port over a fresh connection and reads the whole reply.
// Throws std::runtime_error when the server cannot be reached or the reply is not HTTP.
HttpReply httpRequest(int port, const std::string& method, const std::string& target,
                      const std::string& body = "",
                      const std::vector<std::pair<std::string, std::string>>& headers = {});

// Query-component escaping: unreserved bytes stay, blank becomes "+", the rest %XX.
std::string queryEscape(std::string_view text);

// A child process running a Python server script that writes its ports to a ready file.
class ServerProcess {
 public:
  // Starts `python3 script args... --ready-file DIR/ready` and waits until the file appears.
  ServerProcess(const std::string& script, std::vector<std::string> args);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  // The ports listed in the ready file, one per line.
  const std::vector<int>& ports() const { return ports_; }
  // The child's process id.
  int pid() const { return pid_; }
  // The folder that holds the ready file and the server's own output ("server.log").
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  int pid_ = -1;
  std::vector<int> ports_;
};

// One request as the stand-in logged it.
struct LoggedRequest {
  int seq = 0;
  std::string listener;  // "main" or "redirect"
  std::string method;
  std::string path;      // raw, as on the request line
  std::string query;     // raw, without "?"
  int status = 0;        // what the stand-in answered (0: the connection was dropped)
  int64_t bodyLength = 0;
  std::string bodyMd5;   // lower-case hex
  bool chunked = false;
  std::string fault;     // the fault action that fired, or empty
  std::string requestId;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // present for bodies up to 64 KiB
  // First value of the header (name compared without case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  // Value of a query parameter, decoded ("+" as blank), or nullopt; a bare name gives "".
  std::optional<std::string> queryParam(std::string_view name) const;
};

// A fault rule of the stand-in: an action, its parameters and which requests it matches.
// Without nth/times the rule fires once, on the first matching request.
struct Fault {
  std::string action;
  std::vector<std::pair<std::string, std::string>> fields;

  // Reply `status` with an error document (3xx: add location() for a Location header).
  static Fault status(int status);
  // Reply `status` (default 307) with Location pointing at the redirect recorder.
  static Fault redirect(int status = 307);
  // Close the connection without any reply.
  static Fault close();
  // Send the reply's headers, then close.
  static Fault dropAfterHeaders();
  // Send the headers and the first `bytes` bytes of the body, then close.
  static Fault dropAfterBytes(int64_t bytes);
  // Send nothing for `seconds` (before the headers, or after `afterBytes` body bytes).
  static Fault stall(double seconds, int64_t afterBytes = -1);
  // Answer 200 with an Error document instead of running the operation.
  static Fault error200(const std::string& code = "InternalError");
  // Answer a ranged GET with 200 and the whole object.
  static Fault ignoreRange();
  // Cut the addressed object to `size` bytes before the request runs.
  static Fault truncateObject(int64_t size);
  // Answer 200 with an HTML page instead of running the operation.
  static Fault errorPage200();
  // Answer a ranged GET with 206, the right length, but the bytes and Content-Range of the span
  // `shift` bytes further on (wrapping inside the object; 0: the range's own length).
  static Fault offsetRange(int64_t shift = 0);
  // Send the reply's body one byte every `intervalMs` ms after its first `afterBytes` bytes;
  // clearFaults() ends the trickle.
  static Fault trickle(int intervalMs, int64_t afterBytes = 0);
  // Send the reply's body gzip-compressed with "Content-Encoding: gzip" (and its length).
  static Fault gzip();
  // Leave the header `name` out of the reply (the operation runs).
  static Fault omitHeader(const std::string& name);
  // A ListObjects reply also names these keys (one not stored has size 0), whatever was asked,
  // and, when it was asked with a delimiter, these folders among its common prefixes.
  static Fault extraKeys(const std::vector<std::string>& keys, const std::vector<std::string>& folders = {});
  // DeleteObjects: keys matching the regular expression fail are refused in the reply, keys
  // matching omit are left out of it (either may be empty); neither is deleted. The refusal's
  // code is AccessDenied unless with("code", ...) says otherwise; keyTimes limits how often.
  static Fault deleteResult(const std::string& fail, const std::string& omit);
  // Run the operation (a DELETE deletes), then answer `status` with an Error document instead.
  static Fault statusAfter(int status);
  // Before the request runs, rewrite the object it reads (its copy source, else the addressed
  // object) with as many other bytes, as another client would; with("data", text) gives the bytes.
  static Fault overwriteSource();

  Fault& method(const std::string& m) { return with("method", m); }
  // Regular expression searched in the raw path.
  Fault& path(const std::string& re) { return with("path", re); }
  // Regular expression searched in the raw query.
  Fault& query(const std::string& re) { return with("query", re); }
  // Only requests that carry this header.
  Fault& header(const std::string& name) { return with("header", name); }
  // Fire from the n-th matching request on (counted from 1).
  Fault& nth(int n) { return with("nth", std::to_string(n)); }
  // Fire on this many matching requests; 0 means on every one from nth on.
  Fault& times(int n) { return with("times", std::to_string(n)); }
  // deleteResult: refuse each key only the first n times a request of this rule names it (so a
  // later request deletes it); with times(0) the count holds across every batch.
  Fault& keyTimes(int n) { return with("key_times", std::to_string(n)); }
  Fault& with(const std::string& name, const std::string& value);
};

// Start options of the fyr stand-in.
struct StandinOptions {
  std::string ak;     // empty: signatures are not checked
  std::string sk;
  std::string token;  // checked when not empty
  std::string tlsCert;
  std::string tlsKey;
};

// One object version or delete marker planted in the stand-in's version listing.
struct PlantedVersion {
  std::string key;
  std::string versionId;
  int64_t size = 0;
  bool deleteMarker = false;
  std::string storageClass = "STANDARD";
  std::string etag = "d41d8cd98f00b204e9800998ecf8427e";
};

// The fyr service stand-in (tests/servers/fyr_standin.py) for one fixture.
class FyrStandin {
 public:
  explicit FyrStandin(const StandinOptions& options = {});
  int port() const { return process_.ports().at(0); }
  // Port of the redirect recorder (plain HTTP, same store, no signature checks).
  int redirectPort() const { return process_.ports().at(1); }
  // "http://127.0.0.1:PORT" (or https with TLS options).
  std::string endpoint() const;
  std::string redirectEndpoint() const;

  // Ends every stall, waits for the requests in flight, then empties the store, the log and
  // the faults and restores every switch.
  void reset();
  // Creates a bucket directly; fileSystem gives a bucket with the file-system feature.
  void createBucket(const std::string& name, bool fileSystem = false, int64_t quota = 0);
  // Stores an object directly, bypassing signatures, faults and the log.
  void putObject(const std::string& bucket, const std::string& key, const std::string& data,
                 const std::map<std::string, std::string>& meta = {},
                 const std::string& contentType = "");
  // Stores an empty object for each key directly, in one request.
  void putEmptyObjects(const std::string& bucket, const std::vector<std::string>& keys);
  // The stored object's bytes, or nullopt when there is none.
  std::optional<std::string> objectData(const std::string& bucket, const std::string& key);
  // The stored object's user metadata (lower-case names), or nullopt when there is none.
  std::optional<std::map<std::string, std::string>> objectMeta(const std::string& bucket,
                                                               const std::string& key);
  // Every key of the bucket, sorted.
  std::vector<std::string> keys(const std::string& bucket);
  // Adds entries to the bucket's version listing (one key's versions newest first).
  void addVersions(const std::string& bucket, const std::vector<PlantedVersion>& versions);
  // Number of unfinished multipart uploads in the bucket.
  int pendingUploads(const std::string& bucket);
  // Sets one switch (see tests/servers/README.md), e.g. setConfig("next_marker", "never").
  void setConfig(const std::string& name, const std::string& value);
  void addFault(const Fault& fault);
  void clearFaults();
  // Waits until the stand-in reports no request in flight (read, answered or abandoned), at
  // most 10 s; past that it notes the count on stderr and returns. The log calls below and
  // reset() wait this way first, so a reply still being written cannot land in a later log.
  void waitIdle();
  // Requests that reached the main listener, oldest first.
  std::vector<LoggedRequest> requestLog();
  // Requests that reached the redirect recorder.
  std::vector<LoggedRequest> redirectLog();
  void clearLog();

 private:
  HttpReply admin(const std::string& method, const std::string& target, const std::string& body = "");
  std::vector<LoggedRequest> fetchLog(const std::string& listener);

  ServerProcess process_;
  bool tls_;
};

// Options of the instance-metadata stand-in's next replies.
struct MetadataReply {
  std::string access = "tmp-ak";
  std::string secret = "tmp-sk";
  std::string token = "tmp-token";
  std::string expiresAt;  // RFC 3339; empty means one hour from now
};

// The instance-metadata stand-in (tests/servers/metadata_standin.py) for one fixture.
class MetadataStandin {
 public:
  MetadataStandin();
  int port() const { return process_.ports().at(0); }
  // "http://127.0.0.1:PORT"
  std::string endpoint() const;
  // Sets one switch (see tests/servers/README.md), e.g. setConfig("fail", "2").
  void setConfig(const std::string& name, const std::string& value);
  // Sets the credentials the next replies carry.
  void setCredentials(const MetadataReply& reply);
  // Number of credential requests served so far.
  int requestCount();
  // Restores every switch and the counter.
  void reset();

 private:
  ServerProcess process_;
};

// The endpoint of the Swift S3 server that the "swift" test fixture started, or nullopt.
std::optional<std::string> swiftEndpoint();

}  // namespace testsupport
