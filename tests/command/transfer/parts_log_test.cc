// The parts log beside a checkpoint record: what its lines carry back, where a torn or damaged
// log stops being trusted, that the log of another plan is never applied, and how a load joins
// the log to its record.

#include "command/transfer/parts_log.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "command/transfer/checkpoint.h"
#include "files.h"
#include "support/testsupport.h"
#include "transfer/planned_records.h"

namespace {

using command::CopyObjectCheckpoint;
using command::DownloadFileCheckpoint;
using command::UploadFileCheckpoint;

UploadFileCheckpoint uploadPlan(int parts) { return checkpointtest::planned<UploadFileCheckpoint>(parts); }
DownloadFileCheckpoint downloadPlan(int parts) { return checkpointtest::planned<DownloadFileCheckpoint>(parts); }
CopyObjectCheckpoint copyPlan(int parts) { return checkpointtest::planned<CopyObjectCheckpoint>(parts); }

template <class R>
std::vector<std::pair<int, std::string>> completedIn(R& record) {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& p : command::planOf(record)) {
    if (!p.IsCompleted) continue;
    if constexpr (std::is_base_of_v<command::PartEtag, std::decay_t<decltype(p)>>) {
      out.emplace_back(p.PartNumber, p.ETag);
    } else {
      out.emplace_back(p.PartNumber, "");
    }
  }
  return out;
}

// ETags as a hostile or unusual service may send them: each reads back byte for byte.
TEST(PartsLog, EveryETagReadsBackAsSent) {
  const std::vector<std::string> etags = {
      "\"3858f62230ac3c915f300c664312c63f\"", "plain", "with blank", "100%", "%41", "line\nbreak\r", "tab\there",
      std::string("\x01\x7f\xff", 3), "\xe4\xb8\xad", "\"-5\""};
  UploadFileCheckpoint upload = uploadPlan(static_cast<int>(etags.size()));
  CopyObjectCheckpoint copy = copyPlan(static_cast<int>(etags.size()));
  std::string uploadLog = command::partsLogHeader(upload);
  std::string copyLog = command::partsLogHeader(copy);
  for (size_t i = 0; i < etags.size(); ++i) {
    command::appendPartsLogLine(uploadLog, static_cast<int>(i + 1), etags[i]);
    command::appendPartsLogLine(copyLog, static_cast<int>(i + 1), etags[i]);
  }
  EXPECT_EQ(command::applyPartsLog(uploadLog, upload), etags.size());
  EXPECT_EQ(command::applyPartsLog(copyLog, copy), etags.size());
  for (size_t i = 0; i < etags.size(); ++i) {
    EXPECT_EQ(upload.UploadParts[i].ETag, etags[i]);
    EXPECT_EQ(copy.CopyParts[i].ETag, etags[i]);
  }
  // One line a part, whatever bytes its ETag holds.
  EXPECT_EQ(std::count(uploadLog.begin(), uploadLog.end(), '\n'), static_cast<long>(etags.size() + 1));
}

// A log cut after any byte, as a kill in the middle of an append leaves it, applies exactly the
// lines that were written whole; a changed byte anywhere ends the log at the line that holds it.
TEST(PartsLog, ATornOrDamagedLogIsTrustedOnlyUpToItsLastWholeLine) {
  const std::vector<int> order = {3, 1, 5, 2, 4};
  DownloadFileCheckpoint plan = downloadPlan(5);
  UploadFileCheckpoint uploadP = uploadPlan(5);
  std::string download = command::partsLogHeader(plan);
  std::string upload = command::partsLogHeader(uploadP);
  std::vector<size_t> downloadEnds, uploadEnds;  // where each line ends
  for (int part : order) {
    command::appendPartsLogLine(download, part, "");
    downloadEnds.push_back(download.size());
    command::appendPartsLogLine(upload, part, "\"etag-" + std::to_string(part) + "\"");
    uploadEnds.push_back(upload.size());
  }
  auto wholeLinesIn = [](const std::vector<size_t>& ends, size_t length) {
    size_t n = 0;
    while (n < ends.size() && ends[n] <= length) ++n;
    return n;
  };
  for (size_t cut = 0; cut <= upload.size(); ++cut) {
    UploadFileCheckpoint r = uploadP;
    const size_t expected = wholeLinesIn(uploadEnds, cut);
    ASSERT_EQ(command::applyPartsLog(std::string_view(upload).substr(0, cut), r), expected) << cut;
    std::set<int> marked;
    for (const auto& [part, etag] : completedIn(r)) {
      marked.insert(part);
      EXPECT_EQ(etag, "\"etag-" + std::to_string(part) + "\"");
    }
    EXPECT_EQ(marked, std::set<int>(order.begin(), order.begin() + static_cast<long>(expected))) << cut;
  }
  for (size_t cut = 0; cut <= download.size(); ++cut) {
    DownloadFileCheckpoint r = plan;
    EXPECT_EQ(command::applyPartsLog(std::string_view(download).substr(0, cut), r), wholeLinesIn(downloadEnds, cut));
  }
  for (size_t at = 0; at < upload.size(); ++at) {
    for (unsigned char flip : {0x01, 0x20, 0x80}) {
      std::string damaged = upload;
      damaged[at] = static_cast<char>(damaged[at] ^ flip);
      UploadFileCheckpoint r = uploadP;
      // The lines before the one holding the changed byte (none when it is in the first line).
      const size_t before = wholeLinesIn(uploadEnds, at);
      ASSERT_EQ(command::applyPartsLog(damaged, r), before) << at << " " << int(flip);
    }
  }
}

// A log is applied only to the plan its first line names: not to another upload or copy, another
// temporary file, or a plan of another part count; a line naming a part outside the plan ends it.
TEST(PartsLog, ALogOfAnotherPlanOrPartIsNotApplied) {
  UploadFileCheckpoint upload = uploadPlan(3);
  std::string log = command::partsLogHeader(upload);
  command::appendPartsLogLine(log, 1, "\"a\"");
  struct Case {
    const char* what;
    void (*change)(UploadFileCheckpoint&);
  } cases[] = {
      {"another upload", [](UploadFileCheckpoint& r) { r.UploadId = "up-2"; }},
      {"another key", [](UploadFileCheckpoint& r) { r.Key = "k2"; }},
      {"another part count", [](UploadFileCheckpoint& r) { r.UploadParts = command::planUploadParts(30, {15, 2}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UploadFileCheckpoint other = uploadPlan(3);
    c.change(other);
    EXPECT_EQ(command::applyPartsLog(log, other), 0u);
    EXPECT_TRUE(completedIn(other).empty());
  }
  DownloadFileCheckpoint download = downloadPlan(3);
  std::string downloadLog = command::partsLogHeader(download);
  command::appendPartsLogLine(downloadLog, 2, "");
  DownloadFileCheckpoint otherFile = download;
  otherFile.TempFileInfo.TempFileUrl = "/t/a3bb189e-8bf9-3888-9912-ace4e6543002.oss.temp";
  EXPECT_EQ(command::applyPartsLog(downloadLog, otherFile), 0u);
  // Nor is an upload's log a copy's, with the same upload id.
  CopyObjectCheckpoint copy = copyPlan(3);
  copy.DestinationBucket = "b";
  EXPECT_EQ(command::applyPartsLog(log, copy), 0u);

  for (int outside : {0, 4}) {
    std::string bad = log;
    command::appendPartsLogLine(bad, outside, "\"x\"");
    command::appendPartsLogLine(bad, 2, "\"b\"");
    UploadFileCheckpoint r = uploadPlan(3);
    EXPECT_EQ(command::applyPartsLog(bad, r), 1u) << outside;
    EXPECT_EQ(completedIn(r), (std::vector<std::pair<int, std::string>>{{1, "\"a\""}}));
  }
}

// A load is the record, then its log; a whole save of the record takes the log's place; the
// removal of a checkpoint takes its log too.
TEST(PartsLog, ALoadJoinsTheLogToItsRecordAndASaveOrRemovalEndsIt) {
  testsupport::TempDir dir;
  const std::string path = dir.file("c.txt");
  const std::string logPath = command::partsLogPath(path);
  EXPECT_EQ(logPath, path + ".log");
  UploadFileCheckpoint plan = uploadPlan(3);
  ASSERT_TRUE(command::recordCheckpointFile(path, plan));
  std::string log = command::partsLogHeader(plan);
  command::appendPartsLogLine(log, 2, "\"b\"");
  testfiles::write(logPath, log);

  UploadFileCheckpoint loaded;
  ASSERT_TRUE(command::loadCheckpoint(path, loaded));
  EXPECT_EQ(completedIn(loaded), (std::vector<std::pair<int, std::string>>{{2, "\"b\""}}));

  // A record that cannot be read is not made whole by its log.
  testfiles::write(path, "<UploadFileCheckpoint><Bucket>b");
  UploadFileCheckpoint cut;
  EXPECT_FALSE(command::loadCheckpoint(path, cut));
  EXPECT_TRUE(completedIn(cut).empty());

  ASSERT_TRUE(command::recordCheckpointFile(path, loaded));
  EXPECT_FALSE(std::filesystem::exists(logPath));
  UploadFileCheckpoint again;
  ASSERT_TRUE(command::loadCheckpoint(path, again));
  EXPECT_EQ(completedIn(again), completedIn(loaded));

  testfiles::write(logPath, log);
  ASSERT_TRUE(command::removeCheckpointFile(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(logPath));
}

}  // namespace
