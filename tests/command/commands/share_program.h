#pragma once
// Runs the sharing commands the way the program runs them (testprogram::Program: a forked child
// with its own configuration file and logs) against the fyr stand-in, which checks the policy
// form of every pre-signed request: signature, expiry, bucket, key prefix and, when started
// with a token, the security token. create-share signs with the configured keys; share-ls and
// share-cp use nothing but the code. The checkpoint folder of share-cp is the test's.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command/commands/share_cp.h"
#include "command/commands/share_crt.h"
#include "command/commands/share_ls.h"
#include "command/core/encryption.h"
#include "files.h"
#include "program.h"
#include "support/standin.h"

namespace sharetest {

using testchild::Outcome;

inline constexpr const char* kAk = "share:AK";
inline constexpr const char* kSk = "share-secret";
inline constexpr const char* kBucket = "bkt";
// The base path of the configuration: user paths "oss://x" are keys "u/1/x".
inline constexpr const char* kBase = "u/1/";

// The text as the configuration file stores a secret.
inline std::string encrypted(const std::string& text) {
  auto e = command::encryptConfigValue(text);
  if (!e) throw std::runtime_error(e.error().text());
  return *e;
}

// The lines of a text.
inline std::vector<std::string> linesOf(const std::string& text) { return testfiles::lines(text); }

// The token line that create-share printed (the line after "Authorization Code:"), or "".
inline std::string tokenLineOf(const std::string& output) {
  auto lines = linesOf(output);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == "Authorization Code:") return lines[i + 1];
  }
  return "";
}

// How often text occurs in output.
inline size_t occurrences(const std::string& output, const std::string& text) {
  size_t n = 0;
  for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size())) ++n;
  return n;
}

class ShareProgram {
 public:
  // The configuration file: the stand-in's endpoint and keys (a token when given), bucket and
  // base path, no bar, no start line, one retry; overrides win.
  void writeConfig(const std::string& endpoint, const std::string& token,
                   const std::map<std::string, std::string>& overrides = {}) {
    std::map<std::string, std::string> values = {
        {"ak", encrypted(kAk)},      {"sk", encrypted(kSk)},          {"endpoint", endpoint},
        {"bucketName", kBucket},     {"basePath", kBase},             {"showProgressBar", "false"},
        {"showStartTime", "false"},  {"maxRetryCount", "1"},
    };
    if (!token.empty()) values["token"] = encrypted(token);
    for (const auto& [k, v] : overrides) values[k] = v;
    std::string text;
    for (const auto& [k, v] : values) text += k + "=" + v + "\n";
    program_.writeConfig(text);
  }

  // Runs `lumiraq words...` with the three sharing commands; stdinText feeds standard input.
  Outcome run(std::vector<std::string> words, const std::string* stdinText = nullptr,
              std::function<void()> before = {}) const {
    return program_.run(
        std::move(words), [] { return std::vector<command::CommandPtr>{command::initShareCrt(), command::initShareLs(), command::initShareCp()}; },
        std::move(before), stdinText);
  }

  // Runs `lumiraq share-cp args...` with the test's checkpoint folder and report folder.
  Outcome shareCp(std::vector<std::string> args, std::function<void()> before = {}) const {
    args.insert(args.begin(), "share-cp");
    args.push_back("-cpd=" + checkpointDir());
    args.push_back("-o=" + reportDir());
    return run(std::move(args), nullptr, std::move(before));
  }
  std::string checkpointDir() const { return program_.dir.file("checkpoint"); }
  std::string reportDir() const { return program_.dir.file("reports"); }

  const testsupport::TempDir& dir() const { return program_.dir; }
  std::string toolLog() const { return program_.toolLog(); }

 private:
  testprogram::Program program_;
};

// A fyr stand-in that checks the keys kAk and kSk (and token, when not empty).
inline testsupport::FyrStandin* startStandin(const std::string& token) {
  testsupport::StandinOptions options;
  options.ak = kAk;
  options.sk = kSk;
  options.token = token;
  return new testsupport::FyrStandin(options);
}

// A suite with one fyr stand-in (bucket kBucket, keys checked) for all its cases.
class ShareSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fyr_ = startStandin(""); }
  static void TearDownTestSuite() {
    delete fyr_;
    fyr_ = nullptr;
  }
  void SetUp() override {
    fyr_->reset();
    fyr_->createBucket(kBucket);
    program.writeConfig(fyr_->endpoint(), "");
  }

  testsupport::FyrStandin& fyr() { return *fyr_; }
  // Stores an object at the user's path (below the base path).
  void put(const std::string& userPath, const std::string& data) { fyr_->putObject(kBucket, kBase + userPath, data); }

  // Shares the user's path with the access code and gives the token line (a failed test when
  // create-share fails).
  std::string share(const std::string& userPath, const std::string& accessCode = "abc123",
                    const std::string& period = "1h") {
    Outcome o = program.run({"create-share", "oss://" + userPath, "-ac=" + accessCode, "-vp=" + period});
    EXPECT_EQ(o.exitCode, 0) << o.output;
    return tokenLineOf(o.output);
  }
  // The list requests the stand-in served since the last clearLog.
  std::vector<testsupport::LoggedRequest> listRequests() {
    std::vector<testsupport::LoggedRequest> out;
    for (auto& r : fyr_->requestLog()) {
      if (r.method == "GET" && r.path == std::string("/") + kBucket + "/") out.push_back(std::move(r));
    }
    return out;
  }

  ShareProgram program;
  static inline testsupport::FyrStandin* fyr_ = nullptr;
};

// A suite with a stand-in that honours only requests carrying kToken, the security token of
// the temporary keys kAk and kSk.
class ShareTokenSuite : public ::testing::Test {
 protected:
  static constexpr const char* kToken = "tmp-token+/=";
  static void SetUpTestSuite() { fyr_ = startStandin(kToken); }
  static void TearDownTestSuite() {
    delete fyr_;
    fyr_ = nullptr;
  }
  void SetUp() override {
    fyr_->reset();
    fyr_->createBucket(kBucket);
  }

  static inline testsupport::FyrStandin* fyr_ = nullptr;
  ShareProgram program;
};

}  // namespace sharetest
