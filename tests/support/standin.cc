#include "support/standin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace {

// The sizes are compared first because this form of std::equal reads as many characters from b as
// a has.
bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char holds for bytes from
           // 0x80 up; hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The first match wins when a header is repeated. A header present with no value gives an empty
// string, not nullopt.
std::optional<std::string> findHeader(const std::vector<std::pair<std::string, std::string>>& headers,
                                      std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (equalsNoCase(k, name)) return v;
  }
  return std::nullopt;
}

// A file that cannot be opened reads as an empty string, with no error. The server failure
// messages and swiftEndpoint() rely on that.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives -1 for a character that is no hex digit, which percentDecode uses to tell a real escape
// from a lone "%".
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes "%XX" escapes (and "+" as blank when plus is set).
std::string percentDecode(std::string_view text, bool plus) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must be there: "%2F" becomes 2 * 16 + 15 = 47, a slash, while "%2" at the end of
    // the text or "%zz" passes through unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      // Skips the two digits; the loop's own step skips the "%".
      i += 2;
    } else if (plus && text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Builds "?a=b&c=d" from pairs, each part query-escaped.
std::string queryString(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string q;
  for (const auto& [k, v] : fields) {
    // No fields give an empty string without "?", so the result can be appended to a target as it
    // is. The pairs bucket, "b 1" and key, "a/b" give "?bucket=b+1&key=a%2Fb".
    q += q.empty() ? "?" : "&";
    q += queryEscape(k) + "=" + queryEscape(v);
  }
  return q;
}

// The server's body goes into the message, since it is the only place where a failed test shows
// why the admin call was turned down.
void expectOk(const HttpReply& r, const std::string& what) {
  if (r.status != 200) {
    throw std::runtime_error("stand-in admin " + what + " failed: " + std::to_string(r.status) + " " + r.body);
  }
}

// The request log in its text form: blocks of "field value" lines, each ending in "end".
std::vector<LoggedRequest> parseLog(const std::string& text) {
  std::vector<LoggedRequest> out;
  std::istringstream in(text);
  std::string line;
  LoggedRequest cur;
  while (std::getline(in, line)) {
    size_t sp = line.find(' ');
    // A line without a blank, such as "end", makes sp npos; substr then takes the whole line as
    // the field and the value stays empty.
    std::string field = line.substr(0, sp);
    // Decoding comes after the split into lines, so an escaped line break inside a logged body or
    // header stays part of its value.
    std::string value = sp == std::string::npos ? "" : percentDecode(line.substr(sp + 1), false);
    if (field == "request") {
      // Starting from a fresh record keeps fields the new block leaves out from carrying over from
      // the block before.
      cur = LoggedRequest{};
      cur.seq = std::stoi(value);
    } else if (field == "end") {
      // A request is kept only when its "end" line is reached; a block cut off before that is
      // dropped. Fields with other names than those handled here are ignored.
      out.push_back(cur);
    } else if (field == "listener") {
      cur.listener = value;
    } else if (field == "method") {
      cur.method = value;
    } else if (field == "path") {
      cur.path = value;
    } else if (field == "query") {
      cur.query = value;
    } else if (field == "status") {
      cur.status = std::stoi(value);
    } else if (field == "body_length") {
      cur.bodyLength = std::stoll(value);
    } else if (field == "body_md5") {
      cur.bodyMd5 = value;
    } else if (field == "fault") {
      cur.fault = value;
    } else if (field == "request_id") {
      cur.requestId = value;
    } else if (field == "chunked") {
      cur.chunked = value == "true";
    } else if (field == "body") {
      cur.body = value;
    } else if (field == "header") {
      // Only the first ": " separates name from value, so a value may hold the same two characters
      // again.
      size_t colon = value.find(": ");
      if (colon == std::string::npos) {
        cur.headers.emplace_back(value, "");
      } else {
        cur.headers.emplace_back(value.substr(0, colon), value.substr(colon + 2));
      }
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const { return findHeader(headers, name); }

std::optional<std::string> LoggedRequest::header(std::string_view name) const { return findHeader(headers, name); }

// Works on the query still in its URL form and decodes name and value piece by piece, after
// splitting, so an escaped "&" or "=" cannot split a field. For "prefix=a%2Fb&delimiter", "prefix"
// gives "a/b", "delimiter" gives an empty string and a name not listed gives nullopt. The first of
// repeated names wins.
std::optional<std::string> LoggedRequest::queryParam(std::string_view name) const {
  std::string_view q = query;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view seg = q.substr(0, amp);
    size_t eq = seg.find('=');
    if (percentDecode(seg.substr(0, eq), true) == name) {
      return eq == std::string_view::npos ? std::string() : percentDecode(seg.substr(eq + 1), true);
    }
    // Needed to end the loop: with amp at npos, amp + 1 wraps to 0, nothing would be removed and
    // the last segment would be examined forever.
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Works byte by byte, so UTF-8 text comes out as one escape per byte. The unsigned loop variable
// keeps isalnum defined and both indexes into hex between 0 and 15.
std::string queryEscape(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      // A literal "+" is escaped too, as 0x2B gives digits 2 and 11, "%2B"; otherwise it would be
      // decoded as a blank.
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Sends one request on its own connection and blocks until the server closes it; there is no
// timeout and redirects are not followed. Socket failures and replies that are not HTTP throw,
// while any HTTP status is returned for the caller to judge. Extra headers are written as given
// after Host, Connection and Content-Length, so they must hold no line breaks.
HttpReply httpRequest(int port, const std::string& method, const std::string& target, const std::string& body,
                      const std::vector<std::pair<std::string, std::string>>& headers) {
  // Close-on-exec keeps this socket from being inherited by a server that another thread starts
  // meanwhile.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  // Closes the socket on every way out, including the throws below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  req += "\r\n" + body;
  for (size_t sent = 0; sent < req.size();) {
    // send may take only part of the request, hence the loop. MSG_NOSIGNAL turns a connection
    // closed by the server into an error return; SIGPIPE would end the whole test binary.
    ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send to the stand-in failed");
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) throw std::runtime_error("receive from the stand-in failed");
    // The request asked for "Connection: close", so the server closing marks the end of the reply
    // and no length has to be known while reading.
    if (n == 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  size_t end = raw.find("\r\n\r\n");
  if (raw.compare(0, 5, "HTTP/") != 0 || end == std::string::npos) {
    throw std::runtime_error("not an HTTP reply from 127.0.0.1:" + std::to_string(port));
  }
  HttpReply reply;
  std::istringstream head(raw.substr(0, end));
  std::string line;
  std::getline(head, line);
  // From "HTTP/1.1 200 OK" the text after the first blank is "200 OK"; stoi reads 200 and stops at
  // the next blank.
  reply.status = std::stoi(line.substr(line.find(' ') + 1));
  while (std::getline(head, line)) {
    // getline splits at the line feed and leaves the carriage return. The last header has none, as
    // the head was cut just before the empty line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t vstart = line.find_first_not_of(' ', colon + 1);
    reply.headers.emplace_back(line.substr(0, colon), vstart == std::string::npos ? "" : line.substr(vstart));
  }
  reply.body = raw.substr(end + 4);
  // The length can only shorten the body: 12 bytes received under a length of 10 are cut to 10,
  // while a reply to HEAD that names 100 but carries nothing stays empty.
  if (auto len = reply.header("Content-Length")) reply.body.resize(std::min(reply.body.size(), std::stoul(*len)));
  return reply;
}

// Blocks until the server is ready, for at most 30 seconds. When a constructor throws, its
// destructor does not run, so each failure after the fork has to see to it here that the child is
// reaped.
ServerProcess::ServerProcess(const std::string& script, std::vector<std::string> args) {
  std::string ready = dir_.file("ready");
  std::string logPath = dir_.file("server.log");
  std::vector<std::string> argv = {LUMIRAQ_TEST_PYTHON, script};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("--ready-file");
  argv.push_back(ready);
  std::vector<char*> cargv;
  // These pointers refer to the strings in argv, which must not be changed or grown until the
  // child has called exec.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  // The servers' modules are compiled once into the build tree and loaded from there by every
  // later start, even where the environment asks Python to write no bytecode: a test run starts
  // thousands of servers. Made before the fork, since the child of a threaded process must not
  // allocate.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    // An inherited cache prefix is dropped because a new one is appended below; with two entries
    // of one name it would be uncertain which the child goes by.
    if (entry.starts_with("PYTHONDONTWRITEBYTECODE=") || entry.starts_with("PYTHONPYCACHEPREFIX=")) continue;
    env.emplace_back(entry);
  }
  env.push_back("PYTHONPYCACHEPREFIX=" + binaryDir() + "/pycache");
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  // Taken before the fork so the child has something to compare with. The death signal set in the
  // child is tied to the thread that forked, so a server should be started from a thread that
  // lives as long as it is needed.
  pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The server must not outlive a test binary that crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal will come any more; a changed parent
    // pid shows that. _exit is used in the child so that the parent's exit handlers and buffered
    // output are not run a second time.
    if (::getppid() != parent) ::_exit(127);
    // The server's output goes to a file that the errors below quote. If it cannot be opened, the
    // server still starts and writes to the test's own output.
    int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    ::execvpe(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  // Real time on purpose: a test may have installed a fake process clock.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    int st = 0;
    // Catches a script that fails at once, and a failed exec, which ends the child with 127,
    // without waiting out the deadline. The call has already reaped the child, so the pid is
    // forgotten: the system may give it to another process.
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("server " + script + " ended at start: " + readFile(logPath));
    }
    // Opened anew on each round, since the file does not exist until the server is ready. Ports
    // are kept in the order written, and the first round that finds one ends the wait, so the
    // script must make all of them visible together.
    std::ifstream in(ready);
    int p = 0;
    while (in >> p) ports_.push_back(p);
    if (!ports_.empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  throw std::runtime_error("server " + script + " did not start: " + readFile(logPath));
}

// Asks the server to end, gives it about 2 seconds (200 rounds of 10 ms), then kills it. Every
// path waits for the child, so no zombie stays behind in a long test run.
ServerProcess::~ServerProcess() {
  // Also guards kill, where 0 would mean the whole process group and -1 every process the user may
  // signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

// Adds a field and returns the fault itself for chaining. A name used twice is sent twice, not
// replaced.
Fault& Fault::with(const std::string& name, const std::string& value) {
  fields.emplace_back(name, value);
  return *this;
}

// These factories only fill in an action and its fields as text; nothing reaches the server until
// addFault sends them as query parameters.
Fault Fault::status(int status) { return Fault{"status", {{"status", std::to_string(status)}}}; }
Fault Fault::redirect(int status) { return Fault{"redirect", {{"status", std::to_string(status)}}}; }
Fault Fault::statusAfter(int status) { return Fault{"status_after", {{"status", std::to_string(status)}}}; }
Fault Fault::overwriteSource() { return Fault{"overwrite_source", {}}; }
Fault Fault::close() { return Fault{"close", {}}; }
Fault Fault::dropAfterHeaders() { return Fault{"drop_after_headers", {}}; }
Fault Fault::dropAfterBytes(int64_t bytes) { return Fault{"drop_after_bytes", {{"bytes", std::to_string(bytes)}}}; }
Fault Fault::stall(double seconds, int64_t afterBytes) {
  Fault f{"stall", {{"seconds", std::to_string(seconds)}}};
  // A negative count leaves the field out, while 0 is sent, so the server can tell "not given"
  // from "after no bytes".
  if (afterBytes >= 0) f.with("after_bytes", std::to_string(afterBytes));
  return f;
}
Fault Fault::error200(const std::string& code) { return Fault{"error_200", {{"code", code}}}; }
Fault Fault::ignoreRange() { return Fault{"ignore_range", {}}; }
Fault Fault::truncateObject(int64_t size) { return Fault{"truncate_object", {{"size", std::to_string(size)}}}; }
Fault Fault::errorPage200() { return Fault{"error_200", {{"html", "true"}}}; }
Fault Fault::offsetRange(int64_t shift) {
  Fault f{"offset_range", {}};
  // A shift of 0 or less is not sent, which leaves the amount to the server.
  if (shift > 0) f.with("shift", std::to_string(shift));
  return f;
}
Fault Fault::trickle(int intervalMs, int64_t afterBytes) {
  return Fault{"trickle", {{"interval_ms", std::to_string(intervalMs)}, {"after_bytes", std::to_string(afterBytes)}}};
}
Fault Fault::gzip() { return Fault{"gzip", {}}; }
Fault Fault::omitHeader(const std::string& name) { return Fault{"omit_header", {{"name", name}}}; }
Fault Fault::extraKeys(const std::vector<std::string>& keys, const std::vector<std::string>& folders) {
  // Names are joined with commas and not escaped one by one: "a" and "b" become "a,b", so a name
  // that holds a comma cannot be passed.
  auto joined = [](const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
  };
  return Fault{"extra_keys", {{"keys", joined(keys)}, {"prefixes", joined(folders)}}};
}

Fault Fault::deleteResult(const std::string& fail, const std::string& omit) {
  Fault f{"delete_result", {}};
  if (!fail.empty()) f.with("fail", fail);
  if (!omit.empty()) f.with("omit", omit);
  return f;
}

namespace {
std::vector<std::string> standinArgs(const StandinOptions& o) {
  // Port 0 asks for any free port, so tests can run side by side; the port really used comes back
  // through the ready file.
  std::vector<std::string> a = {"--port", "0"};
  // The token is looked at only when an access key is given; without one, neither the secret nor
  // the token is passed on.
  if (!o.ak.empty()) {
    a.insert(a.end(), {"--ak", o.ak, "--sk", o.sk});
    if (!o.token.empty()) a.insert(a.end(), {"--token", o.token});
  }
  if (!o.tlsCert.empty()) a.insert(a.end(), {"--tls-cert", o.tlsCert, "--tls-key", o.tlsKey});
  return a;
}
}  // namespace

// Returns with the server already listening. Whether a certificate was given is remembered,
// because endpoint() and admin() choose their scheme and port by it.
FyrStandin::FyrStandin(const StandinOptions& options)
    : process_(sourceDir() + "/tests/servers/fyr_standin.py", standinArgs(options)), tls_(!options.tlsCert.empty()) {}

std::string FyrStandin::endpoint() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::string FyrStandin::redirectEndpoint() const { return "http://127.0.0.1:" + std::to_string(redirectPort()); }

// The reply comes back whatever its status: callers pass it to expectOk, or look for a 404 first.
HttpReply FyrStandin::admin(const std::string& method, const std::string& target, const std::string& body) {
  // The recorder's port serves the admin API in plain HTTP also when the main port speaks TLS.
  return httpRequest(tls_ ? redirectPort() : port(), method, "/_fyr_admin" + target, body);
}

void FyrStandin::reset() {
  // A stall released by the reset itself could still run its operation on the next case's store.
  clearFaults();
  waitIdle();
  expectOk(admin("POST", "/reset"), "reset");
}

// Asks at least once, then every 5 ms until the count is 0. After 10 seconds it prints a warning
// and returns normally, so callers must not take its return as proof that the server is idle.
void FyrStandin::waitIdle() {
  // Real time on purpose: a test may have installed a fake process clock.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    HttpReply r = admin("GET", "/inflight");
    expectOk(r, "in flight");
    int busy = std::stoi(r.body);
    if (busy == 0) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "fyr stand-in: %d request(s) still in flight after 10 s; going on\n", busy);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void FyrStandin::createBucket(const std::string& name, bool fileSystem, int64_t quota) {
  expectOk(admin("POST", "/buckets" + queryString({{"name", name},
                                                   {"fs", fileSystem ? "true" : "false"},
                                                   {"quota", std::to_string(quota)}})),
           "create bucket");
}

// The data travels as the request body and everything else in the query; metadata names get a
// prefix there, so "owner" is sent as "meta-owner" and cannot clash with "bucket" or "key".
void FyrStandin::putObject(const std::string& bucket, const std::string& key, const std::string& data,
                           const std::map<std::string, std::string>& meta, const std::string& contentType) {
  std::vector<std::pair<std::string, std::string>> q = {{"bucket", bucket}, {"key", key}};
  if (!contentType.empty()) q.emplace_back("content-type", contentType);
  for (const auto& [k, v] : meta) q.emplace_back("meta-" + k, v);
  expectOk(admin("PUT", "/object" + queryString(q), data), "put object");
}

void FyrStandin::putEmptyObjects(const std::string& bucket, const std::vector<std::string>& keys) {
  // Keys are written as they are, one to a line, so none may contain a line break.
  std::string body;
  for (const auto& k : keys) body += k + "\n";
  expectOk(admin("POST", "/objects" + queryString({{"bucket", bucket}}), body), "put objects");
}

std::optional<std::string> FyrStandin::objectData(const std::string& bucket, const std::string& key) {
  HttpReply r = admin("GET", "/object" + queryString({{"bucket", bucket}, {"key", key}}));
  // Only a 404 means absent; other failures throw. An object without content gives an empty
  // string, which differs from nullopt.
  if (r.status == 404) return std::nullopt;
  expectOk(r, "get object");
  return r.body;
}

std::optional<std::map<std::string, std::string>> FyrStandin::objectMeta(const std::string& bucket,
                                                                        const std::string& key) {
  HttpReply r = admin("GET", "/object" + queryString({{"bucket", bucket}, {"key", key}, {"format", "text"}}));
  if (r.status == 404) return std::nullopt;
  expectOk(r, "get object");
  // "x-standin-meta-text" lists the metadata as escaped "name value" lines.
  std::map<std::string, std::string> meta;
  // The escaping has two layers: this pass restores the line breaks and the blanks between name
  // and value, and the loop decodes each name and value. "color%20dark%2520red" becomes "color
  // dark%20red", then color with "dark red". A reply without the header gives an empty map.
  std::istringstream in(percentDecode(r.header("x-standin-meta-text").value_or(""), false));
  std::string line;
  while (std::getline(in, line)) {
    size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    meta[percentDecode(line.substr(0, sp), false)] = percentDecode(line.substr(sp + 1), false);
  }
  return meta;
}

// Each line is a key in escaped form, so a key with a line break in it still comes back as one
// entry.
std::vector<std::string> FyrStandin::keys(const std::string& bucket) {
  HttpReply r = admin("GET", "/keys" + queryString({{"bucket", bucket}}));
  expectOk(r, "list keys");
  std::vector<std::string> out;
  std::istringstream in(r.body);
  std::string line;
  while (std::getline(in, line)) out.push_back(percentDecode(line, false));
  return out;
}

int FyrStandin::pendingUploads(const std::string& bucket) {
  HttpReply r = admin("GET", "/uploads" + queryString({{"bucket", bucket}, {"format", "count"}}));
  expectOk(r, "list uploads");
  return std::stoi(r.body);
}

void FyrStandin::setConfig(const std::string& name, const std::string& value) {
  // The setting's name is itself the parameter name, so each call changes one setting.
  expectOk(admin("POST", "/config" + queryString({{name, value}})), "config " + name);
}

void FyrStandin::addVersions(const std::string& bucket, const std::vector<PlantedVersion>& versions) {
  // Quotes, backslashes and control characters escaped; other bytes pass as they are (UTF-8).
  auto quoted = [](const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
      if (static_cast<unsigned char>(ch) < 0x20) {
        // Holds the six characters of the escape and the closing null.
        char code[8];
        std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(ch));
        out += code;
        continue;
      }
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    return out + "\"";
  };
  std::string body = "[";
  for (const auto& v : versions) {
    // Before the first entry the body is just "[", one character long, so no comma is written
    // there.
    if (body.size() > 1) body += ",";
    body += "{\"key\":" + quoted(v.key) + ",\"version_id\":" + quoted(v.versionId) +
            ",\"size\":" + std::to_string(v.size) + ",\"delete_marker\":" + (v.deleteMarker ? "true" : "false") +
            ",\"storage_class\":" + quoted(v.storageClass) + ",\"etag\":" + quoted(v.etag) + "}";
  }
  body += "]";
  // Chooses the port as admin() does, but calls httpRequest directly because admin() has no way to
  // pass the content type.
  expectOk(httpRequest(tls_ ? redirectPort() : port(), "POST", "/_fyr_admin/versions" + queryString({{"bucket", bucket}}),
                       body, {{"Content-Type", "application/json"}}),
           "add versions");
}

void FyrStandin::addFault(const Fault& fault) {
  std::vector<std::pair<std::string, std::string>> q = {{"action", fault.action}};
  q.insert(q.end(), fault.fields.begin(), fault.fields.end());
  expectOk(admin("POST", "/faults" + queryString(q)), "add fault");
}

void FyrStandin::clearFaults() { expectOk(admin("DELETE", "/faults"), "clear faults"); }

std::vector<LoggedRequest> FyrStandin::fetchLog(const std::string& listener) {
  // Without the wait, a request the server is still working on could be missing from the log.
  waitIdle();
  HttpReply r = admin("GET", "/log" + queryString({{"listener", listener}, {"format", "text"}}));
  expectOk(r, "log");
  return parseLog(r.body);
}

std::vector<LoggedRequest> FyrStandin::requestLog() { return fetchLog("main"); }
std::vector<LoggedRequest> FyrStandin::redirectLog() { return fetchLog("redirect"); }
void FyrStandin::clearLog() {
  // A request still running could otherwise be logged after the clearing and show up in the next
  // check.
  waitIdle();
  expectOk(admin("DELETE", "/log"), "clear log");
}

MetadataStandin::MetadataStandin() : process_(sourceDir() + "/tests/servers/metadata_standin.py", {"--port", "0"}) {}

std::string MetadataStandin::endpoint() const { return "http://127.0.0.1:" + std::to_string(port()); }

void MetadataStandin::setConfig(const std::string& name, const std::string& value) {
  expectOk(httpRequest(port(), "POST", "/_admin/config" + queryString({{name, value}})), "metadata config " + name);
}

// Access key, secret and token are sent even when empty, so each call replaces all three; the
// expiry is sent only when set.
void MetadataStandin::setCredentials(const MetadataReply& reply) {
  std::vector<std::pair<std::string, std::string>> q = {
      {"access", reply.access}, {"secret", reply.secret}, {"securitytoken", reply.token}};
  if (!reply.expiresAt.empty()) q.emplace_back("expires_at", reply.expiresAt);
  expectOk(httpRequest(port(), "POST", "/_admin/config" + queryString(q)), "metadata credentials");
}

int MetadataStandin::requestCount() {
  HttpReply r = httpRequest(port(), "GET", "/_admin/count");
  expectOk(r, "metadata count");
  return std::stoi(r.body);
}

void MetadataStandin::reset() { expectOk(httpRequest(port(), "POST", "/_admin/reset"), "metadata reset"); }

std::optional<std::string> swiftEndpoint() {
  // The file lies in the build tree. If it is missing or blank the result is nullopt, which tells
  // a caller that there is no Swift server to use. Trailing white space is cut so that a final
  // line break does not end up in the address.
  std::string text = readFile(binaryDir() + "/swift/endpoint");
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace testsupport
