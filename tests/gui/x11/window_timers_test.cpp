#include "gui/x11/window_timers.h"

#include <gtest/gtest.h>

namespace gui {
namespace {

TEST(WindowTimers, FireAtTheirIntervalsEarliestFirst) {
    WindowTimers timers;
    timers.set(2, 25, 1000);
    timers.set(1, 10, 1000);
    EXPECT_EQ(timers.nextDue(1000), 10);
    EXPECT_TRUE(timers.takeDue(1009).empty());
    EXPECT_EQ(timers.takeDue(1010), std::vector<int>{1});
    EXPECT_EQ(timers.nextDue(1010), 10);
    EXPECT_EQ(timers.takeDue(1030), (std::vector<int>{1, 2}));  // 1 was due at 1020, 2 at 1025
    // A long pause fires each once.
    EXPECT_EQ(timers.takeDue(5000), (std::vector<int>{1, 2}));
    EXPECT_EQ(timers.nextDue(5000), 10);
}

TEST(WindowTimers, RestartKillAndMinimum) {
    WindowTimers timers;
    EXPECT_EQ(timers.nextDue(0), -1);
    timers.set(3, 1, 0);  // raised to the minimum
    EXPECT_TRUE(timers.takeDue(9).empty());
    EXPECT_EQ(timers.takeDue(10), std::vector<int>{3});
    timers.set(3, 100, 15);  // restart moves it
    EXPECT_TRUE(timers.takeDue(110).empty());
    EXPECT_EQ(timers.takeDue(115), std::vector<int>{3});
    EXPECT_TRUE(timers.isSet(3));
    timers.kill(3);
    timers.kill(7);  // unknown: nothing
    EXPECT_FALSE(timers.isSet(3));
    EXPECT_TRUE(timers.takeDue(100000).empty());
}

TEST(WindowTimers, ClockWrapsAround) {
    WindowTimers timers;
    timers.set(1, 10, 0xFFFFFFF8u);
    EXPECT_EQ(timers.nextDue(0xFFFFFFF8u), 10);
    EXPECT_TRUE(timers.takeDue(0xFFFFFFFFu).empty());
    EXPECT_EQ(timers.takeDue(2), std::vector<int>{1});
}

}  // namespace
}  // namespace gui
