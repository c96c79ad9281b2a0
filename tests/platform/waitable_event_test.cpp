/*
 * Checks an event that stays set until it is reset, whose wait takes milliseconds and returns
 * whether the event was set.
 */
#include "platform/waitable_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

TEST(WaitableEvent, StaysSetUntilReset) {
    WaitableEvent e;
    EXPECT_FALSE(e.isSet());
    EXPECT_FALSE(e.wait(0));
    e.set();
    EXPECT_TRUE(e.wait(0));
    EXPECT_TRUE(e.wait(50));
    EXPECT_TRUE(e.isSet());
    e.reset();
    // A negative time must not mean waiting for ever, or the test would hang here.
    EXPECT_FALSE(e.wait(-1));
}

TEST(WaitableEvent, ATimedWaitEndsAtItsTime) {
    WaitableEvent e;
    auto start = Clock::now();
    EXPECT_FALSE(e.wait(30));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
}

TEST(WaitableEvent, SetFromAnotherThreadWakesEveryWaiter) {
    WaitableEvent e;
    std::atomic<int> woken{0};
    std::thread a([&] { woken += e.wait(10000); });
    std::thread b([&] { woken += e.wait(10000); });
    // Gives both threads time to block first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto start = Clock::now();
    e.set();
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
    // Well below the 10 second timeout, so set must have woken them.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace platform
