/*
 * Each update copies the presenter's levels, lets the peak finder pick columns and hands every
 * peak it can serve one label from a fixed pool. Labels taken in the current pass are swapped to
 * the front of the array, so the rest are the ones to fade out. Painting reads the columns and the
 * copied levels from that update, plus the alpha that the animator moves in between. A label whose
 * column is -1 is free, and only an update can free it.
 */
#include "editor/eq/eq_peak_labels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/text/formatting.h"
#include "editor/displays/analyser_presenter.h"
#include "editor/eq/eq_controller.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/text.h"

namespace {

// Nothing is labelled this long after the graph is built: the analyser's
// first frames are not worth naming.
constexpr std::int32_t quietStartMs = 1000;
constexpr float snapLimit = 10.0f;
// The bubble's centre above the peak, and its width beyond the text.
constexpr float bubbleRise = 24.0f;
constexpr float bubblePadding = 18.0f;

} // namespace

// The fade link gets the address of this label's alpha, so a label must stay at one address for
// its whole life.
SpectrumPeakLabels::Label::Label(EQController& owner)
    : text(gui::createPlatformText(owner.userInterface())), fade(owner.graphAnimator(), &owner, 1, 255.0f, &alpha)
{
}

SpectrumPeakLabels::Label::~Label()
{
    // A running fade would go on writing to alpha after the label is gone.
    if (fade.animator != nullptr)
        fade.animator->cancelAnimationsOf(&alpha);
}

SpectrumPeakLabels::SpectrumPeakLabels(EQController& owner) : owner(owner)
{
    // Every slot is filled here, which is why the other methods dereference labels without a null
    // test.
    for (auto& label : labels)
        label = std::make_unique<Label>(owner);
    stopwatch = std::make_unique<WindowsIntervalTimer>();
}

SpectrumPeakLabels::~SpectrumPeakLabels()
{
    // Destroying a label calls into the animator, so the animator must still exist at this point.
    for (auto& label : labels)
        label.reset();
    stopwatch.reset();
}

std::string SpectrumPeakLabels::frequencyText(float hz)
{
    // Below 1000 the cast drops the fraction: 999.9 gives "999 Hz", not a rounded 1000.
    if (hz >= 1000.0f)
        return formatValue(double(hz) * 0.001, "*1f") + " kHz";
    return std::to_string(static_cast<long>(hz)) + " Hz";
}

void SpectrumPeakLabels::fadeTo(Label& label, std::int32_t alpha)
{
    gui::startIntAnimation(label.fade.animator, label.alpha, alpha, label.fade.control, -1, label.fade.flags);
}

void SpectrumPeakLabels::updatePeakLabels(ISpectrumLevelSource& presenter)
{
    if (stopwatch->elapsedMs() < quietStartMs)
        return;
    int count = 0;
    float floor = 0.0f;
    float tilt = 0.0f;
    const float* values = presenter.spectrum(count, floor, tilt);
    // A missing or negative-sized spectrum counts as empty: the copy is cleared, no peaks are
    // found and all shown labels start to fade out.
    if (values == nullptr || count < 0)
        count = 0;
    input.assign(values, values + count);

    finder.maximumPeaks = maxPeaks.get();
    finder.window = std::max(1, minDistance.get());
    finder.firstIndex = std::clamp(firstColumn.get(), 0, count);
    finder.threshold = threshold.get();
    finder.absolute = useMagnitude.get();
    // Assigning input may move its storage, so the finder's pointer is set again on each pass.
    finder.magnitudes = input.data();
    finder.endIndex = count;
    finder.peaks.clear();
    if (count > 0)
        findSpectrumPeaks(finder);

    int assigned = 0;
    for (const SpectrumPeakFinder::Peak& peak : finder.peaks) {
        if (assigned >= labelCount)
            break;
        const std::int32_t column = peak.index;
        int taken = -1;
        // The distance must be below 80: a label at column 300 can follow a peak at 379 but not
        // one at 380. The nearest label wins, and earlier peaks choose first.
        int nearest = reuseDistance;
        // Only labels that mark a column can follow a peak; free ones sit at -1.
        for (int k = assigned; k < labelCount; ++k) {
            const Label& l = *labels[std::size_t(k)];
            if (l.x == -1)
                continue;
            const int d = std::abs(l.x - column);
            if (d < nearest) {
                nearest = d;
                taken = k;
            }
        }
        if (taken < 0)
            for (int k = assigned; k < labelCount && taken < 0; ++k)
                if (labels[std::size_t(k)]->x == -1)
                    taken = k;
        // The remaining labels all mark distant columns, perhaps still fading, so this peak goes
        // unnamed for now.
        if (taken < 0)
            continue;
        // Only the pointers trade places; the labels keep their addresses and their running fades.
        std::swap(labels[std::size_t(assigned)], labels[std::size_t(taken)]);
        Label& label = *labels[std::size_t(assigned)];
        ++assigned;
        label.x = column;

        const float f = std::exp2(owner.xToLogFrequencyOf(float(column)));
        std::string text;
        // One octave is 12 pitch steps: 880 Hz has a log2 of 9.78136, which gives 1 * 12 + 69 =
        // 81.
        if (owner.showNoteNames.get())
            text = noteNameFromPitch((std::log2(f) - 8.78136f) * 12.0f + 69.0f);
        else
            text = frequencyText(f);
        if (label.text->text.get() != text)
            label.text->text = text;
        // Fades start only when shown changes; otherwise each update would start them again.
        if (!label.shown) {
            label.shown = true;
            fadeTo(label, 255);
        }
    }
    for (int k = assigned; k < labelCount; ++k) {
        Label& label = *labels[std::size_t(k)];
        if (label.shown) {
            label.shown = false;
            fadeTo(label, 0);
        }
        // The column is kept until the fade has ended, so the bubble vanishes in place and a
        // nearby peak can still reclaim it.
        if (label.alpha == 0)
            label.x = -1;
    }
}

void SpectrumPeakLabels::paintPeakLabels(gui::Canvas& canvas)
{
    gui::Bitmap& marker = owner.images[std::size_t(markerImageSlot)]->get();
    gui::Bitmap& bubble = owner.images[std::size_t(bubbleImageSlot)]->get();
    const gui::BasicRect<float> markerBox = marker.logicalBounds();
    const gui::BasicRect<float> bubbleBox = bubble.logicalBounds();
    for (const auto& entry : labels) {
        Label& label = *entry;
        if (label.x == -1 || label.alpha <= 0)
            continue;
        const float x = float(label.x);
        // The latest spectrum may have fewer columns than the one that placed this label; the
        // level then falls back to the display minimum.
        const float level = std::size_t(label.x) < input.size() ? input[std::size_t(label.x)] : owner.minDb.get();
        const float y = owner.levelToRow(level);
        const float top = y - bubbleRise;
        if (!markerBox.isEmpty()) {
            const float w = markerBox.width();
            const float h = markerBox.height();
            canvas.drawBitmap(marker, gui::Rect(x - w / 2.0f, y - h / 2.0f, x + w / 2.0f, y + h / 2.0f),
                              gui::Point(0.0f, 0.0f), label.alpha);
        }
        const float textWidth = label.text->width();
        // A text 40 wide gets a bubble 58 wide, centred on the column. Without a bubble image the
        // text is still drawn.
        if (!bubbleBox.isEmpty()) {
            const float w = textWidth + bubblePadding;
            const float h = bubbleBox.height();
            canvas.drawStretchedBitmapHalves(bubble, gui::Rect(x - w / 2.0f, top - h / 2.0f, x + w / 2.0f, top + h / 2.0f),
                                             label.alpha, 0.0f, 0);
        }
        // The canvas adds the baseline offset itself.
        const float textHeight = label.text->height();
        canvas.drawText(*label.text, gui::Point(std::round(x - textWidth / 2.0f), std::round(top - textHeight / 2.0f)),
                        label.alpha);
    }
}

// Labels that are fading out still attract, as they keep their column. With a single label at 200,
// 195 returns 200, while 190 is exactly 10 away and comes back unchanged.
float SpectrumPeakLabels::snapToPeakLabel(float x) const
{
    float r = x;
    float limit = snapLimit;
    for (const auto& entry : labels) {
        // A free label marks no column; snapping to it would pull a band to -1.
        if (entry->x == -1)
            continue;
        const float lx = float(entry->x);
        const float d = std::fabs(r - lx);
        if (d < limit) {
            limit = d;
            r = lx;
        }
    }
    return r;
}
