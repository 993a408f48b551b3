// A HEAD that the service refuses: its reply has no body, so the program asks once more with a
// GET of the first byte and shows what that reply's Error document names. Whole runs of the
// download, the copy and the move (whose first request is the HEAD of the source) against the
// fyr stand-in, with a clock off, wrong keys, a denied object, a missing one, and refusals the
// GET cannot explain.

#include <filesystem>

#include <gtest/gtest.h>

#include "cp_program.h"

namespace {

using cptest::Outcome;
using testsupport::Fault;

class HeadRefusal : public cptest::CpStandinSuite {
 protected:
  void TearDown() override { account_->reset(); }
  // The requests of the last run on the object at the user's path: method and Range.
  std::vector<std::string> objectRequests(const std::string& userPath) {
    std::string path = "/" + std::string(cptest::kBucket) + "/";
    for (char c : std::string(cptest::kBase) + userPath) path += c == '/' ? std::string("%2F") : std::string(1, c);
    std::vector<std::string> out;
    for (const auto& r : fyr().requestLog()) {
      if (r.path == path) out.push_back(r.method + " " + r.header("Range").value_or("") + " " + std::to_string(r.status));
    }
    return out;
  }

  testsupport::TempDir dir;
};

TEST_F(HeadRefusal, TheReasonComesFromAGetOfTheFirstByte) {
  const std::string skewed =
      "status [403], error code [RequestTimeTooSkewed], error message [The difference between the request time and the "
      "current time is too large.]";
  const std::string missing =
      "status [404], error code [NoSuchKey], error message [The specified key does not exist.]";
  const std::string local = dir.file("obj");
  struct Case {
    const char* name;
    std::function<void()> arrange;  // switches and faults of the case
    std::vector<std::string> args;
    std::string shown;                  // on the console
    std::vector<std::string> requests;  // on the object, in order
  } cases[] = {
      {"a clock off: download", [] { fyr_->setConfig("max_skew", "-1"); },
       {"oss://h/obj", local}, skewed, {"HEAD  403", "GET bytes=0-0 403"}},
      {"a clock off: copy", [] { fyr_->setConfig("max_skew", "-1"); },
       {"oss://h/obj", "oss://h/copy"}, skewed, {"HEAD  403", "GET bytes=0-0 403"}},
      {"a clock off: move", [] { fyr_->setConfig("max_skew", "-1"); },
       {"mv", "oss://h/obj", "oss://h/moved"}, skewed, {"HEAD  403", "GET bytes=0-0 403"}},
      {"a wrong secret key", [] { account_->set("secret_key", "not-the-secret"); },
       {"oss://h/obj", local}, "status [403], error code [SignatureDoesNotMatch]", {"HEAD  403", "GET bytes=0-0 403"}},
      {"an unknown access key", [] { account_->set("access_key", "nobody"); },
       {"oss://h/obj", local}, "status [403], error code [InvalidAccessKeyId]", {"HEAD  403", "GET bytes=0-0 403"}},
      {"a denied object",
       [] {
         fyr_->addFault(Fault::status(403).path("h%2Fobj").with("message", "Access Denied").times(0));
       },
       {"oss://h/obj", local}, "status [403], error code [AccessDenied], error message [Access Denied]",
       {"HEAD  403", "GET bytes=0-0 403"}},
      // The GET is served: it has no reason for the HEAD's refusal, which stands as it came.
      {"only the HEAD refused", [] { fyr_->addFault(Fault::status(403).method("HEAD")); },
       {"oss://h/obj", local}, "status [403], error code [403], error message []", {"HEAD  403", "GET bytes=0-0 206"}},
      // A refusal of another status names nothing of this one.
      {"the GET refused otherwise",
       [] {
         fyr_->addFault(Fault::status(400).method("HEAD"));
         fyr_->addFault(Fault::status(403).method("GET"));
       },
       {"oss://h/obj", local}, "status [400], error code [400], error message []", {"HEAD  400", "GET bytes=0-0 403"}},
      // A mistyped key: the command's one object is not there, and the GET says so.
      {"a missing object: download", [] {}, {"oss://h/missing", local}, missing, {"HEAD  404", "GET bytes=0-0 404"}},
      {"a missing object: copy", [] {}, {"oss://h/missing", "oss://h/copy"}, missing,
       {"HEAD  404", "GET bytes=0-0 404"}},
      {"a missing object: move", [] {}, {"mv", "oss://h/missing", "oss://h/moved"}, missing,
       {"HEAD  404", "GET bytes=0-0 404"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fyr().reset();
    fyr().createBucket(cptest::kBucket);
    put("h/obj", "object bytes");
    account_->reset();
    c.arrange();
    fyr().clearLog();
    std::vector<std::string> args = c.args;
    const bool move = args.front() == "mv";
    if (move) args.erase(args.begin());
    Outcome o = move ? program.mv(args) : program.cp(args);
    EXPECT_EQ(o.exitCode, 6) << o.output;
    EXPECT_NE(o.output.find("], " + c.shown), std::string::npos) << o.output;
    const std::string key = args.front().substr(std::string("oss://").size());
    EXPECT_EQ(objectRequests(key), c.requests);
    EXPECT_FALSE(std::filesystem::exists(local));
  }
}

// A HEAD that only asks whether a key is there (the destination of -u) takes 404 as its answer:
// no GET follows it.
TEST_F(HeadRefusal, AMissingKeyThatIsOnlyCheckedIsNotAskedAgain) {
  const std::string upload = dir.file("new.zip");
  testfiles::write(upload, "zip bytes");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string checked;  // the key whose HEAD finds nothing
  } cases[] = {
      {"an upload", {upload, "oss://h/new.zip", "-u"}, "h/new.zip"},
      {"a copy", {"oss://h/obj", "oss://h/copy", "-u"}, "h/copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fyr().reset();
    fyr().createBucket(cptest::kBucket);
    put("h/obj", "object bytes");
    fyr().clearLog();
    Outcome o = program.cp(c.args);
    EXPECT_EQ(o.exitCode, 0) << o.output;
    EXPECT_EQ(objectRequests(c.checked), (std::vector<std::string>{"HEAD  404", "PUT  200"}));
  }
}

}  // namespace
