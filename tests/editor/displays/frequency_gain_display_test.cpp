#include "editor/displays/frequency_gain_display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/meters/display_sources.h"
#include "editor/displays/analyser_plotter.h"
#include "gui/core/animator.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "support/gui/headless_interface.h"
#include "support/gui/picture.h"
#include "analyser_fake_source.h"
#include "support/recording_parameter_owner.h"

namespace {

using gui::test::HeadlessInterface;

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

struct Selector final : AbstractPluginParameter
{
    explicit Selector(GenericParameterOwner* owner) : AbstractPluginParameter(owner, Indexed, "Range") {}
    float normalise(float v) const override { return v / 4.0f; }
    float denormalise(float n) const override { return n * 4.0f; }
    std::string valueText(float v) const override { return std::to_string(int(v)); }
    float defaultValue() const override { return 0.0f; }
    float maxValue() const override { return 4.0f; }
    float minValue() const override { return 0.0f; }
    float value() const override { return current; }
    void setValue(float v, int) override
    {
        current = std::min(4.0f, std::max(0.0f, v));
        ++writes;
    }
    float current = 0.0f;
    int writes = 0;
};

// Height 2 x inset + 1 + G: with no insets, 201 gives G = 200.
FrequencyGainDisplay* makeGain(HeadlessInterface& ui, float width = 600, float height = 201)
{
    auto* d = new FrequencyGainDisplay(ui, nullptr);
    d->setSize(width, height);
    return d;
}

TEST(FrequencySpectrumDisplayTest, ConstructorRangeIsTenHertzToThirtyKilohertz)
{
    HeadlessInterface ui{800, 300};
    auto* d = new FrequencySpectrumDisplay(ui, nullptr);
    EXPECT_NEAR(std::exp2(d->minLogFrequency.get()), 10.0, 1e-3);
    EXPECT_NEAR(std::exp2(d->maxLogFrequency.get()), 30000.0, 0.1);
    EXPECT_EQ(d->fadeLength.get(), 40.0f);
    EXPECT_EQ(d->gridOpacity.get(), 128);
}

TEST(FrequencySpectrumDisplayTest, GridLinesFadeTowardsBothEnds)
{
    HeadlessInterface ui{800, 300};
    auto* d = new FrequencySpectrumDisplay(ui, nullptr);
    d->setSize(600, 200);
    EXPECT_EQ(d->gridLineAlpha(100, 0), 3); // c 1, a 6
    EXPECT_EQ(d->gridLineAlpha(100, 40), 128);
    EXPECT_EQ(d->gridLineAlpha(100, 560), 128);
    EXPECT_EQ(d->gridLineAlpha(100, 600), 0);
    d->gridRightInset = 10.0f;
    EXPECT_EQ(d->gridLineAlpha(100, 550), 128);
    EXPECT_LT(d->gridLineAlpha(100, 560), 128);
    d->gridOpacity = 255;
    EXPECT_EQ(d->gridLineAlpha(100, 300), 255);
}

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
    none.enabled = true;
    log.clear();
    pc.changed = true;
    EXPECT_TRUE(d->anySpectrumEnabled());
    EXPECT_TRUE(d->updateSpectra(7));
    const std::vector<std::string> want{"lock a", "lock c", "update a 7", "update c 7", "update n 7", "unlock a",
                                        "unlock c"};
    EXPECT_EQ(log, want);
    d->plotters.clear();
}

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
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], "update a 20");
    p->enabled = false;
    EXPECT_FALSE(d->registered);
    log.clear();
    animator->stepAnimations();
    EXPECT_TRUE(log.empty());
    p->enabled = true;
    d->plotters.clear();
    delete p;
    delete d;
    animator->stepAnimations();
    delete animator;
}

TEST(FrequencySpectrumDisplayTest, RangeKeepsTwoOctavesAndItsLimits)
{
    HeadlessInterface ui{800, 300};
    auto* d = new FrequencySpectrumDisplay(ui, nullptr);
    d->setSize(600, 200);
    d->setRange(10.0f, 0.5f, 1.0f);
    EXPECT_FLOAT_EQ(d->minLogFrequency.get(), 9.0f);
    EXPECT_FLOAT_EQ(d->maxLogFrequency.get(), 11.0f);
    d->setRange(16.5f, 0.5f, 4.0f);
    EXPECT_FLOAT_EQ(d->minLogFrequency.get(), 13.0f);
    EXPECT_FLOAT_EQ(d->maxLogFrequency.get(), 17.0f);
    d->setRange(1.0f, 0.5f, 6.0f);
    EXPECT_FLOAT_EQ(d->minLogFrequency.get(), 0.0f);
    EXPECT_FLOAT_EQ(d->maxLogFrequency.get(), 6.0f);
}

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
    const float far = d->xToLogFrequency(d->frequencyToX(1000.0f) + 25.0f);
    EXPECT_FLOAT_EQ(d->snapToLabel(far), far);
    d->labelColour = gui::Color{0, 0, 0, 0};
    d->buildLabelFrequencies();
    EXPECT_TRUE(d->labelLogFrequencies.empty());
}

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
    EXPECT_EQ(gainsToY(gains, gains + 2, out, *d), out + 2);
    EXPECT_FLOAT_EQ(out[0], 50.0f);
    EXPECT_FLOAT_EQ(out[1], 120.0f);
}

TEST(FrequencyGainDisplayTest, LineAlphasFadeAtTheEdges)
{
    HeadlessInterface ui{800, 300};
    auto* d = makeGain(ui);
    EXPECT_EQ(d->gainLineAlpha(0, 0), 255);
    EXPECT_EQ(d->gainLineAlpha(10, 100), 127);
    EXPECT_EQ(d->gainLineAlpha(30, -1), 64);
    EXPECT_EQ(d->gainLineAlpha(-30, 201), 64);
    EXPECT_EQ(d->gainLineAlpha(20, 19), 128 / 4 + 64); // c 20 of 40
    EXPECT_EQ(d->levelLineAlpha(100), 47);
    EXPECT_EQ(d->levelLineAlpha(201), 16);
    EXPECT_EQ(d->levelLineAlpha(19), 128 / 8 + 16);
}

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
    animator->stepAnimations();
    ui.advance(100);
    animator->stepAnimations();
    EXPECT_LT(d->displayedRange, 30.0f);
    EXPECT_GT(d->displayedRange, 12.0f);
    d->stepRangeAt(100.0f);
    EXPECT_EQ(selector.writes, 0);
    ui.advance(150);
    animator->stepAnimations();
    EXPECT_EQ(d->displayedRange, 12.0f);
    d->stepRangeAt(100.0f);
    EXPECT_EQ(selector.writes, 1);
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

TEST(FrequencyGainDisplayTest, StepRangeAtStepsUpFromThirtyThreeAndPopsBack)
{
    HeadlessInterface ui{800, 300};
    auto* d = makeGain(ui);
    testsupport::RecordingParameterOwner owner;
    Selector selector(&owner);
    static const float table[] = {6.0f, 12.0f, 30.0f, 48.0f, 60.0f};
    d->rangeSelector = &selector;
    d->rangeTable = table;
    selector.current = 2;
    d->setRangeFromSelector(-1);
    ASSERT_EQ(d->gainRange.get(), 30.0f);
    ASSERT_EQ(d->displayedRange, 30.0f);

    d->stepRangeAt(32.0f);
    EXPECT_EQ(selector.current, 2.0f);
    d->stepRangeAt(34.0f);
    EXPECT_EQ(selector.current, 3.0f);
    EXPECT_EQ(d->rangeStack, (std::vector<float>{30.0f}));
    d->stepRangeAt(60.0f); // still stepping until the range changes
    EXPECT_EQ(selector.current, 3.0f);
    d->setRangeFromSelector(selector.index() + 1); // some other parameter
    EXPECT_EQ(d->gainRange.get(), 30.0f);
    d->setRangeFromSelector(selector.index());
    EXPECT_EQ(d->gainRange.get(), 48.0f);
    EXPECT_FALSE(d->stepping);
    d->stepRangeAt(31.0f);
    EXPECT_EQ(selector.current, 3.0f);
    d->stepRangeAt(29.0f);
    EXPECT_EQ(selector.current, 2.0f);
    EXPECT_TRUE(d->rangeStack.empty());

    d->autoGainRange = false;
    d->setRangeFromSelector(-1);
    d->stepRangeAt(100.0f);
    EXPECT_EQ(selector.current, 2.0f);
}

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

TEST(FrequencyGainDisplayTest, NothingWithoutASelector)
{
    HeadlessInterface ui{800, 300};
    auto* d = makeGain(ui);
    d->stepRangeAt(100.0f);
    d->setRangeFromSelector(-1);
    EXPECT_EQ(d->gainRange.get(), 30.0f);
    EXPECT_TRUE(d->rangeStack.empty());
}

FrequencySpectrumDisplay* makeStrip(HeadlessInterface& ui)
{
    auto* d = new FrequencySpectrumDisplay(ui, nullptr);
    d->setSize(600, 200);
    d->showFrequencyLabels = true;
    return d;
}

TEST(FrequencySpectrumDisplayTest, DraggingUpOnTheStripZoomsAboutTheSnappedLabel)
{
    HeadlessInterface ui{800, 300};
    auto* d = makeStrip(ui);
    const float full = d->maxLogFrequency.get() - d->minLogFrequency.get();
    const gui::BasicPoint<float> press{d->frequencyToX(1000.0f) + 10.0f, 198.0f};
    ASSERT_TRUE(d->labelStripHit(press));
    EXPECT_FALSE(d->labelStripHit({press.x, 100.0f}));
    const float x1k = d->frequencyToX(1000.0f);
    d->mouseDown(0, press, 0);
    EXPECT_EQ(d->dragMode, 2);
    for (float y = 198.0f; y >= 98.0f; y -= 10.0f)
        d->mouseMove({press.x, y}, 0);
    const float span = d->maxLogFrequency.get() - d->minLogFrequency.get();
    EXPECT_NEAR(span, full / 2.0f, 0.01f);
    EXPECT_NEAR(d->frequencyToX(1000.0f), x1k, 0.05f); // 1 kHz stays where it was
    for (float y = 98.0f; y >= -600.0f; y -= 50.0f)
        d->mouseMove({press.x, y}, 0);
    EXPECT_NEAR(d->maxLogFrequency.get() - d->minLogFrequency.get(), 2.0f, 1e-4f);
    for (float y = -600.0f; y <= 1000.0f; y += 50.0f)
        d->mouseMove({press.x, y}, 0);
    EXPECT_NEAR(std::exp2(d->minLogFrequency.get()), 10.0, 1e-3);
    EXPECT_NEAR(std::exp2(d->maxLogFrequency.get()), 30000.0, 0.1);
    d->mouseUp(0, {press.x, 1000.0f}, 0);
    EXPECT_EQ(d->dragMode, 0);
}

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
    EXPECT_GT(d->minLogFrequency.get(), 8.0f); // moved towards higher frequencies
}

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
    d->mouseDown(0, {300.0f, 198.0f}, gui::modDoubleClick);
    EXPECT_EQ(d->dragMode, 0);
    EXPECT_EQ(d->minLogFrequency.get(), low);
    EXPECT_EQ(d->maxLogFrequency.get(), high);
}

TEST(FrequencySpectrumDisplayTest, EdgeShadesShowOnlyWhenZoomedInWithABackdrop)
{
    HeadlessInterface ui{800, 300};
    auto* d = makeStrip(ui);
    const gui::Color ground{20, 24, 30, 255};
    gui::Bitmap backdrop(&ui.deviceBacking);
    backdrop.setSize(600, 200);
    backdrop.fillRect({0, 0, 600, 200}, gui::Color{250, 250, 250, 255});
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
    d->minLogFrequency = d->minLogFrequency.min() + 2.125f;
    EXPECT_EQ(d->edgeShadeOpacity(true), 255);
    d->maxLogFrequency = d->maxLogFrequency.max() - 0.5f;
    EXPECT_EQ(d->edgeShadeOpacity(false), 60);
}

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
    EXPECT_EQ(d->readoutText(d->frequencyToX(50.0f)), "50.00 Hz");
    EXPECT_EQ(d->readoutText(d->frequencyToX(440.0f)), "440.0 Hz");
    EXPECT_EQ(d->readoutText(d->frequencyToX(1235.0f)), "1235 Hz");
}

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
        std::uint32_t seed = 1;
        for (std::size_t i = 1; i < src.magnitudes.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            src.magnitudes[i] = 0.02f / std::sqrt(float(i)) * (0.5f + float((seed >> 16) & 32767) / 32767.0f);
        }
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
        plotter.enabled = false;
        d->plotters.clear();
    }
}

} // namespace
