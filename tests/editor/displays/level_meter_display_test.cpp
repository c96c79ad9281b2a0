/*
 * Checks a multi-channel level meter by its geometry functions, its stored state and the pixels it
 * paints, with small generated images standing in for bar segments and labels. The fixture builds
 * one style and hands it to the meters, and fake sources supply levels and held peaks. Values
 * travel from source to meter in animate(), while render() paints the stored ones, so a test may
 * also set a channel's level directly and skip the source. Painting builds the meter's pictures
 * when they are stale, and the rebuild counter shows when that happened. The layout tables are
 * compared with cells derived separately from speaker codes. The last test covers the delegate
 * that binds a plugin's sources to the meter.
 */
#include "editor/displays/level_meter_display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/channel_layout.h"
#include "dsp/meters/level_source.h"
#include "editor/control_change_manager.h"
#include "gui/controls/fade_overlay.h"
#include "gui/core/animator.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "display_test_helpers.h"
#include "support/gui/headless_interface.h"
#include "support/gui/picture.h"
#include "support/gui/recording_plugin_adapter.h"
#include "support/gui/scoped_image_resource.h"

namespace {

using gui::Color;
using gui::test::HeadlessInterface;
using gui::test::ScopedImageResource;
using FakeSource = displaytest::FakeLevelSource;

// Counts what reaches the window as a repaint.
struct CountingMeter : LevelMeterDisplay
{
    using LevelMeterDisplay::LevelMeterDisplay;
    // The call is counted and not passed on to the base class, so no repaint is requested from the
    // window.
    void invalidate(const gui::BasicRect<float>&) override { ++repaints; }
    int repaints = 0;
};

// The meter tables as the product documents them: display order with "|"
// between channel groups, and the label cell of each position.
struct LayoutRow
{
    // Each number is a buffer channel and its place in the text is the display position. In "0 2
    // 1" channel 2 is shown in the middle.
    const char* order;
    // One cell index per display position, in the same sequence as the order text without its
    // bars.
    const char* labels;
};
// The row index is the numeric value of the layout, so rows must keep the sequence of the
// enumeration. The array takes its size from layoutCount: a forgotten row would still compile and
// leave null pointers at the end.
const LayoutRow layoutRows[chl::layoutCount] = {
    {"0", ""},
    {"0 1", "2 3"},
    {"0 2 1", "2 18 3"},
    {"0 1 | 2 3", "2 3 10 11"},
    {"0 2 1 | 3", "2 18 3 20"},
    {"0 4 1 | 2 3", "2 18 3 8 9"},
    {"0 4 1 | 2 3 | 5", "2 18 3 8 9 21"},
    {"0 4 1 | 2 5 3", "2 18 3 8 19 9"},
    {"0 4 1 | 2 5 3 | 6", "2 18 3 8 19 9 21"},
    {"0 2 6 3 1 | 4 5", "2 0 18 1 3 10 11"},
    {"0 6 1 | 2 3 | 4 5", "2 18 3 6 7 10 11"},
    {"0 2 6 3 1 | 4 5 | 7", "2 0 18 1 3 10 11 21"},
    {"0 6 1 | 2 3 | 4 5 | 7", "2 18 3 6 7 10 11 21"},
    {"0 12 1 | 2 3 | 4 5 | 6 7 | 8 9 | 10 11", "2 18 3 0 1 6 7 10 11 12 13 16 17"},
    {"0 12 1 | 2 3 | 4 5 | 6 7 | 13 | 8 9 | 10 11", "2 18 3 0 1 6 7 10 11 21 12 13 16 17"},
    {"0 14 1 | 2 3 | 4 5 | 6 7 | 8 9 | 10 11 | 12 13", "2 18 3 0 1 6 7 10 11 12 13 14 15 16 17"},
    {"0 14 1 | 2 3 | 4 5 | 6 7 | 15 | 8 9 | 10 11 | 12 13", "2 18 3 0 1 6 7 10 11 21 12 13 14 15 16 17"},
    {"0 6 1 | 2 3 | 7 | 4 5", "2 18 3 8 9 21 14 15"},
    {"0 8 1 | 2 3 | 9 | 4 5 | 6 7", "2 18 3 8 9 21 12 13 16 17"},
    {"0 8 1 | 2 3 | 4 5 | 6 7", "2 18 3 6 7 10 11 14 15"},
    {"0 8 1 | 2 3 | 4 5 | 9 | 6 7", "2 18 3 6 7 10 11 21 14 15"},
    {"0 10 1 | 2 3 | 4 5 | 6 7 | 8 9", "2 18 3 6 7 10 11 12 13 16 17"},
    {"0 10 1 | 2 3 | 4 5 | 11 | 6 7 | 8 9", "2 18 3 6 7 10 11 21 12 13 16 17"},
    {"0 12 1 | 2 3 | 4 5 | 6 7 | 8 9 | 10 11", "2 18 3 6 7 10 11 12 13 14 15 16 17"},
    {"0 12 1 | 2 3 | 4 5 | 13 | 6 7 | 8 9 | 10 11", "2 18 3 6 7 10 11 21 12 13 14 15 16 17"},
    {"0 12 1 | 2 3 | 4 5 | 6 7 | 8 9 | 10 11", "2 18 3 4 5 6 7 10 11 12 13 16 17"},
    {"0 12 1 | 2 3 | 4 5 | 6 7 | 13 | 8 9 | 10 11", "2 18 3 4 5 6 7 10 11 21 12 13 16 17"},
    {"0 14 1 | 2 3 | 4 5 | 6 7 | 8 9 | 10 11 | 12 13", "2 18 3 4 5 6 7 10 11 12 13 14 15 16 17"},
    {"0 14 1 | 2 3 | 4 5 | 6 7 | 15 | 8 9 | 10 11 | 12 13", "2 18 3 4 5 6 7 10 11 21 12 13 14 15 16 17"},
};

// The speaker codes of every layout in buffer order.
const std::vector<std::vector<int>> speakerCodes = [] {
    // Lists used by more than one layout get a name here. The codes are read by expectedCell(),
    // which takes the low byte as an angle and higher bits as side and layer.
    const std::vector<int> l5 = {0x021E, 0x041E, 0x026E, 0x046E, 0x0900};
    const std::vector<int> l7 = {0x021E, 0x041E, 0x026E, 0x046E, 0x0900, 0x09B4};
    const std::vector<int> l9 = {0x022D, 0x042D, 0x0216, 0x0416, 0x0287, 0x0487, 0x0900};
    const std::vector<int> l10 = {0x021E, 0x041E, 0x025A, 0x045A, 0x0287, 0x0487, 0x0900};
    const std::vector<int> l13 = {0x021E, 0x041E, 0x0216, 0x0416, 0x025A, 0x045A, 0x0287,
                                  0x0487, 0x222D, 0x242D, 0x2287, 0x2487, 0x0900};
    const std::vector<int> l15 = {0x021E, 0x041E, 0x0216, 0x0416, 0x025A, 0x045A, 0x0287, 0x0487,
                                  0x222D, 0x242D, 0x225A, 0x245A, 0x2287, 0x2487, 0x0900};
    const std::vector<int> l19 = {0x021E, 0x041E, 0x025A, 0x045A, 0x0287, 0x0487, 0x225A, 0x245A, 0x0900};
    const std::vector<int> l21 = {0x021E, 0x041E, 0x025A, 0x045A, 0x0287, 0x0487,
                                  0x222D, 0x242D, 0x2287, 0x2487, 0x0900};
    const std::vector<int> l23 = {0x021E, 0x041E, 0x025A, 0x045A, 0x0287, 0x0487, 0x222D,
                                  0x242D, 0x225A, 0x245A, 0x2287, 0x2487, 0x0900};
    const std::vector<int> l25 = {0x021E, 0x041E, 0x023C, 0x043C, 0x025A, 0x045A, 0x0287,
                                  0x0487, 0x222D, 0x242D, 0x2287, 0x2487, 0x0900};
    const std::vector<int> l27 = {0x021E, 0x041E, 0x023C, 0x043C, 0x025A, 0x045A, 0x0287, 0x0487,
                                  0x222D, 0x242D, 0x225A, 0x245A, 0x2287, 0x2487, 0x0900};
    // Takes its list by value, so the base list stays unchanged and can still be used without the
    // extra code.
    auto lfe = [](std::vector<int> v) {
        v.push_back(0x1100);
        return v;
    };
    // The outer sequence must match layoutRows entry by entry. Note that l9 and l10 both come
    // before their extended versions, unlike the other pairs.
    return std::vector<std::vector<int>>{
        {0x0100}, {0x021E, 0x041E}, {0x021E, 0x041E, 0x0900}, {0x022D, 0x042D, 0x0287, 0x0487},
        {0x021E, 0x041E, 0x0900, 0x09B4}, l5, lfe(l5), l7, lfe(l7), l9, l10, lfe(l9), lfe(l10), l13, lfe(l13), l15,
        lfe(l15), {0x021E, 0x041E, 0x026E, 0x046E, 0x225A, 0x245A, 0x0900, 0x1100},
        {0x021E, 0x041E, 0x026E, 0x046E, 0x222D, 0x242D, 0x2287, 0x2487, 0x0900, 0x1100}, l19, lfe(l19), l21,
        lfe(l21), l23, lfe(l23), l25, lfe(l25), l27, lfe(l27)};
}();

// The label cell of a speaker code, worked out from its side, layer and angle.
int expectedCell(int code, int layout)
{
    // For 0x021E the angle is 30 and the left bit is set, which gives cell 2. 0x041E is the same
    // angle on the right and gives cell 3.
    const int a = code & 0xFF;
    const bool left = (code & 0x200) != 0, right = (code & 0x400) != 0;
    if (left || right) {
        int cell;
        // Codes with this bit use their own cells from 12 up and coarser angle limits. 0x245A has
        // angle 90 and the right bit, so it gives 14 + 1 = 15.
        if ((code & 0x2000) != 0)
            cell = a < 70 ? 12 : a < 110 ? 14 : 16;
        else if (a < 30)
            cell = 0;
        else if (a < 50)
            cell = 2;
        else if (a < 70)
            cell = 4;
        else if (a < 110)
            cell = 6;
        else if (a < 135)
            cell = 8;
        else
            cell = 10;
        // Cells come in pairs, the even one for the left side and the odd one for the right. The
        // limits above are exclusive: 0x0487 has angle 135, falls past the last test and gives 10
        // + 1 = 11.
        return cell + (right ? 1 : 0);
    }
    // Reached only by codes without a side. 0x0900 has angle 0 and gives 18, while 0x09B4 has
    // angle 180 and gives 19, or 20 in layout 4 alone. This is why the function needs the layout
    // as well as the code.
    if ((code & 0x800) != 0)
        return a == 180 ? (layout == 4 ? 20 : 19) : 18;
    if ((code & 0x1000) != 0)
        return 21;
    // A code with none of these bits, such as 0x0100 of the single-channel layout, has no label
    // cell.
    return -1;
}

std::vector<int> numbers(const std::string& text)
{
    std::istringstream in(text);
    std::vector<int> v;
    // Stops at the first failed read, so a text without numbers gives an empty vector. The table
    // test takes that as a layout without labels.
    for (int x; in >> x;)
        v.push_back(x);
    return v;
}

// The colours are far enough apart that a tolerance of one step per channel cannot confuse them.
const Color unlitColour{60, 60, 60, 255};
const Color aboveZero{250, 220, 0, 255};
const Color red{220, 30, 30, 255};
const Color green{30, 200, 60, 255};
const Color labelColour{40, 90, 160, 255};

// The image resources are declared before the style, so they exist when the constructor body loads
// them by name. Meters must be created after that, because a new meter takes its orientation and
// step from the bar image.
struct LevelMeterDisplayTest : ::testing::Test
{
    HeadlessInterface ui{400, 300};
    // A white segment 10 x 2: vertical meters of 2-pixel steps.
    ScopedImageResource segment{"TestMeterSegment.png", 10, 2, ScopedImageResource::Pattern::solid, false,
                                Color{255, 255, 255, 255}};
    // 22 label cells of 2 x 6 pixels.
    ScopedImageResource labels{"TestMeterLabels.png", 44, 6, ScopedImageResource::Pattern::solid, false, labelColour};
    LevelMeterDisplay::Style* style = new LevelMeterDisplay::Style(ui);
    // Meters keep plain pointers to their sources, so the fixture holds the sources for the whole
    // test. Storing them through unique_ptr keeps their addresses fixed when the vector grows.
    std::vector<std::unique_ptr<FakeSource>> sources;

    LevelMeterDisplayTest()
    {
        // The images are loaded here, before any test body can create a meter from this style.
        style->barImage.load("TestMeterSegment.png");
        style->labelImage.load("TestMeterLabels.png");
        style->unlitGradient.addStop(unlitColour, 0.0f);
        // Yellow above the zero line, red down to the middle, green below.
        style->litGradient.addStop(aboveZero, -1.0f);
        // Two stops at one position make a hard edge, so no pixel has a blended colour. Positions
        // from 0 to 1 run from the zero line to the low end, and negative ones lie above the line.
        // With the line at row 20 of 100, position 0.5 is row 60.
        style->litGradient.addStop(aboveZero, 0.0f);
        style->litGradient.addStop(red, 0.0f);
        style->litGradient.addStop(red, 0.5f);
        style->litGradient.addStop(green, 0.5f);
        style->litGradient.addStop(green, 1.0f);
    }

    // Vertical: zero line at row 20, 4 pixels per dB, 100 rows.
    CountingMeter* makeMeter(chl::Layout layout, float width)
    {
        // Without an animator nothing steps the meter, so tests decide themselves when it reads
        // its sources.
        auto* m = new CountingMeter(*style, nullptr);
        m->setSize(width, 100);
        // At 4 pixels per dB this leaves 5 dB above the zero line and 20 dB below it.
        m->offset = 20.0f;
        m->channelLayout = layout;
        return m;
    }

    // Sets up a source and attaches it to a buffer channel, not to a display position. The meter
    // does not take the values until animate() runs.
    FakeSource* bind(LevelMeterDisplay& m, int channel, float level, float peak)
    {
        sources.push_back(std::make_unique<FakeSource>());
        FakeSource* s = sources.back().get();
        s->current = level;
        s->peak = peak;
        m.mainChannels[std::size_t(channel)].source = s;
        return s;
    }

    // Paints the meter alone into a bitmap of its size and keeps a picture.
    std::unique_ptr<gui::Bitmap> render(LevelMeterDisplay& m, const std::string& name)
    {
        return displaytest::renderAlone(ui.deviceBacking, m, "level_meter_" + name);
    }

    static Color at(gui::Bitmap& image, float x, float y) { return image.getPixel({x, y}); }
    // Within one step per channel: premultiplied storage rounds.
    static bool near(Color a, Color b) { return displaytest::nearColour(a, b); }
};

// The segment is 10 wide and 2 high, so the meter becomes vertical, 10 wide, with a step of 2
// along its length.
TEST_F(LevelMeterDisplayTest, ConstructionTakesItsShapeFromTheBarImage)
{
    auto* m = new LevelMeterDisplay(*style, nullptr);
    EXPECT_EQ(m->orientation.get(), gui::orientationVertical);
    EXPECT_EQ(m->step.get(), 2.0f);
    EXPECT_EQ(m->width(), 10.0f);
    EXPECT_FALSE(style->hasFullSizeBarImage());
    ASSERT_NE(m->fadeOverlay, nullptr);
    EXPECT_EQ(m->fadeOverlay->parentControl(), m);
    EXPECT_EQ(m->fadeOverlay->anchors.get(), 15);
    EXPECT_EQ(m->fadeOverlay->sourceImage, &ui.background());
    // The overlay is anchored to the meter and has to follow its size, or a fade would cover only
    // part of it.
    m->setSize(30, 80);
    EXPECT_EQ(m->fadeOverlay->width(), 30.0f);
    EXPECT_EQ(m->fadeOverlay->height(), 80.0f);

    // Two empty images count as a full-size pair: the meter takes their size.
    auto* bare = new LevelMeterDisplay::Style(ui);
    EXPECT_TRUE(bare->hasFullSizeBarImage());
    auto* b = new LevelMeterDisplay(*bare, nullptr);
    EXPECT_EQ(b->width(), 0.0f);
    EXPECT_EQ(b->height(), 0.0f);
    // A full-size pair has no segment length to take over, so the step is 2 here although the
    // image has no height.
    EXPECT_EQ(b->step.get(), 2.0f);
}

TEST_F(LevelMeterDisplayTest, ValueAndPixelInBothDomainsAndOrientations)
{
    auto* m = makeMeter(chl::layoutMono, 10);
    // With 51 by 101 pixels the last column is 50 and the last row is 100, which keeps the range
    // results whole.
    m->setSize(51, 101);
    m->scale = 4.0f;
    m->offset = 20.0f;
    // In the scale domain the pixel is offset - value * scale when vertical: 20 + 12 = 32.
    // Horizontally the sign turns and the same level gives 20 - 12 = 8.
    EXPECT_FLOAT_EQ(m->valueToPixel(-3.0f), 32.0f);
    EXPECT_FLOAT_EQ(m->pixelToValue(32.0f), -3.0f);
    m->orientation = gui::orientationHorizontal;
    EXPECT_FLOAT_EQ(m->valueToPixel(-3.0f), 8.0f);
    EXPECT_FLOAT_EQ(m->pixelToValue(8.0f), -3.0f);
    m->levelDomain = LevelDisplay::domainRange;
    m->minimum = -60.0f;
    m->maximum = 0.0f;
    // In the range domain -30 is halfway from -60 to 0, so it falls on half of column 50. Offset
    // and scale no longer take part.
    EXPECT_FLOAT_EQ(m->valueToPixel(-30.0f), 25.0f);
    EXPECT_FLOAT_EQ(m->pixelToValue(25.0f), -30.0f);
    m->orientation = gui::orientationVertical;
    // Vertically the minimum is at the bottom, row 100, and -15 is a quarter of the way down from
    // the maximum.
    EXPECT_FLOAT_EQ(m->valueToPixel(-60.0f), 100.0f);
    EXPECT_FLOAT_EQ(m->valueToPixel(-15.0f), 25.0f);
    EXPECT_FLOAT_EQ(m->pixelToValue(25.0f), -15.0f);
    EXPECT_EQ(m->fromDisplay(-7.5f), -7.5f);
    EXPECT_EQ(m->toDisplay(-7.5f), -7.5f);
}

// Walks one meter through every layout and compares three things by position: the buffer channel,
// the group and the label cell. The expected cell is found twice, from the written table and from
// the speaker code, so an error in one of them shows up against the other.
TEST_F(LevelMeterDisplayTest, TablesOfAllLayouts)
{
    auto* m = makeMeter(chl::layoutMono, 10);
    for (int layout = 0; layout < chl::layoutCount; ++layout) {
        SCOPED_TRACE(layout);
        m->channelLayout = chl::Layout(layout);
        std::vector<int> order, groups;
        int group = 0;
        std::istringstream in(layoutRows[layout].order);
        for (std::string word; in >> word;) {
            // A bar only starts the next group and takes no position of its own.
            if (word == "|")
                ++group;
            else {
                order.push_back(std::stoi(word));
                groups.push_back(group);
            }
        }
        const std::vector<int> labelCells = numbers(layoutRows[layout].labels);
        ASSERT_EQ(m->channelCount(), int(order.size()));
        ASSERT_EQ(speakerCodes[std::size_t(layout)].size(), order.size());
        // All 16 positions are asked, since positions past the layout's channels must answer 0
        // instead of reading beyond a table.
        for (int i = 0; i < 16; ++i) {
            const bool inside = i < int(order.size());
            EXPECT_EQ(m->channelAt(i), inside ? order[std::size_t(i)] : 0) << i;
            EXPECT_EQ(m->channelGroup(i), inside ? groups[std::size_t(i)] : 0) << i;
        }
        for (int i = 0; i < int(order.size()); ++i) {
            const gui::BasicRect<float> r = m->channelLabelRect(i);
            // The path runs from display position to buffer channel to speaker code. In the layout
            // "0 2 1" position 1 shows channel 2, whose code 0x0900 leads to cell 18.
            const int code = speakerCodes[std::size_t(layout)][std::size_t(order[std::size_t(i)])];
            const int cell = expectedCell(code, layout);
            if (labelCells.empty()) {
                EXPECT_TRUE(r.isEmpty());
                EXPECT_EQ(cell, -1);
                continue;
            }
            EXPECT_EQ(cell, labelCells[std::size_t(i)]) << i;
            // The label image is 44 wide with 22 cells, so cell 18 covers x from 36 to 38.
            EXPECT_EQ(r, (gui::BasicRect<float>(2.0f * float(cell), 0, 2.0f * float(cell + 1), 6))) << i;
        }
    }
    m->channelLayout = chl::layoutLcrs;
    // This position and the next checked one have the same speaker code 0x09B4. Only the layout
    // decides between cell 20, at x 40, and cell 19, at x 38.
    EXPECT_EQ(m->channelLabelRect(3).left, 40.0f);
    m->channelLayout = chl::layout60;
    EXPECT_EQ(m->channelLabelRect(4).left, 38.0f);
    // Horizontal meters stack the cells along the label image's height.
    m->orientation = gui::orientationHorizontal;
    m->channelLayout = chl::layoutLcr;
    EXPECT_EQ(m->channelLabelRect(1), (gui::BasicRect<float>(0, 18.0f * 6 / 22, 44, 19.0f * 6 / 22)));
    // Without a layout every position shows its own channel in one group.
    m->channelLayout = chl::layoutNone;
    EXPECT_EQ(m->channelCount(), 0);
    // Without a layout the channel count comes from the bound sources, so it grows from 0 to 2
    // here.
    bind(*m, 0, -20, -20);
    bind(*m, 1, -20, -20);
    EXPECT_EQ(m->channelCount(), 2);
    EXPECT_EQ(m->channelAt(5), 5);
    EXPECT_EQ(m->channelGroup(1), 0);
}

// Two margins of 2 and one gap of 1 leave 35 of 40 pixels, which gives two bars of 17 whole
// pixels. Each position is then 18 further on: 2, 20, 38. Position 2 lies past the last bar and is
// still valid to ask for.
TEST_F(LevelMeterDisplayTest, BarPositions)
{
    auto* m = makeMeter(chl::layoutStereo, 40);
    m->margin = 2;
    m->barGap = 1;
    EXPECT_EQ(m->barPosition(0), 2);
    EXPECT_EQ(m->barPosition(1), 20);
    EXPECT_EQ(m->barPosition(2), 38);
    m->orientation = gui::orientationHorizontal;
    // A horizontal meter stacks its bars along the height, so 40 is now the height and the results
    // stay the same.
    m->setSize(100, 40);
    EXPECT_EQ(m->barPosition(1), 20);
}

TEST_F(LevelMeterDisplayTest, SteppedPixelsAndColourBoundaries)
{
    auto* m = makeMeter(chl::layoutMono, 10);
    m->offset = 50.0f;
    EXPECT_EQ(m->step.get(), 2.0f);
    EXPECT_EQ(m->levelToPixel(-3.0f), 62.0f);
    // The exact pixel is 62.8. A level rounds to a whole step towards the louder end, so it gives
    // 62, the same as -3 dB.
    EXPECT_EQ(m->levelToPixel(-3.2f), 62.0f);
    // Reduction rounds towards more reduction.
    m->levelInterpretation = levelInterpretationReduction;
    EXPECT_EQ(m->levelToPixel(-3.2f), 64.0f);
    m->levelInterpretation = levelInterpretationLevel;
    m->orientation = gui::orientationHorizontal;
    m->setSize(100, 10);
    m->offset = 80.0f;
    // Louder is to the right in a horizontal meter, so the exact 67.2 rounds up to 68.
    EXPECT_EQ(m->levelToPixel(-3.2f), 68.0f);

    // The lit picture records where its colours change: the zero line and
    // the middle of the lower part (row 60, -10 dB).
    auto* v = makeMeter(chl::layoutMono, 10);
    // The boundaries are recorded while the lit picture is built, so a render has to come before
    // they are read.
    render(*v, "boundaries");
    ASSERT_EQ(v->colourBoundaries.size(), 2u);
    EXPECT_EQ(v->colourBoundaries[0].first, 20.0f);
    EXPECT_NEAR(v->colourBoundaries[0].second, 0.0f, 1e-5f);
    EXPECT_EQ(v->colourBoundaries[1].first, 60.0f);
    EXPECT_NEAR(v->colourBoundaries[1].second, -10.0f, 1e-5f);
    EXPECT_EQ(v->levelToPixel(-10.0f), 60.0f);
    // A level within a small tolerance of a recorded boundary counts as lying on it. At -9.9991 dB
    // the exact pixel is just under 60 and would otherwise round to 58, lighting a step in the
    // next colour. At 0.01 dB away the normal rounding applies again.
    EXPECT_EQ(v->levelToPixel(-10.0f + 0.0009f), 60.0f);
    EXPECT_EQ(v->levelToPixel(-10.0f + 0.01f), 58.0f);
    EXPECT_EQ(v->levelToPixel(0.0f), 20.0f);
    // The slightest level above zero already lights one full step above the line.
    EXPECT_EQ(v->levelToPixel(0.01f), 18.0f);
    EXPECT_EQ(v->levelToPixel(-20.0f), 100.0f);
}

TEST_F(LevelMeterDisplayTest, BarsBeyondTheRange)
{
    auto* m = makeMeter(chl::layoutMono, 10);
    // The ends follow from the geometry: 20 rows above the line and 80 below it, at 4 pixels per
    // dB.
    EXPECT_FLOAT_EQ(m->topValue, 5.0f);
    EXPECT_FLOAT_EQ(m->bottomValue, -20.0f);
    bind(*m, 0, 30.0f, -180.0f);
    m->animate();
    auto full = render(*m, "full");
    EXPECT_EQ(at(*full, 5, 0), aboveZero);
    EXPECT_EQ(at(*full, 5, 30), red);
    EXPECT_EQ(at(*full, 5, 99), green);
    // Set directly and not animated, since the source would bring back 30 dB. Both levels lie
    // outside the shown range and must be limited to a full or an empty bar.
    m->mainChannels[0].level = -90.0f;
    auto empty = render(*m, "empty");
    EXPECT_EQ(at(*empty, 5, 0), unlitColour);
    EXPECT_EQ(at(*empty, 5, 99), unlitColour);
}

// A peak of 5 dB reaches row 0, while the level of -20 dB leaves the bar itself empty. What shows
// above the zero line therefore comes from the peak alone.
TEST_F(LevelMeterDisplayTest, HeldPeakAboveTheZeroLine)
{
    auto* m = makeMeter(chl::layoutMono, 10);
    m->mainChannels[0].level = -20.0f;
    m->mainChannels[0].peak = 5.0f; // 10 steps above the zero line
    auto block = render(*m, "over_block");
    EXPECT_EQ(at(*block, 5, 0), aboveZero);
    EXPECT_EQ(at(*block, 5, 19), aboveZero);
    EXPECT_EQ(at(*block, 5, 20), unlitColour);
    // With the block off, the peak shrinks to one step, rows 0 and 1, instead of filling all rows
    // down to the zero line.
    m->overBlock = false;
    auto marker = render(*m, "peak_marker");
    EXPECT_EQ(at(*marker, 5, 1), aboveZero);
    EXPECT_EQ(at(*marker, 5, 2), unlitColour);

    // Clipped at zero the bar stops at the zero line and the peak sits just
    // below it in the colour just above it.
    m->clipAtZero = true;
    // Unclipped, this level would fill the bar up to row 0. Clipping limits it to row 20, and the
    // peak takes rows 20 and 21.
    m->mainChannels[0].level = 5.0f;
    auto clipped = render(*m, "clip_at_zero");
    EXPECT_EQ(at(*clipped, 5, 0), unlitColour);
    EXPECT_EQ(at(*clipped, 5, 19), unlitColour);
    EXPECT_EQ(at(*clipped, 5, 20), aboveZero);
    EXPECT_EQ(at(*clipped, 5, 21), aboveZero);
    EXPECT_EQ(at(*clipped, 5, 22), red);
}

TEST_F(LevelMeterDisplayTest, CombinedBarShowsTheLoudestAndNoLabels)
{
    auto* m = makeMeter(chl::layoutLcr, 32); // bars 10 wide at 0, 11, 22
    bind(*m, 0, -15.0f, -180.0f);
    bind(*m, 1, -5.0f, -180.0f);
    bind(*m, 2, -15.0f, -180.0f);
    m->animate();
    auto separate = render(*m, "by_layout");
    // At -15 dB the left bar starts at row 80, so it is still dark here. The -5 dB bar starts at
    // row 40.
    EXPECT_EQ(at(*separate, 5, 50), unlitColour);
    EXPECT_EQ(at(*separate, 5, 70), unlitColour);
    EXPECT_EQ(at(*separate, 5, 90), green);
    EXPECT_EQ(at(*separate, 27, 50), red); // the centre channel shows on the right
    EXPECT_TRUE(near(at(*separate, 5, 99), labelColour));
    style->channelGrouping = LevelMeterDisplay::groupAllCombined;
    // The new grouping sits in the shared style, so a property of the meter itself is changed to
    // make its pictures stale.
    m->barGap = 2; // a rebuild
    // The loudest channel, -5 dB, sets the one bar for the whole width, including column 10, which
    // was a gap before.
    auto combined = render(*m, "combined");
    for (float x : {1.0f, 10.0f, 15.0f, 28.0f})
        EXPECT_EQ(at(*combined, x, 50), red) << x;
    EXPECT_EQ(at(*combined, 5, 99), green);

    // This assignment resets the stored values, so the levels are set after it.
    m->levelInterpretation = levelInterpretationReduction;
    m->offset = 0.0f;
    m->mainChannels[0].level = -3.0f;
    m->mainChannels[1].level = -8.0f;
    m->mainChannels[2].level = -1.0f;
    for (auto& s : m->mainChannels)
        s.peak = 0.0f;
    // For reduction the lowest value counts as the strongest. -8 dB ends at row 32, which lies
    // between the two rows checked.
    auto deepest = render(*m, "combined_reduction");
    EXPECT_EQ(at(*deepest, 15, 31), red);
    EXPECT_EQ(at(*deepest, 15, 33), unlitColour);
}

// Four bars of 10 and three gaps of 1 fill the 43 columns. Gaps at 10 and 32 lie inside a group
// and keep the unlit colour at half alpha. The gap at 21 separates the groups and stays
// transparent.
TEST_F(LevelMeterDisplayTest, GapsInsideAGroupHalfTransparent)
{
    auto* m = makeMeter(chl::layoutQuad, 43); // 0 1 | 2 3, bars at 0, 11, 22, 33
    auto image = render(*m, "gaps");
    EXPECT_EQ(at(*image, 5, 50), unlitColour);
    const Color inGroup = at(*image, 10, 50);
    EXPECT_EQ(inGroup.a, 128);
    EXPECT_NEAR(inGroup.r, 60, 1);
    EXPECT_EQ(at(*image, 21, 50).a, 0);
    EXPECT_EQ(at(*image, 32, 50).a, 128);
    style->channelGrouping = LevelMeterDisplay::groupNone;
    // Changing the gap and setting it back makes the pictures stale but keeps the geometry, so
    // column 10 is still the first gap.
    m->barGap = 2;
    m->barGap = 1;
    auto single = render(*m, "gaps_single");
    EXPECT_EQ(at(*single, 10, 50).a, 0);
}

TEST_F(LevelMeterDisplayTest, RepaintsOnlyOnRealChanges)
{
    auto* m = makeMeter(chl::layoutStereo, 21);
    FakeSource* s = bind(*m, 0, 0.0f, 0.0f);
    // The first step moves the meter from its initial values to the source's, so counting starts
    // after it.
    m->animate();
    m->repaints = 0;
    s->current = 1e-7f;
    m->animate();
    // A change of 1e-7 is too small to repaint for, while the change of 1e-6 in the peak is large
    // enough.
    EXPECT_EQ(m->repaints, 0);
    s->peak = 1e-6f;
    m->animate();
    EXPECT_EQ(m->repaints, 1);
    EXPECT_EQ(m->mainChannels[0].level, 1e-7f);
    // A disabled meter ignores the new -30 dB, keeps its last values and asks for no repaint.
    m->enabled = false;
    m->repaints = 0;
    s->current = -30.0f;
    m->animate();
    EXPECT_EQ(m->repaints, 0);
    EXPECT_EQ(m->mainChannels[0].level, 1e-7f);
}

TEST_F(LevelMeterDisplayTest, PressAboveTheZeroLineResetsHeldPeaks)
{
    auto* m = makeMeter(chl::layoutStereo, 21);
    FakeSource* a = bind(*m, 0, -10, -5);
    FakeSource* b = bind(*m, 1, -10, -5);
    sources.push_back(std::make_unique<FakeSource>());
    FakeSource* c = sources.back().get();
    // Slot 15 lies far outside the two channels of the layout. The reset must reach every bound
    // source, main and secondary, whether it is shown or not.
    m->secondaryChannels[15].source = c;
    // The zero line is at row 20, so row 30 is below it and the press must do nothing.
    m->mouseDown(1, {5.0f, 30.0f}, gui::modLeftButton);
    EXPECT_EQ(a->resets + b->resets + c->resets, 0);
    m->mouseDown(1, {5.0f, 10.0f}, gui::modLeftButton);
    EXPECT_EQ(a->resets, 1);
    EXPECT_EQ(b->resets, 1);
    EXPECT_EQ(c->resets, 1);
    m->orientation = gui::orientationHorizontal;
    // After the turn the zero line is column 20 and the louder side is to the right. Column 10
    // does nothing and column 30 resets.
    m->mouseDown(1, {10.0f, 5.0f}, gui::modLeftButton);
    EXPECT_EQ(a->resets, 1);
    m->mouseDown(1, {30.0f, 5.0f}, gui::modLeftButton);
    EXPECT_EQ(a->resets, 2);
}

// The resting value depends on the interpretation: 0 dB means no reduction, while -180 dB means
// silence for a level. Values left from the other kind would show as a full bar, so all slots are
// reset, including those outside the layout.
TEST_F(LevelMeterDisplayTest, InterpretationResetsStoredValuesWithoutRepaint)
{
    auto* m = makeMeter(chl::layoutStereo, 21);
    m->mainChannels[0].level = -12.0f;
    m->secondaryChannels[3].peak = -3.0f;
    m->repaints = 0;
    m->levelInterpretation = levelInterpretationReduction;
    for (auto* slots : {&m->mainChannels, &m->secondaryChannels})
        for (auto& s : *slots) {
            EXPECT_EQ(s.level, 0.0f);
            EXPECT_EQ(s.peak, 0.0f);
        }
    m->levelInterpretation = levelInterpretationLevel;
    EXPECT_EQ(m->mainChannels[0].level, -180.0f);
    EXPECT_EQ(m->secondaryChannels[3].peak, -180.0f);
    EXPECT_EQ(m->repaints, 0);
}

TEST_F(LevelMeterDisplayTest, PicturesRebuiltOnlyWhenNeeded)
{
    auto* m = makeMeter(chl::layoutStereo, 21);
    render(*m, "rebuild");
    render(*m, "rebuild");
    // The second paint reuses the pictures of the first.
    EXPECT_EQ(m->rebuildCount, 1);
    m->setSize(25, 100);
    // The resize only marks the pictures as stale. They are built again by the next paint, so
    // several changes in a row cost one rebuild.
    EXPECT_FALSE(m->bitmapsValid);
    render(*m, "rebuild");
    EXPECT_EQ(m->rebuildCount, 2);
    m->refreshForScale();
    render(*m, "rebuild");
    EXPECT_EQ(m->rebuildCount, 3);
    m->barGap = 2;
    render(*m, "rebuild");
    EXPECT_EQ(m->rebuildCount, 4);
    // These two properties must not make the pictures stale, so changing them is cheap.
    m->alpha = 100;
    m->labelInset = 3.0f;
    render(*m, "rebuild");
    EXPECT_EQ(m->rebuildCount, 4);
}

// The main bar is empty at -20 dB, so row 30 shows what the secondary bar adds. Its level of 0 dB
// alone is not enough: without a source the bar is left out.
TEST_F(LevelMeterDisplayTest, SecondaryBarsDrawnOnlyWithASource)
{
    auto* m = makeMeter(chl::layoutMono, 10);
    m->mainChannels[0].level = -20.0f;
    m->secondaryChannels[0].level = 0.0f;
    auto without = render(*m, "no_secondary");
    EXPECT_EQ(at(*without, 5, 30), unlitColour);
    sources.push_back(std::make_unique<FakeSource>());
    m->secondaryChannels[0].source = sources.back().get();
    auto with = render(*m, "secondary");
    const Color c = at(*with, 5, 30);
    // The secondary bar is blended over the unlit one, so the pixel matches neither plain colour.
    EXPECT_NE(c, unlitColour);
    EXPECT_NE(c, red);
}

// With no layout and no source there are no bars and the bitmap stays empty. In the second half
// the style has no bar image, so the step is 0, and painting must cope with that without dividing
// by it.
TEST_F(LevelMeterDisplayTest, NoChannelAndZeroLengthSegmentsPaintSafely)
{
    auto* m = makeMeter(chl::layoutNone, 10);
    EXPECT_EQ(m->channelCount(), 0);
    auto image = render(*m, "no_channel");
    EXPECT_EQ(at(*image, 5, 50).a, 0);

    ScopedImageResource back{"TestMeterBack.png", 10, 100};
    auto* flat = new LevelMeterDisplay::Style(ui);
    flat->backgroundImage.load("TestMeterBack.png");
    flat->litGradient.addStop(red, 0.0f);
    auto* z = new LevelMeterDisplay(*flat, nullptr);
    EXPECT_EQ(z->step.get(), 0.0f);
    z->setSize(10, 100);
    z->orientation = gui::orientationVertical;
    z->mainChannels[0].level = 0.0f;
    auto zero = render(*z, "zero_length_segment");
    // The background image shows through although the level is 0 dB: steps without length draw no
    // lit bar.
    EXPECT_TRUE(near(at(*zero, 5, 50), Color{40, 90, 160, 255}));
}

TEST_F(LevelMeterDisplayTest, AnimatorStepsTheMeterUntilItGoes)
{
    auto* animator = new gui::Animator(ui);
    // A meter built with an animator is stepped by it, so no test code calls animate() here.
    auto* m = new LevelMeterDisplay(*style, animator);
    m->channelLayout = chl::layoutMono;
    FakeSource* s = bind(*m, 0, -6.0f, -3.0f);
    animator->stepAnimations();
    EXPECT_EQ(m->mainChannels[0].level, -6.0f);
    EXPECT_EQ(m->mainChannels[0].peak, -3.0f);
    // The window owns the fade overlay; it goes before the animator it uses.
    gui::FadeOverlay* overlay = m->fadeOverlay;
    delete m;
    s->current = -1.0f;
    // Deleting the meter must have taken it off the animator's list. Otherwise this step would
    // call into freed memory.
    animator->stepAnimations();
    delete overlay;
    delete animator;
}

// Here the lit and unlit images have equal sizes and show the whole meter, where the other style
// repeats one segment. The meter takes their size of 35 by 60.
TEST_F(LevelMeterDisplayTest, FullSizeBarImageWithLabelStrip)
{
    ScopedImageResource lit{"TestMeterLit.png", 35, 60, ScopedImageResource::Pattern::solid, false,
                            Color{255, 255, 255, 255}};
    ScopedImageResource unlit{"TestMeterUnlit.png", 35, 60, ScopedImageResource::Pattern::solid, false, unlitColour};
    auto* full = new LevelMeterDisplay::Style(ui);
    full->barImage.load("TestMeterLit.png");
    full->backgroundImage.load("TestMeterUnlit.png");
    full->labelImage.load("TestMeterLabels.png");
    full->litGradient = style->litGradient;
    ASSERT_TRUE(full->hasFullSizeBarImage());
    auto* m = new LevelMeterDisplay(*full, nullptr);
    EXPECT_EQ(m->orientation.get(), gui::orientationVertical);
    EXPECT_EQ(m->width(), 35.0f);
    EXPECT_EQ(m->height(), 60.0f);
    EXPECT_EQ(m->step.get(), 2.0f);
    m->offset = 10.0f;
    m->labelInset = 3.0f;
    m->channelLayout = chl::layoutLcr; // bars 11 wide at 0, 12, 24
    m->mainChannels[0].level = 0.0f;
    // 3 dB needs 12 rows and only 10 lie above the zero line, so this bar runs to the top.
    m->mainChannels[1].level = 3.0f;
    m->mainChannels[2].level = -180.0f;
    auto image = render(*m, "full_size");
    EXPECT_TRUE(near(at(*image, 5, 5), unlitColour));
    EXPECT_EQ(at(*image, 5, 12), red);
    EXPECT_EQ(at(*image, 5, 45), green);
    EXPECT_EQ(at(*image, 29, 5), aboveZero); // the centre, shown on the right
    EXPECT_TRUE(near(at(*image, 17, 45), unlitColour));
    // The label strip below the bars stays out of the lit picture.
    EXPECT_EQ(at(*m->litBitmap, 5, 52).a, 0);
    EXPECT_TRUE(near(at(*image, 5, 53), labelColour));

    // Reduction: a bar that reaches no further than the zero line is not drawn.
    m->levelInterpretation = levelInterpretationReduction;
    m->mainChannels[0].level = 0.0f;
    m->mainChannels[0].peak = 0.0f;
    auto none = render(*m, "full_size_reduction");
    // Rows 5 and 9 lie above the zero line at row 10 and must stay dark for reduction.
    EXPECT_TRUE(near(at(*none, 5, 5), unlitColour));
    EXPECT_TRUE(near(at(*none, 5, 9), unlitColour));
}

TEST_F(LevelMeterDisplayTest, HorizontalMeters)
{
    // A segment higher than it is wide makes the meter horizontal, and its width of 2 becomes the
    // step.
    ScopedImageResource tall{"TestMeterTall.png", 2, 10, ScopedImageResource::Pattern::solid, false,
                             Color{255, 255, 255, 255}};
    auto* across = new LevelMeterDisplay::Style(ui);
    across->barImage.load("TestMeterTall.png");
    across->unlitGradient = style->unlitGradient;
    across->litGradient = style->litGradient;
    auto* m = new LevelMeterDisplay(*across, nullptr);
    EXPECT_EQ(m->orientation.get(), gui::orientationHorizontal);
    EXPECT_EQ(m->step.get(), 2.0f);
    m->setSize(100, 10);
    m->offset = 80.0f;
    // With the zero line at column 80, -5 dB ends at column 60 and the peak of 2 dB at column 88.
    // The middle of the lower part, where the colour changes, is column 40.
    m->mainChannels[0].level = -5.0f;
    m->mainChannels[0].peak = 2.0f;
    auto image = render(*m, "horizontal");
    EXPECT_EQ(at(*image, 1, 5), green);
    EXPECT_EQ(at(*image, 59, 5), red);
    EXPECT_TRUE(near(at(*image, 61, 5), unlitColour));
    // The held peak above the zero line reaches back to it.
    EXPECT_EQ(at(*image, 80, 5), aboveZero);
    EXPECT_EQ(at(*image, 87, 5), aboveZero);
    EXPECT_TRUE(near(at(*image, 89, 5), unlitColour));
    EXPECT_TRUE(near(at(*image, 79, 5), unlitColour));

    // Full-size reduction across: at the zero line neither bar nor held
    // reduction shows; below it both do.
    ScopedImageResource lit{"TestMeterWideLit.png", 60, 12, ScopedImageResource::Pattern::solid, false,
                            Color{255, 255, 255, 255}};
    ScopedImageResource unlit{"TestMeterWideUnlit.png", 60, 12, ScopedImageResource::Pattern::solid, false,
                              unlitColour};
    auto* full = new LevelMeterDisplay::Style(ui);
    full->barImage.load("TestMeterWideLit.png");
    full->backgroundImage.load("TestMeterWideUnlit.png");
    full->litGradient.addStop(red, 0.0f);
    auto* r = new LevelMeterDisplay(*full, nullptr);
    EXPECT_EQ(r->orientation.get(), gui::orientationHorizontal);
    // The zero line is the right edge, so reduction grows from there to the left.
    r->offset = 60.0f;
    r->levelInterpretation = levelInterpretationReduction;
    r->mainChannels[0].level = 0.0f;
    r->mainChannels[0].peak = -2.0f;
    auto atZero = render(*r, "horizontal_reduction_zero");
    // The held -2 dB would cover columns 52 and 53, but it stays hidden while the level is at
    // zero.
    EXPECT_TRUE(near(at(*atZero, 53, 5), unlitColour));
    EXPECT_TRUE(near(at(*atZero, 59, 5), unlitColour));
    // Now the bar covers columns 56 to 59 and the held value shows as one step at 52 and 53, with
    // a dark gap between them.
    r->mainChannels[0].level = -1.0f;
    auto below = render(*r, "horizontal_reduction");
    EXPECT_EQ(at(*below, 57, 5), red);
    EXPECT_TRUE(near(at(*below, 55, 5), unlitColour));
    EXPECT_EQ(at(*below, 53, 5), red);
}

TEST(LevelMeterDisplayScaleTest, PicturesAtDoubleScale)
{
    // The scale is fixed when the interface is built, so this test makes its own instead of using
    // the fixture.
    HeadlessInterface ui{400, 300, 2.0f};
    ScopedImageResource segment{"TestMeterSegment.png", 10, 2, ScopedImageResource::Pattern::solid, false,
                                Color{255, 255, 255, 255}};
    auto* style = new LevelMeterDisplay::Style(ui);
    style->barImage.load("TestMeterSegment.png");
    style->unlitGradient.addStop(unlitColour, 0.0f);
    style->litGradient.addStop(red, 0.0f);
    style->litGradient.addStop(red, 0.5f);
    style->litGradient.addStop(green, 0.5f);
    style->litGradient.addStop(green, 1.0f);
    auto* m = new LevelMeterDisplay(*style, nullptr);
    m->setSize(21, 100);
    m->channelLayout = chl::layoutStereo;
    m->mainChannels[0].level = -5.0f;
    m->mainChannels[1].level = -15.0f;
    gui::Bitmap image(&ui.deviceBacking);
    image.setSize(21, 100);
    // The bitmap is cleared first so that pixels the meter leaves alone have a known value.
    image.clear();
    gui::Canvas canvas(&image);
    canvas.clip = m->localRect;
    m->paint(canvas);
    testsupport::savePicture(image, "level_meter_double_scale");
    // 21 logical columns become 42 device pixels. The points below are still logical: -5 dB starts
    // at row 20 and -15 dB at row 60, and the rows on either side are checked.
    ASSERT_EQ(image.pixelWidth(), 42);
    // Logical row 19 is lit on the left and not on the right; device rows follow.
    EXPECT_EQ(image.getPixel({5.0f, 21.0f}), red);
    EXPECT_EQ(image.getPixel({5.0f, 19.0f}), unlitColour);
    EXPECT_EQ(image.getPixel({15.0f, 61.0f}), green);
    EXPECT_EQ(image.getPixel({15.0f, 59.0f}), unlitColour);
    EXPECT_EQ(m->rebuildCount, 1);
}

TEST_F(LevelMeterDisplayTest, DelegateBindsThePluginsLevelSources)
{
    gui::test::RecordingPluginAdapter host;
    ControlChangeManager manager{&host.plugin()};
    auto* m = makeMeter(chl::layoutNone, 40);
    m->mainChannels[0].level = -7.0f;
    // Slot 5 feeds the main bars and slot 2 the secondary ones. The manager calls the delegate
    // when the layout changes, so nothing is bound before the next line.
    manager.addChannelLayoutDelegate(new ChannelLayoutLevelMeterDelegate(5, m, 2));
    manager.channelLayoutChanged();
    EXPECT_EQ(m->channelLayout.get(), host.plugin().channelLayout());
    const int count = chl::getLayoutChannels(host.plugin().channelLayout());
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(m->mainChannels[std::size_t(i)].source, host.plugin().levelSource(i, 5)) << i;
        EXPECT_EQ(m->secondaryChannels[std::size_t(i)].source, host.plugin().levelSource(i, 2)) << i;
        // Channels beyond the layout get a null source, which also removes a binding left from a
        // larger layout.
        if (i >= count) {
            EXPECT_EQ(m->mainChannels[std::size_t(i)].source, nullptr);
        } else {
            EXPECT_NE(m->mainChannels[std::size_t(i)].source, nullptr) << i;
        }
    }
    // Binding changes only the source pointers. The stored level stays until the next animate().
    EXPECT_EQ(m->mainChannels[0].level, -7.0f);

    // Built from a kind, the delegate picks its own slots, and the constructor applies the given
    // layout to the meter at once. A secondary slot of -1 means there is none.
    ChannelLayoutLevelMeterDelegate reduction(ChannelLayoutLevelMeterDelegate::kindGainReduction, m,
                                              chl::layoutNone);
    EXPECT_EQ(reduction.mainSlot, 1);
    EXPECT_EQ(reduction.secondarySlot, -1);
    EXPECT_EQ(m->channelLayout.get(), chl::layoutNone);
    ChannelLayoutLevelMeterDelegate output(ChannelLayoutLevelMeterDelegate::kindOutput, m, chl::layoutNone);
    EXPECT_EQ(output.mainSlot, 5);
    EXPECT_EQ(output.secondarySlot, 2);
    // A delegate without a secondary slot leaves the secondary sources alone.
    reduction.manager = &manager;
    reduction.layoutChanged(chl::layoutStereo);
    EXPECT_EQ(m->mainChannels[0].source, host.plugin().levelSource(0, 1));
    // The source from slot 2 is the one bound by the first delegate.
    EXPECT_EQ(m->secondaryChannels[0].source, host.plugin().levelSource(0, 2));
}

} // namespace
