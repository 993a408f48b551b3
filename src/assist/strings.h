#pragma once
// Small text helpers shared by every package.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace assist {

// text without ASCII white space (space, \t, \n, \v, \f, \r) at both ends.
std::string_view TrimSpace(std::string_view text);
// text with ASCII letters in upper case.
std::string ToUpperAscii(std::string_view text);
// text with ASCII letters in lower case.
std::string ToLowerAscii(std::string_view text);
// text + "/" when text is not empty and does not end with "/"; otherwise text.
std::string MaybeAddTrailingSlash(std::string_view text);
// text without one leading "/".
std::string MaybeDeleteBeginningSlash(std::string_view text);
// True when text holds any byte other than printable ASCII (space to "~"), \t, \n, \f and \r.
bool HasUnicode(std::string_view text);
// True when text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view text);
// The length of the well-formed UTF-8 sequence that starts at text[i] (1 for ASCII), or 0 when
// the byte there starts none; *codePoint, when given, receives its value.
size_t Utf8SequenceAt(std::string_view text, size_t i, uint32_t* codePoint = nullptr);
// Every occurrence of from in text replaced by to (from must not be empty).
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
// The value of one hexadecimal digit (either case), or -1 for any other character.
int HexDigitValue(char c);
// text read as a query or form value: "+" is a blank and "%" with two hex digits the byte they
// give; a "%" without them stands for itself. The bytes need not be UTF-8.
std::string QueryUnescape(std::string_view text);

}  // namespace assist
