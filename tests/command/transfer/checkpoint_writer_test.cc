// The saves of a record while its parts are made: what the writer books reaches the file, every
// file a save leaves on the way is a whole record of parts already booked, and a save that fails
// is the writer's error and leaves the record before it. Then through each engine on the scripted
// service (upload, ranged download, server-side and cross-region copy): a run stopped at any
// request, by a kill or by saves that start failing there, leaves a record that resumes with
// exactly the parts it lacks.

#include "command/transfer/checkpoint_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "assist/crypto.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/checkpoint_codec.h"
#include "command/transfer/parts_log.h"
#include "command/transfer/copy/checks.h"
#include "command/transfer/copy/multipart.h"
#include "command/transfer/download/multipart.h"
#include "command/transfer/upload/upload.h"
#include "files.h"
#include "permissions.h"
#include "support/testsupport.h"
#include "transfer/planned_records.h"
#include "transfer/scripted_fixture.h"

namespace {

using checkpointtest::planned;
using command::CopyObjectCheckpoint;
using command::DownloadFileCheckpoint;
using command::UploadFileCheckpoint;
using scriptedtest::kBucket;
using testsupport::ScriptedFault;
using testsupport::ScriptedRequest;

// --- the writer alone ---

std::string etagOf(int part) { return "\"e" + std::to_string(part) + "\""; }

// The parts record marks completed; a part whose kind keeps ETags must carry its own.
template <class R>
std::set<int> completedIn(R& record) {
  std::set<int> done;
  for (const auto& p : command::planOf(record)) {
    if (!p.IsCompleted) continue;
    done.insert(p.PartNumber);
    if constexpr (std::is_base_of_v<command::PartEtag, std::decay_t<decltype(p)>>) {
      EXPECT_EQ(p.ETag, etagOf(p.PartNumber));
    }
  }
  return done;
}

template <class R>
class CheckpointWriterOf : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
};
using RecordKinds = ::testing::Types<UploadFileCheckpoint, DownloadFileCheckpoint, CopyObjectCheckpoint>;
TYPED_TEST_SUITE(CheckpointWriterOf, RecordKinds);

// Workers book every part at once while a reader loads the checkpoint as a killed run would leave
// it: each look is a whole record marking only parts already booked, and never fewer than the
// look before; after finish() the checkpoint holds every part.
TYPED_TEST(CheckpointWriterOf, EveryFileOnTheWayIsAWholeRecordOfBookedParts) {
  constexpr int kParts = 300;
  const std::string path = this->dir.file("c.txt");
  TypeParam record = planned<TypeParam>(kParts);
  TypeParam plan = record;
  ASSERT_TRUE(command::recordCheckpointFile(path, record));

  std::vector<std::atomic<bool>> booked(kParts + 1);
  std::atomic<bool> done{false};
  std::atomic<bool> looking{false};
  int looks = 0;
  std::thread reader([&] {
    std::set<int> before;
    while (!done.load()) {
      looking.store(true);
      TypeParam seen;
      ASSERT_TRUE(command::loadCheckpoint(path, seen));
      std::set<int> marked = completedIn(seen);
      for (int part : marked) EXPECT_TRUE(booked[part].load()) << part;
      EXPECT_TRUE(std::includes(marked.begin(), marked.end(), before.begin(), before.end()));
      before = std::move(marked);
      ++looks;
    }
  });
  // On a loaded machine the reader may start after the workers have finished: they wait until it
  // runs, so that its looks fall while the parts are booked.
  while (!looking.load()) std::this_thread::yield();
  {
    command::CheckpointWriter<TypeParam> writer(record, path);
    std::vector<int> order(kParts);
    for (int i = 0; i < kParts; ++i) order[i] = i + 1;
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    std::vector<std::thread> workers;
    for (int w = 0; w < 6; ++w) {
      workers.emplace_back([&, w] {
        for (size_t i = w; i < order.size(); i += 6) {
          booked[order[i]].store(true);
          EXPECT_TRUE(writer.book({order[i], etagOf(order[i])}));
        }
      });
    }
    for (auto& t : workers) t.join();
    EXPECT_TRUE(writer.finish());
  }
  done.store(true);
  reader.join();
  EXPECT_GT(looks, 0);

  TypeParam saved;
  ASSERT_TRUE(command::loadCheckpoint(path, saved));
  EXPECT_EQ(completedIn(saved).size(), static_cast<size_t>(kParts));
  EXPECT_EQ(command::encodeCheckpoint(saved).value(), command::encodeCheckpoint(record).value());
  // Only the marks changed: the rest of the record is the plan's.
  TypeParam unmarked = saved;
  for (auto& p : command::planOf(unmarked)) {
    p = command::planOf(plan)[static_cast<size_t>(p.PartNumber - 1)];
  }
  EXPECT_EQ(command::encodeCheckpoint(unmarked).value(), command::encodeCheckpoint(plan).value());
}

TYPED_TEST(CheckpointWriterOf, APartOutsideThePlanIsRefusedAndNothingBookedSavesNothing) {
  const std::string path = this->dir.file("c.txt");
  testfiles::write(path, "as it was");
  TypeParam record = planned<TypeParam>(3);
  command::CheckpointWriter<TypeParam> writer(record, path);
  for (int number : {0, -1, 4}) {
    auto refused = writer.book({number, "\"x\""});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Part number [" + std::to_string(number) + "] is not in the plan");
  }
  EXPECT_TRUE(writer.finish());
  EXPECT_TRUE(completedIn(record).empty());
  EXPECT_EQ(testfiles::read(path), "as it was");
}

// A save that cannot be written is the writer's error: finish() returns it, so does every booking
// after it, and the checkpoint keeps what was saved before; a later writer whose saves succeed
// goes on from there.
TEST(CheckpointWriter, AFailedSaveIsTheWritersErrorAndLeavesWhatWasSavedBefore) {
  testsupport::TempDir dir;
  const std::string folder = dir.file("cp");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string path = folder + "/c.txt";
  const std::string log = command::partsLogPath(path);
  UploadFileCheckpoint record = planned<UploadFileCheckpoint>(3);
  ASSERT_TRUE(command::recordCheckpointFile(path, record));
  {
    command::CheckpointWriter<UploadFileCheckpoint> writer(record, path);
    ASSERT_TRUE(writer.book({1, etagOf(1)}));
    ASSERT_TRUE(writer.finish());
  }
  // A writer that stops with parts missing leaves the record whole, without a log.
  const std::string recordBefore = testfiles::read(path);
  EXPECT_FALSE(std::filesystem::exists(log));
  UploadFileCheckpoint first;
  ASSERT_TRUE(command::decodeCheckpoint(recordBefore, first));
  EXPECT_EQ(completedIn(first), (std::set<int>{1}));
  {
    // Made first: the writer's thread takes its limits from this one.
    testperm::FileAccessChecked checked;
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    command::CheckpointWriter<UploadFileCheckpoint> writer(record, path);
    (void)writer.book({2, etagOf(2)});  // before or after the failure: either way it is not saved
    auto failed = writer.finish();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().text().find(path), std::string::npos) << failed.error().text();
    EXPECT_TRUE(writer.failed());
    EXPECT_FALSE(writer.finish());
    auto later = writer.book({3, etagOf(3)});
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().text(), failed.error().text());
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  }
  EXPECT_EQ(testfiles::read(path), recordBefore);
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(completedIn(record), (std::set<int>{1, 2, 3}));
  {
    command::CheckpointWriter<UploadFileCheckpoint> writer(record, path);
    ASSERT_TRUE(writer.book({2, etagOf(2)}));
    ASSERT_TRUE(writer.book({3, etagOf(3)}));
    ASSERT_TRUE(writer.finish());
  }
  UploadFileCheckpoint saved;
  ASSERT_TRUE(command::loadCheckpoint(path, saved));
  EXPECT_EQ(completedIn(saved), (std::set<int>{1, 2, 3}));
}

// --- through the engines ---

// 4500 bytes in parts of 1000: five parts, the last of 500.
constexpr size_t kSize = 4500;
constexpr int kParts = 5;
constexpr const char* kSource = "src.bin";
constexpr const char* kTarget = "dst.bin";

// The plain files directly in folder (lock files aside), with their bytes.
using Files = std::map<std::string, std::string>;
Files filesIn(const std::string& folder) {
  Files out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || name.ends_with(".lock")) continue;
    // A save may rename its temporary file away between the listing and the read.
    auto bytes = command::readCheckpointBytes(e.path().string());
    if (bytes) out[name] = std::move(*bytes);
  }
  return out;
}
// Makes folder hold exactly files (lock files aside).
void restore(const std::string& folder, const Files& files) {
  for (const auto& [name, bytes] : filesIn(folder)) {
    if (!files.contains(name)) std::filesystem::remove(folder + "/" + name);
  }
  for (const auto& [name, bytes] : files) testfiles::write(folder + "/" + name, bytes);
}

// The parts the checkpoint named name among files marks completed, as a load reads it (the record,
// then its parts log); nullopt when there is no whole record.
template <class R>
std::optional<std::set<int>> completedOf(const Files& files, const std::string& name) {
  R r;
  if (!files.contains(name) || !command::decodeCheckpoint(files.at(name), r)) return std::nullopt;
  if (auto log = files.find(name + ".log"); log != files.end()) command::applyPartsLog(log->second, r);
  std::set<int> done;
  for (const auto& p : command::planOf(r)) {
    if (p.IsCompleted) done.insert(p.PartNumber);
  }
  return done;
}

// The part number of a ranged GET of parts of 1000 bytes (0: none).
int rangedPart(const ScriptedRequest& r) {
  auto range = r.header("Range");
  if (r.operation != "get" || !range) return 0;
  return std::stoi(range->substr(std::string("bytes=").size())) / 1000 + 1;
}

class EngineRun;

// One engine as the table drives it.
struct Engine {
  const char* name;
  command::CheckpointKind kind;
  // The completed parts of a checkpoint among files (checkpoint kind's record).
  std::optional<std::set<int>> (*completed)(const Files& files, const std::string& name);
  // The part a request sends to its target (0: none).
  int (*sentPart)(const ScriptedRequest& r);
  // Whether a request that sends a part was answered as done.
  bool (*answered)(const ScriptedRequest& r);
  // One run of the transfer.
  command::ItemOutcome (EngineRun::*run)();
  // Whether the target holds the source's bytes.
  bool (EngineRun::*arrived)() const;
  bool newUploadPerRecord;  // a whole record names an upload the resume goes on with
};

enum class Stop { kKill, kSavesFail };

// What the files a kill left are turned into before the resume (LeftByAKill).
enum class Left {
  kAsKilled,          // the record and its log as they were
  kTornLastLine,      // the log's last line cut in its middle, as a kill in its write leaves it
  kDamagedFirstLine,  // a byte of the log's first part line changed
  kLogWithoutRecord,  // the record gone (a kill between the removals of record and log)
  kRecordWithoutLog,  // the record alone, as a program that reads only the record sees it
  kLogOfAnotherPlan,  // the log's first line naming another plan
  kSaveCutShort,      // beside them the temporary file of a save killed before its rename
};

struct StopCase {
  const Engine* engine;
  Stop stop;
  Left left = Left::kAsKilled;
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.engine->name << (c.stop == Stop::kKill ? "/Killed" : "/SavesFail") << "/" << static_cast<int>(c.left);
}

class EngineRun : public scriptedtest::ScriptedTransfer, public ::testing::WithParamInterface<StopCase> {
 protected:
  void SetUp() override {
    ScriptedTransfer::SetUp();
    x.parts = {2, 1000, 1000};
    x.settings.maxRetryCount = 1;
    data_ = scriptedtest::randomBytes(kSize, 5);
    ASSERT_TRUE(assist::MkdirAll(dir.file("out"), 0755));
    testfiles::write(dir.file("big.zip"), data_);
    ::stat(dir.file("big.zip").c_str(), &fileInfo_);
    service->putObject(kBucket, kSource, data_);
  }

 public:
  command::ItemOutcome upload() {
    const command::UploadRequest request{kBucket, kTarget, dir.file("big.zip"), fileInfo_, std::nullopt, ""};
    return command::uploadBigFile(x, request, {nullptr, nullptr, command::PrintMode::kBatchJob});
  }
  command::ItemOutcome download() {
    auto meta = command::getObjectMetadataByClient(kBucket, kSource, "", client(), "");
    if (!meta) return command::ItemOutcome::failure(meta.error());
    command::DownloadRequest r{.bucket = kBucket, .key = kSource, .versionId = "", .fileUrl = target(), .meta = *meta};
    return command::downloadBigFile(x, r, {nullptr, nullptr, command::PrintMode::kBatchJob});
  }
  command::ItemOutcome copy() {
    auto meta = command::headOfSource(x, kBucket, kSource, "");
    if (!meta) return command::ItemOutcome::failure(meta.error());
    const command::CopyRequest request{kBucket, kSource, "", kBucket, kTarget, std::nullopt, "", ""};
    return command::copyBigObject(x, request, *meta, nullptr);
  }
  command::ItemOutcome crossRegionCopy() {
    auto meta = command::headOfSource(x, kBucket, kSource, "");
    if (!meta) return command::ItemOutcome::failure(meta.error());
    const command::CopyRequest request{kBucket, kSource, "", kBucket, kTarget, std::nullopt, "", ""};
    return command::copyBigObjectCrr(x, request, *meta, {nullptr, nullptr, command::PrintMode::kBatchJob});
  }
  bool objectArrived() const { return service->data(kBucket, kTarget) == data_; }
  bool fileArrived() const { return testfiles::read(target()) == data_; }

 protected:
  std::string target() const { return dir.file("out/obj.bin"); }
  std::string folder() const {
    return x.folders.checkpointDir + "/" + std::string(command::checkpointKindFolder(engine().kind));
  }
  std::string checkpointName() const {
    const bool download = engine().kind == command::kDownloadCheckpoint;
    const std::string path =
        command::getCheckpointFile(x.folders.checkpointDir, kBucket, download ? kSource : kTarget, "", engine().kind);
    return std::filesystem::path(path).filename().string();
  }
  std::string logPath() const { return folder() + "/" + checkpointName() + ".log"; }
  // The parts the requests logged since the service's log was cleared sent, and how many
  // multipart uploads they started.
  std::pair<std::multiset<int>, int> sentByTheRun() const {
    std::multiset<int> sent;
    int initiated = 0;
    for (const auto& r : service->requests()) {
      if (int part = engine().sentPart(r); part != 0) sent.insert(part);
      initiated += r.operation == "initiate" ? 1 : 0;
    }
    return {sent, initiated};
  }
  const Engine& engine() const { return *GetParam().engine; }
  command::ItemOutcome runOnce() { return (this->*engine().run)(); }
  // A target with none of the source's bytes, so only a finished run can make it whole.
  void clearTarget() {
    service->putObject(kBucket, kTarget, "");
    std::filesystem::remove(target());
  }

  std::string data_;
  struct stat fileInfo_ {};
};

const Engine kUpload{"Upload",
                     command::kUploadCheckpoint,
                     completedOf<UploadFileCheckpoint>,
                     [](const ScriptedRequest& r) { return r.operation == "part" ? r.part : 0; },
                     [](const ScriptedRequest& r) { return r.status == 200; },
                     &EngineRun::upload,
                     &EngineRun::objectArrived,
                     true};
const Engine kDownload{"RangedDownload",
                       command::kDownloadCheckpoint,
                       completedOf<DownloadFileCheckpoint>,
                       rangedPart,
                       [](const ScriptedRequest& r) { return r.status == 206; },
                       &EngineRun::download,
                       &EngineRun::fileArrived,
                       false};
const Engine kCopy{"Copy",
                   command::kCopyCheckpoint,
                   completedOf<CopyObjectCheckpoint>,
                   [](const ScriptedRequest& r) { return r.operation == "copy part" ? r.part : 0; },
                   [](const ScriptedRequest& r) { return r.status == 200; },
                   &EngineRun::copy,
                   &EngineRun::objectArrived,
                   true};
const Engine kCrossRegionCopy{"CrossRegionCopy",
                              command::kCopyCheckpoint,
                              completedOf<CopyObjectCheckpoint>,
                              [](const ScriptedRequest& r) { return r.operation == "part" ? r.part : 0; },
                              [](const ScriptedRequest& r) { return r.status == 200; },
                              &EngineRun::crossRegionCopy,
                              &EngineRun::objectArrived,
                              true};

// For every request k of an uninterrupted run: a run stopped there (killed: the files as they
// were when request k arrived, and every request from k on refused; saves failing: the checkpoint
// folder unwritable from request k on, the run going on) leaves a whole record that marks only
// parts the service took before request k, and the next run makes exactly the parts it lacks,
// under the upload it names, and ends with the whole target.
TEST_P(EngineRun, AStopAtAnyRequestResumesWithOnlyTheMissingParts) {
  const Engine& e = engine();
  const Stop stop = GetParam().stop;
  clearTarget();
  ASSERT_FALSE(runOnce().error);
  const int requests = static_cast<int>(service->requests().size());
  ASSERT_GT(requests, kParts);

  for (int k = 1; k <= requests; ++k) {
    SCOPED_TRACE("stopped at request " + std::to_string(k));
    clearTarget();
    service->clearLog();
    int seen = 0;
    std::optional<Files> atStop;
    service->watch([&](const ScriptedRequest&) {
      if (++seen != k) return;
      // Unwritable before the look, so no save begins between the two.
      if (stop == Stop::kSavesFail) {
        ::chmod(folder().c_str(), 0555);
        ::chmod(logPath().c_str(), 0444);
      }
      atStop = filesIn(folder());
    });
    if (stop == Stop::kKill) service->addFault(ScriptedFault::refuse(500).from(k).count(0));
    command::ItemOutcome first;
    {
      std::optional<testperm::FileAccessChecked> checked;
      if (stop == Stop::kSavesFail) checked.emplace();
      first = runOnce();
    }
    service->watch(nullptr);
    service->clearFaults();
    ASSERT_TRUE(atStop.has_value());
    const std::vector<ScriptedRequest> stopped = service->requests();
    if (stop == Stop::kSavesFail) {
      ::chmod(folder().c_str(), 0755);
      ::chmod(logPath().c_str(), 0644);
      // A failed save fails the run (once the service completed, no save is left to fail); the
      // record stays as saved before, and the log too but for an append under way at the stop.
      const bool completedBefore = std::any_of(stopped.begin(), stopped.begin() + std::min<size_t>(k, stopped.size()),
                                               [](const ScriptedRequest& r) { return r.operation == "complete"; });
      EXPECT_EQ(first.error.has_value(), !completedBefore);
      const Files after = filesIn(folder());
      EXPECT_EQ(after.contains(checkpointName()), atStop->contains(checkpointName()));
      if (after.contains(checkpointName()) && atStop->contains(checkpointName())) {
        EXPECT_EQ(after.at(checkpointName()), atStop->at(checkpointName()));
      }
      const std::string log = checkpointName() + ".log";
      if (atStop->contains(log) && after.contains(log)) {
        EXPECT_TRUE(after.at(log).starts_with(atStop->at(log)));
      }
    }
    restore(folder(), *atStop);

    std::optional<std::set<int>> recorded;
    if (atStop->contains(checkpointName())) {
      recorded = e.completed(*atStop, checkpointName());
      EXPECT_TRUE(recorded.has_value()) << atStop->at(checkpointName());
    }
    // Every part the record marks was taken by the service before the stop.
    std::set<int> taken;
    for (size_t i = 0; i + 1 < static_cast<size_t>(k) && i < stopped.size(); ++i) {
      if (int part = e.sentPart(stopped[i]); part != 0 && e.answered(stopped[i])) taken.insert(part);
    }
    if (recorded) {
      EXPECT_TRUE(std::includes(taken.begin(), taken.end(), recorded->begin(), recorded->end()));
    }

    service->clearLog();
    command::ItemOutcome resumed = runOnce();
    ASSERT_FALSE(resumed.error) << resumed.error->text();
    EXPECT_TRUE((this->*e.arrived)());
    const auto [sent, initiated] = sentByTheRun();
    std::multiset<int> missing;
    for (int part = 1; part <= kParts; ++part) {
      if (!recorded || !recorded->contains(part)) missing.insert(part);
    }
    EXPECT_EQ(sent, missing);
    if (e.newUploadPerRecord) {
      EXPECT_EQ(initiated, recorded ? 0 : 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineRun,
                         ::testing::Values(StopCase{&kUpload, Stop::kKill}, StopCase{&kUpload, Stop::kSavesFail},
                                           StopCase{&kDownload, Stop::kKill}, StopCase{&kDownload, Stop::kSavesFail},
                                           StopCase{&kCopy, Stop::kKill}, StopCase{&kCopy, Stop::kSavesFail},
                                           StopCase{&kCrossRegionCopy, Stop::kKill},
                                           StopCase{&kCrossRegionCopy, Stop::kSavesFail}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           return std::string(info.param.engine->name) +
                                  (info.param.stop == Stop::kKill ? "Killed" : "SavesFail");
                         });

// A run killed while it makes the fourth of five parts, one at a time, once its log holds the
// first three; the files it left, changed as the case says, resume with exactly the parts they
// do not hold, under the upload the record names (a new one when there is no record), and leave
// nothing behind in the checkpoint folder.
class LeftByAKill : public EngineRun {};

TEST_P(LeftByAKill, ResumesWithThePartsTheCheckpointLacks) {
  const Engine& e = engine();
  x.parts.parallel = 1;
  clearTarget();
  ASSERT_FALSE(runOnce().error);
  int k = 0;
  int parts = 0;
  const std::vector<ScriptedRequest> whole = service->requests();
  for (size_t i = 0; i < whole.size() && k == 0; ++i) {
    if (e.sentPart(whole[i]) != 0 && ++parts == 4) k = static_cast<int>(i + 1);
  }
  ASSERT_GT(k, 0);

  clearTarget();
  service->clearLog();
  int seen = 0;
  std::optional<Files> atStop;
  service->watch([&](const ScriptedRequest&) {
    if (++seen != k) return;
    // The writer syncs the third part's line on its own thread: wait for it.
    for (int i = 0; i < 500; ++i) {
      auto log = command::readCheckpointBytes(logPath());
      if (log && std::count(log->begin(), log->end(), '\n') == 4) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    atStop = filesIn(folder());
  });
  service->addFault(ScriptedFault::refuse(500).from(k).count(0));
  EXPECT_TRUE(runOnce().error);
  service->watch(nullptr);
  service->clearFaults();
  ASSERT_TRUE(atStop.has_value());
  Files left = *atStop;
  const std::string name = checkpointName();
  const std::string log = name + ".log";
  ASSERT_TRUE(left.contains(name));
  ASSERT_TRUE(left.contains(log));
  ASSERT_EQ(std::count(left[log].begin(), left[log].end(), '\n'), 4) << left[log];

  std::set<int> expected = {4, 5};
  bool newUpload = false;
  switch (GetParam().left) {
    case Left::kAsKilled:
      break;
    case Left::kTornLastLine: {
      const size_t lastStart = left[log].rfind('\n', left[log].size() - 2) + 1;
      left[log].resize(lastStart + (left[log].size() - lastStart) / 2);
      expected = {3, 4, 5};
      break;
    }
    case Left::kDamagedFirstLine: {
      const size_t first = left[log].find('\n') + 1;
      left[log][first + 10] ^= 0x01;
      expected = {1, 2, 3, 4, 5};
      break;
    }
    case Left::kLogWithoutRecord:
      left.erase(name);
      expected = {1, 2, 3, 4, 5};
      newUpload = true;
      break;
    case Left::kRecordWithoutLog:
      left.erase(log);
      expected = {1, 2, 3, 4, 5};
      break;
    case Left::kLogOfAnotherPlan: {
      const size_t digits = left[log].find('\n') - 32;
      left[log].replace(digits, 32, assist::HexMd5("another plan"));
      expected = {1, 2, 3, 4, 5};
      break;
    }
    case Left::kSaveCutShort:
      left[name + ".0f8fad5b-d9cb-469f-a165-70867728950e.tmp"] = left[name].substr(0, left[name].size() / 2);
      break;
  }
  restore(folder(), left);

  service->clearLog();
  command::ItemOutcome resumed = runOnce();
  ASSERT_FALSE(resumed.error) << resumed.error->text();
  EXPECT_TRUE((this->*e.arrived)());
  const auto [sent, initiated] = sentByTheRun();
  EXPECT_EQ(sent, std::multiset<int>(expected.begin(), expected.end()));
  if (e.newUploadPerRecord) {
    EXPECT_EQ(initiated, newUpload ? 1 : 0);
  }
  EXPECT_TRUE(filesIn(folder()).empty());
}

std::vector<StopCase> leftCases() {
  std::vector<StopCase> cases;
  for (const Engine* e : {&kUpload, &kDownload, &kCopy}) {
    for (Left left : {Left::kAsKilled, Left::kTornLastLine, Left::kDamagedFirstLine, Left::kLogWithoutRecord,
                      Left::kRecordWithoutLog, Left::kLogOfAnotherPlan, Left::kSaveCutShort}) {
      cases.push_back({e, Stop::kKill, left});
    }
  }
  return cases;
}

std::string leftCaseName(const ::testing::TestParamInfo<StopCase>& info) {
  static const char* const kNames[] = {"AsKilled",         "TornLastLine",     "DamagedFirstLine", "LogWithoutRecord",
                                       "RecordWithoutLog", "LogOfAnotherPlan", "SaveCutShort"};
  return std::string(info.param.engine->name) + kNames[static_cast<int>(info.param.left)];
}

INSTANTIATE_TEST_SUITE_P(Engines, LeftByAKill, ::testing::ValuesIn(leftCases()), leftCaseName);

}  // namespace
