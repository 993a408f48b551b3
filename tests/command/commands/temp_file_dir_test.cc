// Where a download writes its temporary file, and the "TempFileDir:" line that tells it, through
// the real program against the stand-in: an object below and one above the big-file threshold,
// with and without -tempFileDir. The temporary file is caught while the stand-in holds the reply.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "cp_program.h"

namespace {

using cptest::kBase;
using testsupport::Fault;

class DownloadTempFolder : public cptest::CpStandinSuite {
 protected:
  void SetUp() override {
    cptest::CpStandinSuite::SetUp();
    program.writeConfig({{"defaultPartSize", "1000"}, {"defaultBigfileThreshold", "2500"}});
    std::filesystem::create_directories(local);
  }
  // A `before` for cp: once a temporary download file exists below one of the folders, the
  // folder that holds it is written to the file `seen` (once).
  std::function<void()> noteTempFolder(std::vector<std::string> folders) const {
    return cptest::CpProgram::signalWhen(
        [folders, seen = seen] {
          // Files come and go while the folders are read: no error may end the watch.
          std::error_code ec;
          for (const auto& folder : folders) {
            for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
              const std::filesystem::path& p = it->path();
              if (!p.string().ends_with(".oss.temp")) continue;
              testfiles::write(seen, p.parent_path().string());
              return true;
            }
            ec.clear();
          }
          return false;
        },
        0, std::chrono::milliseconds(2));
  }

  testsupport::TempDir dir;
  std::string local = dir.file("local");
  std::string temps = dir.file("temps");
  std::string seen = dir.file("seen");
};

TEST_F(DownloadTempFolder, TheLineShowsWhereTheTemporaryFileIsWritten) {
  struct Case {
    const char* name;
    size_t size;
    bool tempFileDir;
  } cases[] = {
      {"one request, no folder given", 2000, false},
      {"ranged, no folder given", 6000, false},
      {"one request, -tempFileDir", 2000, true},
      {"ranged, -tempFileDir", 6000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(seen);
    const std::string data = cptest::pseudoRandom(c.size, c.size);
    put("t/obj", data);
    const std::string target = local + "/sub/obj";
    std::filesystem::create_directories(local + "/sub");
    // Every GET waits a moment after its first bytes, while the file is caught.
    fyr().addFault(Fault::stall(0.3, 200).method("GET").times(0));
    std::vector<std::string> args = {"oss://t/obj", target};
    if (c.tempFileDir) args.push_back("-tempFileDir=" + temps);
    testchild::Outcome o = program.cp(args, noteTempFolder({local, temps}));
    fyr().clearFaults();
    ASSERT_EQ(o.exitCode, 0) << o.output;
    EXPECT_TRUE(testfiles::read(target) == data);
    const std::string folder = c.tempFileDir ? temps : local + "/sub";
    ASSERT_TRUE(std::filesystem::exists(seen)) << "no temporary file was seen";
    EXPECT_EQ(testfiles::read(seen), folder);
    const std::string shown = c.tempFileDir ? temps : "the folder of each downloaded file";
    EXPECT_NE(o.output.find("\nTempFileDir: " + shown), std::string::npos) << o.output;
    EXPECT_EQ(cptest::pathsBelow(local), (std::vector<std::string>{local + "/sub", target}));
    EXPECT_TRUE(cptest::pathsBelow(temps).empty());
    std::filesystem::remove(target);
  }
}

}  // namespace
