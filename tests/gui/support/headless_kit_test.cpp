// The headless GUI test kit checks itself: the manual clock, the input driver
// and the scriptable platform services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/core/timer.h"
#include "platform/clock.h"
#include "support/gui/event_log_control.h"
#include "support/gui/headless_interface.h"
#include "support/gui/input_driver.h"

namespace gui::test {
namespace {

// Builds a repeating timer that logs its name and the time at each firing, such as "a@10". The
// handler refers to log and ui, so both must outlive the timer; the tests declare log before ui
// for that reason. The name is captured by value because the parameter ends with this call.
Timer* makeTimer(HeadlessInterface& ui, int interval, std::vector<std::string>& log, std::string name)
{
    Timer* t = ui.createTimer();
    t->interval = interval;
    t->timerEvent.setPrimaryHandler([&log, name, &ui] { log.push_back(name + "@" + std::to_string(ui.clock.now())); });
    // Started last, when the interval and handler are already in place.
    t->running = true;
    return t;
}

TEST(ManualClock, FiresDueTimersInTimeOrder)
{
    std::vector<std::string> log;
    HeadlessInterface ui;
    ui.clock.set(0);
    makeTimer(ui, 25, log, "b");
    makeTimer(ui, 10, log, "a");
    makeTimer(ui, 25, log, "c");
    // The step includes its end, so "a" fires at 10, 20 and 30. At 25 two timers are due together
    // and go in the order they were created, b before c.
    ui.advance(30);
    EXPECT_EQ(log, (std::vector<std::string>{"a@10", "a@20", "b@25", "c@25", "a@30"}));
    EXPECT_EQ(ui.clock.now(), 30u);
    EXPECT_EQ(platform::currentMilliseconds(), 30u);
}

TEST(ManualClock, ATimerRestartedInItsHandlerFiresAgainOneIntervalLater)
{
    std::vector<int> fired;
    HeadlessInterface ui;
    ui.clock.set(1000);
    Timer* t = ui.createTimer();
    t->interval = 100;
    t->timerEvent.setPrimaryHandler([&] {
        fired.push_back(static_cast<int>(ui.clock.now()));
        if (fired.size() == 1) {
            // The new interval counts from the firing at 1100, giving 1140 and 1180; the next
            // would be 1220, past the end at 1200. The size check makes the change happen once.
            t->interval = 40; // restarts from now
        }
    });
    t->running = true;
    ui.advance(200);
    EXPECT_EQ(fired, (std::vector<int>{1100, 1140, 1180}));

    // A timer started while another fires is scheduled from that moment.
    std::vector<int> late;
    Timer* second = nullptr;
    Timer* first = ui.createTimer();
    first->interval = 10;
    first->timerEvent.setPrimaryHandler([&] {
        // Without this the first timer would fire again at 1220 and start another one.
        first->running = false;
        second = ui.createTimer();
        second->interval = 5;
        second->timerEvent.setPrimaryHandler([&] { late.push_back(static_cast<int>(ui.clock.now())); });
        second->running = true;
    });
    t->running = false;
    first->running = true;
    // The clock stands at 1200. The first timer fires at 1210 and starts the second, which then
    // fires at 1215 and 1220, within the same advance.
    ui.advance(20);
    EXPECT_EQ(late, (std::vector<int>{1215, 1220}));
}

TEST(ManualClock, TimersKeepTheirRhythmAcrossAClockWrap)
{
    std::vector<std::string> log;
    HeadlessInterface ui;
    // Starts at 4294967281, 15 ticks before the 32-bit clock returns to 0. The first step ends at
    // 4294967293; the second crosses the wrap, so the next firing is due at 4294967301 -
    // 4294967296 = 5.
    ui.clock.set(0xFFFFFFFFu - 14);
    makeTimer(ui, 10, log, "t");
    ui.advance(12);
    ui.advance(12);
    EXPECT_EQ(log, (std::vector<std::string>{"t@4294967291", "t@5"}));
}

TEST(InputDriver, DoubleClickAndWheelGesture)
{
    std::vector<std::string> log;
    HeadlessInterface ui;
    auto* c = new EventLogControl(ui, &log, "c");
    c->setBounds(0, 0, 100, 100);
    c->parent = ui.rootControl();
    std::vector<int> pressModifiers;
    // Reads the modifiers at the moment of each press, which shows that only the second press of
    // the pair carries the double-click flag.
    c->mouseDownEvent.addHandler([&] { pressModifiers.push_back(c->lastModifiers); });
    InputDriver input(ui);
    input.doubleClick({10, 10});
    EXPECT_EQ(pressModifiers, (std::vector<int>{modLeftButton, modLeftButton | modDoubleClick}));

    log.clear();
    input.wheel({10, 10}, 1);
    // This turn joins the gesture begun by the first, so the log has one opening entry (0), two
    // movements (1) and one closing entry (2), which has arrived by the time the advance ends.
    input.wheel({10, 10}, 1, 0, 300);
    ui.advance(500);
    EXPECT_EQ(log, (std::vector<std::string>{"c wheel 0 0.000000", "c wheel 1 1.000000", "c wheel 1 1.000000",
                                             "c wheel 2 0.000000"}));
}

TEST(HeadlessPlatform, ClipboardAndMessageBoxes)
{
    HeadlessInterface ui;
    int changes = 0;
    ui.clipboardChangedEvent.addHandler([&] { ++changes; });
    auto& platform = ui.headlessPlatform();
    platform.setClipboardText("-12.5 dB");
    EXPECT_EQ(platform.clipboardText(), "-12.5 dB");
    EXPECT_EQ(changes, 1);

    int actions = 0;
    platform.messageBox("Delete?", 3, [&] { ++actions; });
    // The answer is taken from this field when a box is shown: the first box runs its action, the
    // second is only recorded, so actions stays at 1.
    platform.answerOk = false;
    platform.messageBox("Really?", 3, [&] { ++actions; });
    ASSERT_EQ(platform.messageBoxes.size(), 2u);
    EXPECT_EQ(platform.messageBoxes[1].text, "Really?");
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(platform.doubleClickTime(), 500);
    EXPECT_EQ(platform.doubleClickSize(), 4);
}

} // namespace
} // namespace gui::test
