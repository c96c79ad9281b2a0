#include "editor/displays/level_time_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dsp/meters/display_sources.h"
#include "dsp/meters/level_source.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/text.h"
#include "plugin/generic_plugin.h"
#include "support/gui/picture.h"
#include "support/gui/recording_canvas.h"
#include "../interface_fixture.h"

namespace gui::test {
namespace {

using Log = std::vector<std::string>;

// Audio history with a log of lock, read and unlock.
struct FakeAudio : IAudioSource
{
    FakeAudio(Log& log, std::string name) : log(log), name(std::move(name)) {}
    void lock() override { log.push_back("lock " + name); }
    void unlock() override
    {
        log.push_back("unlock " + name);
        blocks.clear();
    }
    std::int32_t blockLength() const override { return length; }
    const float* blockData(std::int32_t block, std::int32_t channel) const override
    {
        log.push_back("read " + name);
        return blocks[std::size_t(block)].data() + std::size_t(channel * length);
    }
    std::int32_t blockCount() const override { return std::int32_t(blocks.size()); }
    std::int32_t channelCount() const override { return 1; }
    void addBlock(const std::vector<float>& samples)
    {
        length = std::int32_t(samples.size());
        blocks.push_back(samples);
    }

    Log& log;
    std::string name;
    std::int32_t length = 0;
    std::vector<std::vector<float>> blocks;
};

struct FakeLevel : ILevelSource
{
    Detection detection() override { return maximumType; }
    float level(Info) override
    {
        ++reads;
        return current;
    }
    void resetPeak() override {}
    void resetClip() override {}
    float current = -20.0f;
    int reads = 0;
};

struct LevelTimeDisplayTest : EditorFixture
{
    Log log;

    // 200 x 100, vertical, 0 dB at the top, 2 pixels per dB.
    LevelTimeDisplay* make(float w = 200, float h = 100)
    {
        auto* d = new LevelTimeDisplay(*editor);
        d->parent = &ui->rootRef();
        d->levelDomain = LevelDisplay::domainLinear;
        d->scale = 2.0f;
        d->setSize(w, h);
        return d;
    }

    static int blits(LevelTimeDisplay& d)
    {
        RecordingCanvas recorder;
        Canvas canvas(&recorder);
        canvas.clip = d.localRect;
        d.paint(canvas);
        int n = 0;
        for (auto& c : recorder.only("drawBitmap"))
            if (c.imageWidth == 32)
                ++n;
        return n;
    }

    std::unique_ptr<Bitmap> render(LevelTimeDisplay& d, const std::string& name)
    {
        auto image = std::make_unique<Bitmap>(&ui->deviceBacking);
        image->setSize(d.width(), d.height());
        image->clear();
        image->canvas().fillRect(d.localRect, Color{20, 24, 32, 255});
        Canvas canvas(image.get());
        canvas.clip = d.localRect;
        d.paint(canvas);
        if (!name.empty())
            testsupport::savePicture(*image, "level_time_display_" + name);
        return image;
    }
};

TEST_F(LevelTimeDisplayTest, ScrollStepHysteresis)
{
    LevelTimeDisplay* d = make();
    struct Row
    {
        float smoothed, step, expected;
    };
    for (Row r : {Row{1.6f, 1.0f, 1.0f}, Row{1.75f, 1.0f, 2.0f}, Row{2.6f, 2.0f, 2.0f}, Row{2.8f, 2.0f, 3.0f}}) {
        d->scroll.smoothedStep = r.smoothed;
        d->scroll.step = r.step;
        d->estimateScrollStep(); // the clock stands still: no new sample
        EXPECT_FLOAT_EQ(d->scroll.step, r.expected) << r.smoothed;
        EXPECT_FLOAT_EQ(d->scroll.phase, r.expected);
    }
    // Half a pixel per frame: one column every second frame.
    d->scroll.smoothedStep = 0.5f;
    d->scroll.step = 1.0f;
    d->scroll.phase = 0.0f;
    std::vector<int> columns;
    for (int i = 0; i < 6; ++i) {
        d->estimateScrollStep();
        columns.push_back(d->scroll.phase == 0.0f ? 1 : int(d->scroll.phase));
    }
    EXPECT_FLOAT_EQ(d->scroll.step, 0.5f);
    EXPECT_EQ(columns, (std::vector<int>{0, 1, 0, 1, 0, 1}));
}

TEST_F(LevelTimeDisplayTest, SpeedFollowsTheManualClock)
{
    LevelTimeDisplay* d = make();
    d->scroll.smoothedStep = 2.0f;
    ui->advance(100); // 12 pixels due, capped at 4 x 2
    d->estimateScrollStep();
    EXPECT_FLOAT_EQ(d->scroll.smoothedStep, 0.1f * 8.0f + 0.9f * 2.0f);
}

TEST_F(LevelTimeDisplayTest, BacklogScalesFramesPerColumn)
{
    const float rate = host.plugin().sampleRate();
    ASSERT_GT(rate, 0.0f);
    struct Row
    {
        int queued;
        float factor;
    };
    for (Row r : {Row{7, 1.25f}, Row{2, 0.9090909f}, Row{4, 1.0f}, Row{5, 1.1f}}) {
        LevelTimeDisplay* d = make();
        FakeAudio audio(log, "a");
        d->addCurve(&audio, LevelTimeDisplay::Maximum, Color{255, 255, 255, 255}, Color{}, Color{});
        LevelTimeDisplay::Curve& c = *d->curves[0];
        c.primed = true;
        d->scroll.step = 2.0f;
        // 100 frames per column before the backlog correction.
        d->scroll.effectivePixelsPerSecond = rate / 100.0f;
        c.columnQueue.assign(std::size_t(r.queued), 0.0f);
        const int f = int(rate / d->scroll.effectivePixelsPerSecond * r.factor);
        audio.addBlock(std::vector<float>(std::size_t(f * 3), 0.5f));
        d->pullHistory();
        EXPECT_EQ(int(c.columnQueue.size()) - r.queued, 3) << r.queued;
        EXPECT_EQ(c.runningFrames, 0);
        delete d;
    }
}

TEST_F(LevelTimeDisplayTest, PullLocksAllSourcesFirstAndSplitsColumnsAcrossPulls)
{
    LevelTimeDisplay* d = make();
    FakeAudio a(log, "a"), b(log, "b");
    d->addCurve(&a, LevelTimeDisplay::Maximum, Color{255, 255, 255, 255}, Color{}, Color{});
    d->addCurve(&b, LevelTimeDisplay::Minimum, Color{255, 255, 255, 255}, Color{}, Color{});
    d->addCurve(nullptr, LevelTimeDisplay::Maximum, Color{255, 255, 255, 255}, Color{}, Color{});
    const float rate = host.plugin().sampleRate();
    d->scroll.effectivePixelsPerSecond = rate / 20.0f; // 20 frames per column
    d->curves[1]->running = 10.0f;
    std::vector<float> samples(30);
    for (int i = 0; i < 30; ++i)
        samples[std::size_t(i)] = float(i % 20) * (i % 2 ? -0.01f : 0.01f);
    a.addBlock(samples);
    b.addBlock(samples);
    d->pullHistory();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "lock a");
    EXPECT_EQ(log[1], "lock b");
    EXPECT_EQ(log[log.size() - 2], "unlock a");
    EXPECT_EQ(log.back(), "unlock b");
    for (std::size_t i = 2; i + 2 < log.size(); ++i)
        EXPECT_EQ(log[i].rfind("read", 0), 0u) << log[i];
    // 30 frames: one whole column and 10 carried over.
    EXPECT_EQ(d->curves[0]->columnQueue.size(), 1u);
    EXPECT_EQ(d->curves[0]->runningFrames, 10);

    // The same 30 frames in one pull of a fresh display give the same columns.
    std::vector<float> more(10, 0.9f);
    a.addBlock(more);
    d->pullHistory();
    ASSERT_EQ(d->curves[0]->columnQueue.size(), 2u);
    LevelTimeDisplay* whole = make();
    FakeAudio w(log, "w");
    whole->addCurve(&w, LevelTimeDisplay::Maximum, Color{255, 255, 255, 255}, Color{}, Color{});
    whole->scroll.effectivePixelsPerSecond = rate / 20.0f;
    std::vector<float> joined = samples;
    joined.insert(joined.end(), more.begin(), more.end());
    w.addBlock(joined);
    whole->pullHistory();
    ASSERT_EQ(whole->curves[0]->columnQueue.size(), 2u);
    EXPECT_FLOAT_EQ(whole->curves[0]->columnQueue[1], d->curves[0]->columnQueue[1]);
    EXPECT_FLOAT_EQ(d->curves[0]->columnQueue[1], 0.9f);
    // Minimum folds the raw (absolute in the linear domain) values.
    EXPECT_FLOAT_EQ(d->curves[1]->columnQueue[0], 0.0f);
}

TEST_F(LevelTimeDisplayTest, FramesDrawOnlyNewColumnsAndPaintBlitsTheRing)
{
    LevelTimeDisplay* d = make(200, 100);
    FakeLevel level;
    d->addCurve(nullptr, LevelTimeDisplay::Maximum, Color{255, 200, 0, 255}, Color{}, Color{255, 200, 0, 60});
    d->curves[0]->levelSource = &level;
    EXPECT_EQ(d->tileCount(), 8); // ceil(200 / 32) + 1
    d->scroll.smoothedStep = 3.0f;
    d->scroll.step = 3.0f;
    for (int i = 0; i < 40; ++i) {
        level.current = -10.0f - 20.0f * float((i / 5) % 2);
        const int fill = d->tileFill;
        d->animate();
        EXPECT_EQ((fill + 3) % 32, d->tileFill);
    }
    EXPECT_LE(blits(*d), 8);
    EXPECT_GE(blits(*d), 7);
    render(*d, "level");

    // A steady -10 dB reads on row 20 once the steps have scrolled out.
    level.current = -10.0f;
    for (int i = 0; i < 80; ++i)
        d->animate();
    auto image = render(*d, "steady");
    int brightest = 0;
    for (int y = 18; y < 23; ++y)
        brightest = std::max(brightest, int(image->getPixel({150.5f, float(y) + 0.5f}).r));
    EXPECT_GT(brightest, 200);
    EXPECT_LT(image->getPixel({150.5f, 10.5f}).r, 60);
}

TEST_F(LevelTimeDisplayTest, RangeChangeRedrawsAudioCurvesFromHistory)
{
    LevelTimeDisplay* d = make(64, 100);
    FakeAudio audio(log, "a");
    FakeLevel level;
    d->addCurve(&audio, LevelTimeDisplay::Maximum, Color{255, 255, 255, 255}, Color{}, Color{});
    d->addCurve(nullptr, LevelTimeDisplay::Maximum, Color{255, 0, 0, 255}, Color{}, Color{});
    d->curves[1]->levelSource = &level;
    d->curves[1]->idleValue = std::pow(10.0f, -30.0f / 20.0f); // linear, -30 dB
    d->animate();
    LevelTimeDisplay::Curve& c = *d->curves[0];
    ASSERT_GE(c.history.size(), 128u);
    // A history of -6 dB over the width.
    for (int i = 0; i < 80; ++i) {
        c.history[std::size_t(c.historyPos)] = -6.0f;
        c.historyPos = (c.historyPos + 1) % std::int32_t(c.history.size());
    }
    c.historyCount = 80;
    d->scale = 3.0f;
    EXPECT_EQ(d->resetLevel, 1);
    d->currentTile = 0;
    d->resetIfNeeded();
    // The other tiles show the rebuilt history at -6 dB x 3 = row 18.
    EXPECT_FLOAT_EQ(c.columns[2], 18.0f);
    EXPECT_EQ(c.columnCount, 4);
    auto image = render(*d, "rebuilt");
    bool foundWhite = false, foundRed = false;
    for (int x = 0; x < 60; ++x)
        for (int y = -2; y <= 2; ++y) {
            const Color p = image->getPixel({float(x) + 0.5f, 18.5f + float(y)});
            foundWhite = foundWhite || (p.r > 200 && p.g > 200);
            const Color q = image->getPixel({float(x) + 0.5f, 90.5f + float(y)}); // -30 dB x 3
            foundRed = foundRed || (q.r > 200 && q.g < 80);
        }
    EXPECT_TRUE(foundWhite);
    EXPECT_TRUE(foundRed); // idle line at -30 dB
}

TEST_F(LevelTimeDisplayTest, HistoryRingNeverShrinks)
{
    LevelTimeDisplay* d = make(300, 100);
    d->addCurve(nullptr, LevelTimeDisplay::Maximum, Color{255, 255, 255, 255}, Color{}, Color{});
    d->resetIfNeeded();
    EXPECT_EQ(d->curves[0]->history.size(), 600u);
    d->setSize(100, 100);
    d->resetIfNeeded();
    EXPECT_EQ(d->curves[0]->history.size(), 600u);
    EXPECT_EQ(d->tileCount(), 5);
}

TEST_F(LevelTimeDisplayTest, PeakLabelTexts)
{
    struct Row
    {
        LevelTimeDisplay::RealTimeOperation op;
        float value;
        const char* text;
    };
    for (Row r : {Row{LevelTimeDisplay::Maximum, 12.34f, "+13 dB"}, Row{LevelTimeDisplay::Maximum, 3.14f, "+3.2 dB"},
                  Row{LevelTimeDisplay::Minimum, 3.14f, "+3.1 dB"}}) {
        LevelTimeDisplay* d = make();
        d->levelDomain = LevelDisplay::domainRange;
        d->addCurve(nullptr, r.op, Color{255, 255, 255, 255}, Color{}, Color{});
        d->labelledCurve = 0;
        d->labelImage->setSize(20, 10);
        d->resetIfNeeded();
        LevelTimeDisplay::Curve& c = *d->curves[0];
        c.peak = r.op == LevelTimeDisplay::Maximum ? -100.0f : 100.0f;
        LevelTimeDisplay::PeakLabel& t = d->peakLabels.at(d->peakLabels.tracking);
        t.x = 30;
        t.value = r.value;
        d->scroll.phase = 1.0f;
        const int before = d->peakLabels.tracking;
        d->updateLabels();
        EXPECT_EQ(d->peakLabels.tracking, (before + 9) % 10);
        ASSERT_NE(t.text, nullptr);
        EXPECT_EQ(t.text->text.get(), r.text);
        EXPECT_TRUE(t.visible);
        delete d;
    }
}

TEST_F(LevelTimeDisplayTest, LabelIsFreedBeyondWidthAndHalfLabel)
{
    LevelTimeDisplay* d = make(200, 100);
    d->addCurve(nullptr, LevelTimeDisplay::Maximum, Color{255, 255, 255, 255}, Color{}, Color{});
    d->labelledCurve = 0;
    d->labelImage->setSize(20, 10);
    d->resetIfNeeded();
    LevelTimeDisplay::PeakLabel& older = d->peakLabels.at(d->peakLabels.tracking + 1);
    older.x = 209;
    older.visible = true;
    d->scroll.phase = 1.0f;
    d->updateLabels();
    EXPECT_EQ(older.x, 210); // 200 + 10: still there
    d->updateLabels();
    EXPECT_EQ(older.x, -1024);
    EXPECT_FALSE(older.visible);
}

TEST_F(LevelTimeDisplayTest, FlatStopHoldsHeadAndRepaints)
{
    LevelTimeDisplay* d = make(64, 100);
    d->addCurve(nullptr, LevelTimeDisplay::Maximum, Color{255, 255, 255, 255}, Color{}, Color{});
    d->scroll.smoothedStep = 4.0f;
    d->scroll.step = 4.0f;
    for (int i = 0; i < 30; ++i)
        d->animate();
    EXPECT_EQ(d->headState, 1);
    EXPECT_GE(d->curves[0]->flatRun, 64);
    const float head = d->headX;
    d->animate();
    EXPECT_FLOAT_EQ(d->headX, head);
    EXPECT_EQ(d->headState, 1);
}

TEST_F(LevelTimeDisplayTest, SweepJumpsBackOnceAtTheRightEdge)
{
    LevelTimeDisplay* d = make(100, 100);
    FakeLevel level;
    d->addCurve(nullptr, LevelTimeDisplay::Maximum, Color{255, 255, 255, 255}, Color{}, Color{});
    d->curves[0]->levelSource = &level;
    d->sweepAmount = 1.0f;
    d->scroll.smoothedStep = 1.0f;
    d->scroll.step = 1.0f;
    level.current = -180.0f;
    d->animate(); // reset, and the idle line is flat: the head holds at the right edge
    EXPECT_EQ(d->headState, 1);
    EXPECT_FLOAT_EQ(d->headX, 100.0f);
    level.current = -10.0f;
    // The level curve joins one frame late; the first frame that is not flat
    // is the first arrival at the edge: back by 70 % of the width.
    for (int i = 0; i < 3 && d->headState == 1; ++i)
        d->animate();
    EXPECT_EQ(d->headState, 2);
    EXPECT_NEAR(d->headX, 100.0f + 1.0f - 70.0f, 1e-4f);
    // The head now crosses at a full step per frame; the image stands still.
    const float x = d->headX;
    d->animate();
    EXPECT_NEAR(d->headX, x + 1.0f, 1e-4f);
    render(*d, "sweep");
}

TEST_F(LevelTimeDisplayTest, AutomaticTimeScaleSqueezesToHalf)
{
    LevelTimeDisplay* d = make(100, 100);
    FakeLevel level;
    d->addCurve(nullptr, LevelTimeDisplay::Maximum, Color{255, 255, 255, 255}, Color{}, Color{});
    d->curves[0]->levelSource = &level;
    d->pixelsPerSecond = 0.0f;
    EXPECT_TRUE(d->autoTimeScale);
    d->scroll.smoothedStep = 2.0f;
    d->scroll.step = 2.0f;
    int frames = 0;
    while (d->compressFrames == 0 && frames < 200) {
        level.current = -20.0f - float(frames % 10);
        d->animate();
        ++frames;
    }
    ASSERT_NE(d->compressFrames, 0);
    // 500 ms at 2 pixels per frame and 120 pixels per second.
    EXPECT_EQ(d->compressFrames, int(500.0f / std::max(d->scroll.smoothedStep * 1000.0f / 120.0f, 5.0f)));
    const int saved = d->curves[0]->savedCount;
    while (d->compressFrames != 0)
        d->animate();
    EXPECT_FLOAT_EQ(d->autoPixelsPerSecond, 60.0f);
    EXPECT_NEAR(float(d->curves[0]->columnCount - 2), float(saved - 2) / 2.0f, 1.5f);
    render(*d, "auto");
}

TEST_F(LevelTimeDisplayTest, HeatModeOpacities)
{
    LevelTimeDisplay* d = make(64, 100);
    d->orientation = gui::orientationHorizontal;
    d->levelDomain = LevelDisplay::domainRange;
    d->minimum = 0.0f;
    d->maximum = 1.0f;
    d->addCurve(nullptr, LevelTimeDisplay::Maximum, Color{255, 255, 255, 255}, Color{}, Color{});
    LevelTimeDisplay::Curve& c = *d->curves[0];
    c.heatMode = true;
    d->backgroundImage->setSize(64, 100);
    d->backgroundImage->canvas().fillRect(Rect(0, 0, 64, 100), Color{255, 0, 0, 255});
    const float lo = c.rowOf(std::exp(-60.0f * 0.1151292546497023f));
    const float hi = c.rowOf(1.0f);
    ASSERT_LT(lo, hi);
    c.columns.resize(8);
    c.columns[2] = lo;
    c.columns[3] = hi;
    c.columnCount = 4;
    RecordingCanvas recorder;
    Canvas canvas(&recorder);
    canvas.clip = d->localRect;
    c.drawColumns(canvas, Rect(10, 0, 12, 100));
    auto calls = recorder.only("drawBitmap");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].opacity, 127);
    EXPECT_EQ(calls[1].opacity, 0);

    // Without a background image of its own the column shows the window's
    // background at the control's place.
    d->backgroundImage->setSize(0, 0);
    d->setBounds(10, 20, 64, 100);
    recorder.clear();
    c.drawColumns(canvas, Rect(10, 0, 11, 100));
    calls = recorder.only("drawBitmap");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FLOAT_EQ(calls[0].point.x, 10.0f);
    EXPECT_FLOAT_EQ(calls[0].point.y, 20.0f);

    // lo >= hi: nothing.
    c.heatBottom = 10.0f;
    recorder.clear();
    c.drawColumns(canvas, Rect(10, 0, 12, 100));
    EXPECT_TRUE(recorder.only("drawBitmap").empty());
}

} // namespace
} // namespace gui::test

namespace gui::test {
namespace {

TEST_F(LevelTimeDisplayTest, AutomaticScaleFreesFadedLabelsAndKeepsThemContiguous)
{
    LevelTimeDisplay* d = make(200, 100);
    d->addCurve(nullptr, LevelTimeDisplay::Maximum, Color{255, 255, 255, 255}, Color{}, Color{});
    d->labelledCurve = 0;
    d->labelImage->setSize(20, 10);
    d->pixelsPerSecond = 0.0f;
    d->resetIfNeeded();
    auto& slots = d->peakLabels.labels;
    LevelTimeDisplay::PeakLabel* faded = slots[1].get();
    LevelTimeDisplay::PeakLabel* second = slots[2].get();
    LevelTimeDisplay::PeakLabel* third = slots[3].get();
    for (auto* l : {faded, second, third}) {
        l->x = 150;
        l->visible = true;
        l->opacity = 255;
    }
    faded->visible = false;
    faded->opacity = 0;
    d->scroll.phase = 1.0f;
    d->updateLabels();
    EXPECT_EQ(slots[1].get(), second);
    EXPECT_EQ(slots[2].get(), third);
    EXPECT_EQ(slots[3].get(), faded);
    EXPECT_EQ(faded->x, -1024);
}

TEST_F(LevelTimeDisplayTest, PeakLabelsPicture)
{
    LevelTimeDisplay* d = make(240, 120);
    d->scale = 2.0f;
    FakeAudio audio(log, "a");
    d->addCurve(&audio, LevelTimeDisplay::Maximum, Color{120, 220, 255, 255}, Color{}, Color{60, 140, 200, 90});
    d->curves[0]->smoothing = 0.6f;
    d->labelledCurve = 0;
    d->labelImage->setSize(40, 14);
    d->labelImage->canvas().fillRect(Rect(0, 0, 40, 14), Color{40, 40, 48, 220});
    d->grid.visible = true;
    const float rate = host.plugin().sampleRate();
    const int frames = int(rate / 120.0f) * 2;
    for (int i = 0; i < 150; ++i) {
        // Bursts every 30 frames over a quiet floor.
        const float amplitude = (i % 30) < 3 ? std::pow(10.0f, (-6.0f - float(i % 90) / 10.0f) / 20.0f) : 0.03f;
        audio.addBlock(std::vector<float>(std::size_t(frames), amplitude));
        d->animate();
    }
    int placed = 0;
    for (auto& label : d->peakLabels.labels)
        if (label->x > -1023 && label->visible)
            ++placed;
    EXPECT_GE(placed, 2);
    render(*d, "labels");
}

} // namespace
} // namespace gui::test
