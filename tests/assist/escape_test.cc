/*
 * Runs one table of names through both escapers and compares the exact output, then checks the
 * properties that tie the functions together: UnescapeControls undoes EscapeControls, NeedsEscape
 * agrees with whether the text changes, and the terminal guard can run twice. The escapers differ
 * on tabs, line feeds and backslashes, which only EscapeControls rewrites. Separate tests cover
 * the control character detector and backslash sequences that must be left alone.
 */
#include "assist/escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  std::string name;
  std::string escaped;   // EscapeControls
  std::string terminal;  // EscapeTerminalControls
};

// The NUL row passes its length, 8, because a plain literal would end at the NUL. The csi row
// splits its literal because the digits of 31m would otherwise be read as part of the hex escape.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"plain/dir/file.zip", "plain/dir/file.zip", "plain/dir/file.zip"},
      {"", "", ""},
      {"中文/名字 ok", "中文/名字 ok", "中文/名字 ok"},
      {"two\nlines", "two\\nlines", "two\nlines"},
      {"fake\r\n[OK] line", "fake\\r\\n[OK] line", "fake\\r\n[OK] line"},
      {"tab\there", "tab\\there", "tab\there"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {std::string("nul\0byte", 8), "nul\\x00byte", "nul\\x00byte"},
      {"del\x7f", "del\\x7f", "del\\x7f"},
      {"csi\xc2\x9b" "31m", "csi\\u009b31m", "csi\\u009b31m"},
      {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9", "latin1 \\xe9t\\xe9"},
      {"cut \xe4\xb8", "cut \\xe4\\xb8", "cut \\xe4\\xb8"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf", "overlong \\xc0\\xaf"},
      {"back\\slash\\n", "back\\\\slash\\\\n", "back\\slash\\n"},
      {"nbsp\xc2\xa0ok", "nbsp\xc2\xa0ok", "nbsp\xc2\xa0ok"},
  };
  return all;
}

TEST(Escape, ControlsAndInvalidBytesBecomeReadableAndReadBack) {
  for (const Case& c : cases()) {
    std::string escaped = assist::EscapeControls(c.name);
    EXPECT_EQ(escaped, c.escaped) << c.escaped;
    EXPECT_EQ(assist::UnescapeControls(escaped), c.name) << c.escaped;
    EXPECT_EQ(assist::NeedsEscape(c.name), escaped != c.name) << c.escaped;
    EXPECT_EQ(escaped.find_first_of("\n\r\x1b"), std::string::npos) << "no line break or escape survives: " << c.escaped;
  }
}

TEST(Escape, TheTerminalGuardKeepsTheLayoutAndIsIdempotent) {
  for (const Case& c : cases()) {
    std::string guarded = assist::EscapeTerminalControls(c.name);
    EXPECT_EQ(guarded, c.terminal) << c.escaped;
    // This holds because the guard leaves backslashes single; doubling them would change the text
    // on every further pass.
    EXPECT_EQ(assist::EscapeTerminalControls(guarded), guarded) << c.escaped;
    // A name escaped first passes the guard unchanged.
    EXPECT_EQ(assist::EscapeTerminalControls(assist::EscapeControls(c.name)), assist::EscapeControls(c.name));
  }
}

TEST(Escape, ControlCharactersAreFound) {
  for (std::string text : {std::string("a\nb"), std::string("tab\t"), std::string("\x1b[0m"), std::string("del\x7f"),
                           std::string("c1 \xc2\x85"), std::string("\0", 1)}) {
    EXPECT_TRUE(assist::HasControlCharacters(text)) << assist::EscapeControls(text);
  }
  // Backslashes and invalid UTF-8 are not control characters, although EscapeControls rewrites
  // both.
  for (std::string text : {"", "plain/path", "中文", "nbsp\xc2\xa0", "back\\slash", "latin1 \xe9"}) {
    EXPECT_FALSE(assist::HasControlCharacters(text)) << assist::EscapeControls(text);
  }
}

TEST(Escape, BackslashesThatStartNoEscapeReadBackAsTheyStand) {
  // The last two are complete sequences, but they name characters outside U+0080 to U+009F, so
  // they are not decoded.
  for (std::string text : {"C:\\dir\\file", "end\\", "\\q", "\\x4", "\\xzz", "\\u00", "\\u0041", "\\u00a0"}) {
    EXPECT_EQ(assist::UnescapeControls(text), text) << text;
  }
  // A hex sequence is decoded even for a printable character that EscapeControls would have left
  // alone, but the x must be lower case.
  EXPECT_EQ(assist::UnescapeControls("\\x41\\X"), "A\\X");
}

}  // namespace
