#pragma once
// What the tests of cp between two cloud paths share: the stand-in suite of the cp tests with
// the copy's record read back (its file, its finished parts), the copy requests of the stand-in's
// log told apart (CopyObject, CopyPart), an object read back through a download of the program,
// and parts of 1 MiB.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command/transfer/checkpoint.h"
#include "cp_program.h"
#include "files.h"
#include "support/standin.h"
#include "support/testsupport.h"

namespace copytest {

using cptest::kBase;
using cptest::kBucket;
using cptest::Outcome;
using testsupport::LoggedRequest;

// One CopyPart as the stand-in logged it.
struct LoggedPart {
  int number = 0;
  std::string uploadId;
  std::string range;
};

class CpCopy : public cptest::CpStandinSuite {
 protected:
  static constexpr int64_t kMib = 1024 * 1024;

  std::string copyCheckpointOf(const std::string& userDst) const {
    return command::getCheckpointFile(program.checkpointDir(), kBucket, kBase + userDst, "", command::kCopyCheckpoint);
  }
  // The record of the copy to userDst (nullopt when there is none or it cannot be read).
  std::optional<command::CopyObjectCheckpoint> recordOf(const std::string& userDst) const {
    command::CopyObjectCheckpoint r;
    if (!std::filesystem::exists(copyCheckpointOf(userDst)) || !command::loadCheckpoint(copyCheckpointOf(userDst), r)) {
      return std::nullopt;
    }
    return r;
  }
  std::set<int> recordedParts(const std::string& userDst) const {
    std::set<int> done;
    if (auto r = recordOf(userDst)) {
      for (const auto& p : r->CopyParts) {
        if (p.IsCompleted) done.insert(p.PartNumber);
      }
    }
    return done;
  }
  std::vector<std::string> filesInCheckpointFolder() const { return program.checkpointFiles(); }
  static bool isCopyRequest(const LoggedRequest& r) { return r.method == "PUT" && r.header("x-amz-copy-source"); }
  // The CopyPart requests of the log, in arrival order.
  static std::vector<LoggedPart> copyParts(const std::vector<LoggedRequest>& log) {
    std::vector<LoggedPart> out;
    for (const auto& r : log) {
      if (!isCopyRequest(r) || !r.queryParam("partNumber")) continue;
      out.push_back({std::stoi(*r.queryParam("partNumber")), r.queryParam("uploadId").value_or(""),
                     r.header("x-amz-copy-source-range").value_or("")});
    }
    return out;
  }
  static int copyObjects(const std::vector<LoggedRequest>& log) {
    return static_cast<int>(std::count_if(log.begin(), log.end(),
                                          [](const auto& r) { return isCopyRequest(r) && !r.queryParam("partNumber"); }));
  }
  static std::set<int> numbersOf(const std::vector<LoggedPart>& parts) {
    std::set<int> out;
    for (const auto& p : parts) out.insert(p.number);
    return out;
  }
  // The object at userPath as a download of the program reads it back, or nullopt.
  std::optional<std::string> readBack(const std::string& userPath) {
    const std::string target = local_.file("back-" + std::to_string(++readBacks_));
    Outcome o = program.cp({"oss://" + userPath, target});
    if (o.exitCode != 0) {
      ADD_FAILURE() << o.output;
      return std::nullopt;
    }
    return testfiles::read(target);
  }
  void useSmallParts() { program.writeConfig({{"defaultPartSize", "1MB"}, {"defaultBigfileThreshold", "1MB"}}); }

  testsupport::TempDir local_;
  int readBacks_ = 0;
};

}  // namespace copytest
