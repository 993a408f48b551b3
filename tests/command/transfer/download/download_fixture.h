#pragma once
// What the download engine's tests share: random bytes, files read back and listed, and a
// download command against the fyr stand-in with its own checkpoint folder, whose context is
// built anew from its fields before each engine call.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command/transfer/checkpoint.h"
#include "command/transfer/download/download.h"
#include "upload_fixture.h"

namespace downloadtest {

using uploadtest::kBucket;

inline std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::string> filesBelow(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

class DownloadEngine : public uploadtest::UploadEngine {
 protected:
  void SetUp() override {
    uploadtest::UploadEngine::SetUp();
    ASSERT_TRUE(assist::MkdirAll(checkpointDir() + "/download", 0755));
    target = dir.file("out/obj.bin");
  }
  // The GET requests of the log.
  std::vector<testsupport::LoggedRequest> gets() {
    std::vector<testsupport::LoggedRequest> out;
    for (auto& r : standin().requestLog()) {
      if (r.method == "GET" && r.path.find("/" + std::string(kBucket) + "/") != std::string::npos) out.push_back(r);
    }
    return out;
  }
  // The context of cmd as its fields stand now.
  const command::TransferContext& context() {
    return cmd.context;
  }
  // key to path (target status as given) as one item with records, its attributes read first.
  int download(const std::string& key, const std::string& path, std::optional<struct stat> fileStat = std::nullopt) {
    command::DownloadRequest r{.bucket = kBucket, .key = key, .versionId = "", .fileUrl = path, .fileStat = fileStat};
    return static_cast<int>(command::downloadFile(context(), r, withRecords));
  }
  // key to path with the attributes meta, as read before.
  int downloadAsRead(const std::string& key, const std::string& path, const command::MetaContext& meta) {
    command::DownloadRequest r{.bucket = kBucket, .key = key, .versionId = "", .fileUrl = path, .meta = meta};
    return static_cast<int>(command::downloadFileWithMetaContext(context(), r, withRecords));
  }
  // One item alone with records, with a bar and a limiter of its own.
  const command::ItemChannel withRecords{nullptr, nullptr, command::PrintMode::kAloneWithRecords};
  std::string checkpointOf(const std::string& key) {
    return command::getCheckpointFile(checkpointDir(), kBucket, key, "", command::kDownloadCheckpoint);
  }
  std::string target;
};

}  // namespace downloadtest
