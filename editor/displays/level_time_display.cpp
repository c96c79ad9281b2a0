/*
 * Plots levels over time as curves that scroll left from a moving head. An animation step applies
 * a pending reset, turns elapsed time into a pixel step, reduces the locked audio blocks to one
 * extreme per pixel column, appends the due columns to the curves and updates the peak labels.
 * With a fixed time scale, new columns are painted once into a ring of 32-pixel bitmaps that paint
 * copies; with the automatic scale, paint draws the curves directly, and a full plot is squeezed
 * to half its width. History is kept in decibels, columns in pixel rows.
 */
#include "editor/displays/level_time_display.h"

#include <algorithm>
#include <cmath>

#include "core/text/formatting.h"
#include "dsp/meters/display_sources.h"
#include "dsp/meters/level_source.h"
#include "editor/generic_plugin_interface_base.h"
#include "gui/core/text.h"
#include "gui/core/user_interface.h"
#include "plugin/generic_plugin.h"

namespace {

constexpr float tiny = 1.1920929e-7f; // 2^-23
constexpr std::int32_t tileWidth = 32;
// Label positions count pixels behind the head, so real ones lie far above these two markers and
// "x > pendingLabel" means placed. A pending label already has a value but no position yet.
constexpr std::int32_t freeLabel = -1024;
constexpr std::int32_t pendingLabel = -1023;

int multiplyOpacity(int a, int b)
{
    // Rounded division by 255 without dividing: 255 and 255 give 255, 128 and 128 give 64.
    const int p = a * b;
    return (p + 128 + ((p + 128) >> 8)) >> 8;
}

gui::Color withOpacity(gui::Color c, int o)
{
    c.a = std::uint8_t(multiplyOpacity(c.a, o));
    return c;
}

// True when a passes b by more than 0.001 in the operation's direction.
bool passes(LevelTimeDisplay::RealTimeOperation op, float a, float b)
{
    return op == LevelTimeDisplay::Maximum ? a > b + 0.001f : a < b - 0.001f;
}

float linearToDb(float v)
{
    const float a = std::fabs(v);
    // Catches zero and NaN before the logarithm. Gains between 1e-10 and 1e-9 still pass and are
    // raised to -180 by the max below; 0.5 gives about -6.02.
    if (!(a > 1e-10f))
        return -180.0f;
    return std::max(-180.0f, 20.0f * std::log10(a));
}

} // namespace

// --- labels ---------------------------------------------------------------------

void LevelTimeDisplay::PeakLabel::show()
{
    // The flag changes when the fade starts, not when it ends, so repeated calls do not restart a
    // running fade.
    if (visible)
        return;
    visible = true;
    if (animator != nullptr)
        gui::startIntAnimation(animator, opacity, shownOpacity, control, -1, flags);
    else
        opacity = shownOpacity;
}

void LevelTimeDisplay::PeakLabel::hide()
{
    if (!visible)
        return;
    // A label being hidden is already not visible while its opacity is still above 0. updateLabels
    // waits for both before it reuses the slot in automatic scale.
    visible = false;
    if (animator != nullptr)
        gui::startIntAnimation(animator, opacity, hiddenOpacity, control, -1, flags);
    else
        opacity = hiddenOpacity;
}

// --- curve ----------------------------------------------------------------------

LevelTimeDisplay::Curve::Curve(LevelTimeDisplay& display) : display(display) {}

void LevelTimeDisplay::Curve::propertyChanged(AbstractProperty* property)
{
    // The partly filled column was started from the old idle value, so it is discarded, and the
    // level 2 reset drops the stored history as well.
    if (property == &idleValue) {
        running = smoothed = peak = idleValue.get();
        runningFrames = 0;
        peakAge = 0;
        display.requestReset(2);
    } else if (property == &fillColour || property == &secondaryFillColour || property == &lineColour ||
               property == &fillGradient) {
        // Caches whether anything would be drawn. Without a visible style the curve neither takes
        // in columns nor paints, and animate may stop altogether.
        hasVisibleStyle = fillColour.get().a != 0 || secondaryFillColour.get().a != 0 || lineColour.get().a != 0 ||
                          fillGradient.get().stopCount() > 0;
    }
}

// Takes a value in the display's own domain. Rows are computed from decibels, so a linear gain is
// converted first.
float LevelTimeDisplay::Curve::rowOf(float value) const
{
    return display.valueToPixel(display.levelDomain.get() == LevelDisplay::domainLinear ? linearToDb(value) : value);
}

float LevelTimeDisplay::Curve::idleInDb() const
{
    return display.levelDomain.get() == LevelDisplay::domainLinear ? linearToDb(idleValue.get()) : idleValue.get();
}

float LevelTimeDisplay::Curve::strokeWidth() const
{
    // A width of -1 means one device pixel, which is 0.5 logical pixels at scale 2.
    return lineWidth.get() == -1.0f ? 1.0f / display.backingScale() : lineWidth.get();
}

// Level 1 keeps the history so the picture can be rebuilt from it; level 2 forgets it. Either way
// the curve is unprimed, and audio columns wait until the queue has a reserve again.
void LevelTimeDisplay::Curve::reset(int level)
{
    primed = false;
    const float y = rowOf(idleValue.get());
    const float w = strokeWidth();
    // A level-source curve joins from its idle line, not from stale points.
    std::fill(levelPoints, levelPoints + 4, y);
    // An idle curve counts as flat for longer than the display is wide, which lets animate park
    // the head. The row is clamped just as appendLevel clamps its rows, or the two would not
    // compare as equal.
    flatRun = 100000;
    flatRow = std::clamp(y, -w, display.height() + w);
    if (level >= 2)
        historyPos = historyCount = 0;
    // The ring holds two display widths, at least 32 columns, and never shrinks, so a display made
    // narrower and wide again can still show its older columns.
    const std::size_t wanted = std::size_t(std::max(32L, std::lround(2.0f * display.width())));
    if (history.size() < wanted) {
        // Oldest first, so the ring can grow at its end.
        std::vector<float> grown(wanted, 0.0f);
        // The start index can be negative, hence the double modulo. With an empty ring
        // historyCount is 0 and the loop, with its division by size, does not run.
        const std::int32_t size = std::int32_t(history.size());
        for (std::int32_t i = 0; i < historyCount; ++i)
            grown[std::size_t(i)] = history[std::size_t(((historyPos - historyCount + i) % size + size) % size)];
        history.swap(grown);
        historyPos = historyCount;
    }
    peak = idleValue.get();
    peakAge = 0;
}

// Folds the source's blocks into one extreme per f frames, across all channels that have data. A
// column may span blocks and calls: running and runningFrames carry the unfinished part over. With
// f 400 and 300 frames already collected, a 256-frame block first gives 100 frames to finish the
// column, then 156 to the next one.
void LevelTimeDisplay::Curve::reduceHistory(std::int32_t f)
{
    IAudioSource* source = audioSource.get();
    const std::int32_t blocks = source->blockCount();
    const std::int32_t channels = source->channelCount();
    const std::int32_t length = source->blockLength();
    const bool absolute = display.levelDomain.get() == LevelDisplay::domainLinear;
    const bool maximum = operation.get() == Maximum;
    std::int32_t produced = 0;
    for (std::int32_t b = 0; b < blocks; ++b) {
        std::int32_t frame = 0;
        while (frame < length) {
            // f changes between calls and may drop below the frames already collected. One more
            // frame is then taken, which closes the column at once and keeps the loop advancing.
            const std::int32_t due = f - runningFrames;
            const std::int32_t m = due <= 0 ? 1 : std::min(length - frame, due);
            float r = running;
            for (std::int32_t c = 0; c < channels; ++c) {
                const float* data = source->blockData(b, c);
                if (data == nullptr)
                    continue;
                const float* p = data + frame;
                std::int32_t i = 0;
                // Eight samples per step; the compiler turns the fixed-size
                // min/max folds into vector operations.
                for (; i + 8 <= m; i += 8) {
                    float lane[8];
                    for (int k = 0; k < 8; ++k)
                        lane[k] = absolute ? std::fabs(p[i + k]) : p[i + k];
                    for (int k = 0; k < 8; ++k)
                        r = maximum ? std::max(r, lane[k]) : std::min(r, lane[k]);
                }
                for (; i < m; ++i) {
                    const float v = absolute ? std::fabs(p[i]) : p[i];
                    r = maximum ? std::max(r, v) : std::min(r, v);
                }
            }
            running = r;
            runningFrames += m;
            frame += m;
            if (runningFrames >= f) {
                // Smoothing only slows the way back: an extreme beyond the smoothed value is taken
                // at once. For Maximum with smoothing 0.9 and a smoothed value of -10, a column of
                // -30 gives -12, while a column of -5 gives -5.
                smoothed = (1.0f - smoothing.get()) * running + smoothing.get() * smoothed;
                if (passes(operation.get(), running, smoothed))
                    smoothed = running;
                columnQueue.push_back(smoothed);
                // Each column starts from the idle value, so a Maximum curve never falls below it
                // and a Minimum curve never rises above it.
                running = idleValue.get();
                runningFrames = 0;
                ++produced;
            }
        }
    }
    if (produced >= 1) {
        // Remembers how many columns the last four productive pulls delivered. The largest is the
        // burst size that consumeHistory allows for before it discards a backlog.
        pullCounts.push_back(produced);
        while (pullCounts.size() > 4)
            pullCounts.pop_front();
        maxColumnsPerPull = *std::max_element(pullCounts.begin(), pullCounts.end());
    }
}

// Moves n columns from the queue to the output as pixel rows, and to the history as decibels. The
// idle value stands in while the curve is unprimed or the queue has run dry.
void LevelTimeDisplay::Curve::consumeHistory(float* output, std::int32_t n)
{
    const std::int32_t s = std::int32_t(display.scroll.step);
    // Audio arrives in blocks but is drawn evenly, so drawing starts only once more than one extra
    // step of columns is waiting.
    if (!primed && std::int32_t(columnQueue.size()) > n + s)
        primed = true;
    // Drops the oldest columns when the display has fallen behind. With n and s at 2 and bursts of
    // 3, a queue of 12 loses 12 - 4 - 3 - 2 = 3.
    const std::int32_t excess = std::int32_t(columnQueue.size()) - 2 * s - maxColumnsPerPull - n;
    for (std::int32_t i = 0; i < excess; ++i)
        columnQueue.pop_front();
    const std::int32_t ring = std::int32_t(history.size());
    for (std::int32_t i = 0; i < n; ++i) {
        float v = idleValue.get();
        if (primed && !columnQueue.empty()) {
            v = columnQueue.front();
            columnQueue.pop_front();
        }
        // The peak is compared before the decibel conversion, in the same domain as idleValue. A
        // peak in the newest column has age -1, one column earlier 0; updateLabels relies on that
        // offset.
        if (passes(operation.get(), v, peak)) {
            peak = v;
            peakAge = -1;
        } else {
            ++peakAge;
        }
        if (display.levelDomain.get() == LevelDisplay::domainLinear)
            v = linearToDb(v);
        output[i] = display.valueToPixel(v);
        // Storing the level rather than the row lets rebuildColumns map it again after the range
        // or height has changed.
        if (ring > 0) {
            history[std::size_t(historyPos)] = v;
            historyPos = (historyPos + 1) % ring;
            historyCount = std::min(historyCount + 1, ring);
        }
    }
}

// Appends n columns, from the level source if there is one and otherwise from the audio queue. In
// scrolling mode the array holds only the new columns behind four carried-over ones; in automatic
// scale it keeps growing behind two lead-in columns.
void LevelTimeDisplay::Curve::appendLevel(std::int32_t n)
{
    // Runs before the style test, so that a curve that has just become invisible still counts down
    // and animate keeps scrolling for a while.
    drawnExtent -= n;
    if (!hasVisibleStyle) {
        primed = false;
        return;
    }
    const bool wasPrimed = primed;
    std::int32_t base = 4;
    if (display.autoTimeScale) {
        // During a squeeze, columns holds the narrowed picture, so appending starts from the saved
        // full-width set.
        if (display.compressFrames != 0) {
            columnCount = savedCount;
            columns = saved;
        }
        base = primed ? std::max(2, columnCount) : 2;
    }
    if (columns.size() < base + n + 2)
        columns.resize(base + n + 2);
    // The last four rows of the previous batch become the lead-in of this one, so that the curve
    // joins across steps. This has to happen before columnCount is overwritten.
    if (primed && !display.autoTimeScale && columnCount >= 4)
        std::copy(columns.begin() + (columnCount - 4), columns.begin() + columnCount, columns.begin());
    columnCount = base + n;
    // Taken after the resize, which may move the storage.
    float* out = columns.data() + base;
    if (levelSource.get() != nullptr) {
        const float y = display.valueToPixel(levelSource.get()->level(ILevelSource::currentLevel));
        if (primed) {
            // The level is read once per step and the columns in between come from a cubic. The
            // drawn piece runs from the second to the third of four readings, so the curve trails
            // the newest reading by one step but has a point ahead to bend towards.
            std::copy(levelPoints + 1, levelPoints + 4, levelPoints);
            levelPoints[3] = y;
        } else {
            std::fill(levelPoints, levelPoints + 4, y);
            primed = true;
        }
        gui::Cubic cubic;
        const float fn = float(n);
        cubic.fitSegment({-fn, levelPoints[0]}, {0.0f, levelPoints[1]}, {fn, levelPoints[2]}, {2 * fn, levelPoints[3]});
        for (std::int32_t i = 0; i < n; ++i)
            out[i] = cubic.value(float(i));
    } else {
        consumeHistory(out, n);
    }
    // A curve that was not primed has no valid lead-in, so it begins level with its first new row
    // instead of jumping from old data.
    if (!wasPrimed)
        std::fill(columns.begin(), columns.begin() + base, out[0]);
    if (display.autoTimeScale)
        for (std::int32_t i = columnCount; i < std::min(columnCount + 2, columns.size()); ++i)
            columns[i] = columns[columnCount - 1];

    const float w = strokeWidth();
    const float h = display.height();
    // Rows may leave the display by one line width, so an out-of-range curve disappears past the
    // edge instead of being drawn along it.
    for (std::int32_t i = 0; i < n; ++i)
        out[i] = std::clamp(out[i], -w, h + w);
    const float newest = out[n - 1];
    // Counts how many trailing columns stay within 0.1 pixel of the newest. With flatRow 10, the
    // rows 10, 50, 10, 10 reset the run at the 50 and leave it at 2. The cap of 100000 prevents
    // overflow on long silence.
    std::int32_t count = 0;
    for (std::int32_t i = n - 1; i >= 0; --i) {
        if (std::fabs(out[i] - newest) > 0.1f) {
            flatRun = 0;
            break;
        }
        ++count;
    }
    if (std::fabs(newest - flatRow) > 0.1f) {
        flatRow = newest;
        flatRun = count;
    } else {
        flatRun = std::min(flatRun + count, 100000);
    }
}

void LevelTimeDisplay::Curve::drawCurve(gui::Canvas& canvas, const gui::BasicRect<float>& rect, gui::ICurve& curve,
                                        int opacity)
{
    gui::CurveStyle style;
    style.curveCount = 1;
    gui::CurveStyle::Curve& layer = style.curves[0];
    layer.curve = &curve;
    layer.lineColour = withOpacity(lineColour.get(), opacity);
    layer.lineWidth = strokeWidth();
    layer.colourAbove = withOpacity(secondaryFillColour.get(), opacity);
    layer.colourBelow = withOpacity(fillColour.get(), opacity);
    style.topColour = withOpacity(secondaryFillEndColour.get(), opacity);
    style.bottomColour = withOpacity(fillEndColour.get(), opacity);
    // Declared outside the branch because the style keeps its address until the drawCurve call
    // below.
    gui::Gradient gradient;
    if (fillGradient.get().stopCount() > 0) {
        gradient = gui::Gradient::copyWithOpacity(fillGradient.get(), opacity);
        style.plotGradient = &gradient;
    }
    const gui::BasicRect<float> area(rect.left, float(topInset.get()), rect.right,
                                     rect.bottom - float(bottomInset.get()));
    // The plot puts curve x 0 at the area's left edge for origin x 0.
    canvas.drawCurve(style, area, gui::Point(0.0f, float(topInset.get())), gui::orientationHorizontal);
}

void LevelTimeDisplay::Curve::drawIdleLine(gui::Canvas& canvas, const gui::BasicRect<float>& rect, int opacity)
{
    // The idle line is a cubic with only its constant term set. Heat mode has no line to continue,
    // and a row outside the rectangle needs no drawing.
    if (!hasVisibleStyle || heatMode.get())
        return;
    const float y = display.valueToPixel(idleInDb());
    if (!(rect.top <= y && y < rect.bottom))
        return;
    gui::Cubic line(y, 0, 0, 0);
    drawCurve(canvas, rect, line, opacity);
}

void LevelTimeDisplay::Curve::drawColumns(gui::Canvas& canvas, const gui::BasicRect<float>& rect)
{
    if (!hasVisibleStyle)
        return;
    if (!heatMode.get()) {
        drawCurve(canvas, rect, graph, 255);
    } else {
        // exp(dB * ln(10) / 20) is the gain, so -20 gives 0.1.
        constexpr float dbToGain = 0.1151292546497023f;
        const float lo = rowOf(std::exp(heatBottom.get() * dbToGain));
        const float hi = rowOf(std::exp(heatTop.get() * dbToGain));
        if (lo < hi) {
            gui::Bitmap* source = display.backgroundImage.get();
            gui::Point sourcePoint(0.0f, 0.0f);
            // Without its own background image, the display takes the window's background at the
            // matching position.
            if (source->pixelWidth() < 1 || source->pixelHeight() < 1) {
                source = &display.userInterface().background();
                sourcePoint = display.toWindow({0.0f, 0.0f});
            }
            // Heat mode shows the level by how strongly each one-pixel strip is covered with
            // background. With opacities 0 at lo and 200 at hi, a row halfway between gets 255 -
            // 100 = 155. The test for lo < hi above also keeps the divisor positive.
            for (float x = rect.left; x < rect.right; x += 1.0f) {
                const float v = std::clamp(graph.value(x - rect.left), lo, hi);
                const int opacity =
                    255 - int((v - lo) * float(heatTopOpacity.get() - heatBottomOpacity.get()) / (hi - lo) +
                              float(heatBottomOpacity.get()));
                canvas.drawBitmap(*source, gui::BasicRect<float>(x, rect.top, x + 1.0f, rect.bottom), sourcePoint,
                                  opacity);
            }
        }
    }
    drawnExtent = std::int32_t(rect.right);
}

// Refills the columns from the history for the display range from..to, plus four lead-in columns
// to the left. Age 1 is the newest entry: at width 320, the range 288..320 reads ages 36 down to
// 1. Ages without history get the idle level.
void LevelTimeDisplay::Curve::rebuildColumns(std::int32_t from, std::int32_t to)
{
    const std::int32_t count = to - from + 4;
    if (columns.size() < count + 2)
        columns.resize(count + 2);
    const std::int32_t ring = std::int32_t(history.size());
    const std::int32_t w = std::int32_t(display.width());
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t age = w + 4 - from - i;
        float v = idleInDb();
        if (age >= 0 && age < historyCount && ring > 0)
            v = history[std::size_t(((historyPos - age) % ring + ring) % ring)];
        columns[i] = display.valueToPixel(v);
    }
    columnCount = count;
    // The rebuilt columns are a valid lead-in, so the next appendLevel joins onto them and takes
    // from the queue without waiting for a reserve.
    primed = true;
}

// Narrows a full automatic-scale plot step by step to half its width. While no squeeze runs, it
// only saves a copy once the plot exceeds the display; animate starts the squeeze from the same
// condition, after this call.
void LevelTimeDisplay::Curve::updateCompression()
{
    if (display.compressFrames == 0) {
        if (columnCount - 2 > display.width()) {
            saved = columns;
            savedCount = columnCount;
        }
        return;
    }
    const float g = float(display.headCurve.evaluate(double(display.compressFrame) / display.compressFrames));
    // The two lead-in columns are not scaled: 402 saved columns end as 400 / 2 + 2 = 202.
    columnCount = std::int32_t(float(savedCount - 2) * (1.0f - 0.5f * g) + 2.0f);
    if (columnCount < 3 || savedCount < 3)
        return;
    if (columns.size() < columnCount + 2)
        columns.resize(columnCount + 2);
    std::int32_t next = 2;
    // Each target column takes the extreme of the saved columns it covers, so short peaks survive.
    // Going from 402 to 202 columns, target 2 covers saved 2 and 3, target 3 covers 4 and 5, and
    // the last one, 201, ends at 401.
    for (std::int32_t i = 2; i < columnCount; ++i) {
        const std::int32_t end = std::min((i - 1) * (savedCount - 2) / (columnCount - 2) + 1, savedCount - 1);
        float best = saved[std::min(next, savedCount - 1)];
        for (std::int32_t j = next; j <= end; ++j) {
            const float v = saved[j];
            // Maximum keeps the higher level (the smaller row).
            if (operation.get() == Maximum ? v < best - 0.001f : v > best + 0.001f)
                best = v;
        }
        columns[i] = best;
        next = std::max(next, end + 1);
    }
}

// --- display --------------------------------------------------------------------

LevelTimeDisplay::LevelTimeDisplay(GenericPluginInterfaceBase& editor)
    : LevelDisplay(*editor.userInterface, editor.animator), editor(editor)
{
    grid.visible = false;
    grid.labelAlignment = gui::alignRight;
    grid.labelPosition = DisplayGrid::labelsInside;
    grid.levelDisplay = this;
    gui::UserInterface& ui = *editor.userInterface;
    peakLabels.display = this;
    // The label ring is indexed modulo 10 elsewhere, so the count must stay at ten. Labels are
    // held by pointer: swapping slots leaves their addresses unchanged, and a running fade keeps
    // writing to the right opacity.
    for (int i = 0; i < 10; ++i) {
        auto label = std::make_unique<PeakLabel>();
        label->text = ui.platformDelegate().createText();
        label->animator = animator;
        label->control = this;
        label->opacityTarget = &label->opacity;
        peakLabels.labels.push_back(std::move(label));
    }
    backgroundImage = std::make_unique<gui::Bitmap>(&ui.deviceBacking);
    headImage = std::make_unique<gui::Bitmap>(&ui.deviceBacking);
    labelImage = std::make_unique<gui::Bitmap>(&ui.deviceBacking);
    backgroundImage->changedEvent.setPrimaryHandler(this, &LevelTimeDisplay::backgroundImageChanged);
    sweepAmount = std::clamp(sweepAmount.get(), 0.0f, 1.0f);
    scroll.timer->restart();
}

LevelTimeDisplay::~LevelTimeDisplay()
{
    tiles.clear();
    curves.clear();
    backgroundImage.reset();
    headImage.reset();
    labelImage.reset();
    // A fade writes into the label's opacity, so it is cancelled before the label goes. The text
    // is owned through a raw pointer and is deleted here.
    for (auto& label : peakLabels.labels) {
        if (animator != nullptr)
            animator->cancelAnimationsOf(&label->opacity);
        delete label->text;
        label->text = nullptr;
    }
}

// Without a plug-in the rate is 0; pullHistory then computes 0 frames per column and reduces
// nothing.
float LevelTimeDisplay::sampleRate() const { return editor.plugin != nullptr ? editor.plugin->sampleRate() : 0.0f; }

float LevelTimeDisplay::backingScale() const
{
    const float s = const_cast<LevelTimeDisplay*>(this)->userInterface().deviceBacking.scale();
    // Callers divide by the scale, so it must not be 0.
    return s > 0.0f ? s : 1.0f;
}

// Adds a curve with flat fills, each end colour being equal to its start colour. Properties are
// assigned only when they differ, which avoids needless change notifications. The returned index
// is what labelledCurve expects.
std::int32_t LevelTimeDisplay::addCurve(IAudioSource* source, RealTimeOperation op, gui::Color line,
                                        gui::Color secondary, gui::Color fill)
{
    auto curve = std::make_unique<Curve>(*this);
    Curve& c = *curve;
    if (c.audioSource.get() != source)
        c.audioSource = source;
    if (c.operation.get() != op)
        c.operation = op;
    if (!(c.lineColour.get() == line))
        c.lineColour = line;
    if (!(c.secondaryFillColour.get() == secondary))
        c.secondaryFillColour = secondary;
    if (!(c.secondaryFillEndColour.get() == secondary))
        c.secondaryFillEndColour = secondary;
    if (!(c.fillColour.get() == fill))
        c.fillColour = fill;
    if (!(c.fillEndColour.get() == fill))
        c.fillEndColour = fill;
    if (c.lineWidth.get() != 1.0f)
        c.lineWidth = 1.0f;
    curves.push_back(std::move(curve));
    return std::int32_t(curves.size()) - 1;
}

void LevelTimeDisplay::propertyChanged(AbstractProperty* property)
{
    if (property == &pixelsPerSecond) {
        // A speed of zero selects the automatic time scale. The two modes lay out their columns
        // differently, so switching between them discards the history.
        const bool automatic = std::fabs(pixelsPerSecond.get()) <= tiny;
        if (automatic != autoTimeScale) {
            autoTimeScale = automatic;
            requestReset(2);
        }
        return;
    }
    // A changed range only moves the rows, so the history is kept and drawn again.
    if (property == &maximum || property == &minimum || property == &scale)
        requestReset(1);
    if (property == &fadeWidth || property == &fadeColour)
        invalidateRect(localRect);
    LevelDisplay::propertyChanged(property);
    grid.state = 0;
}

void LevelTimeDisplay::refreshForScale()
{
    gui::Control::refreshForScale();
    requestReset(2);
}

void LevelTimeDisplay::resized()
{
    gui::Control::resized();
    const float w = width();
    // Rounds the width up to whole tiles and adds one, because the current tile is usually only
    // partly filled: width 100 gives 4 + 1 = 5.
    const std::size_t count = std::size_t(std::max(w * 0.03125f + 0.96875f, 0.0f) + 1.0f);
    while (tiles.size() < count)
        tiles.push_back(std::make_unique<gui::Bitmap>(&userInterface().deviceBacking));
    tiles.resize(count);
    for (auto& tile : tiles)
        tile->setSize(float(tileWidth), height());
    // The reset is only applied later, so the index must already fit the new count.
    currentTile = std::min(currentTile, std::int32_t(tiles.size()) - 1);
    requestReset(1);
    updateOpaque();
    grid.state = 0;
}

void LevelTimeDisplay::updateOpaque()
{
    const gui::Bitmap& b = *backgroundImage;
    // The display counts as opaque only while an image without transparency covers it exactly.
    // This depends on both size and image, so either change has to run it again.
    bool solid = b.pixelWidth() > 0 && b.pixelHeight() > 0 && !b.hasTransparency() &&
                 std::fabs(b.logicalWidth() - width()) <= 0.001f && std::fabs(b.logicalHeight() - height()) <= 0.001f;
    if (opaque.get() != solid)
        opaque = solid;
}

void LevelTimeDisplay::backgroundImageChanged()
{
    const gui::Bitmap& b = *backgroundImage;
    if (sizeToBackground.get() &&
        (std::fabs(b.logicalWidth() - width()) > 0.001f || std::fabs(b.logicalHeight() - height()) > 0.001f))
        setSize(b.logicalWidth(), b.logicalHeight());
    else
        requestReset(2);
    updateOpaque();
}

// Repaints a tile from scratch; a negative index means the current one. Older tiles get their
// stretch of history on a level 1 reset and otherwise the idle line. The current tile gets only
// the background, since animate adds its columns one step at a time.
void LevelTimeDisplay::renderTile(std::int32_t index)
{
    if (tiles.empty())
        return;
    if (index < 0)
        index = currentTile;
    gui::Bitmap& tile = *tiles[std::size_t(index)];
    tile.clear();
    gui::Canvas& canvas = tile.canvas();
    canvas.clip = gui::BasicRect<float>(0.0f, 0.0f, float(tileWidth), height());
    canvas.translation = gui::Point(0.0f, 0.0f);
    const gui::Bitmap& back = *backgroundImage;
    if (back.pixelWidth() > 0 && back.pixelHeight() > 0)
        canvas.drawBitmap(*backgroundImage, back.logicalBounds(), gui::Point(0.0f, 0.0f), 255);
    const std::int32_t w = std::int32_t(width());
    const gui::BasicRect<float> whole(0.0f, 0.0f, float(tileWidth), height());
    if (index == currentTile) {
        if (resetLevel == 1)
            for (auto& c : curves)
                c->rebuildColumns(w, w);
        return;
    }
    for (auto& c : curves) {
        if (resetLevel == 1 && c->audioSource.get() != nullptr) {
            c->rebuildColumns(w - tileWidth * index, w - tileWidth * index + tileWidth);
            c->drawColumns(canvas, whole);
        } else {
            c->drawIdleLine(canvas, whole, 255);
        }
    }
}

void LevelTimeDisplay::resetIfNeeded()
{
    if (resetLevel == 0)
        return;
    for (auto& c : curves)
        c->reset(resetLevel);
    currentTile = 0;
    tileFill = 0;
    // Tile 0 must come last: rebuilding any other tile overwrites the curve's columns, and tile 0
    // leaves the lead-in that appendLevel continues from. renderTile also reads resetLevel, so it
    // is cleared only at the end.
    for (std::int32_t i = tileCount() - 1; i >= 0; --i)
        renderTile(i);
    scroll.timer->restart();
    // Parks the head at the right edge with its sweep marked as finished, so advanceHead has no
    // leftover movement to apply.
    headFrames = 1;
    headFrame = 1;
    headX = width();
    headEase = 1.0f;
    headState = 0;
    for (auto& label : peakLabels.labels) {
        label->x = freeLabel;
        label->hide();
    }
    autoPixelsPerSecond = 120.0f;
    compressFrame = 0;
    compressFrames = 0;
    resetLevel = 0;
    invalidateRect(localRect);
}

// Turns the time since the last call into a step of whole pixels, or of one pixel every few calls.
// At 120 pixels per second, 16 ms gives a target of 1.92, which is smoothed and then rounded to 2.
void LevelTimeDisplay::estimateScrollStep()
{
    ScrollState& s = scroll;
    const std::int32_t ms = s.timer->elapsedMs();
    s.timer->restart();
    const float speed = currentSpeed();
    if (ms > 0) {
        float target = float(ms) * speed * 0.001f;
        // Caps the target at the display width and at four times the current average, so that one
        // long stall does not throw the curve forward.
        target = std::min({target, std::max(width(), 1.0f), 4.0f * s.smoothedStep});
        s.smoothedStep = 0.1f * target + 0.9f * s.smoothedStep;
    }
    // Two thresholds stop the mode from flipping: whole steps turn fractional below 0.6, and
    // fractional ones turn whole again only at 0.8.
    const float threshold = s.step >= 1.0f ? 0.6f : 0.8f;
    float sp = s.smoothedStep, pp = s.step;
    bool fractional = false;
    if (s.smoothedStep > 0.0f && s.smoothedStep < threshold) {
        // Fractional steps are rounded as calls per pixel: an average of 0.25 becomes 4, and so a
        // step of 1/4.
        sp = 1.0f / s.smoothedStep;
        pp = s.step > 0.0f ? 1.0f / s.step : 0.0f;
        fractional = true;
    }
    // The old step stays until the average is more than 0.7 away: a step of 2 holds from 1.3 to
    // 2.7, and 2.8 moves it to 3.
    float d = float(std::int32_t(pp));
    if (sp > d + 0.7f || sp < d - 0.7f)
        d = float(std::max(1, std::int32_t(sp + 0.5f)));
    if (fractional) {
        s.step = 1.0f / d;
        // At a step of 0.25 the phase runs 0.25, 0.5, 0.75 and then wraps to 0, which animate
        // takes as the signal for one new column.
        s.phase += s.step;
        if (s.phase > 0.999f)
            s.phase = 0.0f;
    } else {
        s.step = d;
        s.phase = d;
    }
    if (s.effectivePixelsPerSecond == 0.0f)
        s.effectivePixelsPerSecond = speed;
    // Averages the speed really scrolled, with weight 0.2 for the new value: a step of 2 in 16 ms
    // counts as 125 pixels per second. pullHistory needs this rate, because the rounded step
    // differs from the requested speed.
    if (ms > 0)
        s.effectivePixelsPerSecond = 199.99998f / float(ms) * s.step + 0.8f * s.effectivePixelsPerSecond;
}

void LevelTimeDisplay::pullHistory()
{
    bool any = false;
    // The sources stay locked together until the last curve has read its blocks, and the loop at
    // the end releases the same ones.
    for (auto& c : curves)
        if (IAudioSource* source = c->audioSource.get()) {
            source->lock();
            any = true;
        }
    if (!any)
        return;
    std::int32_t f = 0;
    for (auto& c : curves) {
        if (c->audioSource.get() == nullptr)
            continue;
        // The frame count comes from the first curve with audio and is shared by the others, so
        // their columns stay aligned in time. 48000 Hz at 120 pixels per second gives 400 frames.
        if (f == 0) {
            float frames = scroll.effectivePixelsPerSecond > 0.0f ? sampleRate() / scroll.effectivePixelsPerSecond
                                                                  : 0.0f;
            if (c->primed) {
                // Steers the queue towards one to two steps of reserve: a long queue makes columns
                // cover more audio so that fewer arrive, and a short one makes them cover less.
                const float b = float(c->columnQueue.size()), step = scroll.step;
                if (b > 3 * step)
                    frames *= 1.25f;
                else if (b > 2 * step)
                    frames *= 1.1f;
                else if (b > step)
                    frames *= 1.0f;
                else
                    frames *= 0.9090909f;
            }
            // Infinite, NaN and huge values would make the cast undefined; they give 0, which
            // skips the reduction.
            f = std::isfinite(frames) && frames < 1e9f ? std::int32_t(frames) : 0;
        }
        if (f > 0)
            c->reduceHistory(f);
    }
    for (auto& c : curves)
        if (IAudioSource* source = c->audioSource.get())
            source->unlock();
}

float LevelTimeDisplay::ScrollState::headPosition() const
{
    gui::UserInterface& ui = display.userInterface();
    float x = ui.deviceBacking.snap(display.headX);
    // Between two whole columns the picture slides left in device pixels. At scale 2 the offset is
    // 1 up to phase 0.5 and 0.5 from there; the next column then takes over without a jump.
    if (!display.autoTimeScale && phase < 0.999f) {
        const float s = display.backingScale();
        x += 1.0f - std::floor(phase * s + 0.001f) / s;
    }
    return x;
}

// Moves the head. A sweep amount up to 0.25 lets it run to the right edge and stay there; above
// that it drifts right and, on reaching the edge, sweeps back by 70 percent of the width.
void LevelTimeDisplay::advanceHead()
{
    const float w = width();
    if (sweepAmount.get() <= 0.25f) {
        headX = std::min(headX + scroll.step, w);
        return;
    }
    const float t = std::min(float(headFrame) / float(std::max(headFrames, 1)), 1.0f);
    ++headFrame;
    const float g = float(headCurve.evaluate(t));
    // Only the change of the easing value since the last call is applied, so the sweep adds to the
    // drift instead of overriding it.
    headX -= (g - headEase) * 0.7f * w;
    headX += sweepAmount.get() * scroll.step;
    headEase = g;
    if (headFrame >= headFrames && headX > w - 0.1f) {
        // Makes the sweep last about 600 ms: a smoothed step of 1.92 at 120 pixels per second
        // means 16 ms per call and 37 frames. The minimum of 5 ms bounds the count.
        headFrames = std::int32_t(600.0f / std::max(scroll.smoothedStep * 1000.0f / currentSpeed(), 5.0f));
        if (headState == 2) {
            headFrame = 0;
            headEase = 0.0f;
        } else {
            // The first move after a reset or a flat stretch is a jump without easing. After a
            // flat stretch, the idle line to the right of the head starts fully visible and fades
            // out.
            headFrame = headFrames;
            headX -= 0.7f * w;
            if (headState == 1) {
                if (animator != nullptr) {
                    idleLineFade = 0;
                    gui::startIntAnimation(animator, idleLineFade, 255, this, -1, 1);
                } else {
                    idleLineFade = 255;
                }
            }
            headState = 2;
        }
    }
}

// One animation step. The order matters: the reset prepares the tiles, the step estimate sets the
// rate for pulling audio, and pulled columns must be queued before they are appended and painted.
void LevelTimeDisplay::animate()
{
    const float w = width();
    bool active = enabled.get() && curveOpacity.get() > 0 && alpha.get() > 0;
    if (active) {
        bool anyCurve = false;
        for (auto& c : curves)
            anyCurve = anyCurve || c->hasVisibleStyle || c->drawnExtent >= 0;
        active = anyCurve;
    }
    if (!active) {
        if (headX > w - 0.1f)
            requestReset(2);
        return;
    }
    resetIfNeeded();
    estimateScrollStep();
    const float phase = scroll.phase;
    // Phase 0 means a fractional step has just completed one pixel. Phases between 0 and 1 give no
    // column, and whole steps give that many.
    const std::int32_t n = phase == 0.0f ? 1 : std::int32_t(phase);
    pullHistory();
    if (n > 0) {
        for (auto& c : curves)
            c->appendLevel(n);
        if (!autoTimeScale && !tiles.empty()) {
            // A step may cross a tile border. At fill 30 with four columns, the rectangle 30..34
            // puts two of them on this tile; shifted to -2..2 it puts the other two on the next,
            // and the fill becomes 2. The index runs backwards, so older tiles lie at higher
            // indices.
            gui::BasicRect<float> rect(float(tileFill), 0.0f, float(tileFill + n), height());
            std::int32_t remaining = n;
            while (remaining > 0) {
                const std::int32_t k = std::min(remaining, tileWidth - tileFill);
                gui::Canvas& canvas = tiles[std::size_t(currentTile)]->canvas();
                canvas.clip = gui::BasicRect<float>(0.0f, 0.0f, float(tileWidth), height());
                canvas.translation = gui::Point(0.0f, 0.0f);
                for (auto& c : curves)
                    c->drawColumns(canvas, rect);
                tileFill += k;
                if (tileFill >= tileWidth) {
                    currentTile = (currentTile - 1 + tileCount()) % tileCount();
                    renderTile(currentTile);
                    tileFill = 0;
                    rect.left -= tileWidth;
                    rect.right -= tileWidth;
                }
                remaining -= k;
            }
        }
        updateLabels();
    }
    std::int32_t m = 100000;
    for (auto& c : curves)
        m = std::min(m, c->flatRun);
    // Once all curves have been flat for a full width, scrolling would change nothing visible, so
    // the head is parked and no repaint is requested.
    if (float(m) >= w && headX > w - 0.1f && !autoTimeScale) {
        headFrames = 1;
        headFrame = 1;
        headX = w;
        headEase = 1.0f;
        headState = 1;
    } else {
        advanceHead();
        if (phase >= 1.0f || phase == 0.0f) {
            invalidateRect(localRect);
        } else {
            // Without a new column, a repaint is worthwhile only if the phase has crossed a device
            // pixel: at scale 2 that happens at 0.5, at scale 1 not before the next column.
            const float s = backingScale();
            if (std::fabs(std::floor(phase * s + 0.001f) - std::floor((phase - scroll.step) * s + 0.001f)) / s > tiny)
                invalidateRect(localRect);
        }
    }
    ++compressFrame;
    for (auto& c : curves)
        c->updateCompression();
    if (autoTimeScale) {
        // updateCompression has just drawn the final, half-width state. Labels and speed are
        // switched in the same step, since a column now stands for twice the time.
        if (compressFrames != 0 && compressFrame == compressFrames) {
            compressFrames = 0;
            compressLabels();
            autoPixelsPerSecond *= 0.5f;
        } else if (compressFrames == 0 && !curves.empty() && float(curves[0]->columnCount - 2) > w) {
            compressFrame = 0;
            // The squeeze takes about 500 ms, or 31 frames at 16 ms.
            compressFrames = std::int32_t(500.0f / std::max(scroll.smoothedStep * 1000.0f / currentSpeed(), 5.0f));
        }
    }
}

void LevelTimeDisplay::paint(gui::Canvas& canvas)
{
    const float w = width(), h = height();
    float a = 0.0f;
    if (autoTimeScale) {
        // Leaves out the two lead-in columns. Right of the curves' end, the idle line fills the
        // remaining width.
        a = curves.empty() ? 0.0f : float(curves[0]->columnCount - 2);
        for (auto& c : curves) {
            if (!c->hasVisibleStyle)
                continue;
            gui::BasicRect<float> r = localRect;
            r.right = std::min(r.right, a);
            c->drawCurve(canvas, r, c->graph, curveOpacity.get());
            if (r.right < localRect.right)
                c->drawIdleLine(canvas, gui::BasicRect<float>(r.right, 0.0f, localRect.right, h), curveOpacity.get());
        }
    } else {
        // A paint can arrive before the next animation step, and the tiles must not show the state
        // from before the reset.
        resetIfNeeded();
        a = scroll.headPosition();
        // The newest column ends at the head and older tiles follow to the left: with the head at
        // 300 and fill 10, the tiles start at 290, 258, 226 and so on. The tile count bounds the
        // loop so that no tile is drawn twice.
        float x = a - float(tileFill);
        std::int32_t i = currentTile;
        for (std::int32_t drawn = 0; x > -float(tileWidth) && drawn < tileCount(); ++drawn) {
            gui::Bitmap& tile = *tiles[std::size_t(i)];
            canvas.drawBitmap(tile, gui::BasicRect<float>(x, 0.0f, x + tileWidth, tile.logicalHeight()),
                              gui::Point(0.0f, 0.0f), curveOpacity.get());
            i = (i + 1) % tileCount();
            x -= float(tileWidth);
        }
        if (idleLineFade < 255)
            for (auto& c : curves)
                c->drawIdleLine(canvas, gui::BasicRect<float>(a, 0.0f, w, h), 255 - idleLineFade);
    }
    if (fadeWidth.get() > 0) {
        const gui::Color c = fadeColour.get();
        gui::Gradient fade;
        // The transparent stop keeps the fade's own colour, so only the opacity changes along the
        // gradient.
        fade.addStop(gui::Color{c.r, c.g, c.b, 0}, 0.0f);
        fade.addStop(gui::Color{c.r, c.g, c.b, std::uint8_t((c.a * 50 + 127) / 255)}, 0.6f);
        fade.addStop(c, 1.0f);
        const float left = w - float(fadeWidth.get());
        canvas.fillGradient(fade, gui::BasicRect<float>(left, 0.0f, w, h), 0, left, w, 255);
    }
    grid.paint(canvas);
    if (headImage->pixelWidth() > 0 && headImage->pixelHeight() > 0 && a < w - 0.1f) {
        const float left = a - headImageOffset.get();
        canvas.drawStretchedBitmap(*headImage, headImage->logicalBounds(),
                                   gui::BasicRect<float>(left, 0.0f, left + headImage->logicalWidth(), h),
                                   multiplyOpacity(idleLineFade, curveOpacity.get()),
                                   headImage->logicalHeight() * 0.25f);
    }
    paintLabels(canvas);
}

// --- peak labels ------------------------------------------------------------------

void LevelTimeDisplay::updateLabels()
{
    // The label in the tracking slot follows the current extreme; the slots after it hold the
    // published labels from newest to oldest, without gaps. A candidate is published once it has
    // gone unbeaten for long enough, and tracking then moves back one slot.
    const std::int32_t index = labelledCurve.get();
    if (index < 0 || index >= std::int32_t(curves.size()))
        return;
    Curve& curve = *curves[std::size_t(index)];
    const RealTimeOperation op = curve.operation.get();
    const float w = width();
    const float L = labelImage->logicalWidth();
    const std::int32_t e = scroll.phase == 0.0f ? 1 : std::int32_t(scroll.phase);
    std::int32_t& tracking = peakLabels.tracking;

    if (!autoTimeScale) {
        for (std::int32_t k = 0; k < 10; ++k) {
            PeakLabel& label = peakLabels.at(tracking + k);
            if (label.x <= pendingLabel)
                continue;
            label.x += e;
            if (float(label.x) > w + L / 2) {
                label.x = freeLabel;
                label.hide();
            }
        }
    } else {
        auto slot = [&](std::int32_t k) -> std::unique_ptr<PeakLabel>& {
            return peakLabels.labels[std::size_t(((tracking + k) % 10 + 10) % 10)];
        };
        // In automatic scale, labels that have faded out are moved behind the placed ones. A gap
        // would make paintLabels stop before the older labels.
        std::int32_t k = 1;
        while (k < 10) {
            PeakLabel& label = *slot(k);
            if (label.x <= pendingLabel || label.visible || label.opacity != 0) {
                ++k;
                continue;
            }
            label.x = freeLabel;
            // Keep the placed labels contiguous behind the tracking slot; the
            // label swapped into slot k is looked at next.
            for (std::int32_t j = k; j + 1 < 10 && slot(j + 1)->x > pendingLabel; ++j)
                std::swap(slot(j), slot(j + 1));
        }
    }

    const float p = levelDomain.get() == LevelDisplay::domainLinear ? linearToDb(curve.peak) : curve.peak;
    std::int32_t q = curve.peakAge;
    // Converts the age into a distance from the right edge, although the curve grows from the
    // left. With width 300, 102 columns and age -1 this is 201, so the label sits at 99: the
    // newest column, 101, less the two lead-in columns.
    if (autoTimeScale)
        q = std::int32_t(w + 4.0f - float(compressFrames != 0 ? curve.savedCount : curve.columnCount) +
                         float(curve.peakAge));
    // The peak is used up here, so the next call sees only the columns appended after this one.
    curve.peak = curve.idleValue.get();
    curve.peakAge = 0;

    PeakLabel& T = peakLabels.at(tracking);
    // The first value is only a baseline, and a pending label follows the level away from the
    // extreme. For Maximum, -20, -30, -40, -25 moves the baseline down to -40, and -25 then counts
    // as a peak and gets a position.
    if (T.x == freeLabel) {
        T.x = pendingLabel;
        T.value = p;
    } else if (passes(op, p, T.value)) {
        T.x = q;
        T.value = p;
    } else if (T.x == pendingLabel && passes(op, T.value, p)) {
        T.value = p;
    }

    // Publishing needs the slot before as the next tracker, so a full ring makes the candidate
    // wait.
    PeakLabel& before = peakLabels.at(tracking - 1);
    if (before.x != freeLabel)
        return;
    PeakLabel& O = peakLabels.at(tracking + 1);
    const bool olderPlaced = O.x > pendingLabel;
    bool start = false;
    if (autoTimeScale) {
        // Distance from the newest column. The candidate must lie more than one label width back;
        // if it is still too close to the previous label after three widths, it is given up.
        const float t = float(T.x) - (w - float(curve.columnCount - 2));
        if (!(t > L))
            return;
        if (!olderPlaced || float(O.x - T.x) > 2 * L)
            start = true;
        else if (t > 3 * L)
            T.x = freeLabel;
    } else {
        if (!(float(T.x) > L))
            return;
        // A beaten candidate has its position set anew, so passing one label width means it held
        // that long. It is then published if it has room, beats the previous label or has waited
        // four widths.
        start = !olderPlaced || float(O.x - T.x) > 4 * L || passes(op, T.value, O.value) || float(T.x) > 4 * L;
    }
    if (!start)
        return;
    tracking = ((tracking - 1) % 10 + 10) % 10;
    // Rounds in the direction of the extreme, so a maximum is not understated: -3.24 becomes -3.2.
    // The small offset keeps rounding noise from moving an exact tenth. From 10 upwards whole
    // numbers are used, so -12.34 becomes -12.
    float r = op == Maximum ? std::ceil((T.value - 0.0005f) * 10.0f) / 10.0f
                            : std::floor((T.value + 0.0005f) * 10.0f) / 10.0f;
    int decimals = 1;
    if (std::fabs(r) >= 10.0f - 0.0005f) {
        decimals = 0;
        r = op == Maximum ? std::ceil(r - 0.0005f) : std::floor(r + 0.0005f);
    }
    if (T.text != nullptr)
        T.text->text = formatValueSignificant(r, decimals, 1) + " dB";
    T.show();
}

void LevelTimeDisplay::paintLabels(gui::Canvas& canvas)
{
    const std::int32_t index = labelledCurve.get();
    if (index < 0 || index >= std::int32_t(curves.size()))
        return;
    // During a squeeze, labels move towards the left edge by the same factor as the columns.
    // compressLabels later stores the halved positions, so returning to factor 1 causes no jump.
    float b = 1.0f;
    if (compressFrames != 0)
        b = 1.0f - 0.5f * float(headCurve.evaluate(double(compressFrame) / compressFrames));
    const float L = labelImage->logicalWidth(), H = labelImage->logicalHeight();
    const float head = autoTimeScale ? width() : scroll.headPosition();
    // Slot 0 is the unpublished candidate and is not drawn. Published labels are contiguous, so
    // the first unplaced one ends the loop.
    for (std::int32_t k = 1; k < 10; ++k) {
        PeakLabel& label = peakLabels.at(peakLabels.tracking + k);
        if (label.x <= pendingLabel)
            break;
        const float left = (head - float(label.x)) * b - L / 2;
        const float top = valueToPixel(label.value) + 8.0f;
        const int opacity = multiplyOpacity(curveOpacity.get(), label.opacity);
        canvas.drawBitmap(*labelImage, gui::BasicRect<float>(left, top, left + L, top + H), gui::Point(0.0f, 0.0f),
                          opacity);
        if (label.text != nullptr) {
            const float tw = label.text->width(), th = label.text->height();
            canvas.drawText(*label.text,
                            gui::Point(left + (L - tw) / 2, top + (H - th) / 2 - label.text->baselineOffset() / 2),
                            opacity);
        }
    }
}

void LevelTimeDisplay::compressLabels()
{
    const float w = width();
    const float L = labelImage->logicalWidth();
    const std::int32_t index = labelledCurve.get();
    const RealTimeOperation op = index >= 0 && index < std::int32_t(curves.size())
                                     ? curves[std::size_t(index)]->operation.get()
                                     : Maximum;
    PeakLabel* newer = nullptr;
    for (std::int32_t k = 0; k < 10; ++k) {
        PeakLabel& label = peakLabels.at(peakLabels.tracking + k);
        if (label.x <= pendingLabel)
            continue;
        // Halves the distance from the left edge: at width 300, position 200 is 100 from the left
        // and becomes 250.
        label.x = std::int32_t(w) - std::int32_t(w - float(label.x)) / 2;
        if (newer != nullptr) {
            // Labels closer than two widths compete: the less extreme one is hidden, and on a tie
            // the newer one stays. Hidden labels keep their position while they fade, and
            // updateLabels frees them afterwards.
            if (float(label.x) <= w - L && newer->visible && float(label.x - newer->x) < 2 * L) {
                if (passes(op, label.value, newer->value))
                    newer->hide();
                else
                    label.hide();
            } else if (float(label.x) > w - L) {
                label.hide();
            }
        }
        newer = &label;
    }
}
