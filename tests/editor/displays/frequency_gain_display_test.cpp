/*
 * Checks the spectrum display and the gain display built on it: zooming and panning, frequency
 * labels, the pointer readout, gain and level lines, range stepping and the cached images behind
 * them. Time moves only when a test advances the headless interface, and an animator acts only
 * when stepped, so fades can be caught halfway; without an animator the same changes apply at
 * once. Logging fakes record lock order, updates and rendered strings, and a recording canvas
 * records draw calls. Displays refer to plotters and animators through plain pointers, so tests
 * detach plotters before these go away and delete a display before its animator.
 */
#include "editor/displays/frequency_gain_display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "dsp/meters/display_sources.h"
#include "editor/displays/analyser_plotter.h"
#include "gui/controls/fade_overlay.h"
#include "gui/core/animator.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "support/gui/headless_interface.h"
#include "support/gui/picture.h"
#include "support/gui/real_text_window.h"
#include "support/gui/recording_canvas.h"
#include "support/gui/test_text.h"
#include "analyser_fake_source.h"
#include "editor/displays/test_range_selector.h"
#include "support/recording_parameter_owner.h"

namespace {

using gui::test::HeadlessInterface;
using gui::test::RecordingCanvas;

// The test text, remembering every string it renders with its colour.
struct LoggingText final : gui::test::TestText
{
    using TestText::TestText;
    // Logs first and then renders as usual, so the images keep their real sizes. An empty log
    // after a paint therefore means that cached images were reused.
    gui::Bitmap& render() override
    {
        rendered.emplace_back(text.get(), colour.get());
        return TestText::render();
    }
    std::vector<std::pair<std::string, gui::Color>> rendered;
};

// The display's labelText takes ownership, so the returned pointer is good only while the display
// keeps this text object. Install it before the first paint, or strings already rendered into
// cached images are missed.
LoggingText* installLoggingText(HeadlessInterface& ui, FrequencySpectrumDisplay& d)
{
    auto* text = new LoggingText(&ui.deviceBacking);
    d.labelText.reset(text);
    return text;
}

// Straight alpha of a device pixel of a bitmap.
int alphaAt(gui::Bitmap& image, int x, int y)
{
    return int(image.getPixel({(float(x) + 0.25f) / image.scale(), (float(y) + 0.25f) / image.scale()}).a);
}

// A source that logs its locks and the plotter updates into one list.
struct LoggingSource final : SpectrumSource
{
    LoggingSource(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
    void lock() override { log.push_back("lock " + name); }
    void unlock() override { log.push_back("unlock " + name); }
    const float* spectrum() const override { return nullptr; }
    std::int32_t fftSize() const override { return 0; }
    std::int32_t frameCount() const override { return 0; }
    std::vector<std::string>& log;
    std::string name;
};

// Its update replaces the real one entirely: it logs the elapsed milliseconds and returns the
// preset changed flag, without touching the source. The test thus decides what updateSpectra gets
// back from each plotter.
struct LoggingPlotter : SpectrumPlotter
{
    LoggingPlotter(FrequencySpectrumDisplay& d, SpectrumSource* s, std::vector<std::string>& log, std::string name)
        : SpectrumPlotter(d, s), log(log), name(std::move(name))
    {
    }
    bool update(int ms) override
    {
        log.push_back("update " + name + " " + std::to_string(ms));
        return changed;
    }
    std::vector<std::string>& log;
    std::string name;
    bool changed = false;
};

using Selector = displaytest::RangeSelector;

// Height 2 x inset + 1 + G: with no insets, 201 gives G = 200.
FrequencyGainDisplay* makeGain(HeadlessInterface& ui, float width = 600, float height = 201)
{
    auto* d = new FrequencyGainDisplay(ui, nullptr);
    d->setSize(width, height);
    return d;
}

// The ends are compared in hertz after undoing the log2, hence the looser tolerance at 30000,
// where a small error in the exponent grows large.
TEST(FrequencySpectrumDisplayTest, ConstructorRangeIsTenHertzToThirtyKilohertz)
{
    HeadlessInterface ui{800, 300};
    auto* d = new FrequencySpectrumDisplay(ui, nullptr);
    EXPECT_NEAR(std::exp2(d->minLogFrequency.get()), 10.0, 1e-3);
    EXPECT_NEAR(std::exp2(d->maxLogFrequency.get()), 30000.0, 0.1);
    EXPECT_EQ(d->fadeLength.get(), 40.0f);
    EXPECT_EQ(d->gridOpacity.get(), 128);
}

// With a fade length of 40 on a 600 px display, full opacity holds from x = 40 to x = 560.
TEST(FrequencySpectrumDisplayTest, GridLinesFadeTowardsBothEnds)
{
    HeadlessInterface ui{800, 300};
    auto* d = new FrequencySpectrumDisplay(ui, nullptr);
    d->setSize(600, 200);
    EXPECT_EQ(d->gridLineAlpha(100, 0), 3); // c 1, a 6
    EXPECT_EQ(d->gridLineAlpha(100, 40), 128);
    EXPECT_EQ(d->gridLineAlpha(100, 560), 128);
    EXPECT_EQ(d->gridLineAlpha(100, 600), 0);
    // The right fade now ends at 590 instead of 600, so full opacity stops at 550 and x = 560 is
    // already dimmer.
    d->gridRightInset = 10.0f;
    EXPECT_EQ(d->gridLineAlpha(100, 550), 128);
    EXPECT_LT(d->gridLineAlpha(100, 560), 128);
    d->gridOpacity = 255;
    EXPECT_EQ(d->gridLineAlpha(100, 300), 255);
}

// The sources are locked as a group before the first update and unlocked after the last one, so no
// plotter sees a source while a later one is still unlocked. Disabled plotters take no part.
TEST(FrequencySpectrumDisplayTest, UpdateSpectraLocksEveryEnabledSourceFirst)
{
    HeadlessInterface ui{800, 300};
    auto* d = new FrequencySpectrumDisplay(ui, nullptr);
    d->setSize(400, 120);
    std::vector<std::string> log;
    EXPECT_FALSE(d->updateSpectra(16));
    EXPECT_FALSE(d->anySpectrumEnabled());

    LoggingSource a(log, "a"), b(log, "b"), c(log, "c");
    LoggingPlotter pa(*d, &a, log, "a"), pb(*d, &b, log, "b"), pc(*d, &c, log, "c"), none(*d, nullptr, log, "n");
    d->plotters = {&pa, &pb, &pc, &none};
    EXPECT_FALSE(d->updateSpectra(16));
    EXPECT_TRUE(log.empty());

    pa.enabled = true;
    pc.enabled = true;
    // A plotter without a source is still updated when enabled, but adds no lock or unlock entry.
    none.enabled = true;
    log.clear();
    // One changed plotter out of three enabled ones is enough for updateSpectra to return true.
    pc.changed = true;
    EXPECT_TRUE(d->anySpectrumEnabled());
    EXPECT_TRUE(d->updateSpectra(7));
    const std::vector<std::string> want{"lock a", "lock c", "update a 7", "update c 7", "update n 7", "unlock a",
                                        "unlock c"};
    EXPECT_EQ(log, want);
    // The plotters live on the stack while the display does not, so its list is emptied before
    // they go out of scope.
    d->plotters.clear();
}

// Toggling a plotter's enabled flag is what registers or removes the display's frame callback; the
// plotter itself is not told about the animator.
TEST(FrequencySpectrumDisplayTest, FrameCallbackRegisteredExactlyWhileAPlotterIsEnabled)
{
    HeadlessInterface ui{800, 300};
    auto* animator = new gui::Animator(ui);
    auto* d = new FrequencySpectrumDisplay(ui, nullptr);
    d->animator = animator;
    d->setSize(400, 120);
    std::vector<std::string> log;
    LoggingSource a(log, "a");
    auto* p = new LoggingPlotter(*d, &a, log, "a");
    d->plotters = {p};
    animator->stepAnimations();
    EXPECT_TRUE(log.empty());
    p->enabled = true;
    EXPECT_TRUE(d->registered);
    ui.advance(20);
    animator->stepAnimations();
    // One frame gives lock, update and unlock, so the update is entry 1 and carries the 20 ms that
    // passed.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], "update a 20");
    p->enabled = false;
    EXPECT_FALSE(d->registered);
    log.clear();
    animator->stepAnimations();
    EXPECT_TRUE(log.empty());
    // The plotter is left enabled on purpose for the teardown: list, plotter and display go in
    // that order, and the step that follows must not call into the deleted display. The animator
    // goes last.
    p->enabled = true;
    d->plotters.clear();
    delete p;
    delete d;
    animator->stepAnimations();
    delete animator;
}

// The arguments are a log frequency, its place across the width as a fraction, and the span in
// octaves.
TEST(FrequencySpectrumDisplayTest, RangeKeepsTwoOctavesAndItsLimits)
{
    HeadlessInterface ui{800, 300};
    auto* d = new FrequencySpectrumDisplay(ui, nullptr);
    d->setSize(600, 200);
    // A span of one octave is raised to two, centred on 10: 9 to 11.
    d->setRange(10.0f, 0.5f, 1.0f);
    EXPECT_FLOAT_EQ(d->minLogFrequency.get(), 9.0f);
    EXPECT_FLOAT_EQ(d->maxLogFrequency.get(), 11.0f);
    // Centred on 16.5, four octaves would run from 14.5 to 18.5. The window is moved down by 1.5
    // to end at 17, keeping its span.
    d->setRange(16.5f, 0.5f, 4.0f);
    EXPECT_FLOAT_EQ(d->minLogFrequency.get(), 13.0f);
    EXPECT_FLOAT_EQ(d->maxLogFrequency.get(), 17.0f);
    // The same at the low end: -2 to 4 moves up to 0 to 6.
    d->setRange(1.0f, 0.5f, 6.0f);
    EXPECT_FLOAT_EQ(d->minLogFrequency.get(), 0.0f);
    EXPECT_FLOAT_EQ(d->maxLogFrequency.get(), 6.0f);
}

// The range starts at 10 Hz, yet the first label is 20, and the last is 20 kHz although the range
// reaches 30 kHz.
TEST(FrequencySpectrumDisplayTest, LabelsAtOneTwoAndFiveUpToTwentyKilohertz)
{
    HeadlessInterface ui{800, 300};
    auto* d = new FrequencySpectrumDisplay(ui, nullptr);
    d->setSize(600, 200); // P = 599
    d->buildLabelFrequencies();
    std::vector<int> got;
    for (float l : d->labelLogFrequencies)
        got.push_back(int(std::lround(std::exp2(l))));
    const std::vector<int> want{20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
    EXPECT_EQ(got, want);
    // Snapping: within 20 px of a label gives the label.
    const float l1k = std::log2(1000.0f);
    const float near = d->xToLogFrequency(d->frequencyToX(1000.0f) + 15.0f);
    EXPECT_FLOAT_EQ(d->snapToLabel(near), l1k);
    // An octave is about 51.9 px wide here, so 25 px above 1 kHz is still about 27 px short of 2
    // kHz. It is out of reach of both labels and comes back unchanged.
    const float far = d->xToLogFrequency(d->frequencyToX(1000.0f) + 25.0f);
    EXPECT_FLOAT_EQ(d->snapToLabel(far), far);
    // A label colour with zero alpha counts as having no labels, so the list itself is emptied and
    // not just left undrawn.
    d->labelColour = gui::Color{0, 0, 0, 0};
    d->buildLabelFrequencies();
    EXPECT_TRUE(d->labelLogFrequencies.empty());
}

// Gains are listed from the top of the display down, with both ends of the range included.
struct SpacingRow
{
    float range;
    float height;
    std::vector<int> gains;
};

TEST(FrequencyGainDisplayTest, LineSpacingFollowsRangeAndHeight)
{
    const std::vector<SpacingRow> rows{
        {30, 201, {30, 20, 10, 0, -10, -20, -30}},
        {12, 201, {12, 9, 6, 3, 0, -3, -6, -9, -12}},
        {6, 201, {6, 5, 4, 3, 2, 1, 0, -1, -2, -3, -4, -5, -6}},
        {18, 201, {18, 12, 6, 0, -6, -12, -18}},
        {12, 121, {12, 6, 0, -6, -12}},
        {15, 121, {15, 0, -15}},
    };
    for (const auto& row : rows) {
        HeadlessInterface ui{800, 300};
        auto* d = makeGain(ui, 600, row.height);
        d->gainRange = row.range;
        EXPECT_EQ(d->lineGains(), row.gains) << row.range << " " << row.height;
    }
}

// Zero gain lies at half of G and the displayed range fills that half: +15 of 30 dB is 50 px above
// 100, and -6 dB is 20 px below it.
TEST(FrequencyGainDisplayTest, GainGeometry)
{
    HeadlessInterface ui{800, 300};
    auto* d = makeGain(ui);
    EXPECT_EQ(d->gridRightInset.get(), 10.0f);
    EXPECT_EQ(d->halfHeight(), 100);
    EXPECT_FLOAT_EQ(d->gainToY(30), 0.0f);
    EXPECT_FLOAT_EQ(d->gainToY(0), 100.0f);
    EXPECT_FLOAT_EQ(d->gainToY(-30), 200.0f);
    const float gains[] = {15.0f, -6.0f};
    float out[2] = {};
    // Like a standard algorithm, the array form returns the end of what it wrote.
    EXPECT_EQ(gainsToY(gains, gains + 2, out, *d), out + 2);
    EXPECT_FLOAT_EQ(out[0], 50.0f);
    EXPECT_FLOAT_EQ(out[1], 120.0f);
}

// The 0 dB line keeps 255 even at the very edge. Other gain lines fall from 127 to a floor of 64,
// and level lines from 47 to a floor of 16, so neither kind vanishes.
TEST(FrequencyGainDisplayTest, LineAlphasFadeAtTheEdges)
{
    HeadlessInterface ui{800, 300};
    auto* d = makeGain(ui);
    EXPECT_EQ(d->gainLineAlpha(0, 0), 255);
    EXPECT_EQ(d->gainLineAlpha(10, 100), 127);
    EXPECT_EQ(d->gainLineAlpha(30, -1), 64);
    EXPECT_EQ(d->gainLineAlpha(-30, 201), 64);
    // Halfway through the fade a gain line has a quarter of 128 above its floor, 32 + 64 = 96. The
    // level line below has an eighth above its own, 16 + 16 = 32.
    EXPECT_EQ(d->gainLineAlpha(20, 19), 128 / 4 + 64); // c 20 of 40
    EXPECT_EQ(d->levelLineAlpha(100), 47);
    EXPECT_EQ(d->levelLineAlpha(201), 16);
    EXPECT_EQ(d->levelLineAlpha(19), 128 / 8 + 16);
}

// Two values are involved: gainRange is the target and changes at once, while displayedRange is
// what is drawn and follows it over 250 ms, here in parts of 100 and 150 ms.
TEST(FrequencyGainDisplayTest, RangeAnimatesForAQuarterSecondWithAnAnimator)
{
    HeadlessInterface ui{800, 300};
    auto* animator = new gui::Animator(ui);
    auto* d = makeGain(ui);
    d->animator = animator;
    testsupport::RecordingParameterOwner owner;
    Selector selector(&owner);
    d->rangeSelector = &selector;
    selector.current = 1;
    d->gainRange = 12.0f;
    EXPECT_EQ(d->displayedRange, 30.0f);
    // This step brings the animator's clock up to date before time is advanced, so the 100 ms that
    // follow count fully towards the animation.
    animator->stepAnimations();
    ui.advance(100);
    animator->stepAnimations();
    EXPECT_LT(d->displayedRange, 30.0f);
    EXPECT_GT(d->displayedRange, 12.0f);
    // While the range is still moving, a gain far beyond it must not write to the selector, or one
    // drag could run through several ranges before the first had settled. The same call after the
    // animation does write.
    d->stepRangeAt(100.0f);
    EXPECT_EQ(selector.writes, 0);
    ui.advance(150);
    animator->stepAnimations();
    EXPECT_EQ(d->displayedRange, 12.0f);
    d->stepRangeAt(100.0f);
    EXPECT_EQ(selector.writes, 1);
    // The display goes first, then the animator is stepped once more to show that nothing still
    // points at the display.
    delete d;
    animator->stepAnimations();
    delete animator;
}

TEST(FrequencyGainDisplayTest, RangeJumpsWithoutAnAnimator)
{
    HeadlessInterface ui{800, 300};
    auto* d = makeGain(ui);
    d->gainRange = 12.0f;
    EXPECT_EQ(d->displayedRange, 12.0f);
}

// Follows a whole round trip. Stepping writes the selector and remembers the old range on a stack;
// the display's own range changes when setRangeFromSelector reports the new value. Falling back
// below the remembered range pops it and writes the earlier selector entry.
TEST(FrequencyGainDisplayTest, StepRangeAtStepsUpFromThirtyThreeAndPopsBack)
{
    HeadlessInterface ui{800, 300};
    auto* d = makeGain(ui);
    testsupport::RecordingParameterOwner owner;
    Selector selector(&owner);
    // Selector entry 2 stands for 30 dB and entry 3 for 48 dB. The table is static, so it stays
    // valid for as long as the display refers to it.
    static const float table[] = {6.0f, 12.0f, 30.0f, 48.0f, 60.0f};
    d->rangeSelector = &selector;
    d->rangeTable = table;
    selector.current = 2;
    // An index of -1 applies the selector's current value whichever parameter changed, which gives
    // the display its starting range.
    d->setRangeFromSelector(-1);
    ASSERT_EQ(d->gainRange.get(), 30.0f);
    ASSERT_EQ(d->displayedRange, 30.0f);

    // The step up needs some excess over the range: at 30 dB, a gain of 32 is ignored and 34 moves
    // on to entry 3.
    d->stepRangeAt(32.0f);
    EXPECT_EQ(selector.current, 2.0f);
    d->stepRangeAt(34.0f);
    EXPECT_EQ(selector.current, 3.0f);
    EXPECT_EQ(d->rangeStack, (std::vector<float>{30.0f}));
    d->stepRangeAt(60.0f); // still stepping until the range changes
    EXPECT_EQ(selector.current, 3.0f);
    // Notifications for other parameters are ignored by index, so the range stays at 30 even
    // though the selector already holds entry 3.
    d->setRangeFromSelector(selector.index() + 1); // some other parameter
    EXPECT_EQ(d->gainRange.get(), 30.0f);
    // The matching index takes entry 3 from the table, sets 48 dB and ends the stepping state,
    // which allows the next step.
    d->setRangeFromSelector(selector.index());
    EXPECT_EQ(d->gainRange.get(), 48.0f);
    EXPECT_FALSE(d->stepping);
    // The top of the stack is 30, so 31 dB does not step back yet and 29 dB does. The gap between
    // 33 and 30 keeps a gain near the limit from flipping the range back and forth.
    d->stepRangeAt(31.0f);
    EXPECT_EQ(selector.current, 3.0f);
    d->stepRangeAt(29.0f);
    EXPECT_EQ(selector.current, 2.0f);
    EXPECT_TRUE(d->rangeStack.empty());

    // With automatic ranging off, even 100 dB on a 30 dB range leaves the selector alone.
    d->autoGainRange = false;
    d->setRangeFromSelector(-1);
    d->stepRangeAt(100.0f);
    EXPECT_EQ(selector.current, 2.0f);
}

// The map turns entries into selector values. Value 2 is found at entry 1, so the next one is
// entry 2, whose value is 1. Adding one to the selector value would have given 3 instead.
TEST(FrequencyGainDisplayTest, StepRangeAtWithAMapSearchesTheNextEntry)
{
    HeadlessInterface ui{800, 300};
    auto* d = makeGain(ui);
    testsupport::RecordingParameterOwner owner;
    Selector selector(&owner);
    static const std::int32_t map[] = {0, 2, 1, 3, 4};
    d->rangeSelector = &selector;
    d->selectorMap = map;
    selector.current = 2; // entry 1
    d->stepRangeAt(100.0f);
    EXPECT_EQ(selector.current, 1.0f); // entry 2
}

// Without a selector both calls leave the range and the stack as they were.
TEST(FrequencyGainDisplayTest, NothingWithoutASelector)
{
    HeadlessInterface ui{800, 300};
    auto* d = makeGain(ui);
    d->stepRangeAt(100.0f);
    d->setRangeFromSelector(-1);
    EXPECT_EQ(d->gainRange.get(), 30.0f);
    EXPECT_TRUE(d->rangeStack.empty());
}

// Uses the constructor's range of about 11.55 octaves over 599 px, with labels switched on so that
// the strip at the bottom responds to the mouse.
FrequencySpectrumDisplay* makeStrip(HeadlessInterface& ui)
{
    auto* d = new FrequencySpectrumDisplay(ui, nullptr);
    d->setSize(600, 200);
    d->showFrequencyLabels = true;
    return d;
}

// The drag mode is 2 while zooming, 1 while panning and 0 when no drag is active.
TEST(FrequencySpectrumDisplayTest, DraggingUpOnTheStripZoomsAboutTheSnappedLabel)
{
    HeadlessInterface ui{800, 300};
    auto* d = makeStrip(ui);
    const float full = d->maxLogFrequency.get() - d->minLogFrequency.get();
    // Pressing 10 px beside 1 kHz is within the 20 px snapping distance, so the zoom is centred on
    // the label and not on the pointer.
    const gui::BasicPoint<float> press{d->frequencyToX(1000.0f) + 10.0f, 198.0f};
    ASSERT_TRUE(d->labelStripHit(press));
    EXPECT_FALSE(d->labelStripHit({press.x, 100.0f}));
    const float x1k = d->frequencyToX(1000.0f);
    d->mouseDown(0, press, 0);
    EXPECT_EQ(d->dragMode, 2);
    // The pointer rises 100 px in small steps, as a real drag would, and that halves the span from
    // about 11.55 to 5.78 octaves.
    for (float y = 198.0f; y >= 98.0f; y -= 10.0f)
        d->mouseMove({press.x, y}, 0);
    const float span = d->maxLogFrequency.get() - d->minLogFrequency.get();
    EXPECT_NEAR(span, full / 2.0f, 0.01f);
    EXPECT_NEAR(d->frequencyToX(1000.0f), x1k, 0.05f); // 1 kHz stays where it was
    // Dragging on far beyond the display runs into the two-octave minimum instead of narrowing the
    // span further.
    for (float y = 98.0f; y >= -600.0f; y -= 50.0f)
        d->mouseMove({press.x, y}, 0);
    EXPECT_NEAR(d->maxLogFrequency.get() - d->minLogFrequency.get(), 2.0f, 1e-4f);
    // Dragging all the way down again ends at the 10 Hz to 30 kHz the display started with, not at
    // a wider range.
    for (float y = -600.0f; y <= 1000.0f; y += 50.0f)
        d->mouseMove({press.x, y}, 0);
    EXPECT_NEAR(std::exp2(d->minLogFrequency.get()), 10.0, 1e-3);
    EXPECT_NEAR(std::exp2(d->maxLogFrequency.get()), 30000.0, 0.1);
    d->mouseUp(0, {press.x, 1000.0f}, 0);
    EXPECT_EQ(d->dragMode, 0);
}

// The press starts like any other on the strip, and movement along x at constant y is what turns
// it into a pan. The span must stay at four octaves while both ends move.
TEST(FrequencySpectrumDisplayTest, SidewaysMotionSwitchesToPan)
{
    HeadlessInterface ui{800, 300};
    auto* d = makeStrip(ui);
    d->setRange(10.0f, 0.5f, 4.0f);
    d->mouseDown(0, {300.0f, 198.0f}, 0);
    for (float x = 300.0f; x >= 200.0f; x -= 10.0f)
        d->mouseMove({x, 198.0f}, 0);
    EXPECT_EQ(d->dragMode, 1);
    EXPECT_NEAR(d->maxLogFrequency.get() - d->minLogFrequency.get(), 4.0f, 1e-4f);
    // The range began at 8 to 12. Pulling the content left brings higher frequencies into view, so
    // the low end rises.
    EXPECT_GT(d->minLogFrequency.get(), 8.0f); // moved towards higher frequencies
}

// The wheel counts on the strip only; elsewhere it returns false and leaves the range alone. One
// unit takes five octaves off the span, from about 11.55 to 6.55, and the second scroll is stopped
// at two octaves.
TEST(FrequencySpectrumDisplayTest, DoubleClickRestoresAndWheelZooms)
{
    HeadlessInterface ui{800, 300};
    auto* d = makeStrip(ui);
    const float low = d->minLogFrequency.get(), high = d->maxLogFrequency.get();
    EXPECT_FALSE(d->wheelScroll({300.0f, 100.0f}, 0, 1.0f, 0));
    EXPECT_TRUE(d->wheelScroll({300.0f, 198.0f}, 0, 1.0f, 0));
    EXPECT_NEAR(d->maxLogFrequency.get() - d->minLogFrequency.get(), high - low - 5.0f, 1e-4f);
    EXPECT_TRUE(d->wheelScroll({300.0f, 198.0f}, 0, 2.0f, 1));
    EXPECT_NEAR(d->maxLogFrequency.get() - d->minLogFrequency.get(), 2.0f, 1e-4f);
    // A double click puts the remembered range back exactly and must not begin a drag.
    d->mouseDown(0, {300.0f, 198.0f}, gui::modDoubleClick);
    EXPECT_EQ(d->dragMode, 0);
    EXPECT_EQ(d->minLogFrequency.get(), low);
    EXPECT_EQ(d->maxLogFrequency.get(), high);
}

// The opacity of a shade and its drawing are separate matters: the opacity follows the zoom alone,
// but without a backdrop nothing is painted.
TEST(FrequencySpectrumDisplayTest, EdgeShadesShowOnlyWhenZoomedInWithABackdrop)
{
    HeadlessInterface ui{800, 300};
    auto* d = makeStrip(ui);
    const gui::Color ground{20, 24, 30, 255};
    gui::Bitmap backdrop(&ui.deviceBacking);
    backdrop.setSize(600, 200);
    backdrop.fillRect({0, 0, 600, 200}, gui::Color{250, 250, 250, 255});
    // Paints just the shades over a dark ground and reads a pixel near the left edge. The backdrop
    // is nearly white, so a red value above 100 can only have come from it.
    const auto leftEdge = [&]() {
        gui::Bitmap image(&ui.deviceBacking);
        image.setSize(600, 200);
        image.fillRect({0, 0, 600, 200}, ground);
        gui::Canvas canvas(&image);
        canvas.clip = d->localRect;
        d->paintEdgeFades(canvas);
        return image.getPixel({1.0f, 100.0f});
    };
    EXPECT_EQ(d->edgeShadeOpacity(true), 0);
    EXPECT_EQ(d->edgeShadeOpacity(false), 0);
    d->minLogFrequency = d->minLogFrequency.get() + 1.0f;
    EXPECT_EQ(d->edgeShadeOpacity(true), 120);
    EXPECT_EQ(leftEdge(), ground); // no backdrop, no shade
    d->backdrop = &backdrop;
    EXPECT_GT(leftEdge().r, 100);
    // The expected opacities grow by 120 per octave: 1 gives 120, 0.5 gives 60, and 2.125 gives
    // exactly 255.
    d->minLogFrequency = d->minLogFrequency.min() + 2.125f;
    EXPECT_EQ(d->edgeShadeOpacity(true), 255);
    d->maxLogFrequency = d->maxLogFrequency.max() - 0.5f;
    EXPECT_EQ(d->edgeShadeOpacity(false), 60);
}

// The gain numbers are made fully transparent, so a lit pixel in the scanned columns can only
// belong to the level column.
TEST(FrequencyGainDisplayTest, LevelColumnNeedsAnEnabledSpectrum)
{
    HeadlessInterface ui{800, 300};
    auto* d = makeGain(ui);
    d->gainLabelColour = gui::Color{0, 0, 0, 0};
    d->labelColour = gui::Color{255, 255, 255, 255};
    const auto columnLit = [&]() {
        gui::Bitmap image(&ui.deviceBacking);
        image.setSize(600, 201);
        image.fillRect({0, 0, 600, 201}, gui::Color{0, 0, 0, 255});
        gui::Canvas canvas(&image);
        canvas.clip = d->localRect;
        d->paintGainLabels(canvas, 255, 255);
        // Scans the left 56 px, the width of the level column when it stands on the left, over the
        // full height.
        int lit = 0;
        for (float y = 0; y < 201; y += 1.0f)
            for (float x = 0; x < 56; x += 1.0f)
                lit += image.getPixel({x, y}).r > 0 ? 1 : 0;
        return lit;
    };
    EXPECT_EQ(columnLit(), 0);
    d->levelLabelsNeedSpectrum = false;
    EXPECT_GT(columnLit(), 0);
}

// The readout keeps 25 px away from the inset on the left: with an inset of 5, x = 30 is allowed
// and 29.5 is not. It is also barred near the right side and on the label strip.
TEST(FrequencySpectrumDisplayTest, ReadoutPlaceAndText)
{
    HeadlessInterface ui{800, 300};
    auto* d = makeStrip(ui);
    d->inset = 5.0f;
    EXPECT_FALSE(d->readoutAllowedAt({300.0f, 100.0f}));
    d->showFrequencyReadout = true;
    EXPECT_TRUE(d->readoutAllowedAt({300.0f, 100.0f}));
    EXPECT_TRUE(d->readoutAllowedAt({30.0f, 100.0f}));
    EXPECT_FALSE(d->readoutAllowedAt({29.5f, 100.0f}));
    EXPECT_FALSE(d->readoutAllowedAt({570.0f, 100.0f}));
    EXPECT_FALSE(d->readoutAllowedAt({300.0f, 198.0f})); // on the strip
    // The text keeps four significant digits, so the number of decimals drops as the frequency
    // rises.
    EXPECT_EQ(d->readoutText(d->frequencyToX(50.0f)), "50.00 Hz");
    EXPECT_EQ(d->readoutText(d->frequencyToX(440.0f)), "440.0 Hz");
    EXPECT_EQ(d->readoutText(d->frequencyToX(1235.0f)), "1235 Hz");
}

// The press stores the range as displayed, here 18, and not the target in gainRange. Clearing the
// stack at both ends of a drag keeps one drag from stepping back to a range remembered by another.
TEST(FrequencyGainDisplayTest, PressKeepsTheRangeAndReleaseClearsTheStack)
{
    HeadlessInterface ui{800, 300};
    auto* d = makeGain(ui);
    d->rangeStack = {12.0f};
    d->displayedRange = 18.0f;
    d->mouseDown(0, {100.0f, 50.0f}, 0);
    EXPECT_EQ(d->pressRange, 18.0f);
    EXPECT_TRUE(d->rangeStack.empty());
    d->rangeStack = {12.0f};
    d->mouseUp(0, {100.0f, 50.0f}, 0);
    EXPECT_TRUE(d->rangeStack.empty());
}

// Paints grid, labels and a spectrum together at both scales, saves the result and checks the
// brightness of two lines.
TEST(FrequencyGainDisplayTest, Picture)
{
    for (float scale : {1.0f, 2.0f}) {
        HeadlessInterface ui{800, 300, scale};
        auto* d = makeGain(ui, 600, 241);
        d->gridColour = gui::Color{255, 255, 255, 160};
        d->labelColour = gui::Color{200, 210, 220, 255};
        d->gainLabelColour = gui::Color{255, 220, 120, 255};
        d->showFrequencyLabels = true;
        d->bottomInset = 20.0f;
        d->gainRange = 12.0f;
        FakeSpectrumSource src(4096);
        // A fixed seed and wrapping 32-bit arithmetic give the same noise on every run, so the
        // saved picture is repeatable. The factor lies between 0.5 and 1.5, and the loop starts at
        // 1 because sqrt(0) would divide by zero.
        std::uint32_t seed = 1;
        for (std::size_t i = 1; i < src.magnitudes.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            src.magnitudes[i] = 0.02f / std::sqrt(float(i)) * (0.5f + float((seed >> 16) & 32767) / 32767.0f);
        }
        // A single strong bin stands out of the falling noise as a peak. It is set before
        // newFrame, so the frame announced to the plotter is complete.
        src.magnitudes[93] = 0.5f;
        src.newFrame();
        SpectrumPlotter plotter(*d, &src);
        plotter.fillColour = gui::Color{120, 200, 255, 60};
        plotter.lineColour = gui::Color{200, 230, 255, 230};
        plotter.spectrumPresenter().tilt = 4.5f;
        plotter.spectrumPresenter().responseTime = 0.0f;
        d->plotters = {&plotter};
        plotter.enabled = true;
        d->updateSpectra(16);
        gui::Bitmap image(&ui.deviceBacking);
        image.setSize(600, 241);
        image.clear();
        image.fillRect({0, 0, 600, 241}, gui::Color{20, 24, 30, 255});
        gui::Canvas canvas(&image);
        canvas.clip = d->localRect;
        d->paint(canvas);
        testsupport::savePicture(image, std::string("frequency_gain") + (scale == 1.0f ? "" : "_2x"));
        // The 0 dB line is brighter than the +3 dB line, and both are lit.
        const auto brightest = [&](float y) {
            int r = 0;
            for (float dy : {-0.5f, 0.0f, 0.5f, 1.0f})
                r = std::max(r, int(image.getPixel({250.0f, y + dy}).r));
            return r;
        };
        EXPECT_GT(brightest(d->gainToY(0.0f)), brightest(d->gainToY(3.0f)));
        EXPECT_GT(brightest(d->gainToY(3.0f)), 20);
        // The plotter and its source end with this pass of the loop, so the plotter is switched
        // off and taken out of the list first.
        plotter.enabled = false;
        d->plotters.clear();
    }
}

// Looks at the cached images directly: a column one device pixel wide for vertical lines and a row
// one device pixel high for horizontal ones, with the fade stored in their alpha.
TEST(FrequencySpectrumDisplayTest, GridLineImagesFadeAlongTheirLength)
{
    for (float scale : {1.0f, 2.0f}) {
        HeadlessInterface ui{800, 300, scale};
        auto* d = new FrequencySpectrumDisplay(ui, nullptr);
        d->gridColour = gui::Color{255, 255, 255, 128};
        d->gridRightInset = 20.0f;
        d->setSize(600, 200);
        // Both references are kept across later size and colour changes, so the display has to
        // resize these bitmaps in place and must not replace them.
        gui::Bitmap& v = *d->verticalLineImage;
        gui::Bitmap& h = *d->horizontalLineImage;
        const int px = int(scale);
        ASSERT_EQ(v.pixelWidth(), 1);
        ASSERT_EQ(v.pixelHeight(), 200 * px);
        // The horizontal image leaves out the right inset: 600 - 20 = 580 units.
        ASSERT_EQ(h.pixelWidth(), 580 * px);
        ASSERT_EQ(h.pixelHeight(), 1);
        // One device pixel wide; thinner lines are drawn stronger.
        const int solid = scale == 1.0f ? 128 : int(128.0f / std::sqrt(0.5f));
        EXPECT_NEAR(alphaAt(v, 0, 100 * px), solid, 1);
        EXPECT_NEAR(alphaAt(h, 290 * px, 0), solid, 1);
        EXPECT_LT(alphaAt(v, 0, 0), 8);
        EXPECT_LT(alphaAt(v, 0, 200 * px - 1), 8);
        EXPECT_LT(alphaAt(h, 0, 0), 8);
        EXPECT_LT(alphaAt(h, 580 * px - 1, 0), 8);
        // Twenty units is the middle of the 40-unit fade, where about half of the full strength is
        // reached. In the row, 560 is the same distance from its right end at 580.
        EXPECT_NEAR(alphaAt(v, 0, 20 * px), solid / 2, 6);
        EXPECT_NEAR(alphaAt(h, 560 * px, 0), solid / 2, 6);
        for (int y = 1; y < 40 * px; ++y)
            EXPECT_GE(alphaAt(v, 0, y), alphaAt(v, 0, y - 1)) << y;

        // A line no longer than two fade lengths has no solid part.
        d->setSize(600, 60);
        EXPECT_EQ(v.pixelHeight(), 60 * px);
        EXPECT_LT(alphaAt(v, 0, 30 * px), solid);
        EXPECT_GT(alphaAt(v, 0, 30 * px), solid / 2);

        // The fade length and the colour rebuild them.
        d->fadeLength = 10.0f;
        EXPECT_NEAR(alphaAt(v, 0, 12 * px), solid, 1);
        d->gridColour = gui::Color{255, 255, 255, 64};
        EXPECT_NEAR(alphaAt(v, 0, 30 * px), scale == 1.0f ? 64 : int(64.0f / std::sqrt(0.5f)), 1);
    }
}

// The image carries the fade along the line, and the opacity of the draw call carries the fade
// across the display.
TEST(FrequencySpectrumDisplayTest, VerticalGridLinesDrawTheImageAtTheirOpacity)
{
    HeadlessInterface ui{800, 300};
    auto* d = new FrequencySpectrumDisplay(ui, nullptr);
    d->setSize(600, 200);
    RecordingCanvas target;
    gui::Canvas canvas(&target);
    canvas.clip = d->localRect;
    d->paintGrid(canvas);
    const auto calls = target.only("drawBitmap");
    // Three full decades from 10 to 9000 Hz give 27 lines, and 10, 20 and 30 kHz make 30.
    ASSERT_EQ(calls.size(), 30u); // 1 .. 9 times each decade from 10 Hz, up to 30 kHz
    for (const auto& c : calls) {
        EXPECT_EQ(c.imageWidth, 1);
        EXPECT_EQ(c.imageHeight, 200);
        EXPECT_EQ(c.opacity, d->gridLineAlpha(0, c.rect.left));
    }
    EXPECT_NEAR(calls[0].rect.left, d->frequencyToX(10.0f), 0.01f);
    EXPECT_LT(calls[0].opacity, 128); // 10 Hz sits at the left edge
}

// Shows which changes make which cached images stale. The flags are set to true by hand where
// needed, so that a later false must come from the change under test.
TEST(FrequencySpectrumDisplayTest, SizeAndScaleMarkTheCachedImages)
{
    HeadlessInterface ui{800, 300};
    auto* d = makeStrip(ui);
    // This canvas has no device, so the call serves to build the label images. The temporary lives
    // until the end of the statement.
    d->paintLabels(*std::make_unique<gui::Canvas>(), 255);
    EXPECT_TRUE(d->labelsValid);
    d->edgeImagesValid = true;
    d->readoutTextValid = true;
    d->setSize(400, 150);
    EXPECT_FALSE(d->labelsValid);
    EXPECT_FALSE(d->edgeImagesValid);
    // The readout's text depends on the pointer and the scale but not on the height, so a new size
    // keeps it while refreshForScale drops it.
    EXPECT_TRUE(d->readoutTextValid);
    EXPECT_EQ(d->verticalLineImage->pixelHeight(), 150);
    EXPECT_EQ(d->horizontalLineImage->pixelWidth(), 400);
    d->buildLabels();
    EXPECT_EQ(d->stripBitmap->pixelWidth(), 400);
    d->edgeImagesValid = true;
    d->refreshForScale();
    EXPECT_FALSE(d->labelsValid);
    EXPECT_FALSE(d->edgeImagesValid);
    EXPECT_FALSE(d->readoutTextValid);
    d->buildLabels();
    // Changing an end of the range moves the labels, so the strip must be built again.
    d->minLogFrequency = 5.0f;
    EXPECT_FALSE(d->labelsValid);
    // Overlay: a hidden child stretched over the display.
    ASSERT_NE(d->overlay, nullptr);
    EXPECT_EQ(d->overlay->parentControl(), d);
    EXPECT_FALSE(d->overlay->visible.get());
    EXPECT_EQ(d->overlay->width(), 400.0f);
    EXPECT_EQ(d->overlay->height(), 150.0f);
}

// The test text is 6 px wide per character, which gives the widths here: \"100\" is 18 px.
TEST(FrequencySpectrumDisplayTest, LabelStripTextsAndTheEmptiedStrip)
{
    HeadlessInterface ui{800, 300};
    auto* d = makeStrip(ui);
    LoggingText* text = installLoggingText(ui, *d);
    d->labelColour = gui::Color{10, 20, 30, 255};
    d->buildLabels();
    std::vector<std::string> texts;
    for (const auto& [t, colour] : text->rendered) {
        texts.push_back(t);
        EXPECT_EQ(colour, (gui::Color{10, 20, 30, 255}));
    }
    const std::vector<std::string> want{"20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"};
    EXPECT_EQ(texts, want);
    EXPECT_EQ(d->labelWidths.size(), want.size());
    EXPECT_EQ(d->labelWidths[2], 18.0f);
    EXPECT_EQ(d->stripBitmap->pixelWidth(), 600);
    EXPECT_EQ(d->stripBitmap->pixelHeight(), 12);
    // Inked under the 1 kHz label, clear between labels.
    const float x1k = d->frequencyToX(1000.0f);
    // \"1k\" is 12 px wide and centred on its frequency, so 2 px to the right is inside the text.
    // The midpoint to 2 kHz is about 26 px from either label and stays empty.
    EXPECT_GT(alphaAt(*d->stripBitmap, int(x1k) + 2, 6), 0);
    EXPECT_EQ(alphaAt(*d->stripBitmap, int((x1k + d->frequencyToX(2000.0f)) / 2.0f), 6), 0);

    // No labels: the strip is emptied, while the readout still shows.
    d->labelColour = gui::Color{0, 0, 0, 0};
    d->showFrequencyReadout = true;
    // The pointer has to rest for 100 ms before the readout appears, and with no animator it is
    // then fully opaque at once.
    d->mouseMove({300.0f, 100.0f}, 0);
    ui.advance(100);
    EXPECT_EQ(d->readoutOpacity, 255);
    RecordingCanvas target;
    gui::Canvas canvas(&target);
    canvas.clip = d->localRect;
    d->paintLabels(canvas, 255);
    EXPECT_TRUE(d->labelLogFrequencies.empty());
    EXPECT_EQ(d->stripBitmap->pixelWidth(), 0);
    const auto calls = target.only("drawBitmap");
    // The one remaining draw is the readout, since an emptied strip adds no call. Its image is 6
    // px per character wide and ends at the display's bottom edge.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].imageWidth, int(d->readoutText(300.0f).size()) * 6);
    EXPECT_EQ(calls[0].opacity, 255);
    EXPECT_FLOAT_EQ(calls[0].rect.bottom, 200.0f);
}

// Walks through the rest timer: it starts when the pointer moves over an allowed place, shows the
// readout when it runs out and then stops.
TEST(FrequencySpectrumDisplayTest, ReadoutShowsAfterAHundredMillisecondsOfRest)
{
    HeadlessInterface ui{800, 300};
    auto* d = makeStrip(ui);
    d->inset = 5.0f;
    d->showFrequencyReadout = true;
    d->mouseMove({300.0f, 100.0f}, 0);
    EXPECT_TRUE(d->readoutTimer->running.get());
    ui.advance(99);
    EXPECT_FALSE(d->readoutShown);
    EXPECT_EQ(d->readoutOpacity, 0);
    ui.advance(1);
    EXPECT_TRUE(d->readoutShown);
    EXPECT_EQ(d->readoutOpacity, 255);
    EXPECT_FALSE(d->readoutTimer->running.get());

    // The readout moves with the pointer; a jump of more than 25 px within
    // 100 ms hides it until the pointer rests again.
    d->mouseMove({325.0f, 100.0f}, 0);
    EXPECT_TRUE(d->readoutShown);
    EXPECT_EQ(d->hoverX, 325.0f);
    EXPECT_FALSE(d->readoutTextValid);
    d->buildLabels();
    EXPECT_TRUE(d->readoutTextValid);
    d->mouseMove({351.0f, 100.0f}, 0);
    EXPECT_FALSE(d->readoutShown);
    EXPECT_EQ(d->readoutOpacity, 0);
    ui.advance(60);
    // 370 is 19 px from 351, so the wait goes on instead of starting again: 60 + 39 ms is one
    // short, and the next millisecond shows the readout. The anchor is still 351.
    d->mouseMove({370.0f, 100.0f}, 0); // within 25 px of where the wait began
    ui.advance(39);
    EXPECT_FALSE(d->readoutShown);
    ui.advance(1);
    EXPECT_TRUE(d->readoutShown);
    EXPECT_EQ(d->readoutAnchorX, 351.0f);

    // Not on the strip, not near the sides.
    d->mouseMove({370.0f, 198.0f}, 0);
    EXPECT_FALSE(d->readoutShown);
    EXPECT_FALSE(d->readoutTimer->running.get());
    ui.advance(200);
    EXPECT_FALSE(d->readoutShown);
    d->mouseMove({29.0f, 100.0f}, 0);
    ui.advance(200);
    EXPECT_FALSE(d->readoutShown);
    d->mouseMove({571.0f, 100.0f}, 0);
    ui.advance(200);
    EXPECT_FALSE(d->readoutShown);
    d->mouseMove({300.0f, 100.0f}, 0);
    ui.advance(100);
    EXPECT_TRUE(d->readoutShown);
    // Leaving the display hides the readout without waiting, and with no animator its opacity
    // drops to 0 in the same call.
    d->mouseExit();
    EXPECT_FALSE(d->readoutShown);
    EXPECT_EQ(d->readoutOpacity, 0);

    // Switched off, nothing waits.
    d->showFrequencyReadout = false;
    d->mouseMove({300.0f, 100.0f}, 0);
    EXPECT_FALSE(d->readoutTimer->running.get());
}

// The shown and hovering flags switch at once, while the opacities follow as the animator is
// stepped. Code that needs to know the state must read the flags, and code that draws must read
// the opacities.
TEST(FrequencySpectrumDisplayTest, ReadoutAndStripFadeWithAnAnimator)
{
    HeadlessInterface ui{800, 300};
    auto* animator = new gui::Animator(ui);
    auto* d = makeStrip(ui);
    d->animator = animator;
    d->showFrequencyReadout = true;
    d->labelOpacity = 100;
    EXPECT_EQ(d->stripOpacity, 100);

    // Animations start at the animator's clock, which moves as it steps.
    d->mouseMove({300.0f, 100.0f}, 0);
    ui.advance(99);
    animator->stepAnimations();
    ui.advance(1);
    EXPECT_TRUE(d->readoutShown);
    EXPECT_EQ(d->readoutOpacity, 0);
    // The readout takes 350 ms to fade in, so 175 ms brings it near half of 255. The tolerance
    // allows for the animator's clock having last been stepped a millisecond before the timer ran
    // out.
    ui.advance(175);
    animator->stepAnimations();
    EXPECT_NEAR(d->readoutOpacity, 127, 2);
    ui.advance(175);
    animator->stepAnimations();
    EXPECT_EQ(d->readoutOpacity, 255);

    // The strip brightens under the pointer over the default 200 ms.
    animator->stepAnimations();
    // One move onto the strip starts two fades in opposite directions: the strip brightens from
    // 100 and the readout fades out.
    d->mouseMove({300.0f, 198.0f}, 0);
    EXPECT_TRUE(d->hovering);
    EXPECT_FALSE(d->readoutShown);
    ui.advance(100);
    animator->stepAnimations();
    EXPECT_GT(d->stripOpacity, 100);
    EXPECT_LT(d->stripOpacity, 255);
    EXPECT_GT(d->readoutOpacity, 0);
    EXPECT_LT(d->readoutOpacity, 255);
    // With the first 100 ms this makes 350 ms, enough for both the strip and the slower readout to
    // finish.
    ui.advance(250);
    animator->stepAnimations();
    EXPECT_EQ(d->stripOpacity, 255);
    EXPECT_EQ(d->readoutOpacity, 0);
    d->mouseExit();
    EXPECT_FALSE(d->hovering);
    ui.advance(100);
    animator->stepAnimations();
    EXPECT_GT(d->stripOpacity, 100);
    EXPECT_LT(d->stripOpacity, 255);
    ui.advance(100);
    // The way back also takes 200 ms and ends at labelOpacity, the strip's resting value, not at
    // 0.
    animator->stepAnimations();
    EXPECT_EQ(d->stripOpacity, 100);
    // A new label opacity applies at once.
    d->labelOpacity = 180;
    EXPECT_EQ(d->stripOpacity, 180);

    // Readout moves repaint at the next frame while the frame callback runs.
    std::vector<std::string> log;
    LoggingSource src(log, "a");
    LoggingPlotter plotter(*d, &src, log, "a");
    d->plotters = {&plotter};
    plotter.enabled = true;
    // The opacity is forced to full so that the readout counts as visible, and the pending flag is
    // cleared so that the move must be what sets it.
    d->readoutOpacity = 255;
    d->repaintPending = false;
    d->mouseMove({310.0f, 100.0f}, 0);
    EXPECT_TRUE(d->repaintPending);
    // The plotter is on the stack and is detached before the display is deleted; the animator is
    // stepped once more without the display and deleted last.
    plotter.enabled = false;
    d->plotters.clear();
    delete d;
    animator->stepAnimations();
    delete animator;
}

// The strip is drawn in pieces so that single labels can be dimmed. With the pointer at 300 Hz,
// about x = 254, the readout is 48 px wide and covers roughly 230 to 278.
TEST(FrequencySpectrumDisplayTest, LabelsNearTheReadoutDimByDistance)
{
    HeadlessInterface ui{800, 300};
    auto* d = makeStrip(ui);
    d->showFrequencyReadout = true;
    const float hover = d->frequencyToX(300.0f);
    d->mouseMove({hover, 100.0f}, 0);
    ui.advance(100);
    ASSERT_EQ(d->readoutOpacity, 255);
    const auto paint = [&]() {
        RecordingCanvas target;
        gui::Canvas canvas(&target);
        canvas.clip = d->localRect;
        d->paintLabels(canvas, 255);
        return target.only("drawBitmap");
    };
    auto calls = paint();
    const float half = d->readoutImage->logicalWidth() / 2.0f;
    const float left = hover - half, right = hover + half;
    // 100 Hz is the nearest label wholly left of the readout, 500 Hz the
    // nearest right of it; 200 Hz lies under it and is not drawn.
    const float b = d->frequencyToX(100.0f) + 9.0f + 1.0f;
    const float c = d->frequencyToX(50.0f) + 6.0f + 1.0f;
    const float j = d->frequencyToX(500.0f) - 9.0f - 1.0f;
    const float e = d->frequencyToX(500.0f) + 9.0f + 1.0f;
    ASSERT_GT(left - b, 0.0f);
    ASSERT_LT(left - b, 60.0f);
    ASSERT_GT(j - right, 0.0f);
    ASSERT_EQ(calls.size(), 5u);
    // The source x equals the destination's left edge in each piece, so the strip's content stays
    // where it was built and does not shift when cut up.
    const auto piece = [](const RecordingCanvas::Call& call) {
        return std::vector<float>{call.rect.left, call.rect.right, call.point.x};
    };
    EXPECT_EQ(piece(calls[0]), (std::vector<float>{0.0f, c, 0.0f}));
    EXPECT_EQ(calls[0].opacity, 255);
    EXPECT_EQ(piece(calls[1]), (std::vector<float>{c, b, c}));
    // The dimming is 4.25 per pixel of distance, which reaches 255 at 60 px. Here left - b is
    // about 48 px, giving 204, while 500 Hz is only about 4 px away and gets 17.
    EXPECT_EQ(calls[1].opacity, int((left - b) * 4.25f));
    EXPECT_EQ(piece(calls[2]), (std::vector<float>{j, e, j}));
    EXPECT_EQ(calls[2].opacity, int((j - right) * 4.25f));
    EXPECT_EQ(piece(calls[3]), (std::vector<float>{e, 600.0f, e}));
    // Only the nearest label on each side is dimmed. The rest of the strip keeps its full opacity,
    // even 1 kHz, which is just under 60 px away.
    EXPECT_EQ(calls[3].opacity, 255);
    EXPECT_FLOAT_EQ(calls[4].rect.left, left); // the readout, centred on the pointer
    EXPECT_EQ(calls[4].opacity, 255);

    // Half shown: the labels under it fade with it, the near ones less dimmed.
    d->readoutOpacity = 128;
    calls = paint();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(piece(calls[2]), (std::vector<float>{b, j, b}));
    // The covered middle piece is now drawn too, at 255 - 128 = 127, between the two dimmed
    // labels. That makes six calls with the readout last.
    EXPECT_EQ(calls[2].opacity, 127);
    const int k = int((left - b) * 4.25f);
    // Multiplies two 0 to 255 values as fractions of 255, rounding in integers: 51 x 128 / 255 is
    // 25.6 and gives 26.
    const auto product = [](int x, int y) {
        const int p = x * y;
        return (p + 128 + ((p + 128) >> 8)) >> 8;
    };
    // The dimming itself is scaled by the readout's opacity: k is 204, so the loss of 51 shrinks
    // to 26 and the label is drawn at 229.
    EXPECT_EQ(calls[1].opacity, 255 - product(255 - k, 128));
    EXPECT_EQ(calls[5].opacity, 128);

    // Hidden: the whole strip at the strip opacity.
    d->readoutOpacity = 0;
    calls = paint();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(piece(calls[0]), (std::vector<float>{0.0f, 600.0f, 0.0f}));
}

// The backdrop is larger than the display and has an origin of its own, so the strip has to be cut
// from the matching part of it.
TEST(FrequencySpectrumDisplayTest, StripBackgroundIsCutFromTheBackdrop)
{
    HeadlessInterface ui{800, 300};
    auto* d = makeStrip(ui);
    gui::Bitmap backdrop(&ui.deviceBacking);
    backdrop.setSize(700, 300);
    backdrop.fillRect({0, 0, 700, 300}, gui::Color{200, 100, 50, 255});
    d->backdrop = &backdrop;
    d->backdropOrigin = {50.0f, 40.0f};
    d->bottomInset = 20.0f;
    d->buildLabels();
    gui::Bitmap& strip = *d->stripBackground;
    ASSERT_EQ(strip.pixelWidth(), 600);
    ASSERT_EQ(strip.pixelHeight(), 22); // bottom inset + inset + half the least height
    // The cut-out fades in from a transparent top row to a nearly opaque bottom row, so no hard
    // edge shows above the labels.
    EXPECT_EQ(alphaAt(strip, 10, 0), 0);
    EXPECT_GT(alphaAt(strip, 10, 21), 230);
    RecordingCanvas target;
    gui::Canvas canvas(&target);
    canvas.clip = d->localRect;
    d->paintLabels(canvas, 255);
    const auto calls = target.only("drawBitmap");
    ASSERT_GE(calls.size(), 1u);
    // The background is drawn first, under the labels, with its top at 200 - 22 = 178.
    EXPECT_EQ(calls[0].imageHeight, 22);
    EXPECT_FLOAT_EQ(calls[0].rect.top, 178.0f);
    d->backdrop = nullptr;
    d->labelOffset = 1.0f;
    d->buildLabels();
    EXPECT_EQ(d->stripBackground->pixelWidth(), 0);
}

// Both number columns come from one text object, so the test tells their strings apart by colour.
TEST(FrequencyGainDisplayTest, GainNumbersAndTheSpectrumCaption)
{
    HeadlessInterface ui{800, 300};
    auto* d = makeGain(ui);
    LoggingText* text = installLoggingText(ui, *d);
    const gui::Color gainColour{255, 220, 120, 255};
    d->gainLabelColour = gainColour;
    d->labelColour = gui::Color{10, 20, 30, 255};
    d->labelOpacity = 128;
    RecordingCanvas target;
    gui::Canvas canvas(&target);
    canvas.clip = d->localRect;
    d->paintGainLabels(canvas, 255, 255);
    std::vector<std::string> gains, levels;
    for (const auto& [t, colour] : text->rendered)
        (colour == gainColour ? gains : levels).push_back(t);
    // +30 dB sits at the top edge and gets no number, while -30 dB at the bottom does.
    EXPECT_EQ(gains, (std::vector<std::string>{"+20", "+10", "0", "-10", "-20", "-30"}));
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels[0], "Spectrum");
    EXPECT_EQ(levels[1], "-10"); // the spectrum level at +20 dB
    // For level numbers the label opacity is put into the text colour's alpha. The shared text
    // object must have its own colour back afterwards, or later labels would be rendered with the
    // altered one.
    EXPECT_EQ(text->rendered.back().second.a, 128);
    EXPECT_EQ(d->labelText->colour.get(), d->labelColour.get());
    // Only the gain column without a spectrum; the images are kept.
    auto calls = target.only("drawBitmap");
    // The level column was rendered above but is not drawn, because no plotter is enabled. That is
    // why switching the requirement off below adds a draw call without rendering a single string.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].imageWidth, 24);
    EXPECT_FLOAT_EQ(calls[0].rect.left, 576.0f);
    text->rendered.clear();
    d->levelLabelsNeedSpectrum = false;
    target.clear();
    d->paintGainLabels(canvas, 255, 200);
    EXPECT_TRUE(text->rendered.empty());
    calls = target.only("drawBitmap");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].imageWidth, 56);
    EXPECT_FLOAT_EQ(calls[0].rect.left, 0.0f);
    // The two opacities are separate: the last argument goes to the level column, which is drawn
    // first.
    EXPECT_EQ(calls[0].opacity, 200);

    // Level column at the right: numbers only, the gain column moves left.
    d->levelLabelAlignment = gui::Alignment(2);
    target.clear();
    text->rendered.clear();
    d->paintGainLabels(canvas, 255, 255);
    calls = target.only("drawBitmap");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].imageWidth, 30);
    EXPECT_FLOAT_EQ(calls[0].rect.left, 570.0f);
    EXPECT_FLOAT_EQ(calls[1].rect.left, 552.0f);
    for (const auto& [t, colour] : text->rendered)
        EXPECT_NE(t, "Spectrum");

    // Level labels every 20 dB instead.
    d->levelLabelStep = 20;
    text->rendered.clear();
    d->paintGainLabels(canvas, 255, 255);
    levels.clear();
    for (const auto& [t, colour] : text->rendered)
        if (colour != gainColour)
            levels.push_back(t);
    // A step of 20 dB numbers the levels on their own scale instead of at the gain lines, from 0
    // at the top to -60.
    EXPECT_EQ(levels, (std::vector<std::string>{"0", "-20", "-40", "-60"}));
}

// The log of rendered strings is emptied before each change, so strings found after the next paint
// show that the images were rebuilt.
TEST(FrequencyGainDisplayTest, GainLabelImagesFollowTheDisplayedRange)
{
    HeadlessInterface ui{800, 300};
    auto* animator = new gui::Animator(ui);
    auto* d = makeGain(ui);
    d->animator = animator;
    LoggingText* text = installLoggingText(ui, *d);
    // Rendering the cached images needs no target, so the canvas has no device.
    gui::Canvas canvas(nullptr);
    d->paintGainLabels(canvas, 255, 255);
    EXPECT_FALSE(text->rendered.empty());
    text->rendered.clear();
    d->paintGainLabels(canvas, 255, 255);
    EXPECT_TRUE(text->rendered.empty());
    d->gainRange = 12.0f;
    animator->stepAnimations();
    ui.advance(100);
    animator->stepAnimations();
    d->paintGainLabels(canvas, 255, 255);
    EXPECT_FALSE(text->rendered.empty());
    // The images remember the range they were built for. During an animation the displayed range
    // differs from it after a step, which is what triggers the rebuild.
    EXPECT_EQ(d->labelsRange, d->displayedRange);
    text->rendered.clear();
    d->setSize(600, 241);
    d->paintGainLabels(canvas, 255, 255);
    EXPECT_FALSE(text->rendered.empty());
    EXPECT_EQ(d->gainLabelImage->pixelHeight(), 241);
    text->rendered.clear();
    d->refreshForScale();
    d->paintGainLabels(canvas, 255, 255);
    EXPECT_FALSE(text->rendered.empty());
    text->rendered.clear();
    // The animator is not stepped after the first 100 ms, so the displayed range stands still here
    // and cannot cause a rebuild of its own.
    d->inset = 2.0f; // an inset alone keeps them
    d->paintGainLabels(canvas, 255, 255);
    EXPECT_TRUE(text->rendered.empty());
    delete d;
    animator->stepAnimations();
    delete animator;
}

// Gain lines fill the upper 200 px, and level lines go on below them to the bottom of the display.
TEST(FrequencyGainDisplayTest, GainGridDrawsTheLineImageAtEachLine)
{
    HeadlessInterface ui{800, 400};
    auto* d = makeGain(ui, 600, 301);
    d->gainBottomInset = 100.0f; // G = 200, levels continue below
    d->levelLabelStep = 10;
    RecordingCanvas target;
    gui::Canvas canvas(&target);
    canvas.clip = d->localRect;
    d->paintGainGrid(canvas);
    const auto calls = target.only("drawBitmap");
    std::vector<std::pair<float, int>> got;
    for (const auto& c : calls) {
        // The image is shorter than the display by the gain display's grid right inset of 10.
        EXPECT_EQ(c.imageWidth, 590);
        EXPECT_EQ(c.imageHeight, 1);
        got.emplace_back(c.rect.top, c.opacity);
    }
    // +30 .. -30 every 10 dB, then level lines at -50 and -60 dB.
    const std::vector<std::pair<float, int>> want{{0.0f, 65},   {33.333332f, 118}, {66.666664f, 127},
                                                  {100.0f, 255}, {133.33333f, 127}, {166.66667f, 127},
                                                  {200.0f, 127}, {250.0f, 47},      {300.0f, 16}};
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i].first, want[i].first, 1e-3f) << i;
        EXPECT_EQ(got[i].second, want[i].second) << i;
    }
}

// Uses a window with real text instead of the test text, because the saved picture is meant to
// show actual labels.
TEST(FrequencyGainDisplayTest, ReadoutPicture)
{
    for (float scale : {1.0f, 2.0f}) {
        const auto window = testsupport::makeRealTextWindow(800, 300, scale);
        gui::UserInterface& ui = *window;
        auto* d = new FrequencyGainDisplay(ui, nullptr);
        d->setSize(600, 241);
        d->gridColour = gui::Color{255, 255, 255, 160};
        d->labelColour = gui::Color{200, 210, 220, 255};
        d->readoutColour = gui::Color{255, 255, 255, 255};
        d->gainLabelColour = gui::Color{255, 220, 120, 255};
        d->topInset = 8.0f;
        d->bottomInset = 20.0f;
        d->labelOffset = 3.0f;
        d->labelOpacity = 190;
        d->gainRange = 12.0f;
        d->levelLabelsNeedSpectrum = false;
        gui::Bitmap backdrop(&ui.deviceBacking);
        backdrop.setSize(600, 241);
        // The backdrop is a vertical gradient painted row by row. At y = 240 its channels reach
        // 60, 66 and 88, well within 8 bits.
        for (float y = 0; y < 241; y += 1.0f)
            backdrop.fillRect({0, y, 600, y + 1},
                              gui::Color{std::uint8_t(30 + y / 8), std::uint8_t(36 + y / 8), std::uint8_t(48 + y / 6)});
        d->backdrop = &backdrop;
        d->showFrequencyLabels = true;
        d->showFrequencyReadout = true;
        // Zoomed in by an octave at the left: its shade shows.
        d->minLogFrequency = d->minLogFrequency.get() + 1.0f;
        // The pointer's x is worked out after the range has been changed, otherwise the readout
        // would not stand at 440 Hz.
        d->mouseMove({d->frequencyToX(440.0f), 120.0f}, 0);
        // Calling the timer's handler directly takes the place of the 100 ms rest, and without an
        // animator the readout is fully opaque at once.
        d->readoutTimerFired();
        ASSERT_EQ(d->readoutOpacity, 255);

        gui::Bitmap image(&ui.deviceBacking);
        image.setSize(600, 241);
        gui::Canvas canvas(&image);
        canvas.clip = d->localRect;
        // The backdrop is drawn before the display paints, as a host would do, so the shades and
        // the strip background cut from it blend into the same picture.
        canvas.drawBitmap(backdrop, backdrop.logicalBounds(), gui::Point(0, 0), 255);
        d->paint(canvas);
        testsupport::savePicture(image, std::string("frequency_readout") + (scale == 1.0f ? "" : "_2x"));
    }
}

} // namespace
