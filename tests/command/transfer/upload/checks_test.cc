// The checks around one file's upload, against the fyr stand-in: -u and -dryRun send nothing
// when nothing is to be sent, and -arcDir moves a file only after its upload and only while it
// is the file that was uploaded.

#include "command/transfer/upload/checks.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include <string>

#include <gtest/gtest.h>

#include "assist/crypto.h"
#include "files.h"
#include "upload_file_fixture.h"

namespace {

using namespace uploadtest;

TEST_F(UploadFile, UpdateAndDryRunSendNothingWhenNothingIsToBeSent) {
  std::string path = file("same.zip", 100);
  struct timespec past[2] = {{::time(nullptr) - 100, 0}, {::time(nullptr) - 100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);  // older than the object it becomes
  ASSERT_EQ(upload(path, "same.zip"), 1);
  cmd.context.switches.update = true;
  standin().clearLog();
  EXPECT_EQ(upload(path, "same.zip"), 2);
  EXPECT_EQ(standin().requestLog().size(), 1u);  // the metadata request only
  EXPECT_NE(succeeded->lines().back().find("skip since the source is not changed"), std::string::npos);

  standin().addFault(Fault::status(500).method("HEAD").times(0));
  EXPECT_EQ(upload(path, "same.zip"), 0);
  EXPECT_NE(failed->lines().back().find("skip since the status of source is unknown"), std::string::npos);
  standin().clearFaults();

  cmd.context.switches.update = false;
  cmd.context.switches.dryRun = true;
  standin().clearLog();
  EXPECT_EQ(upload(path, "dry.zip"), 1);
  EXPECT_TRUE(standin().requestLog().empty());
  EXPECT_NE(succeeded->lines().back().find("success message [dry run done]"), std::string::npos);
}

TEST_F(UploadFile, AnArchivedFileIsMovedOnlyAfterItsUpload) {
  std::string path = file("moved.zip", 3100);
  std::string data = testfiles::read(path);
  std::string arc = dir.file("arc/sub/moved.zip");
  ASSERT_EQ(upload(path, "moved.zip", arc), 1);
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(testfiles::read(arc), data);
  EXPECT_EQ(standin().objectData(kBucket, "moved.zip"), data);

  // An archive path that is a folder: the file stays, a warning is recorded, the item is done.
  std::string stays = file("stays.zip", 10);
  std::string blocked = dir.file("arc/blocked.zip");
  ASSERT_EQ(::mkdir(blocked.c_str(), 0755), 0);
  ASSERT_EQ(upload(stays, "stays.zip", blocked), 1);
  EXPECT_TRUE(exists(stays));
  ASSERT_EQ(warned->lines().size(), 1u);
  EXPECT_NE(warned->lines()[0].find("Archive file " + stays + " --> " + blocked + " failed due to"), std::string::npos);
  ASSERT_TRUE(cmd.firstWarning.first());
  EXPECT_NE(cmd.firstWarning.first()->text().find("Archive file"), std::string::npos);
}

TEST_F(UploadFile, AFileChangedBeforeItsArchiveLosesItsObject) {
  std::string path = file("changed.zip", 100);
  struct stat info = statOf(path);
  info.st_mtim.tv_sec -= 10;
  std::string arc = dir.file("arc2/changed.zip");
  EXPECT_EQ(uploadAs(path, "changed.zip", info, arc), 0);
  EXPECT_TRUE(exists(path));
  EXPECT_FALSE(exists(arc));
  EXPECT_FALSE(standin().objectData(kBucket, "changed.zip"));
  EXPECT_NE(failed->lines().back().find("Try to archive file but source file [" + path + "] changed"), std::string::npos);
}

}  // namespace
