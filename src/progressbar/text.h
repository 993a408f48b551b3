#pragma once
// Measuring and cutting bar text in terminal cells. Colour sequences (ESC, then one or more
// of "[" and digits, then "m") take no cells; other characters take their East Asian width.

#include <cstdint>
#include <string>
#include <string_view>

namespace progressbar {

// The text's width in terminal cells, colour sequences not counted.
int CellCount(std::string_view text);
// Appends text cut to at most width cells to out, padded with spaces to exactly width cells;
// colour sequences before the cut are kept, those after it dropped; invalid UTF-8 becomes U+FFFD.
void StripStringToBuffer(std::string_view text, int width, std::string& out);
// text unchanged when it fits in width cells, else StripStringToBuffer's result.
std::string StripString(std::string_view text, int width);
// x rounded half up (a negative x, whose fraction is negative, goes to the floor).
double round(double x);
// A byte count in 1024-based units: "%d B" below 1024, else "%.02f KiB/MiB/GiB/TiB".
std::string formatBytes(int64_t n);

}  // namespace progressbar
