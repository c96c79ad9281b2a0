#include "gui/x11/render_pacing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace gui {
namespace {

struct SkipCase {
    int32_t setting;
    double refresh;
    int32_t skip;
    double period;
    double slack;
    double minimumWait;
};

TEST(RenderPacing, SkipCountSlackAndMinimumWaitFollowTheRefreshPeriod) {
    const double hz60 = 1000.0 / 60.0, hz144 = 1000.0 / 144.0;
    const SkipCase cases[] = {
        {1, hz60, 0, hz60, 6, 5},       // every refresh
        {0x12, hz60, 1, hz60, 6, 5},    // every second refresh; only the low nibble counts
        {2, hz60, 1, hz60, 6, 5},
        {3, hz60, 2, hz60, 6, 5},       // every third
        {4, hz60, 0, hz60, 6, 5},       // other nibbles: 60 frames a second
        {1, hz144, 1, hz144, 0, 1},     // every second refresh of a fast display
        {3, hz144, 6, hz144, 0, 1},     // 50 <= 7.5 R
        {1, 1000.0 / 30.0, 0, 1000.0 / 30.0, 6, 5},
    };
    for (const SkipCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "setting " << c.setting << ", refresh " << c.refresh);
        RenderPacing p = renderPacing(c.setting, c.refresh);
        EXPECT_EQ(p.skip, c.skip);
        EXPECT_DOUBLE_EQ(p.period, c.period);
        EXPECT_DOUBLE_EQ(p.slack, c.slack);
        EXPECT_DOUBLE_EQ(p.minimumWait, c.minimumWait);
        // The rendered refreshes cover at least the target period.
        EXPECT_LE(p.target, (p.skip + 1.5) * c.refresh);
        if (p.skip > 0) {
            EXPECT_GT(p.target, (p.skip + 0.5) * c.refresh);
        }
    }
}

TEST(RenderPacing, WithoutRefreshTimingTheTargetPeriodPacesTheThread) {
    struct Case {
        int32_t setting;
        double target;
    };
    const Case cases[] = {{1, 16.666668f}, {2, 33.333336f}, {3, 50.0f}, {0x1F, 16.666668f}};
    for (const Case& c : cases) {
        for (double refresh : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
            RenderPacing p = renderPacing(c.setting, refresh);
            EXPECT_DOUBLE_EQ(p.target, double(float(c.target)));
            EXPECT_DOUBLE_EQ(p.period, p.target);
            EXPECT_EQ(p.skip, 0);
            EXPECT_DOUBLE_EQ(p.slack, 6);
            EXPECT_DOUBLE_EQ(p.minimumWait, 5);
        }
    }
}

TEST(RenderPacing, SleepIsWhatIsLeftOfThePeriodWithinItsBounds) {
    struct Case {
        int32_t setting;
        double render, present, lateness;
        int32_t sleep;
    };
    const Case cases[] = {
        {1, 0, 0, 0, 16},       // trunc(16.666668)
        {1, 3.2, 1.1, 0, 12},   // trunc(12.37)
        {1, 10, 1.9, 0, 5},     // 4.77: at least W = 5
        {1, 40, 0, 0, 5},       // a frame longer than the period
        {2, 2.5, 0.5, 0, 30},
        {3, 0, 0, 0, 50},
        {3, 1, 0, 2.5, 46},     // lateness comes off too
    };
    for (const Case& c : cases) {
        RenderPacing p = renderPacing(c.setting, 0);
        EXPECT_EQ(renderSleep(p, c.render, c.present, c.lateness), c.sleep)
            << c.setting << " " << c.render << " " << c.present;
    }
    // At most 100 ms, however long the period.
    RenderPacing slow = renderPacing(1, 0);
    slow.period = 500;
    EXPECT_EQ(renderSleep(slow, 0, 0), 100);
    // A fast display's iteration sleeps at least 1 ms.
    RenderPacing fast = renderPacing(1, 1000.0 / 144.0);
    EXPECT_EQ(renderSleep(fast, 0, 0), 6);
    EXPECT_EQ(renderSleep(fast, 6.5, 0.2), 1);
    EXPECT_EQ(renderSleep(fast, std::numeric_limits<double>::quiet_NaN(), 0), 1);
}

}  // namespace
}  // namespace gui
