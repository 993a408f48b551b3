#pragma once
// The transfer bars' own elements: "tps" (requests per second), "cspeed" (the process byte
// rate), "crtime" (remaining time by the bar's rate, the byte rate or the request rate),
// "counter" (done of total tasks or bytes), and the colour functions "tpsBarColor",
// "speedBarColor" and "speedColor". Their rate objects exist once per process, so the
// system draws one bar at a time; a lock keeps overlapping renders safe all the same.

namespace progress {

// Registers the four elements and adds the three colour functions to TemplateFuncs; call once
// at start-up, before any template is compiled. Without colorful every coloured part is white.
void InitCustomizeElements(bool colorful);

}  // namespace progress
