/*
 * Exercises the frequency labels that mark spectrum peaks in an EQ graph, fed by a synthetic
 * spectrum with one level per column and by a clock moved by hand. Typically a test plants spikes,
 * advances the clock, calls update() and looks labels up by the column they mark. The order
 * matters: updates within the first 1000 ms assign nothing, fades progress only in advance(), and
 * a faded label gives up its column at the update after that. The last test draws labels over a
 * spectrum and saves a screenshot at two scales.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/text/formatting.h"
#include "editor/displays/analyser_presenter.h"
#include "editor/eq/eq_peak_labels.h"
#include "eq_graph_fixture.h"
#include "gui/core/canvas.h"
#include "gui/core/offscreen_interface.h"
#include "gui/core/root_control.h"
#include "support/gui/picture.h"
#include "support/gui/scoped_image_resource.h"

namespace {

using namespace eqtest;
using Labels = SpectrumPeakLabels;

// A spectrum of one level per column: a low floor with spikes.
struct SyntheticSpectrum : ISpectrumLevelSource
{
    explicit SyntheticSpectrum(int columns) : levels(std::size_t(columns), -90.0f) {}
    // The pointer leads straight into levels, whose size is set once in the constructor, so it
    // stays valid while peaks() rewrites the values.
    const float* spectrum(int& pointCount, float& floor, float& tilt) override
    {
        pointCount = int(levels.size());
        floor = -90.0f;
        tilt = 0.0f;
        return levels.data();
    }
    // Narrow triangles with their tops at the columns.
    void peaks(std::initializer_list<int> columns, float level = -12.0f)
    {
        // Each call replaces the whole spectrum, so earlier spikes vanish. With a level of -12,
        // column 300 holds -12, 301 holds -14, 305 holds -22 and 306 is back at -90. Taking the
        // maximum lets neighbouring triangles overlap without cutting into each other.
        std::fill(levels.begin(), levels.end(), -90.0f);
        for (int c : columns)
            for (int dx = -5; dx <= 5; ++dx)
                if (c + dx >= 0 && c + dx < int(levels.size()))
                    levels[std::size_t(c + dx)] = std::max(levels[std::size_t(c + dx)], level - 2.0f * float(std::abs(dx)));
    }
    std::vector<float> levels;
};

// The spectrum has as many levels as the 1000 given to the graph, so a spike's index can be used
// directly as a label's column.
struct PeakLabelTest : GraphFixture
{
    PeakLabelTest() : GraphFixture(chl::layoutStereo, 1000, 201), spectrum(1000) {}
    Labels& labels() { return *graph->peakLabels; }
    // Labels marking a column, shown or leaving.
    int busy()
    {
        // An x of -1 marks a free label. A hidden label keeps its column while it fades, so busy()
        // minus shown() is the number still fading out.
        int n = 0;
        for (auto& l : labels().labels)
            n += l->x != -1 ? 1 : 0;
        return n;
    }
    int shown()
    {
        int n = 0;
        for (auto& l : labels().labels)
            n += l->shown ? 1 : 0;
        return n;
    }
    // Also finds a label that is fading out, and returns null when none marks the column.
    Labels::Label* labelAt(int column)
    {
        for (auto& l : labels().labels)
            if (l->x == column)
                return l.get();
        return nullptr;
    }
    void update() { labels().updatePeakLabels(spectrum); }
    SyntheticSpectrum spectrum;
};

// Five wanted peaks against eight labels leave three spare, which is what lets new peaks be
// labelled while old labels fade. Later tests build their distances and levels on the 80 columns
// and -60 checked here.
TEST_F(PeakLabelTest, TheGraphBuildsEightFreeLabels)
{
    ASSERT_NE(graph->peakLabels, nullptr);
    EXPECT_EQ(labels().maxPeaks.get(), 5);
    EXPECT_EQ(labels().minDistance.get(), 80);
    EXPECT_EQ(labels().firstColumn.get(), 0);
    EXPECT_FLOAT_EQ(labels().threshold.get(), -60.0f);
    EXPECT_FALSE(labels().useMagnitude.get());
    EXPECT_EQ(busy(), 0);
    for (auto& l : labels().labels) {
        EXPECT_EQ(l->alpha, 0);
        EXPECT_NE(l->text, nullptr);
    }
}

TEST_F(PeakLabelTest, NothingDuringTheFirstSecond)
{
    spectrum.peaks({300}, 0.0f);
    advance(999);
    update();
    EXPECT_EQ(busy(), 0) << "however strong the spectrum";
    // This makes exactly 1000 ms, which is already enough.
    advance(1);
    update();
    ASSERT_NE(labelAt(300), nullptr);
    EXPECT_TRUE(labelAt(300)->shown);
    advance(250);
    EXPECT_EQ(labelAt(300)->alpha, 255);
}

TEST_F(PeakLabelTest, SmallMovesKeepTheLabelAndItsFade)
{
    advance(1000);
    spectrum.peaks({300});
    update();
    // Part of the 250 ms fade, so alpha must lie strictly between its ends.
    advance(100);
    Labels::Label* first = labelAt(300);
    ASSERT_NE(first, nullptr);
    const int alphaMidFade = first->alpha;
    EXPECT_GT(alphaMidFade, 0);
    EXPECT_LT(alphaMidFade, 255);
    // 79 columns from 300, one short of the minimum distance of 80, so this counts as the same
    // peak moving.
    spectrum.peaks({379});
    update();
    EXPECT_EQ(labelAt(379), first);
    EXPECT_EQ(first->alpha, alphaMidFade) << "the fade runs on";
    EXPECT_EQ(busy(), 1);
    // 100 + 150 ms completes the original 250 ms; a fade restarted by the move would not be
    // finished yet.
    advance(150);
    EXPECT_EQ(first->alpha, 255);
}

TEST_F(PeakLabelTest, JumpsTakeAFreeLabelWhileTheOldOneFades)
{
    advance(1000);
    spectrum.peaks({300});
    update();
    advance(300);
    Labels::Label* old = labelAt(300);
    ASSERT_NE(old, nullptr);
    // Exactly 80 columns away already counts as a new peak.
    spectrum.peaks({380});
    update();
    Labels::Label* moved = labelAt(380);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, old);
    EXPECT_TRUE(moved->shown);
    EXPECT_FALSE(old->shown);
    EXPECT_EQ(old->x, 300) << "kept while it fades";
    advance(300);
    EXPECT_EQ(old->alpha, 0);
    update();
    EXPECT_EQ(old->x, -1) << "freed at the next update";
    EXPECT_EQ(busy(), 1);
}

TEST_F(PeakLabelTest, WithEightBusyNewPeaksGetNone)
{
    advance(1000);
    spectrum.peaks({50, 250, 450, 650, 850});
    update();
    EXPECT_EQ(busy(), 5);
    advance(300);
    // Five new peaks far from the labelled ones, while those still fade out.
    spectrum.peaks({150, 350, 550, 750, 950}, -6.0f);
    // Each new peak is 100 columns from the nearest old one, so none can pass as a small move and
    // take over a fading label.
    update();
    EXPECT_EQ(busy(), 8);
    EXPECT_EQ(shown(), 3) << "only three labels were free";
    // Which three peaks win is left open; only their number is checked.
    int labelled = 0;
    for (int c : {150, 350, 550, 750, 950})
        labelled += labelAt(c) != nullptr ? 1 : 0;
    EXPECT_EQ(labelled, 3);
    // Once the old ones are gone the remaining peaks get labels.
    advance(300);
    // By the second update the faded labels have been freed, whichever order a single pass frees
    // and assigns in.
    update();
    update();
    EXPECT_EQ(shown(), 5);
    EXPECT_EQ(busy(), 5);
}

TEST_F(PeakLabelTest, PeaksBelowTheThresholdGetNoLabel)
{
    advance(1000);
    // Above the -90 floor but under the -60 threshold, so a real peak is there and its level alone
    // rules it out.
    spectrum.peaks({300}, -70.0f);
    update();
    EXPECT_EQ(busy(), 0);
}

// Below 1000 the fraction is cut off, not rounded: 999.9 gives 999 Hz. From 1000 on the text is in
// kilohertz with one decimal.
TEST(PeakLabelText, KilohertzAndWholeHertz)
{
    EXPECT_EQ(Labels::frequencyText(1000.0f), "1.0 kHz");
    EXPECT_EQ(Labels::frequencyText(999.9f), "999 Hz");
    EXPECT_EQ(Labels::frequencyText(1550.0f), formatValue(1.55, "*1f") + " kHz");
    EXPECT_EQ(Labels::frequencyText(12500.0f), formatValue(12.5, "*1f") + " kHz");
    EXPECT_EQ(Labels::frequencyText(20.7f), "20 Hz");
}

TEST_F(PeakLabelTest, TextsNameTheColumnFrequency)
{
    advance(1000);
    spectrum.peaks({200, 700});
    update();
    for (int c : {200, 700}) {
        ASSERT_NE(labelAt(c), nullptr) << c;
        // The graph gives a column's frequency as a base-2 logarithm, so exp2 turns it into hertz.
        const float f = std::exp2(graph->xToLogFrequencyOf(float(c)));
        EXPECT_EQ(labelAt(c)->text->text.get(), Labels::frequencyText(f)) << c;
    }
    graph->showNoteNames = true;
    spectrum.peaks({200});
    update();
    const float f = std::exp2(graph->xToLogFrequencyOf(200.0f));
    // The pitch counts semitones, 12 to the octave. 440 Hz has a log2 of 8.78136 and gives 69; 880
    // Hz gives 81.
    EXPECT_EQ(labelAt(200)->text->text.get(), noteNameFromPitch((std::log2(f) - 8.78136f) * 12.0f + 69.0f));
}

TEST_F(PeakLabelTest, DraggedBandsSnapWithinTenPixels)
{
    advance(1000);
    spectrum.peaks({300});
    update();
    struct Case
    {
        float x;
        float snapped;
    };
    // The limit is exclusive: 309.5 is 9.5 px from the label at 300 and snaps, while 310 and 290
    // are exactly 10 px away and stay put.
    for (const Case c : {Case{306, 300}, Case{294, 300}, Case{309.5f, 300}, Case{310, 310}, Case{290, 290},
                         Case{300, 300}})
        EXPECT_FLOAT_EQ(labels().snapToPeakLabel(c.x), c.snapped) << c.x;
}

// Free labels hold x = -1, which is 1 px from column 0 and 4 px from column 3, so they would
// attract both if they were not skipped.
TEST_F(PeakLabelTest, NearColumnZeroFreeLabelsDoNotPull)
{
    EXPECT_FLOAT_EQ(labels().snapToPeakLabel(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(labels().snapToPeakLabel(3.0f), 3.0f);
    advance(1000);
    spectrum.peaks({8});
    update();
    ASSERT_NE(labelAt(8), nullptr);
    // Column 2 is 6 px from the label at 8 but 3 px from the -1 of the free labels, and the real
    // label must still win.
    EXPECT_FLOAT_EQ(labels().snapToPeakLabel(2.0f), 8.0f);
}

TEST_F(PeakLabelTest, LaterLabelsMeasureFromTheSnappedColumn)
{
    advance(1000);
    // Columns are written directly, without an update, to fix which label is examined first. After
    // a match, the next label must beat that match's distance, measured from the matched column.
    labels().labels[0]->x = 100;
    labels().labels[1]->x = 97;
    // 106 snaps to 100 (6 px); 97 lies 3 px from 100, so it takes over,
    // though it is 9 px from 106.
    EXPECT_FLOAT_EQ(labels().snapToPeakLabel(106.0f), 97.0f);
    // 104 snaps to 100 (4 px); 97 is 3 px from 100 and wins again.
    EXPECT_FLOAT_EQ(labels().snapToPeakLabel(104.0f), 97.0f);
    labels().labels[1]->x = 95;
    EXPECT_FLOAT_EQ(labels().snapToPeakLabel(104.0f), 100.0f) << "95 is 5 px from 100: no closer than 4";
}

// --- Picture with the platform's text ------------------------------------------------

// Draws the synthetic spectrum and the peak labels on top of the graph.
struct LabelOverlay : gui::Control
{
    // Keeps references only, so the graph and spectrum must outlive the overlay.
    LabelOverlay(EQController& graph, SyntheticSpectrum& spectrum)
        : gui::Control(graph.userInterface()), graph(graph), spectrum(spectrum)
    {
    }
    void paint(gui::Canvas& canvas) override
    {
        // Starts at 1 because each segment joins a column to the one before it.
        for (std::size_t x = 1; x < spectrum.levels.size() && float(x) < width(); ++x)
            canvas.drawLine(gui::Point(float(x - 1), graph.levelToRow(spectrum.levels[x - 1])),
                            gui::Point(float(x), graph.levelToRow(spectrum.levels[x])), gui::Color{90, 200, 255, 255},
                            1.0f);
        graph.peakLabels->paintPeakLabels(canvas);
    }
    EQController& graph;
    SyntheticSpectrum& spectrum;
};

TEST(PeakLabelPicture, LabelsOverASpectrum)
{
    for (float scale : {1.0f, 2.0f}) {
        gui::test::ManualClock clock;
        // The images must exist before the graph loads them by name. Being declared before the
        // picture, they are also destroyed after it.
        gui::test::ScopedImageResource marker("EqPeakMarkerPicture.png", 7, 7,
                                              gui::test::ScopedImageResource::Pattern::solid, false,
                                              gui::Color{255, 255, 255, 255});
        gui::test::ScopedImageResource bubble("EqPeakBubblePicture.png", 24, 16,
                                              gui::test::ScopedImageResource::Pattern::solid, false,
                                              gui::Color{250, 250, 240, 230});
        PictureGraph picture(640, 260, scale, gui::Color{24, 26, 32, 255}, {20, 20, 620, 240});
        gui::OffscreenInterface* ui = picture.ui;
        EQController* graph = picture.graph;
        graph->images[Labels::markerImageSlot]->load("EqPeakMarkerPicture.png");
        graph->images[Labels::bubbleImageSlot]->load("EqPeakBubblePicture.png");
        graph->updateColumnFrequencies();
        SyntheticSpectrum spectrum(600);
        // A gentle slope with four peaks of different heights.
        for (std::size_t x = 0; x < spectrum.levels.size(); ++x)
            spectrum.levels[x] = -70.0f + 10.0f * std::sin(float(x) * 0.02f);
        // The slope swings between -80 and -60, so these four tops stand clear of it and of the
        // threshold. They are at least 130 columns apart, which gives four labels.
        const int peaks[] = {90, 230, 390, 520};
        const float heights[] = {-14.0f, -22.0f, -10.0f, -32.0f};
        for (int i = 0; i < 4; ++i)
            for (int dx = -6; dx <= 6; ++dx)
                spectrum.levels[std::size_t(peaks[i] + dx)] =
                    std::max(spectrum.levels[std::size_t(peaks[i] + dx)], heights[i] - 3.0f * float(std::abs(dx)));
        for (auto& label : graph->peakLabels->labels)
            label->text->colour = gui::Color{20, 22, 30, 255};
        clock.advance(1000, ui->timerSchedule);
        graph->peakLabels->updatePeakLabels(spectrum);
        // The clock does not move after the update, so the fade-in is skipped by hand to show the
        // labels fully opaque.
        for (auto& label : graph->peakLabels->labels)
            if (label->shown)
                label->alpha = 255;
        auto* overlay = new LabelOverlay(*graph, spectrum);
        overlay->parent = &ui->rootRef();
        // The same rectangle as the graph's, so the columns and rows of both coincide.
        overlay->setBounds(20, 20, 600, 220);
        int shown = 0;
        for (auto& label : graph->peakLabels->labels)
            shown += label->shown ? 1 : 0;
        EXPECT_EQ(shown, 4);
        const std::string name = std::string("eq_peak_labels") + (scale == 1.0f ? "" : "_2x");
        ASSERT_TRUE(ui->saveScreenshot(testsupport::picturePath(name)));
        delete overlay;
    }
}

} // namespace
