/*
 * Tests SpectrumPlotter, which takes frames from a spectrum source through its SpectrumPresenter
 * and turns them into one value per display column, drawn either as a graph or as heat columns. A
 * typical test fills a FakeSpectrumSource, calls newFrame, then update, and reads graphValues or
 * the calls recorded by a canvas. The value buffer has two extra entries on each side of the
 * columns, so column x is at index x + 2. ManualClock is not passed to the plotter; creating it is
 * enough to control the time it sees.
 */
#include "editor/displays/analyser_plotter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "editor/displays/frequency_analyser_display.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "analyser_fake_source.h"
#include "support/alloc_hook.h"
#include "support/gui/headless_interface.h"
#include "support/gui/manual_clock.h"
#include "support/gui/picture.h"
#include "support/gui/recording_canvas.h"

namespace {

using gui::Color;
using gui::test::HeadlessInterface;
using gui::test::ManualClock;

// Counts registration requests instead of carrying them out, so a test can see when a plotter asks
// for one.
struct RegistrationLog : FrequencySpectrumDisplay
{
    using FrequencySpectrumDisplay::FrequencySpectrumDisplay;
    void updateRegistration() override { ++calls; }
    int calls = 0;
};

// The returned display is in fact a RegistrationLog, which is what makes the static_cast in a
// later test valid. The frequency range is given as base-2 logarithms of 20 Hz and 20 kHz.
FrequencySpectrumDisplay* makeDisplay(HeadlessInterface& ui, float width = 400, float height = 120)
{
    auto* d = new RegistrationLog(ui, nullptr);
    d->minLogFrequency = std::log2(20.0f);
    d->maxLogFrequency = std::log2(20000.0f);
    d->setSize(width, height);
    return d;
}

TEST(SpectrumPlotterTest, FloorLiesTwoRowsBelowWithoutBackdrop)
{
    ManualClock clock;
    HeadlessInterface ui{600, 300};
    auto* d = makeDisplay(ui);
    FakeSpectrumSource src(2048);
    auto* p = new SpectrumPlotter(*d, &src);
    auto& presenter = p->spectrumPresenter();
    EXPECT_EQ(presenter.pointCount.get(), 400);
    // Row of the floor: 120 + 2 = 122 at 119 rows for 60 dB.
    EXPECT_NEAR(presenter.floorDb.get(), -60.0f * 122.0f / 119.0f, 1e-4f);
    // The presenter's range spans the columns 0 .. width - 1.
    EXPECT_NEAR(presenter.minLogFrequency.get(), d->xToLogFrequency(0.0f), 1e-4f);
    EXPECT_NEAR(presenter.maxLogFrequency.get(), d->xToLogFrequency(399.0f), 1e-4f);
    src.newFrame();
    // A new frame alone is not a change: the source still holds 1e-12, or -240 dB, far below the
    // floor, so the curve stays where it was.
    EXPECT_FALSE(p->update(16));
    gui::test::RecordingCanvas device;
    gui::Canvas canvas(&device);
    canvas.clip = d->localRect;
    src.fill(0.1f);
    src.newFrame();
    EXPECT_TRUE(p->update(16));
    const AlignedFloatBuffer& rows = p->graphValues();
    // 400 columns plus two entries at either end. The leading ones repeat the first column, and
    // the last one lies on the bottom row, 120.
    ASSERT_EQ(rows.size(), 404);
    EXPECT_EQ(rows[0], rows[2]);
    EXPECT_EQ(rows[403], 120.0f);

    // A backdrop lifts the floor by the part of the inset above the strip.
    gui::Bitmap backdrop(&ui.deviceBacking);
    d->backdrop = &backdrop;
    d->inset = 10.0f;
    // The display's fields were set directly, so the presenter has to be brought up to date by
    // hand.
    p->syncPresenter();
    // The inset lifts the floor row to 122 - 8 = 114. That is 104 rows below the top inset on a
    // scale of 99 rows for 60 dB, so the floor is about -63.03 dB.
    const float r = float(int(122.0f - (10.0f - 2.0f)));
    EXPECT_NEAR(presenter.floorDb.get(), -60.0f * (r - 10.0f) / (120.0f - 20.0f - 1.0f), 1e-4f);
    // The bitmap is a local that is destroyed before ui, so the display must not keep a pointer to
    // it.
    d->backdrop = nullptr;
}

TEST(SpectrumPlotterTest, HeatColumns)
{
    ManualClock clock;
    HeadlessInterface ui{600, 300};
    auto* d = makeDisplay(ui);
    FakeSpectrumSource src(2048);
    auto* p = new SpectrumPlotter(*d, &src);
    p->representation = SpectrumPlotter::Heat;
    p->columnTop = 0.0f;
    p->columnBottom = -40.0f;
    auto& presenter = p->spectrumPresenter();
    // No response time and no smoothing, so the first frame shows at its full level.
    presenter.responseTime = 0.0f;
    presenter.smoothingWidth = 1;
    src.fill(0.1f); // -20 dB: halfway
    src.newFrame();
    EXPECT_TRUE(p->update(16));
    // A reference, so the checks after the second update see the new contents.
    const AlignedFloatBuffer& v = p->graphValues();
    ASSERT_EQ(v.size(), 404);
    int anchorPoint = presenter.anchorList()[3].point;
    // -20 dB lies halfway between 0 and -40, yet the expected value is 0.25, the square of 0.5, so
    // strength does not follow the level linearly. It is read at an anchor point because values
    // between anchors are interpolated.
    EXPECT_NEAR(v[2 + anchorPoint], 0.25f, 1e-4f);
    EXPECT_EQ(v[402], 0.0f);
    EXPECT_EQ(v[403], 0.0f);
    src.fill(0.01f); // -40 dB: empty column
    presenter.releaseTime = 0.0f;
    src.newFrame();
    p->update(2000);
    EXPECT_EQ(v[2 + anchorPoint], 0.0f);
    gui::test::RecordingCanvas device;
    gui::Canvas canvas(&device);
    canvas.clip = d->localRect;
    p->draw(canvas, 255);
    EXPECT_EQ(device.only("fillColumnsByFunction").size(), 1u);
}

TEST(SpectrumPlotterTest, DrawsNothingWhenAllAlphasScaleToZero)
{
    ManualClock clock;
    HeadlessInterface ui{600, 300};
    auto* d = makeDisplay(ui);
    FakeSpectrumSource src(2048);
    auto* p = new SpectrumPlotter(*d, &src);
    gui::test::RecordingCanvas device;
    gui::Canvas canvas(&device);
    canvas.clip = d->localRect;
    // No update has run yet, and the plotter still has to draw one plot.
    p->draw(canvas, 255);
    EXPECT_EQ(device.only("plotFunction").size(), 1u);
    device.clear();
    p->draw(canvas, 1); // 90, 20 and 0 scaled by 1/255 round to 0
    EXPECT_TRUE(device.only("plotFunction").empty());
    device.clear();
    p->draw(canvas, 2); // 90 x 2 rounds to 1
    EXPECT_EQ(device.only("plotFunction").size(), 1u);
}

// The plotter is added to the display's list first, and each change of enabled must then cause one
// registration request.
TEST(SpectrumPlotterTest, EnabledAndRepresentationReactions)
{
    ManualClock clock;
    HeadlessInterface ui{600, 300};
    auto* d = static_cast<RegistrationLog*>(makeDisplay(ui));
    auto* p = new SpectrumPlotter(*d, nullptr);
    d->plotters.push_back(p);
    p->enabled = true;
    EXPECT_EQ(d->calls, 1);
    p->enabled = false;
    EXPECT_EQ(d->calls, 2);
    // Without a source the representation change runs no update.
    p->representation = SpectrumPlotter::Heat;
    EXPECT_EQ(p->graphValues().size(), 0);
}

// Without a source update reports no change, but the spectrum still has a valid point for each
// column, all at the floor, so drawing needs no special case.
TEST(SpectrumPlotterTest, SourcelessEnabledPlotterDrawsFloor)
{
    ManualClock clock;
    HeadlessInterface ui{600, 300};
    auto* d = makeDisplay(ui);
    auto* p = new SpectrumPlotter(*d, nullptr);
    p->enabled = true;
    EXPECT_FALSE(p->update(16));
    int n = 0;
    float floor = 0, tilt = 0;
    const float* out = p->spectrum(n, floor, tilt);
    ASSERT_EQ(n, 400);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(out[i], floor);
    gui::test::RecordingCanvas device;
    gui::Canvas canvas(&device);
    canvas.clip = d->localRect;
    p->draw(canvas, 255);
}

TEST(SpectrumPlotterTest, UpdatesAllocateNothingAtOneWidth)
{
    ManualClock clock;
    HeadlessInterface ui{600, 300};
    auto* d = makeDisplay(ui);
    FakeSpectrumSource src(2048);
    auto* p = new SpectrumPlotter(*d, &src);
    src.fill(0.1f);
    // The first update sizes the buffers before anything is counted.
    p->update(16);
    for (auto representation : {SpectrumPlotter::Graph, SpectrumPlotter::Heat}) {
        p->representation = representation;
        // Created after the representation change, so only the 20 repeated updates are counted,
        // not the switch itself. Each step changes another bin, which keeps the updates from being
        // idle.
        testsupport::AllocationCounter counter;
        for (int i = 0; i < 20; ++i) {
            src.magnitudes[std::size_t(10 + i)] = 0.9f;
            src.newFrame();
            clock.set(clock.now() + 16);
            p->update(16);
        }
        EXPECT_EQ(counter.count(), 0u);
    }
}

TEST(SpectrumPlotterTest, Picture)
{
    for (float scale : {1.0f, 2.0f}) {
        ManualClock clock;
        HeadlessInterface ui{600, 300, scale};
        auto* d = makeDisplay(ui, 400, 120);
        d->gridColour = Color{255, 255, 255, 60};
        FakeSpectrumSource src(4096);
        auto* graph = new SpectrumPlotter(*d, &src);
        auto* heat = new SpectrumPlotter(*d, &src);
        heat->representation = SpectrumPlotter::Heat;
        heat->fillColour = Color{255, 160, 40, 200};
        heat->fillEndColour = Color{255, 60, 20, 40};
        for (SpectrumPlotter* p : {graph, heat}) {
            p->spectrumPresenter().tilt = 4.5f;
            p->spectrumPresenter().responseTime = 0.0f;
        }
        graph->fillColour = Color{120, 200, 255, 60};
        graph->lineColour = Color{200, 230, 255, 230};
        // Pink-ish noise with two tones.
        std::uint32_t seed = 1;
        for (std::size_t i = 1; i < src.magnitudes.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            const float jitter = float((seed >> 16) & 32767) / 32767.0f;
            // Magnitude falling with the square root of the bin loses 3 dB per octave, as pink
            // noise does, and the jitter factor runs from 0.5 to 1.5. The tilt of 4.5 dB per
            // octave turns this into a gentle rise.
            src.magnitudes[i] = 0.02f / std::sqrt(float(i)) * (0.5f + jitter);
        }
        // Bins are 44100 / 4096 = 10.77 Hz apart, so bin 93 is at 1001 Hz and bin 557 at 5997 Hz.
        src.magnitudes[93] = 0.5f;  // 1 kHz
        src.magnitudes[557] = 0.1f; // 6 kHz
        src.newFrame();
        graph->update(16);
        heat->update(16);
        gui::Bitmap image(&ui.deviceBacking);
        image.setSize(400, 250);
        image.clear();
        image.fillRect({0, 0, 400, 250}, Color{20, 24, 30, 255});
        gui::Canvas canvas(&image);
        canvas.clip = d->localRect;
        d->paint(canvas);
        graph->draw(canvas, 255);
        // The heat plot goes 130 lower, below the 120 rows of the graph, and ends exactly at the
        // image height of 250. Its check at y 180 is therefore row 50 of the plot.
        canvas.translation = gui::Point{0.0f, 130.0f};
        canvas.clip = d->localRect;
        heat->draw(canvas, 255);
        testsupport::savePicture(image, std::string("analyser_plotter") + (scale == 1.0f ? "" : "_2x"));
        // The 1 kHz peak is drawn near the top; above 20 kHz nothing is.
        const float x = d->frequencyToX(1000.0f);
        EXPECT_NE(image.getPixel({x, 20.0f}), (Color{20, 24, 30, 255}));
        EXPECT_NE(image.getPixel({x, 180.0f}), (Color{20, 24, 30, 255}));
    }
}

} // namespace
