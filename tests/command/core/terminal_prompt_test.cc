// The line editor and the password prompt, each run in a child on a terminal of its own: keys
// typed into the terminal, the line returned, what the screen shows, and the terminal mode that
// is left behind.

#include "command/core/terminal_prompt.h"

#include <signal.h>
#include <termios.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "child.h"
#include "files.h"
#include "support/pty.h"
#include "support/testsupport.h"

namespace {

using testsupport::PtyChild;

// What a terminal sends for the arrow keys: an escape character, a bracket and a letter.
constexpr const char* kLeft = "\x1b[D";
constexpr const char* kRight = "\x1b[C";
constexpr const char* kBackspace = "\x7f";

// The parent plays the user at the terminal while the prompt runs in a child process. The child
// shares no memory with the test, so its outcome comes back through a file, which is read once the
// child has ended.
class Prompt : public ::testing::Test {
 protected:
  // The child body: one prompt (the line editor with prefill, or the password prompt), its
  // outcome written to a file as "ok:<line>" or "error:<text>".
  std::function<void()> body(std::string prefill, bool password = false) {
    // A local copy of the path, so that the returned function captures no pointer to the fixture.
    std::string file = result_;
    return [file, prefill, password] {
      auto prompt = command::TerminalPrompt::open();
      if (!prompt) {
        testfiles::write(file, "open failed:" + prompt.error().text());
        std::_Exit(2);
      }
      auto line = password ? (*prompt)->readPassword("Pass:") : (*prompt)->readLine("Name:", prefill);
      // The prompt is ended by hand because _Exit runs no destructors. Without this line the
      // terminal mode checked by expectRestored would be that of a prompt still open.
      prompt->reset();
      testfiles::write(file, line ? "ok:" + *line : "error:" + line.error().text());
      std::_Exit(0);
    };
  }
  std::string result() const { return testfiles::read(result_); }

  // The terminal is back in the mode it had before the child started, a cooked one.
  static void expectRestored(const PtyChild& pty) {
    EXPECT_TRUE(pty.modeUnchanged()) << "terminal left in another mode";
    // An unchanged mode alone would also hold for a terminal that started out raw. These flags
    // show that echo, line-wise input and the signal keys are on.
    EXPECT_EQ(pty.mode().c_lflag & (ECHO | ICANON | ISIG), static_cast<tcflag_t>(ECHO | ICANON | ISIG));
  }

  testsupport::TempDir dir_;
  // Has to stay below dir_: members are initialised in the order of declaration, and this one uses
  // the folder.
  std::string result_ = dir_.file("result");
};

TEST_F(Prompt, TheLineEditorEditsThePrefilledLine) {
  struct Case {
    const char* name;
    std::string prefill;
    std::string keys;  // typed after the prompt appeared
    std::string line;
  };
  // Two steps left from the end of "alice" put the cursor between "i" and "c". Typing X there
  // gives "aliXce", Ctrl-U leaves "ce" and Ctrl-K leaves "ali".
  const std::string left2 = std::string(kLeft) + kLeft;
  // Some key strings are split in two because a hex escape takes in every hex digit after it:
  // "\x06b" would be one character, while "\x06" "b" is Ctrl-F and then the letter b.
  const Case cases[] = {
      {"typed into an empty line", "", "bob\r", "bob"},
      {"Enter alone accepts the prefilled text", "alice", "\r", "alice"},
      {"line feed is Enter too", "alice", "\n", "alice"},
      {"backspace deletes before the cursor", "alice", "\x7f\x7f\x7fx\r", "alx"},
      {"backspace at the start deletes nothing", "ab", "\x01\x7f\x7fz\r", "zab"},
      {"Ctrl-H is backspace", "ab", "\x08\r", "a"},
      {"left moves the insertion point", "alice", left2 + "X\r", "aliXce"},
      {"right moves it back, not past the end", "abc", left2 + kRight + kRight + kRight + "d\r", "abcd"},
      {"left stops at the start", "ab", left2 + kLeft + "0\r", "0ab"},
      {"home and end", "mid", "\x1b[H<\x1b[F>\r", "<mid>"},
      {"home and end in their other forms", "mid", "\x1bOH1\x1bOF2\x1b[1~3\x1b[4~4\x1b[7~5\x1b[8~6\r", "531mid246"},
      {"Ctrl-A, Ctrl-E, Ctrl-B, Ctrl-F", "ace", "\x01\x06" "b\x05\x02" "d\r", "abcde"},
      {"delete removes under the cursor", "alice", "\x01\x1b[3~\r", "lice"},
      {"delete at the end removes nothing", "ab", "\x1b[3~\r", "ab"},
      {"Ctrl-D in a line deletes under the cursor", "abc", "\x01\x04\r", "bc"},
      {"Ctrl-U deletes before the cursor", "alice", left2 + "\x15\r", "ce"},
      {"Ctrl-K deletes from the cursor", "alice", left2 + "\x0b\r", "ali"},
      {"the whole line can be emptied", "alice", "\x01\x0b\r", ""},
      {"blanks are kept", "", "  a b  \r", "  a b  "},
      {"characters beyond ASCII, deleted whole", "zoë", "\x7f" "e\r", "zoe"},
      {"wide characters", "", "日本語\x7f\r", "日本"},
      {"insertion between wide characters", "日本", std::string(kLeft) + "X\r", "日X本"},
      {"bytes that are not UTF-8 are dropped", "", "a\xff" "b\x80" "c\xc3(d\r", "abc(d"},
      {"control characters are ignored", "", "a\tb\x07\x1a" "c\r", "abc"},
      {"unknown sequences are ignored", "x", "\x1b[A\x1b[B\x1b[2;5C\x1b[15~y\r", "xy"},
      {"a lone escape is dropped, the key after it kept", "", "\x1bqz\r", "qz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyChild pty(body(c.prefill));
    // Typing starts only when the prompt and the prefilled text are on the screen, so the keys
    // reach the editor and not the terminal's own line handling.
    ASSERT_TRUE(pty.waitFor("Name:" + c.prefill)) << pty.screen();
    pty.send(c.keys);
    EXPECT_EQ(pty.wait(), 0) << pty.screen();
    EXPECT_EQ(result(), "ok:" + c.line);
    // What the user saw last is the line returned (the screen model drops trailing blanks).
    ASSERT_FALSE(pty.rows().empty());
    std::string shown = "Name:" + c.line;
    // The last blanks are cut from the expected row as well: "  a b  " is returned whole but
    // compared on the screen as "Name:  a b". The colon of the prompt guarantees that a character
    // other than a blank is found.
    shown.erase(shown.find_last_not_of(' ') + 1);
    EXPECT_EQ(pty.rows()[0], shown);
    expectRestored(pty);
  }
}

TEST_F(Prompt, TheCursorFollowsTheCellWidthOfWhatIsAfterIt) {
  PtyChild pty(body("日本"));
  ASSERT_TRUE(pty.waitFor("Name:日本"));
  // Counted from zero: five cells for the prompt and two for each of the two wide characters.
  EXPECT_EQ(pty.cursorColumn(), 9);
  pty.send(std::string(kLeft) + "X");
  ASSERT_TRUE(pty.waitFor("Name:日X本"));
  EXPECT_EQ(pty.cursorColumn(), 8);  // prompt 5, 日 2, X 1
  pty.send("\r");
  EXPECT_EQ(pty.wait(), 0);
}

TEST_F(Prompt, ALineLongerThanTheRowScrollsInsteadOfWrapping) {
  PtyChild pty(body(""), 20);  // room for 14 characters after "Name:"
  ASSERT_TRUE(pty.waitFor("Name:"));
  pty.send("abcdefghijklmnopqrstuvwxyz");
  // Of the 20 columns the prompt takes 5 and one stays free for the cursor at the end, which
  // leaves 14: the letters from m to z.
  ASSERT_TRUE(pty.waitFor("Name:mnopqrstuvwxyz")) << pty.screen();
  EXPECT_EQ(pty.rows().size(), 1u);
  pty.send("\x01");
  ASSERT_TRUE(pty.waitFor("Name:abcdefghijklmn")) << pty.screen();
  EXPECT_EQ(pty.cursorColumn(), 5);
  pty.send("\r");
  EXPECT_EQ(pty.wait(), 0);
  // Scrolling affects only the display. All 26 letters are returned although 14 are visible.
  EXPECT_EQ(result(), "ok:abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(pty.rows(), std::vector<std::string>{"Name:abcdefghijklmn"});
}

TEST_F(Prompt, TheLineEditorFails) {
  struct Case {
    const char* name;
    std::string prefill;
    std::string keys;  // empty: the prompt fails before it reads
    std::string error;
  };
  const Case cases[] = {
      {"Ctrl-C", "alice", "ab\x03", "interrupted"},
      {"Ctrl-D in an empty line", "", "\x04", "EOF"},
      {"Ctrl-D after the line was emptied", "a", "\x7f\x04", "EOF"},
      {"a prefilled text with a control character", "a\x1b[31mb", "",
       "cannot place the text in the input line: it holds a control character"},
      {"a prefilled text that is not UTF-8", "caf\xe9", "",
       "cannot place the text in the input line: it is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyChild pty(body(c.prefill));
    // A refused prefilled text makes the call fail before it reads, so there is no prompt to wait
    // for and nothing to type.
    if (!c.keys.empty()) {
      ASSERT_TRUE(pty.waitFor("Name:")) << pty.screen();
      pty.send(c.keys);
    }
    // Zero even for Ctrl-C: the key comes back as an error from readLine and the child goes on to
    // write its result, instead of being ended by a signal.
    EXPECT_EQ(pty.wait(), 0) << pty.screen();
    EXPECT_EQ(result(), "error:" + c.error);
    // Nothing of a refused text reaches the terminal.
    EXPECT_EQ(pty.output().find("\x1b[31m"), std::string::npos);
    expectRestored(pty);
  }
}

TEST_F(Prompt, ThePasswordIsMaskedWithAnAsteriskPerCharacter) {
  struct Case {
    const char* name;
    std::string keys;
    std::string password;
  };
  const Case cases[] = {
      {"plain", "s3cr3t!\r", "s3cr3t!"},
      {"backspace takes one back", "abc\x7f\x7f" "d\r", "ad"},
      {"backspace in an empty line leaves the prompt", "\x7f\x7f" "a\r", "a"},
      {"Ctrl-U takes all back", "abc\x15xy\r", "xy"},
      {"one asterisk per character, wide or not", "日本é\r", "日本é"},
      {"arrows and controls are not part of it", std::string("a") + kLeft + "b\x01\t\r", "ab"},
      {"Ctrl-D in a non-empty line is ignored", "ab\x04\r", "ab"},
      {"an empty password", "\r", ""},
      {"blanks are kept", " p w \r", " p w "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyChild pty(body("", true));
    ASSERT_TRUE(pty.waitFor("Pass:")) << pty.screen();
    pty.send(c.keys);
    EXPECT_EQ(pty.wait(), 0) << pty.screen();
    EXPECT_EQ(result(), "ok:" + c.password);
    ASSERT_FALSE(pty.rows().empty());
    std::string stars;
    int count = 0;
    // Counts characters, not bytes, by skipping the UTF-8 continuation bytes, whose top two bits
    // are 10. "日本é" has 3 + 3 + 2 = 8 bytes, five of them continuation bytes, so three asterisks
    // are expected.
    for (unsigned char ch : c.password) count += (ch & 0xc0) != 0x80;
    stars.assign(static_cast<size_t>(count), '*');
    EXPECT_EQ(pty.rows()[0], "Pass:" + stars);
    // After the prompt only asterisks and their take-backs reach the terminal.
    std::string drawn = pty.output().substr(pty.output().find("Pass:") + 5);
    EXPECT_EQ(drawn.find_first_not_of("*\b \r\n"), std::string::npos) << "the password was echoed";
    expectRestored(pty);
  }
}

TEST_F(Prompt, ThePasswordPromptFails) {
  // Ctrl-D means end of input only while nothing has been typed; after "ab" it is ignored, as the
  // table above shows.
  const std::pair<std::string, std::string> cases[] = {{"pw\x03", "interrupted"}, {"\x04", "EOF"}};
  for (const auto& [keys, error] : cases) {
    SCOPED_TRACE(error);
    PtyChild pty(body("", true));
    ASSERT_TRUE(pty.waitFor("Pass:"));
    pty.send(keys);
    EXPECT_EQ(pty.wait(), 0);
    EXPECT_EQ(result(), "error:" + error);
    expectRestored(pty);
  }
}

TEST_F(Prompt, KeysTypedAheadOfThePasswordPromptAreNotEchoed) {
  // The name and the password in one burst, as a fast typist sends them: the password arrives
  // before its prompt is drawn and must not be shown by the terminal.
  std::string file = result_;
  PtyChild pty([file] {
    auto prompt = command::TerminalPrompt::open();
    if (!prompt) std::_Exit(2);
    auto name = (*prompt)->readLine("Name:", "");
    auto pw = (*prompt)->readPassword("Pass:");
    prompt->reset();
    testfiles::write(file, (name ? *name : "?") + "|" + (pw ? *pw : "?"));
    std::_Exit(0);
  });
  ASSERT_TRUE(pty.waitFor("Name:"));
  pty.send("bob\rhunter2\r");
  EXPECT_EQ(pty.wait(), 0);
  EXPECT_EQ(result(), "bob|hunter2");
  EXPECT_EQ(pty.screen(), "Name:bob\nPass:*******");
  // Looks through the raw output and not the final screen, since an echo that was drawn over later
  // would be missing from the screen.
  EXPECT_EQ(pty.output().find("hunter2"), std::string::npos);
  expectRestored(pty);
}

TEST_F(Prompt, AProcessEndedBySignalLeavesTheTerminalAsItWas) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    PtyChild pty(body("", true));
    ASSERT_TRUE(pty.waitFor("Pass:"));
    pty.send("ab");
    // Both asterisks on the screen prove that the prompt is reading and has changed the terminal
    // when the signal arrives.
    ASSERT_TRUE(pty.waitFor("Pass:**"));
    ::kill(pty.pid(), sig);
    pty.wait();
    // The child has to die of the signal itself. Restoring the terminal and then exiting normally
    // would hide from the parent process why it ended.
    EXPECT_EQ(pty.signal(), sig);
    expectRestored(pty);
  }
}

TEST_F(Prompt, OnlyOnePromptOpensAtATime) {
  PtyChild pty([file = result_] {
    auto first = command::TerminalPrompt::open();
    auto second = command::TerminalPrompt::open();
    // Closed only after the second attempt, which must meet an open prompt. It has to happen
    // before _Exit, which would skip the destructor.
    if (first) first->reset();
    testfiles::write(file, std::string(first ? "first opened" : "first failed") + "|" +
                               (second ? "second opened" : second.error().text()));
    std::_Exit(0);
  });
  EXPECT_EQ(pty.wait(), 0);
  EXPECT_EQ(result(), "first opened|cannot open the line editor: a prompt is already open");
  expectRestored(pty);
}

TEST_F(Prompt, NoPromptOpensWithoutATerminal) {
  std::string file = result_;
  auto outcome = testchild::run([file] {
    auto prompt = command::TerminalPrompt::open();
    testfiles::write(file, prompt ? "opened" : prompt.error().text());
    std::_Exit(0);
  });
  // The child exits with 0 whether or not the prompt opened, so the text in the file decides.
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(result(), "cannot open the line editor: standard input is not a terminal");
}

}  // namespace
