#pragma once
// Foreground colours of bar text. Colours are off for the whole process when TERM is "dumb"
// or standard output is not a terminal; the text is then returned unchanged.

#include <string>
#include <string_view>

namespace progressbar {

// True when colours are off for the process.
bool colorsOff();
// Turns colours off or on for the process (tests; start-up decides otherwise).
void setColorsOff(bool off);
// text in foreground colour code: ESC "[" code "m", text, ESC "[0m"; text itself when colours are off.
std::string colorize(int code, std::string_view text);

}  // namespace progressbar
