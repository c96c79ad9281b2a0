/*
 * Works out how a render loop keeps to a wanted frame period on a given display. renderPacing
 * picks the target and fits it to whole refreshes; renderSleep then uses the period and minimum
 * wait after each iteration.
 */
#include "gui/x11/render_pacing.h"

#include <algorithm>
#include <cmath>

namespace gui {

RenderPacing renderPacing(int32_t accelerationSetting, double refreshPeriod) {
    RenderPacing p;
    switch (accelerationSetting & 0xF) {
    case 2:
        p.target = double(33.333336f);
        break;
    case 3:
        p.target = double(50.0f);
        break;
    default:
        p.target = double(16.666668f);
        break;
    }
    if (refreshPeriod > 0 && std::isfinite(refreshPeriod)) {
        // The smallest k with T <= (k + 1.5) R; bounded for absurd periods.
        int32_t k = 0;
        // With a refresh of 16.67 ms and a target of 33.33, k = 0 allows 25 and k = 1 allows
        // 41.67, so one refresh is skipped.
        while (k < 1000 && p.target > (double(k) + 1.5) * refreshPeriod)
            ++k;
        p.skip = k;
        p.period = refreshPeriod;
    } else {
        p.skip = 0;
        p.period = p.target;
    }
    if (p.period >= 15) {
        p.slack = 6;
        p.minimumWait = 5;
    } else {
        p.slack = 0;
        p.minimumWait = 1;
    }
    return p;
}

int32_t renderSleep(const RenderPacing& pacing, double render, double present, double lateness) {
    // For a period of 16.67 with 4 ms render and 1 ms present this gives 11.
    double wait = std::trunc(pacing.period - render - present - lateness);
    if (!(wait >= pacing.minimumWait))  // NaN too
        wait = pacing.minimumWait;
    return int32_t(std::min(wait, 100.0));
}

}  // namespace gui
