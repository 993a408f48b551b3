#pragma once
// Runs `lumiraq cp` the way the program runs it (testprogram::Program: a forked child with its
// own configuration file and logs) against the account stand-in, which hands out the storage
// endpoint, keys, bucket and base path; the checkpoint folder is the test's. Two suites: one
// with the fyr stand-in, one with a bucket of its own on the Swift server of the "swift"
// fixture. Also reads back what a run leaves: report records, checkpoints, local paths.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command/commands/cp.h"
#include "command/commands/ls.h"
#include "command/commands/mkdir.h"
#include "command/commands/mv.h"
#include "command/commands/rm.h"
#include "command/core/encryption.h"
#include "command/transfer/checkpoint.h"
#include "files.h"
#include "fyr/client.h"
#include "fyr/trait_reader.h"
#include "program.h"
#include "support/account_standin.h"
#include "support/standin.h"
#include "support/swift_native.h"
#include "task_fixture.h"

namespace cptest {

using testchild::Outcome;

// What the account stand-in hands out, and the keys the fyr stand-in checks.
inline constexpr const char* kAk = "cp:AK";
inline constexpr const char* kSk = "cp-secret";
inline constexpr const char* kToken = "cp-account-token";
inline constexpr const char* kBucket = "bkt";
inline constexpr const char* kBase = "u/1001/";

class CpProgram {
 public:
  CpProgram(std::string accountUrl, std::string token) : token_(std::move(token)) {
    program_.accountUrl = std::move(accountUrl);
  }

  // The configuration file: the account token, no bar, one retry; overrides win.
  void writeConfig(const std::map<std::string, std::string>& overrides) {
    auto token = command::encryptConfigValue(token_);
    ASSERT_TRUE(token);
    std::map<std::string, std::string> values = {{"cloud", "pub"},           {"dvCloudToken", *token},
                                                 {"showProgressBar", "false"}, {"maxRetryCount", "1"},
                                                 {"showStartTime", "false"}};
    for (const auto& [k, v] : overrides) values[k] = v;
    std::string text;
    for (const auto& [k, v] : values) text += k + "=" + v + "\n";
    program_.writeConfig(text);
  }

  // Runs `lumiraq cp args...`; before runs in the child first.
  Outcome cp(std::vector<std::string> args, std::function<void()> before = {}) {
    return cpWith(std::move(args), {}, std::move(before));
  }
  // The same with the cp command's fields that no option reaches set by set (after its
  // options are read); stdinText, when given, answers its questions.
  Outcome cpWith(std::vector<std::string> args, std::function<void(command::cpCommand&)> set,
                 std::function<void()> before = {}, const std::string* stdinText = nullptr) {
    std::function<void(command::transferCommand&)> setAny;
    if (set) setAny = [set](command::transferCommand& c) { set(static_cast<command::cpCommand&>(c)); };
    return runTransfer("cp", command::initCp, std::move(args), std::move(before), stdinText, std::move(setAny));
  }
  // Runs `lumiraq mv args...`; stdinText, when given, answers its questions; before runs in the
  // child first.
  Outcome mv(std::vector<std::string> args, const std::string* stdinText = nullptr, std::function<void()> before = {}) {
    return runTransfer("mv", command::initMv, std::move(args), std::move(before), stdinText);
  }

  // Runs `lumiraq words...` with the commands that list, delete, move and make folders (and cp)
  // registered; stdinText, when given, answers their questions; before runs in the child first.
  Outcome run(std::vector<std::string> words, const std::string* stdinText = nullptr,
              std::function<void()> before = {}) {
    return program_.run(
        std::move(words),
        [] {
          return std::vector<command::CommandPtr>{command::initLs(), command::initRm(), command::initMkdir(),
                                                  command::initCp(), command::initMv()};
        },
        std::move(before), stdinText);
  }
  // Runs `lumiraq words...` with the commands make builds in the child (fields a test sets that
  // no option reaches); stdinText, when given, answers their questions.
  Outcome runWith(std::vector<std::string> words, std::function<std::vector<command::CommandPtr>()> make,
                  std::function<void()> before = {}, const std::string* stdinText = nullptr) {
    return program_.run(std::move(words), std::move(make), std::move(before), stdinText);
  }
  // The tool log of the runs so far.
  std::string toolLog() const { return program_.toolLog(); }
  // The storage client's log of the runs so far (empty before the first).
  std::string sdkLog() const {
    const std::string path = program_.dir.file("sdk") + ".log";
    return std::filesystem::exists(path) ? testfiles::read(path) : std::string();
  }

  // A `before` for cp: once ready() holds (asked every poll), the child sends itself sig (from a
  // watching thread that keeps the signals the program watches blocked, so they reach the
  // program's own watcher).
  static std::function<void()> signalWhen(std::function<bool()> ready, int sig,
                                          std::chrono::microseconds poll = std::chrono::milliseconds(20)) {
    return [ready = std::move(ready), sig, poll] {
      std::thread([ready, sig, poll] {
        sigset_t set;
        sigemptyset(&set);
        for (int watched : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, watched);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        while (!ready()) std::this_thread::sleep_for(poll);
        ::kill(::getpid(), sig);
      }).detach();
    };
  }
  // A `before` for a run whose report files go to the folder reports: once the run has made
  // them, every write to a file fails as on a full disk (the console is a pipe and goes on), so
  // the reports lose their lines when they are written at their close.
  static std::function<void()> filesFullOnceReportsExist(const std::string& reports) {
    return signalWhen(
        [reports] {
          if (!std::filesystem::exists(reports) || std::filesystem::is_empty(reports)) return false;
          ::signal(SIGXFSZ, SIG_IGN);
          struct rlimit none {0, 0};
          ::setrlimit(RLIMIT_FSIZE, &none);
          return true;
        },
        0);
  }
  // signalWhen the download checkpoint of key marks at least `parts` parts completed.
  std::function<void()> signalAfterParts(const std::string& bucket, const std::string& key, size_t parts,
                                         int sig) const {
    const std::string file = checkpointOf(bucket, key);
    return signalWhen([file, parts] { return completedPartsIn(file).size() >= parts; }, sig);
  }

  const testsupport::TempDir& dir() const { return program_.dir; }
  std::string checkpointDir() const { return program_.dir.file("checkpoint"); }
  // Every file (not folder) below the checkpoint folder: records and temporary files alike.
  std::vector<std::string> checkpointFiles() const {
    std::vector<std::string> out;
    if (!std::filesystem::exists(checkpointDir())) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(checkpointDir())) {
      if (!e.is_directory()) out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string checkpointOf(const std::string& bucket, const std::string& key) const {
    return command::getCheckpointFile(checkpointDir(), bucket, key, "", command::kDownloadCheckpoint);
  }
  // The part numbers the download checkpoint at file marks completed (empty without one).
  static std::vector<int> completedPartsIn(const std::string& file) {
    command::DownloadFileCheckpoint r;
    std::vector<int> done;
    if (!std::filesystem::exists(file) || !command::loadCheckpoint(file, r)) return done;
    for (const auto& p : r.DownloadParts) {
      if (p.IsCompleted) done.push_back(p.PartNumber);
    }
    return done;
  }

 private:
  // Runs the transfer command key that make builds, its checkpoints in the test's folder.
  Outcome runTransfer(const char* key, command::CommandPtr (*make)(), std::vector<std::string> args,
                      std::function<void()> before, const std::string* stdinText,
                      std::function<void(command::transferCommand&)> set = {}) {
    args.insert(args.begin(), key);
    const std::string checkpoints = checkpointDir();
    return program_.run(
        args,
        [checkpoints, make, set] {
          command::CommandPtr made = make();
          auto* c = static_cast<command::transferCommand*>(made.get());
          command::Definer define = c->define;
          c->define = [c, define, checkpoints, set](command::OptionParser& fs) {
            define(fs);
            c->context.folders.checkpointDir = checkpoints;
            if (set) set(*c);
          };
          return std::vector<command::CommandPtr>{made};
        },
        std::move(before), stdinText);
  }

  testprogram::Program program_;
  std::string token_;
};

// n pseudo-random bytes, the same for the same seed.
inline std::string pseudoRandom(size_t n, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w = gen();
    std::memcpy(&s[i], &w, 8);
  }
  for (; i < n; ++i) s[i] = static_cast<char>(gen());
  return s;
}

// The ranges "bytes=a-b" of a plan of size bytes in parts of part bytes, in part order.
inline std::vector<std::string> planRanges(int64_t size, int64_t part) {
  std::vector<std::string> out;
  for (int64_t at = 0; at < size; at += part) {
    out.push_back("bytes=" + std::to_string(at) + "-" + std::to_string(std::min(size, at + part) - 1));
  }
  return out;
}

// The records of the report of kind ("succeed", "failed", "warning") in folder, without their
// UTC stamps.
inline std::vector<std::string> reportRecords(const std::string& folder, const std::string& kind) {
  return tasktest::records(tasktest::reportOf(folder, kind));
}

// A run ended by sig as the program ends: killed by SIGKILL, or exit status 9 after a signal the
// program watches (SIGINT, SIGTERM, SIGHUP).
inline void expectEndedBy(const Outcome& o, int sig) {
  if (sig == SIGKILL) {
    EXPECT_EQ(o.signal, SIGKILL) << o.output;
  } else {
    EXPECT_EQ(o.exitCode, 9) << o.output;
  }
}

// The test name of a run stopped by the signal of info: SIGKILL, or one the program watches.
inline std::string stopSignalName(const ::testing::TestParamInfo<int>& info) {
  switch (info.param) {
    case SIGKILL: return "Killed";
    case SIGINT: return "Interrupted";
    case SIGTERM: return "Terminated";
    default: return "HungUp";
  }
}

inline bool anyLineHas(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.find(text) != std::string::npos; });
}

// The lines, each ended by a line feed (for a failure message).
inline std::string joinedLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Every path below dir (files and folders), sorted; empty when dir does not exist.
inline std::vector<std::string> pathsBelow(const std::string& dir) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A suite with the fyr stand-in (bucket kBucket, keys checked) and the account stand-in that
// hands out its endpoint, keys, kBucket and the base path kBase.
class CpStandinSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testsupport::StandinOptions options;
    options.ak = kAk;
    options.sk = kSk;
    fyr_ = new testsupport::FyrStandin(options);
    account_ = new testsupport::AccountStandin({{"token", kToken},
                                                {"access_key", kAk},
                                                {"secret_key", kSk},
                                                {"endpoint", fyr_->endpoint()},
                                                {"bucket", kBucket},
                                                {"base_path", "u/1001"}});
  }
  static void TearDownTestSuite() {
    delete account_;
    delete fyr_;
    account_ = nullptr;
    fyr_ = nullptr;
  }
  void SetUp() override {
    fyr_->reset();
    fyr_->createBucket(kBucket);
    program.writeConfig({});
  }

  testsupport::FyrStandin& fyr() { return *fyr_; }
  // Stores an object at the user's path (below the base path).
  void put(const std::string& userPath, const std::string& data, const std::map<std::string, std::string>& meta = {}) {
    fyr_->putObject(kBucket, kBase + userPath, data, meta);
  }
  // The object's bytes at the user's path, or nullopt.
  std::optional<std::string> object(const std::string& userPath) { return fyr_->objectData(kBucket, kBase + userPath); }
  // The keys below the base path, without it.
  std::set<std::string> userKeys() {
    std::set<std::string> out;
    for (const auto& k : fyr_->keys(kBucket)) {
      if (k.rfind(kBase, 0) == 0 && k.size() > std::string(kBase).size()) out.insert(k.substr(std::string(kBase).size()));
    }
    return out;
  }
  // Waits until the requests the stand-in was holding have been answered and logged, so the log
  // of the next run holds only that run's requests.
  void settleLog() { fyr_->waitIdle(); }

  CpProgram program{account_->baseUrl(), kToken};
  static inline testsupport::FyrStandin* fyr_ = nullptr;
  static inline testsupport::AccountStandin* account_ = nullptr;
};

// Names a server may read otherwise than the client meant when a key travels in a path: blanks
// (a "+" in a path is a "+" to most servers), "+", an escape's own text, a blank beside a "+",
// leading and trailing blanks. Each is a file name too.
inline const std::vector<std::string> kOddNames = {"with space.zip", "a+b.zip",    "pct%20.zip",
                                                   "sp ace+plus.zip", " lead.zip", "trail.zip "};
// The name with each blank written as "+": the key a blank sent as "+" names on such a server.
inline std::string plusForBlank(std::string name) {
  std::replace(name.begin(), name.end(), ' ', '+');
  return name;
}

// A suite with a bucket of its own on the Swift server and an account stand-in that hands out
// Swift's endpoint and keys, that bucket and the base path kBase. Skipped without the server.
// Besides the storage client, Swift's own object API (other) stores and reads keys exactly as a
// test spells them.
class CpSwiftSuite : public ::testing::Test {
 protected:
  void SetUp() override {
    auto endpoint = testsupport::swiftEndpoint();
    if (!endpoint) GTEST_SKIP() << "no Swift server (run through CTest with the swift fixture)";
    // The suite's own requests retry Swift's 503 back-pressure ("Please reduce your request
    // rate"), as S3 clients do, so a loaded machine does not fail the set-up.
    auto made = fyr::New("test:tester", "testing", *endpoint, {fyr::WithMaxRetryCount(5)});
    ASSERT_TRUE(made) << made.error().text();
    client.emplace(std::move(*made));
    std::random_device rd;
    bucket = "cp-" + std::to_string(rd()) + "-" + std::to_string(rd());
    fyr::HeaderMap headers;
    auto created = client->doHttp("PUT", bucket, "", {}, headers, fyr::Body{}, true);
    ASSERT_TRUE(created) << created.error().text();
    account.emplace(std::map<std::string, std::string>{{"token", kToken},
                                                       {"access_key", "test:tester"},
                                                       {"secret_key", "testing"},
                                                       {"sts_token", ""},
                                                       {"endpoint", *endpoint},
                                                       {"bucket", bucket},
                                                       {"base_path", "u/1001"}});
    program.emplace(account->baseUrl(), kToken);
    program->writeConfig({});
    other.emplace(*endpoint);
  }

  // Stores data at the user's path through Swift's own API; fails the test when it cannot.
  void putOther(const std::string& userPath, const std::string& data) {
    ASSERT_EQ(other->put(bucket, kBase + userPath, data), 201) << userPath;
  }
  // Stores "bytes of NAME" at folder + NAME for each of kOddNames through Swift's own API, and a
  // "decoy" at each key the name with its blanks sent as "+" would name.
  void putOddNamesBesideDecoys(const std::string& folder) {
    for (const std::string& name : kOddNames) {
      if (plusForBlank(name) != name) putOther(folder + plusForBlank(name), "decoy");
      putOther(folder + name, "bytes of " + name);
    }
  }
  // The bytes Swift's own API reads at the user's path, or nullopt when there is no object.
  std::optional<std::string> readOther(const std::string& userPath) { return other->get(bucket, kBase + userPath); }

  // Stores data at the user's path (below the base path) with user metadata.
  void put(const std::string& userPath, const std::string& data, const std::map<std::string, std::string>& meta = {}) {
    fyr::MemoryReader body(data);
    fyr::PutObjectInput in;
    in.Bucket = bucket;
    in.Key = kBase + userPath;
    in.Metadata = meta;
    in.Body = &body;
    auto out = client->PutObject(&in);
    ASSERT_TRUE(out) << userPath << ": " << out.error().text();
  }

  // The object's attributes at the user's path, or nullopt when it cannot be read.
  std::optional<fyr::GetObjectMetadataOutput> head(const std::string& userPath) {
    fyr::GetObjectMetadataInput in;
    in.Bucket = bucket;
    in.Key = kBase + userPath;
    auto out = client->GetObjectMetadata(&in);
    if (!out) return std::nullopt;
    return *out;
  }

  std::optional<fyr::FyrClient> client;  // Swift's keys, for setting up and reading back
  std::string bucket;
  std::optional<testsupport::AccountStandin> account;
  std::optional<CpProgram> program;
  std::optional<testsupport::SwiftNative> other;
};

}  // namespace cptest
