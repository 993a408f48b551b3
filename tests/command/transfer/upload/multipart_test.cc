// The multipart upload driver with a transfer context alone: no server, no command object. The
// context's storage client sends through a scripted service (a fyr::HttpSender) that answers
// the initiation, the parts (each ETag the part's MD5), the completion and the HEAD of the
// object, and fails the requests a case names.

#include "command/transfer/upload/multipart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assist/crypto.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/upload/upload.h"
#include "files.h"
#include "fyr/client.h"
#include "fyr/trait_reader.h"
#include "progress/counters.h"
#include "upload_fixture.h"

namespace {

constexpr const char* kKey = "big.zip";

// How the scripted service answers the completion.
enum class Completion {
  kJoins,               // joins the parts and says so
  kJoinsAndLosesReply,  // joins the parts, then answers NoSuchUpload (the first reply was lost)
  kForgetsTheUpload,    // answers NoSuchUpload and joins nothing
};

// One storage service for one bucket, answering from several threads at once.
class ScriptedService final : public fyr::HttpSender {
 public:
  ScriptedService(int failingPart, int partStatus, Completion completion)
      : failingPart_(failingPart), partStatus_(partStatus), completion_(completion) {}

  assist::Result<fyr::HttpResponse> send(const fyr::HttpRequest& request) override {
    const std::string query = request.url.substr(std::min(request.url.find('?'), request.url.size()));
    std::string body;
    if (request.body != nullptr) {
      auto read = drain(*request.body);
      if (!read) return assist::fail(read.error());
      body = std::move(*read);
    }
    std::lock_guard<std::mutex> hold(lock_);
    if (request.method == "POST" && query.find("uploads") != std::string::npos) {
      log_.push_back("initiate");
      return reply(200, "<InitiateMultipartUploadResult><Bucket>bkt</Bucket><Key>big.zip</Key><UploadId>up-1</UploadId>"
                        "</InitiateMultipartUploadResult>");
    }
    if (request.method == "PUT" && query.find("partNumber=") != std::string::npos) {
      const int part = std::stoi(query.substr(query.find("partNumber=") + 11));
      log_.push_back("part " + std::to_string(part));
      // The failing part fails its first attempt only: a retry of the same bytes succeeds.
      if (part == failingPart_ && !failedOnce_) {
        failedOnce_ = true;
        return refusal(partStatus_, "InternalError");
      }
      parts_[part] = body;
      fyr::HttpResponse out = reply(200, "");
      out.headers.emplace_back("ETag", etagOf(body));
      return out;
    }
    if (request.method == "POST" && query.find("uploadId=") != std::string::npos) {
      log_.push_back("complete");
      if (completion_ != Completion::kForgetsTheUpload) join();
      if (completion_ != Completion::kJoins) return refusal(404, "NoSuchUpload");
      return reply(200, "<CompleteMultipartUploadResult><Bucket>bkt</Bucket><Key>big.zip</Key><ETag>" + joinedEtag_ +
                            "</ETag></CompleteMultipartUploadResult>");
    }
    if (request.method == "HEAD") {
      log_.push_back("head");
      if (!object_) return refusal(404, "");
      fyr::HttpResponse out = reply(200, "");
      out.headers.emplace_back("Content-Length", std::to_string(object_->size()));
      out.headers.emplace_back("ETag", "\"" + joinedEtag_ + "\"");
      out.headers.emplace_back("Last-Modified", "Wed, 01 Jan 2025 00:00:00 GMT");
      return out;
    }
    if (request.method == "DELETE" && query.find("uploadId=") != std::string::npos) {
      log_.push_back("abort");
      return reply(204, "");
    }
    log_.push_back("unexpected " + request.method + " " + request.url);
    return refusal(400, "Unexpected");
  }
  void closeIdle() override {}

  // The requests in the order they arrived ("initiate", "part 2", "complete", "head", "abort").
  std::vector<std::string> log() const {
    std::lock_guard<std::mutex> hold(lock_);
    return log_;
  }
  // The joined object, if any.
  std::optional<std::string> object() const {
    std::lock_guard<std::mutex> hold(lock_);
    return object_;
  }

 private:
  static assist::Result<std::string> drain(assist::Reader& reader) {
    std::string out;
    char buf[4096];
    while (true) {
      auto n = reader.read(buf);
      if (!n) return assist::fail(n.error());
      if (*n == 0) return out;
      out.append(buf, *n);
    }
  }
  static std::string etagOf(const std::string& data) { return "\"" + assist::HexMd5(data) + "\""; }
  static fyr::HttpResponse reply(int status, std::string body) {
    fyr::HttpResponse out;
    out.statusCode = status;
    out.status = std::to_string(status) + (status < 300 ? " OK" : " Refused");
    out.headers.emplace_back("x-amz-request-id", "req-" + std::to_string(status));
    if (!body.empty()) out.headers.emplace_back("Content-Type", "application/xml");
    out.body = std::make_unique<fyr::MemoryReader>(std::move(body));
    return out;
  }
  static fyr::HttpResponse refusal(int status, const std::string& code) {
    return reply(status, code.empty() ? "" : "<Error><Code>" + code + "</Code><Message>refused</Message></Error>");
  }
  // The object the parts make, under the ETag a service gives it.
  void join() {
    std::vector<fyr::Part> named;
    std::string data;
    for (const auto& [number, bytes] : parts_) {
      fyr::Part p;
      p.PartNumber = number;
      p.ETag = etagOf(bytes);
      named.push_back(p);
      data += bytes;
    }
    object_ = data;
    joinedEtag_ = command::joinedEtagOf(named);
  }

  const int failingPart_;
  const int partStatus_;
  const Completion completion_;
  mutable std::mutex lock_;
  bool failedOnce_ = false;
  std::map<int, std::string> parts_;
  std::optional<std::string> object_;
  std::string joinedEtag_;
  std::vector<std::string> log_;
};

struct DriverCase {
  const char* name;
  int failingPart;       // 0: none
  int partStatus;        // the failing part's first answer
  Completion completion;
  const char* abortStatuses;
  bool wantDone;
  int wantPartRequests;  // -1: the parts after the failing one race the abort
  int wantHeads;
  bool wantAbort;
  bool wantCheckpointKept;
};

void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }

class MultipartDriver : public ::testing::TestWithParam<DriverCase> {
 protected:
  void SetUp() override {
    assist::setClock(&clock_);
    tasktest::resetCounters();
    ASSERT_EQ(::mkdir(dir_.file("upload").c_str(), 0755), 0);
  }
  void TearDown() override { assist::setClock(nullptr); }

  testsupport::TempDir dir_;

 private:
  uploadtest::InstantSleepClock clock_;
};

// 4500 bytes in parts of 1000: five parts, the last of 500.
constexpr int64_t kSize = 4500;

TEST_P(MultipartDriver, SendsThePartsAndCompletesOrKeepsWhatCanBeResumed) {
  const DriverCase& tc = GetParam();
  auto service = std::make_shared<ScriptedService>(tc.failingPart, tc.partStatus, tc.completion);
  auto client = fyr::New("AK", "SK", "http://127.0.0.1:9", {fyr::WithTransport(service), fyr::WithMaxRetryCount(2)});
  ASSERT_TRUE(client) << client.error().text();

  command::TransferContext x;
  x.client = &*client;
  x.parts = {2, 1000, 1000};
  x.folders.checkpointDir = dir_.path();
  x.settings.abortHttpStatusForResumableTasks = tc.abortStatuses;

  const std::string path = dir_.file(kKey);
  uploadtest::writeRandomFile(path, kSize, 11);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  const command::UploadRequest request{"bkt", kKey, path, info, std::nullopt, ""};
  command::ItemOutcome out = command::uploadBigFile(x, request, {nullptr, nullptr, command::PrintMode::kBatchJob});

  auto log = service->log();
  auto count = [&](const std::string& what) { return std::count(log.begin(), log.end(), what); };
  auto partRequests = std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("part "); });
  EXPECT_EQ(!out.error, tc.wantDone) << (out.error ? out.error->text() : "");
  EXPECT_EQ(count("initiate"), 1);
  if (tc.wantPartRequests >= 0) {
    EXPECT_EQ(partRequests, tc.wantPartRequests);
  }
  EXPECT_LE(partRequests, 6);
  if (tc.failingPart != 0) {
    EXPECT_GE(count("part " + std::to_string(tc.failingPart)), 1);
  }
  EXPECT_EQ(count("head"), tc.wantHeads);
  EXPECT_EQ(count("abort"), tc.wantAbort ? 1 : 0);
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("unexpected"); }), 0);
  const std::string checkpoint = command::getCheckpointFile(dir_.path(), "bkt", kKey, "", command::kUploadCheckpoint);
  EXPECT_EQ(::access(checkpoint.c_str(), F_OK) == 0, tc.wantCheckpointKept);
  if (tc.wantDone) {
    EXPECT_EQ(service->object(), testfiles::read(path));
    // A retried part's first attempt was taken back: every byte counted once.
    EXPECT_EQ(progress::GetFinishedStream(), kSize);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Script, MultipartDriver,
    ::testing::Values(
        DriverCase{"EveryRequestAnswered", 0, 0, Completion::kJoins, "", true, 5, 1, false, false},
        DriverCase{"APartAnswered500IsSentAgain", 2, 500, Completion::kJoins, "", true, 6, 1, false, false},
        DriverCase{"ALostCompletionIsKnownByTheJoinedEtag", 0, 0, Completion::kJoinsAndLosesReply, "", true, 5, 2, false,
                   false},
        DriverCase{"AForgottenUploadFailsAndKeepsItsCheckpoint", 0, 0, Completion::kForgetsTheUpload, "", false, 5, 1,
                   false, true},
        DriverCase{"AForgottenUploadWithAListedStatusIsDiscarded", 0, 0, Completion::kForgetsTheUpload, "404", false, 5,
                   1, true, false},
        DriverCase{"AListedStatusOnAPartAbortsTheUpload", 3, 403, Completion::kJoins, "403", false, -1, 0, true, false}),
    [](const ::testing::TestParamInfo<DriverCase>& info) { return std::string(info.param.name); });

}  // namespace
