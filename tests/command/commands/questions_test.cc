// The yes/no questions of the commands, answered on a real terminal: the program runs in a child
// on a pseudo-terminal of its own against the stand-ins, and each kind of question gets the same
// table of answers (Enter alone, "y", "Y " with a blank, "yes", "n", the end of input). Only a
// typed yes lets a question whose yes deletes, moves or overwrites something go on; Enter alone
// also accepts the question whose yes makes only an empty folder. A no says that nothing was done.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command/app/init.h"
#include "command/app/registry.h"
#include "command/commands/help.h"
#include "command/commands/version.h"
#include "object_commands.h"
#include "support/pty.h"

namespace {

using objtest::kBase;
using objtest::kBucket;

// One kind of question: how to set it up, the command line that asks it, the question's text,
// and what a yes leaves that a no does not.
struct QuestionKind {
  const char* name;
  bool enterIsYes;  // Enter alone answers yes
  int exitOnNo;     // the exit status after a no (after a yes it is 0)
};

class Questions : public objtest::ObjectCommands {
 protected:
  // What one run left: its exit status and the terminal's screen.
  struct Asked {
    int exitCode = -1;
    std::string screen;
  };

  // Runs "lumiraq words..." on a terminal; once the question is on the screen, types keys.
  Asked ask(const std::vector<std::string>& words, const std::string& question, const std::string& keys) {
    std::vector<std::string> argv = {"lumiraq"};
    argv.insert(argv.end(), words.begin(), words.end());
    const std::string config = program.dir().file("config");
    const std::string accountUrl = account_->baseUrl();
    const std::string checkpoints = program.checkpointDir();
    testsupport::PtyChild pty(
        [argv, config, accountUrl, checkpoints] {
          command::resetConfigStateForTest();
          command::resetFyrClientsForTest();
          command::configFilePath = config;
          command::useAccountBaseUrlsForTest(accountUrl, accountUrl);
          command::RunWith(argv, [checkpoints] {
            command::registerCommand(command::initHelp());
            command::registerCommand(command::initVersion());
            command::registerCommand(command::initRm());
            for (command::CommandPtr made : {command::initCp(), command::initMv()}) {
              // The checkpoints of a transfer stay in the test's folder.
              auto* c = static_cast<command::transferCommand*>(made.get());
              c->define = [c, define = c->define, checkpoints](command::OptionParser& fs) {
                define(fs);
                c->context.folders.checkpointDir = checkpoints;
              };
              command::registerCommand(made);
            }
            command::sortCommands();
          });
        },
        400);
    Asked out;
    EXPECT_TRUE(pty.waitFor(question)) << pty.screen();
    pty.send(keys);
    out.exitCode = pty.wait();
    out.screen = pty.screen();
    return out;
  }

  // Asks the question of kind once per answer of the table; before sets the stage of each run
  // and yesLeft tells whether the run did what a yes does.
  void answerTable(const QuestionKind& kind, const std::function<void()>& before, const std::vector<std::string>& words,
                   const std::string& question, const std::function<bool()>& yesLeft) {
    struct Answer {
      const char* name;
      const char* keys;
      bool yes;
    } answers[] = {
        {"Enter alone", "\n", kind.enterIsYes}, {"y", "y\n", true},   {"Y and a blank", "Y \n", true},
        {"yes", "yes\n", true},                 {"n", "n\n", false}, {"the end of input", "\x04", false},
    };
    for (const Answer& a : answers) {
      SCOPED_TRACE(std::string(kind.name) + ", " + a.name);
      before();
      Asked asked = ask(words, question, a.keys);
      EXPECT_EQ(asked.exitCode, a.yes ? 0 : kind.exitOnNo) << asked.screen;
      EXPECT_EQ(yesLeft(), a.yes) << asked.screen;
      const bool toldNothingDone = asked.screen.find(": nothing was done") != std::string::npos;
      EXPECT_EQ(toldNothingDone, !a.yes) << asked.screen;
    }
  }

  std::string local = dir.file("local");
};

TEST_F(Questions, DeleteOneObject) {
  answerTable({"rm of one object", false, 0}, [this] { put("a.zip", "x"); }, {"rm", "oss://a.zip"},
              "Do you want delete object [oss://a.zip] in yout bucket? Please input (y/n) to confirm:",
              [this] { return !object("a.zip"); });
}

TEST_F(Questions, DeleteTheBucket) {
  account_->set("base_path", "");
  answerTable(
      {"rm of the bucket", false, 0},
      [this] {
        fyr().reset();
        fyr().createBucket(kBucket);
      },
      {"rm", "oss://"}, "Do you want delete bucket [bkt] ? Please input (y/n) to confirm:",
      [this] {
        for (const auto& r : requests("DELETE")) {
          if (r.path == "/" + std::string(kBucket)) return true;
        }
        return false;
      });
}

TEST_F(Questions, DeleteEachKeyOfAPrefix) {
  answerTable({"rm -r", false, 0}, [this] { put("q/a", "x"); }, {"rm", "-r", "oss://q/", "-o=" + reports},
              "Do you want delete object [oss://q/a] ? Please input (y/n) to confirm:",
              [this] { return !object("q/a"); });
}

TEST_F(Questions, MoveEachObjectOfAPrefix) {
  answerTable(
      {"mv -r", false, 0},
      [this] {
        fyr().reset();
        fyr().createBucket(kBucket);
        put("m/a.zip", "x");
      },
      {"mv", "-r", "oss://m/", "oss://n/", "-o=" + reports},
      "Do you want [move] key [m/a.zip] in the bucket to key [n/m/a.zip] in the bucket? Please input (y/n) to confirm:",
      [this] { return !object("m/a.zip") && object("n/m/a.zip") == "x"; });
}

TEST_F(Questions, DownloadOverALocalFile) {
  const std::string target = local + "/d/a.zip";
  answerTable(
      {"cp -r download", false, 0},
      [this, target] {
        put("d/a.zip", "new");
        std::filesystem::create_directories(local + "/d");
        testfiles::write(target, "old");
      },
      {"cp", "-r", "oss://d/", local, "-o=" + reports},
      "Do you want download key [d/a.zip] in your bucket to [" + target + "] ? Please input (y/n) to confirm:",
      [target] { return testfiles::read(target) == "new"; });
}

// The archive question of an upload: a no ends the command as interrupted, before the upload
// and before any folder object is written.
TEST_F(Questions, ArchiveTheUploadedFile) {
  const std::string file = dir.file("f.zip");
  const std::string arc = dir.file("arc");
  answerTable(
      {"cp -arcDir", false, 9},
      [this, file, arc] {
        fyr().reset();
        fyr().createBucket(kBucket);
        std::filesystem::remove_all(arc);
        testfiles::write(file, "zip");
      },
      {"cp", file, "oss://up/", "-arcDir=" + arc},
      "Do you want archive source path [" + file + "] to archive path [" + arc + "] ? Please input (y/n) to confirm:",
      [this, file] {
        const bool sent = object("up/f.zip") == "zip" && !std::filesystem::exists(file);
        EXPECT_EQ(object("up/").has_value(), sent) << "the folder object comes with the upload";
        return sent;
      });
}

// The one question whose yes writes nothing over anything: an empty folder where a folder key
// would land.
TEST_F(Questions, DownloadAFolderKeyAsAnEmptyFolder) {
  const std::string target = local + "/e";
  answerTable(
      {"cp of a folder key", true, 0},
      [this, target] {
        put("e/", "");
        std::filesystem::remove_all(target);
      },
      {"cp", "oss://e/", target},
      // The question's second line; its first ends in a blank that the screen does not keep.
      "This command will only download a empty folder as [" + target + "]. Please input (y/n) to confirm:",
      [target] { return std::filesystem::is_directory(target); });
}

}  // namespace
