#pragma once
// The readable form of names that came from outside the program (file names, keys, texts of a
// peer) wherever they are shown: console lines, report lines, logs. A name holding a line feed
// could forge a line that a later reader (task recovery, a person) takes as real, and a
// terminal escape could rewrite what the terminal shows; in the escaped form neither can
// happen, and the name can be read back exactly.

#include <string>
#include <string_view>

namespace assist {

// name with every control character written as an escape: "\n", "\r", "\t", other C0 controls
// and DEL as "\xNN", the C1 controls U+0080..U+009F as "\uNNNN", each byte that is not part of
// valid UTF-8 as "\xNN", and the backslash itself as "\\". Everything else stays as it is.
std::string EscapeControls(std::string_view name);

// The name EscapeControls made text from; a backslash that starts no escape of that form stays
// as it is, so a text written before names were escaped reads back unchanged in most cases.
std::string UnescapeControls(std::string_view text);

// True when EscapeControls would change name.
bool NeedsEscape(std::string_view name);
// True when text holds a control character: C0 (line feed and tab included), DEL or C1.
bool HasControlCharacters(std::string_view text);

// text with the characters that move or restyle a terminal escaped in EscapeControls' forms:
// control characters other than line feed and tab, DEL, the C1 controls and invalid UTF-8
// bytes. Backslashes, line feeds and tabs stay, so escaping twice changes nothing; this is
// the last guard of whole lines whose own layout may hold line breaks.
std::string EscapeTerminalControls(std::string_view text);

}  // namespace assist
