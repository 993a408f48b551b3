// cp's upload of a list of local sources, which no option selects: the real program in a child
// whose cp has multiSourceMode set, against the account stand-in and the fyr stand-in. A comma
// list and a list file, de-duplicated; listed files whatever their type, listed folders through
// the folder walk; the refusals before any request; failing sources inside the task.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "cp_program.h"
#include "files.h"

namespace {

using cptest::anyLineHas;
using cptest::joinedLines;
using cptest::Outcome;
using cptest::reportRecords;

class CpListUpload : public cptest::CpStandinSuite {
 protected:
  // Returns the full path, ready to be put in a list. A name with a folder in it, such as
  // "f/x.zip", also creates src/f, which tests then list as a folder source.
  std::string local(const std::string& name, const std::string& data = "data") {
    std::string path = program.dir().file("src/" + name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testfiles::write(path, data);
    return path;
  }
  Outcome cpList(int mode, const std::string& list, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {list, "oss://up"};
    args.insert(args.end(), more.begin(), more.end());
    // Mode 1 takes the list argument as comma-separated paths, mode 2 as the path of a file
    // holding one source per line.
    return program.cpWith(args, [mode](command::cpCommand& c) { c.multiSourceMode = mode; });
  }
  std::string reports() const { return program.dir().file("reports"); }
};

TEST_F(CpListUpload, CommaListDropsEmptyPiecesAndRepeats) {
  std::string a = local("a.zip", "aaa");
  std::string b = local("b.zip", "bb");
  // The pieces are a, an empty one, b, and a again behind a space, so the repeat is found only if
  // blanks are trimmed before comparing.
  Outcome o = cpList(1, a + ",," + b + ", " + a, {"-o=" + reports()});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(userKeys(), (std::set<std::string>{"up/", "up/a.zip", "up/b.zip"}));
  EXPECT_EQ(object("up/a.zip"), "aaa");
  EXPECT_EQ(object("up/b.zip"), "bb");
  auto succeeded = reportRecords(reports(), "succeed");
  // The keys cannot show a repeated upload, since a second a.zip would overwrite the first; the
  // success records can.
  EXPECT_EQ(std::count_if(succeeded.begin(), succeeded.end(),
                          [](const std::string& l) { return l.find("upload succeed") != std::string::npos; }),
            2)
      << joinedLines(succeeded);
}

TEST_F(CpListUpload, ListFileWithFilesOfAnyTypeAndFolders) {
  std::string notes = local("notes.txt", "n");
  local("f/x.zip", "x");
  local("f/notes.txt", "refused inside a folder");
  std::string listFile = program.dir().file("list.txt");
  // Blank lines and the spaces around a path must not become part of a source.
  testfiles::write(listFile, "\n   " + notes + "  \n\n" + program.dir().file("src/f") + "\n\n");
  Outcome o = cpList(2, listFile, {"-r", "-f"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  // The two notes.txt files differ only in how they were reached: the listed one is uploaded, the
  // one met in the folder walk is refused, and the exit status is still 0.
  EXPECT_EQ(userKeys(), (std::set<std::string>{"up/", "up/notes.txt", "up/f/", "up/f/x.zip"}));
  EXPECT_TRUE(anyLineHas(testfiles::lines(o.output),
                         "Error: Unsupported file type [" + program.dir().file("src/f/notes.txt") + "]"))
      << o.output;
}

TEST_F(CpListUpload, RefusalsBeforeAnyRequest) {
  std::string a = local("a.zip");
  std::string inner = local("f/x.zip");
  struct Case {
    const char* name;
    int mode;
    std::string list;
    int wantExit;
    std::string wantLine;
  } cases[] = {
      {"unknown mode", 3, a, 3, "Error: Invalid msm [3], possible values are:[1|2]"},
      {"unreadable list file", 2, program.dir().file("missing.txt"), 1,
       "Error: Cannot upload to [oss://bkt/u/1001/up], get upload file list from [" + program.dir().file("missing.txt") +
           "] encountering error, ["},
      {"nested paths", 1, a + "," + program.dir().file("src/f") + "," + inner, 3, "is nested with path ["},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Settle first, then clear, so that the emptiness check below sees this run's requests alone.
    settleLog();
    fyr().clearLog();
    Outcome o = cpList(tc.mode, tc.list, {"-r"});
    EXPECT_EQ(o.exitCode, tc.wantExit) << o.output;
    EXPECT_TRUE(anyLineHas(testfiles::lines(o.output), tc.wantLine)) << o.output;
    EXPECT_TRUE(fyr().requestLog().empty());
  }
}

TEST_F(CpListUpload, AFailingSourceLeavesTheOthersUploaded) {
  std::string a = local("a.zip", "a");
  local("f/x.zip");
  std::string missing = program.dir().file("src/gone.zip");
  // The missing file comes first, so a.zip arrives only if the task goes on after a failure.
  // Without -r the folder fails too, leaving no "up/f/" key.
  Outcome o = cpList(1, missing + "," + a + "," + program.dir().file("src/f"), {"-o=" + reports()});
  EXPECT_EQ(o.exitCode, 8) << o.output;
  EXPECT_EQ(userKeys(), (std::set<std::string>{"up/", "up/a.zip"}));
  auto out = testfiles::lines(o.output);
  EXPECT_TRUE(anyLineHas(out, "Error: Must pass -r to upload folder [" + program.dir().file("src/f") + "]!")) << o.output;
  EXPECT_TRUE(anyLineHas(out, "Error: ")) << o.output;
  auto failed = reportRecords(reports(), "failed");
  EXPECT_TRUE(anyLineHas(failed, missing + " --> fyr://bkt/u/1001/up/gone.zip")) << joinedLines(failed);
}

}  // namespace
