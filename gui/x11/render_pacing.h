#pragma once
// The timing of an accelerated window's render thread: which refreshes it
// renders and how long it sleeps after a frame.
#include <cstdint>

namespace gui {

struct RenderPacing {
    double target = 0;       // T: the frame period the setting asks for, ms
    double period = 0;       // P: one loop iteration, ms
    int32_t skip = 0;        // k: refreshes left out after each rendered one
    double slack = 0;        // S: ms after a vertical blank to present at
    double minimumWait = 0;  // W: the shortest sleep, ms
};

// From the "GraphicsAcceleration" value (its low four bits choose the frame
// period) and the display's refresh period in ms; a refresh period of 0 or
// less means no refresh timing is known: the thread then runs at the target
// period without skipping.
RenderPacing renderPacing(int32_t accelerationSetting, double refreshPeriod);

// The sleep after an iteration that spent render and present ms and is
// lateness ms behind its refresh: trunc(P - render - present - lateness),
// clamped to W ... 100.
int32_t renderSleep(const RenderPacing& pacing, double render, double present, double lateness = 0);

}  // namespace gui
