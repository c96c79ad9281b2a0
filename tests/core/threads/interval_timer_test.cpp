#include "core/threads/interval_timer.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/clock.h"

namespace {

std::atomic<uint32_t> fakeNow{0};
uint32_t fakeClock() {
    return fakeNow.load();
}

class IntervalTimerTest : public ::testing::Test {
protected:
    void SetUp() override { platform::setMillisecondClock(&fakeClock); }
    void TearDown() override { platform::setMillisecondClock(nullptr); }
};

TEST_F(IntervalTimerTest, ElapsedAcrossTheWrap) {
    struct Case {
        uint32_t start;
        uint32_t now;
        int32_t elapsed;
    };
    const Case cases[] = {
        {1000, 1250, 250},
        {0xFFFFFFF0u, 0x10u, 32},          // 49.7 days after boot
        {0xFFFFFFFFu, 0u, 1},
        {0x7FFFFFFFu, 0x80000009u, 10},    // across the sign bit
        {5, 5, 0},
        {100, 50, -50},                    // a clock that went back reads negative
    };
    for (const Case& c : cases) {
        fakeNow = c.start;
        auto t = IntervalTimer::create();
        fakeNow = c.now;
        EXPECT_EQ(t->elapsedMs(), c.elapsed) << c.start << " -> " << c.now;
    }
}

TEST_F(IntervalTimerTest, RestartReturnsTheNewStart) {
    fakeNow = 0xFFFFFF00u;
    auto t = IntervalTimer::create();
    fakeNow = 0xFFFFFFF0u;
    EXPECT_EQ(t->elapsedMs(), 0xF0);
    EXPECT_EQ(t->restart(), static_cast<int32_t>(0xFFFFFFF0u));
    EXPECT_EQ(t->elapsedMs(), 0);
    fakeNow = 0x20u;
    EXPECT_EQ(t->elapsedMs(), 0x30);
}

TEST(IntervalTimer, SystemClockMovesForward) {
    uint32_t a = platform::currentMilliseconds();
    auto t = IntervalTimer::create();
    EXPECT_GE(t->elapsedMs(), 0);
    uint32_t b = platform::currentMilliseconds();
    EXPECT_GE(WindowsIntervalTimer::difference(b, a), 0);
}

}  // namespace
