/*
 * Checks how a raw device scale is reduced to a fixed step, replaced by user overrides and used to
 * snap coordinates. The override tables are indexed by step, for instance 1 for 1.25, 2 for 1.5, 4
 * for 2, 6 for 2.5 and 7 for 3, and there is one table for windowed and one for full-screen use.
 */
#include "gui/core/device_backing.h"

#include <vector>

#include <gtest/gtest.h>

using namespace gui;

TEST(DeviceBackingTest, QuantiseScale)
{
    // The choice is not simply the nearest step: 1.2 lies closer to 1.25 yet gives 1, and only
    // 1.21 moves up. Scales below 1 are raised to 1.
    const std::pair<float, float> cases[] = {{1.2f, 1}, {1.21f, 1.25f}, {1.9f, 2}, {2.6f, 2.5f}, {2.7f, 3},
                                             {0.5f, 1}, {1.5f, 1.5f}, {1.7f, 1.75f}, {2.3f, 2.25f}};
    for (auto [in, out] : cases)
        EXPECT_EQ(DeviceBacking::quantiseScale(in), out) << in;
}

TEST(DeviceBackingTest, Snap)
{
    DeviceBacking b;
    EXPECT_EQ(b.snap(10.25f), 10);
    EXPECT_EQ(b.snap(10.3f), 11);
    b.setDeviceScale(2);
    EXPECT_EQ(b.scale(), 2);
    // Snapping works in device pixels and rounds up except for small fractions. At scale 2, 10.1
    // is 20.2 pixels and drops to 20, while 10.2 is 20.4 and rises to 21, which is 10.5.
    EXPECT_EQ(b.snap(10.1f), 10);
    EXPECT_EQ(b.snap(10.2f), 10.5f);
}

namespace {
struct Listener : DeviceBacking::BackingScaleListener
{
    std::vector<int>* log;
    int id;
    Listener(std::vector<int>* log, int id) : log(log), id(id) {}
    void backingScaleChanged() override { log->push_back(id); }
};
} // namespace

TEST(DeviceBackingTest, ListenersHearChangesLastAddedFirst)
{
    DeviceBacking b;
    std::vector<int> log;
    Listener a(&log, 1), c(&log, 2), d(&log, 3);
    b.addListener(&a);
    b.addListener(&c);
    b.addListener(&d);
    b.removeListener(&c);
    b.setDeviceScale(1.5f);
    EXPECT_EQ(log, (std::vector<int> {3, 1}));
    b.setDeviceScale(1.45f); // same step
    EXPECT_EQ(log.size(), 2u);
}

TEST(DeviceBackingTest, OverrideRowsFormatAndParse)
{
    DeviceBacking b;
    b.windowedOverrides[2] = 1;   // 1.5 -> 1.25
    b.fullScreenOverrides[4] = 6; // 2 -> 2.5
    EXPECT_EQ(b.formatScaleOverrides(), "150:125,F200:250");

    DeviceBacking p;
    p.parseScaleOverrides("150:125,F200:250");
    EXPECT_EQ(p.windowedOverrides[2], 1);
    EXPECT_EQ(p.fullScreenOverrides[4], 6);
    EXPECT_EQ(p.formatScaleOverrides(), "150:125,F200:250");

    p.setDeviceScale(1.5f);
    EXPECT_EQ(p.scale(), 1.25f);
    EXPECT_EQ(p.effectiveScaleIndex(), 1);
    p.fullScreen = true;
    EXPECT_EQ(p.scale(), 1.5f); // no full-screen entry for 1.5
    p.fullScreenDefault = 7;
    p.recompute();
    EXPECT_EQ(p.scale(), 3.0f);

    // A new parse replaces the former rows, and the rows before a bad one are kept.
    p.parseScaleOverrides("125:100,x");
    EXPECT_EQ(p.windowedOverrides[1], 0);
    EXPECT_EQ(p.formatScaleOverrides(), "125:100");
    // Parsing stops at the malformed first row, so the well-formed one after it is not read
    // either.
    p.parseScaleOverrides("125:1x0,150:200");
    EXPECT_EQ(p.formatScaleOverrides(), "");
    p.parseScaleOverrides("");
    EXPECT_EQ(p.formatScaleOverrides(), "");
}

TEST(DeviceBackingTest, LookupScale)
{
    EXPECT_EQ(DeviceBacking::lookupScale(1.5f, "150:125,F200:250"), 1.25f);
    // The only row for 2.0 is marked F for full screen, and the lookup uses windowed rows alone.
    EXPECT_EQ(DeviceBacking::lookupScale(2.0f, "150:125,F200:250"), 2.0f);
    EXPECT_EQ(DeviceBacking::lookupScale(1.0f, ""), 1.0f);
}
