#pragma once
// The engine tests of one file's upload (upload_test.cc, multipart_test.cc, checks_test.cc)
// share this fixture: the upload command of upload_fixture.h against the fyr stand-in, the
// upload of one file as one batch job, and the steps that leave a checkpoint behind.

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "command/core/config.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/checkpoint_codec.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/upload/upload.h"
#include "files.h"
#include "upload_fixture.h"

namespace uploadtest {

using testsupport::Fault;

class UploadFile : public uploadtest::UploadEngine {
 protected:
  // Uploads path to key as one batch job (records, no console lines).
  int upload(const std::string& path, const std::string& key, const std::string& arcPath = "") {
    return uploadAs(path, key, statOf(path), arcPath);
  }
  // The same with the status the upload goes by.
  int uploadAs(const std::string& path, const std::string& key, const struct stat& info, const std::string& arcPath = "") {
    return static_cast<int>(command::uploadFile(cmd.context, {kBucket, key, path, info, std::nullopt, arcPath},
                                                {nullptr, nullptr, command::PrintMode::kBatchJob}));
  }
  // Reads the command's settings again from the configuration.
  void rereadSettings() {
    cmd.context.settings = command::readTransferSettings();
  }
  std::string checkpointOf(const std::string& key) const {
    return command::getCheckpointFile(checkpointDir(), kBucket, key, "", command::kUploadCheckpoint);
  }
  command::UploadFileCheckpoint loadRecord(const std::string& key) const {
    command::UploadFileCheckpoint r;
    EXPECT_TRUE(command::loadCheckpoint(checkpointOf(key), r));
    return r;
  }
  bool exists(const std::string& path) const { return ::access(path.c_str(), F_OK) == 0; }
  // A file of `size` random bytes in the test folder.
  std::string file(const std::string& name, int64_t size, unsigned seed = 7) {
    std::string path = dir.file(name);
    uploadtest::writeRandomFile(path, size, seed);
    return path;
  }
  // Leaves a checkpoint whose every part is recorded: its completion is refused with 500.
  std::string uncompletedUpload(const std::string& key) {
    std::string path = file(key, 3500);
    standin().addFault(Fault::status(500).method("POST").query("uploadId").times(0));
    EXPECT_EQ(upload(path, key), 0);
    standin().clearFaults();
    return path;
  }
  // Leaves a checkpoint behind: every part from the third one fails with 500 on every attempt.
  std::string interruptedUpload(const std::string& name, const std::string& key) {
    std::string path = file(name, 5500);
    standin().addFault(Fault::status(500).method("PUT").query("partNumber").nth(3).times(0));
    EXPECT_EQ(upload(path, key), 0);
    standin().clearFaults();
    EXPECT_TRUE(exists(checkpointOf(key)));
    return path;
  }
};

}  // namespace uploadtest
