#pragma once
// What the task-framework tests share: a fyr stand-in per suite, the process-wide configuration
// and storage client pointed at it (no retries, no logs in the home folder), the process-wide
// counters back at their start values, and a parser holding the positional words of a run.

#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "command/core/client.h"
#include "command/core/config.h"
#include "command/core/option_parser.h"
#include "files.h"
#include "progress/counters.h"
#include "support/counters.h"
#include "support/standin.h"
#include "support/testsupport.h"

namespace tasktest {

inline constexpr const char* kAk = "task:AK";
inline constexpr const char* kSk = "task-secret";

using testsupport::resetCounters;

// A parser whose positional list is `words` (options -r and -fr defined), handed to cmd.
template <class Cmd>
std::unique_ptr<command::OptionParser> giveWords(Cmd& cmd, const std::vector<std::string>& words) {
  auto fs = std::make_unique<command::OptionParser>("lumiraq");
  bool* recursive = nullptr;
  if constexpr (requires { cmd.recursion.recursive; }) {
    recursive = &cmd.recursion.recursive;  // a batch command's -r
  } else {
    recursive = &cmd.recursive;
  }
  fs->boolVar(recursive, "r", false, "");
  fs->boolVar(&cmd.forceRecord, "fr", false, "");
  EXPECT_TRUE(fs->parse(words).has_value());
  cmd.setFlagSet(fs.get());
  return fs;
}

// The names in folder, sorted (empty when it does not exist).
inline std::vector<std::string> listFolder(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The content of the report of kind ("succeed", "failed", "warning") in folder, or "(none)".
inline std::string reportOf(const std::string& folder, const std::string& kind) {
  for (const auto& n : listFolder(folder)) {
    if (n.find("_" + kind + "_report_") != std::string::npos) return testfiles::read(folder + "/" + n);
  }
  return "(none)";
}

// The lines of a report without their leading UTC stamp ("2024-01-02T03:04:05Z ").
inline std::vector<std::string> records(const std::string& text) {
  std::vector<std::string> out;
  for (auto& l : testfiles::lines(text)) out.push_back(l.size() > 21 && l[20] == ' ' ? l.substr(21) : l);
  return out;
}

class StandinTask : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testsupport::StandinOptions options;
    options.ak = kAk;
    options.sk = kSk;
    standin_ = new testsupport::FyrStandin(options);
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }

  void SetUp() override {
    standin_->reset();
    resetCounters();
    command::configMap.clear();
    command::configMap["endpoint"] = standin_->endpoint();
    command::configMap["ak"] = kAk;
    command::configMap["sk"] = kSk;
    command::configMap["maxRetryCount"] = "0";
    command::configMap["showProgressBar"] = "false";
    ASSERT_TRUE(command::refreshFyrClient(false).has_value());
  }
  void TearDown() override {
    command::resetFyrClientsForTest();
    command::configMap.clear();
    resetCounters();
  }

  testsupport::FyrStandin& standin() { return *standin_; }

  testsupport::TempDir dir;

 private:
  static inline testsupport::FyrStandin* standin_ = nullptr;
};

// A stand-in task whose account root is the bucket "bkt" (created) with no base path.
class BucketTask : public StandinTask {
 protected:
  void SetUp() override {
    StandinTask::SetUp();
    standin().createBucket("bkt");
    command::configMap["bucketName"] = "bkt";
    command::configMap["basePath"] = "";
  }
};

}  // namespace tasktest
