/*
 * Shows channel levels or gain reduction as segmented bars by copying from prepared pictures.
 * rebuildBitmaps() renders the meter once unlit, over its background, and once fully lit; paint()
 * draws the first and drawBar() reveals the part of the second that the stored readings call for.
 * animate() refreshes those readings from the sources, and property, size or scale changes mark
 * the pictures stale through bitmapsValid. The rebuild has to precede the bars, since it also
 * collects the colour boundaries that levelToPixel() snaps to. The delegate at the end connects a
 * plugin's sources to the meter when the channel layout changes.
 */
#include "editor/displays/level_meter_display.h"

#include <algorithm>
#include <cmath>

#include "dsp/meters/level_source.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/user_interface.h"
#include "plugin/generic_plugin.h"

namespace {

using gui::Rect;

constexpr float changeThreshold = 1.1920929e-7f; // 2^-23 dB

bool emptyImage(const gui::Bitmap& image) { return image.pixelWidth() < 1 || image.pixelHeight() < 1; }

gui::Color toColor(gui::FloatColor c)
{
    auto channel = [](float v) {
        return std::uint8_t(std::clamp(std::lround(v), 0L, 255L));
    };
    return gui::Color(channel(c.r), channel(c.g), channel(c.b), channel(c.a));
}

} // namespace

// Indexed by layout, then by bar position, giving the channel shown there: in row 2, position 1
// shows channel 2. Zeros after a layout's last channel are padding. A layout without a row would
// be zero-filled and show channel 0 in every bar.
const std::int8_t LevelMeterDisplay::layoutOrder[chl::layoutCount][LevelMeterDisplay::maxChannels] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 2, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 4, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 4, 1, 2, 3, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 4, 1, 2, 5, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 4, 1, 2, 5, 3, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 2, 6, 3, 1, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 6, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 2, 6, 3, 1, 4, 5, 7, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 6, 1, 2, 3, 4, 5, 7, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 0, 0},
    {0, 12, 1, 2, 3, 4, 5, 6, 7, 13, 8, 9, 10, 11, 0, 0},
    {0, 14, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0},
    {0, 14, 1, 2, 3, 4, 5, 6, 7, 15, 8, 9, 10, 11, 12, 13},
    {0, 6, 1, 2, 3, 7, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 8, 1, 2, 3, 9, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0},
    {0, 8, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0},
    {0, 8, 1, 2, 3, 4, 5, 9, 6, 7, 0, 0, 0, 0, 0, 0},
    {0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0},
    {0, 10, 1, 2, 3, 4, 5, 11, 6, 7, 8, 9, 0, 0, 0, 0},
    {0, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 0, 0},
    {0, 12, 1, 2, 3, 4, 5, 13, 6, 7, 8, 9, 10, 11, 0, 0},
    {0, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 0, 0},
    {0, 12, 1, 2, 3, 4, 5, 6, 7, 13, 8, 9, 10, 11, 0, 0},
    {0, 14, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0},
    {0, 14, 1, 2, 3, 4, 5, 6, 7, 15, 8, 9, 10, 11, 12, 13},
};

// Indexed by bar position, not by channel. Neighbouring positions with equal numbers are rendered
// as one block when grouping by layout: row 3 joins positions 0 and 1, then 2 and 3. Equal numbers
// have to be adjacent, because rebuildBitmaps() compares along a run.
const std::int8_t LevelMeterDisplay::layoutGroups[chl::layoutCount][LevelMeterDisplay::maxChannels] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 1, 1, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 1, 1, 2, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 0, 0, 0},
    {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 5, 5, 6, 6, 0, 0},
    {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 0},
    {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 5, 5, 6, 6, 7, 7},
    {0, 0, 0, 1, 1, 2, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 1, 1, 2, 3, 3, 4, 4, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 1, 1, 2, 2, 3, 4, 4, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 0, 0, 0, 0, 0},
    {0, 0, 0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 0, 0, 0, 0},
    {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 0, 0, 0},
    {0, 0, 0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6, 0, 0},
    {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 0, 0, 0},
    {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 5, 5, 6, 6, 0, 0},
    {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 0},
    {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 5, 5, 6, 6, 7, 7},
};


LevelMeterDisplay::Style::Style(gui::UserInterface& userInterface)
    : gui::Component(userInterface), backgroundImage(userInterface), labelImage(userInterface),
      barImage(userInterface), capImage(userInterface)
{
}

// Tells the two kinds of bar image apart: one as large as the background pictures a whole bar and
// is cut into slices, any other size is a single segment to be repeated. The tolerance absorbs
// rounding in logical sizes.
bool LevelMeterDisplay::Style::hasFullSizeBarImage() const
{
    const gui::Bitmap& bar = barImage.get();
    const gui::Bitmap& back = backgroundImage.get();
    return std::fabs(bar.logicalWidth() - back.logicalWidth()) <= 0.001f
        && std::fabs(bar.logicalHeight() - back.logicalHeight()) <= 0.001f;
}

LevelMeterDisplay::LevelMeterDisplay(Style& style, gui::Animator* animator)
    : LevelDisplay(style.userInterface(), animator), style(&style)
{
    gui::UserInterface& ui = style.userInterface();
    topValue = bottomValue = 0.0f;
    litBitmap = new gui::Bitmap(&ui.deviceBacking);
    litBitmap->changedEvent.setPrimaryHandler(this, &LevelMeterDisplay::litBitmapChanged);
    backgroundBitmap = new gui::Bitmap(&ui.deviceBacking);

    const gui::Bitmap& bar = style.barImage.get();
    const float bw = bar.logicalWidth(), bh = bar.logicalHeight();
    // A whole-bar picture sets both dimensions and its longer side gives the direction. A single
    // segment fixes only the thickness and the step, and lies across the bar: 12 by 3 makes a
    // vertical meter 12 wide with a step of 3. A square image counts as horizontal in both cases.
    if (style.hasFullSizeBarImage()) {
        orientation = bw < bh ? gui::orientationVertical : gui::orientationHorizontal;
        setSize(bw, bh);
        step = 2.0f;
    } else if (bw <= bh) {
        orientation = gui::orientationHorizontal;
        setSize(width(), bh);
        step = bw;
    } else {
        orientation = gui::orientationVertical;
        setSize(bw, height());
        step = bh;
    }
}

LevelMeterDisplay::~LevelMeterDisplay()
{
    gui::releaseBitmap(backgroundBitmap);
    gui::releaseBitmap(litBitmap);
}

void LevelMeterDisplay::litBitmapChanged()
{
    // With a style the display dictates the bitmap's size in rebuildBitmaps(), so following the
    // bitmap back into the bounds is limited to the case without one.
    if (style != nullptr || litBitmap == nullptr)
        return;
    const gui::BasicRect<float> b = bounds.get();
    const float right = b.left + litBitmap->logicalWidth(), bottom = b.top + litBitmap->logicalHeight();
    if (std::fabs(right - b.right) > 0.001f || std::fabs(bottom - b.bottom) > 0.001f)
        bounds = gui::BasicRect<float>(b.left, b.top, right, bottom);
    orientation = width() <= height() ? gui::orientationVertical : gui::orientationHorizontal;
}

void LevelMeterDisplay::resetStoredValues()
{
    // Idle means opposite ends in the two readings: silence for a level, 0 for reduction. Silence
    // kept after a switch to reduction would show as an extreme reduction.
    const float v = reduction() ? 0.0f : ILevelSource::silence;
    for (std::array<Slot, maxChannels>* slots : {&mainChannels, &secondaryChannels}) {
        for (Slot& s : *slots) {
            s.level = v;
            s.peak = v;
        }
    }
}

void LevelMeterDisplay::propertyChanged(AbstractProperty* property)
{
    LevelDisplay::propertyChanged(property);
    if (property == &scale || property == &offset || property == &step || property == &orientation) {
        updateValueRange();
        // Both are baked into the pictures: the offset places the gradients, and the orientation
        // decides how bars and segments lie.
        if (property == &offset || property == &orientation)
            bitmapsValid = false;
    } else if (property == &levelInterpretation) {
        resetStoredValues();
    } else if (property == &channelLayout || property == &barGap || property == &margin) {
        bitmapsValid = false;
        invalidateRect(localRect);
    } else if (property == &alpha || property == &labelInset) {
        invalidateRect(localRect);
    }
}

void LevelMeterDisplay::updateValueRange()
{
    const float w = width(), h = height(), s = step.get(), o = offset.get();
    const bool linear = levelDomain.get() == domainLinear;
    // A step of zero would make the empty end undefined; it then is the zero line.
    if (vertical()) {
        // The value at pixel 0, or the maximum in the range domain. Together with bottomValue it
        // limits what drawBar() will place.
        topValue = fromDisplay(linear ? (scale.get() != 0.0f ? o / scale.get() : 0.0f) : maximum.get());
        // The low end is moved out to the first step line at or beyond the edge, so that an empty
        // bar snaps to nothing visible. With height 100, offset 10 and step 4 that is 10 + 23 * 4
        // = 102; at scale 4 the value there is -23.
        bottomValue = pixelToValue(s > 0.0f ? o + std::ceil((h - o) / s) * s : o);
    } else {
        topValue = pixelToValue(w);
        bottomValue = pixelToValue(s > 0.0f ? o + std::floor(-o / s) * s : o);
    }
}

// Snaps a value's pixel to the segment grid, rounding away from the bar's base so that a partly
// reached segment is lit whole. The 0.001 keeps a pixel that misses a grid line through float
// error from gaining or losing a segment.
float LevelMeterDisplay::levelToPixel(float value) const
{
    const float d = valueToPixel(value);
    const float s = step.get();
    if (!(s > 0.0f))
        return d;
    if (vertical()) {
        // Reduction grows downwards, so it rounds down the screen: with step 4, pixel 10 becomes
        // 12, where a level would become 8.
        if (reduction())
            return std::ceil(d / s - 0.001f) * s;
        float current = std::floor(d / s + 0.001f) * s;
        // Keeps the lit colour honest at hard colour changes, going from the topmost boundary
        // down. With step 4 and a boundary at pixel 20, a value above it that snapped to 20 moves
        // to 16 and shows the next colour, while a value not above it that snapped to 16 is held
        // back at 20.
        for (const auto& [b, bv] : colourBoundaries) {
            if (value > bv + 0.001f)
                return std::min(b - s, current);
            current = std::max(b, current);
        }
        return current;
    }
    const float w = width();
    // Horizontal segments are laid from the right edge, so the grid is measured from w: at width
    // 100 and step 8, pixel 50 becomes 52 for a level and 44 for reduction.
    if (reduction())
        return std::floor((d - w) / s + 0.001f) * s + w;
    return std::ceil((d - w) / s - 0.001f) * s + w;
}

std::int32_t LevelMeterDisplay::channelCount() const
{
    const std::int32_t layout = channelLayout.get();
    // An index past the known layouts yields no channels. A negative layout counts the connected
    // main sources instead and stops at the first gap, so sources behind an empty slot are not
    // shown.
    if (layout >= 0)
        return layout < chl::layoutCount ? chl::getLayoutChannels(layout) : 0;
    std::int32_t n = 0;
    while (n < maxChannels && mainChannels[std::size_t(n)].source != nullptr)
        ++n;
    return n;
}

std::int32_t LevelMeterDisplay::channelGroup(std::int32_t position) const
{
    const std::int32_t layout = channelLayout.get();
    if (layout < 0 || layout >= chl::layoutCount || position < 0 || position >= maxChannels)
        return 0;
    return layoutGroups[layout][position];
}

std::int32_t LevelMeterDisplay::channelAt(std::int32_t position) const
{
    const std::int32_t layout = channelLayout.get();
    // Without a usable layout, positions and channels coincide. The position is then returned
    // unchecked, which is why paint() clamps it before indexing.
    if (layout < 0 || layout >= chl::layoutCount || position < 0 || position >= maxChannels)
        return position;
    return layoutOrder[layout][position];
}

std::int32_t LevelMeterDisplay::barPosition(std::int32_t index) const
{
    const std::int32_t n = channelCount();
    // Without a channel there are no bars to place.
    if (n <= 0)
        return margin.get();
    const std::int32_t length = std::int32_t(vertical() ? width() : height());
    // Integer division gives equal bars and leaves the remainder at the far end: length 50, margin
    // 2, gap 1 and four bars give (50 - 4 - 3) / 4 = 10, so bars start at 2, 13, 24 and 35. Index
    // n is valid too and yields 46, one gap past the last bar; callers subtract the gap to get a
    // bar's end.
    return margin.get() + index * (barGap.get() + (length - 2 * margin.get() - barGap.get() * (n - 1)) / n);
}

gui::BasicRect<float> LevelMeterDisplay::channelLabelRect(std::int32_t position) const
{
    // The label image is a strip of 22 equal cells, side by side for a vertical meter and stacked
    // for a horizontal one. Left and right speakers use pairs, the right one in the odd cell: a
    // right speaker at azimuth 30 that is not a top one gets cell 3, or 30 to 40 in a strip 220
    // wide. Speakers without a cell give an empty rectangle, which paint() skips.
    const std::int32_t f = chl::speakerDescriptor(channelLayout.get(), channelAt(position));
    const std::int32_t a = f & chl::speakerAzimuthMask;
    std::int32_t cell = -1;
    if ((f & (chl::speakerLeft | chl::speakerRight)) != 0) {
        if ((f & chl::speakerTop) != 0)
            cell = a < 70 ? 12 : a < 110 ? 14 : 16;
        else
            cell = a < 30 ? 0 : a < 50 ? 2 : a < 70 ? 4 : a < 110 ? 6 : a < 135 ? 8 : 10;
        if ((f & chl::speakerRight) != 0)
            ++cell;
    } else if ((f & chl::speakerCentreLine) != 0) {
        cell = a == 180 ? (channelLayout.get() == chl::layoutLcrs ? 20 : 19) : 18;
    } else if ((f & chl::speakerLfe) != 0) {
        cell = 21;
    }
    if (cell < 0)
        return {};
    const gui::Bitmap& image = style->labelImage.get();
    const float w = image.logicalWidth(), h = image.logicalHeight();
    if (vertical())
        return {float(cell) * w / 22.0f, 0.0f, float(cell + 1) * w / 22.0f, h};
    return {0.0f, float(cell) * h / 22.0f, w, float(cell + 1) * h / 22.0f};
}

// Tiles r with tinted segments, from the top or from the right edge. g0 is the gradient position
// at that starting edge and 1 the position at the opposite one, so the position rises with k in
// both orientations.
void LevelMeterDisplay::drawSegments(gui::Bitmap& target, const gui::BasicRect<float>& r, const gui::Gradient& gradient,
                                     float g0)
{
    const bool vert = vertical();
    const bool lit = &target == litBitmap;
    // Runs once per block of bars. The blocks differ across the bar, not along it, so clearing
    // keeps a single set of boundaries instead of a copy per block.
    if (lit)
        colourBoundaries.clear();
    const bool fullSize = style->hasFullSizeBarImage();
    gui::Bitmap& bar = style->barImage.get();
    const float imageLength = vert ? bar.logicalHeight() : bar.logicalWidth();
    const float c = std::trunc(vert ? bar.logicalWidth() : bar.logicalHeight());
    const float s = fullSize ? step.get() : std::trunc(imageLength);
    // A segment under one pixel long would make the count unbounded.
    if (!(s >= 1.0f) || !(c >= 1.0f) || r.isEmpty())
        return;
    const float length = std::trunc(vert ? r.height() : r.width());
    // The additional segment covers a remainder: length 50 with segments of 8 needs 7, the last
    // reaching 56 and cut off by the clip.
    const std::int32_t n = std::int32_t(length / s) + 1;
    const float cap = std::trunc(c / 3.0f);

    gui::Canvas& canvas = target.canvas();
    gui::CanvasStateSaver saver(canvas);
    canvas.clip = r;
    gui::Bitmap slice(&userInterface().deviceBacking);
    gui::Bitmap tinted(&userInterface().deviceBacking);
    std::int32_t previous = 0;
    for (std::int32_t k = 0; k < n; ++k) {
        Rect seg = vert ? Rect(r.left, r.top + float(k) * s, r.right, r.top + float(k + 1) * s)
                        : Rect(r.right - float(k + 1) * s, r.top, r.right - float(k) * s, r.bottom);
        float position;
        if (vert)
            position = g0 + ((seg.top + seg.bottom) * 0.5f - r.top) / r.height() * (1.0f - g0);
        else
            position = 1.0f + ((seg.left + seg.right) * 0.5f - r.left) / r.width() * (g0 - 1.0f);
        if (lit) {
            const std::int32_t index = gradient.segmentIndexAt(position);
            // A jump of more than one index means that a whole gradient segment fell between two
            // neighbouring tiles, as at a hard colour change. The tile's edge is stored with the
            // value at the stop, found by inverting the position formula: for r from 0 to 110 and
            // g0 = -0.1, position 0 is pixel 10.
            if (index > previous + 1) {
                const float p = gradient.stopPosition(previous);
                float pixel;
                if (vert)
                    pixel = g0 != 1.0f ? r.top + (p - g0) / (1.0f - g0) * r.height() : r.top;
                else
                    pixel = g0 != 1.0f ? r.left + (p - 1.0f) / (g0 - 1.0f) * r.width() : r.left;
                colourBoundaries.emplace_back(vert ? seg.top : seg.right, pixelToValue(pixel));
            }
            previous = index;
        }
        gui::Bitmap* picture = &bar;
        if (fullSize) {
            const float rLength = vert ? r.height() : r.width();
            const float x = vert ? seg.top - r.top : seg.left - r.left;
            float origin;
            // Keeps the picture's two ends, each c long, unscaled and stretches what lies between.
            // With c = 10, an image length of 100 and a bar of 200, x = 5 reads from 5, x = 195
            // from 95 and x = 100 from 10 + 90 * 80 / 180 = 50.
            if (x < c)
                origin = x;
            else if (x > rLength - c)
                origin = imageLength - (rLength - x);
            else
                origin = c + (x - c) * (imageLength - 2.0f * c) / (rLength - 2.0f * c);
            if (vert)
                slice.setSize(c, s);
            else
                slice.setSize(s, c);
            // The slice is reused for each tile, so the previous cut has to go before the next is
            // drawn.
            slice.clear();
            slice.canvas().drawBitmap(bar, slice.logicalBounds(), vert ? gui::Point(0.0f, origin) : gui::Point(origin, 0.0f),
                                      255);
            picture = &slice;
        }
        // Tinting goes into a separate bitmap because the bar image belongs to the style and must
        // keep its own colours for the following tiles.
        tinted.colourise(*picture, toColor(gradient.colourAt(position)), 2, gui::Color());
        canvas.drawStretchedBitmap(tinted, tinted.logicalBounds(), seg, 255, cap);
    }
}

void LevelMeterDisplay::rebuildBitmaps()
{
    const float w = width(), h = height();
    const bool vert = vertical();
    const bool fullSize = style->hasFullSizeBarImage();
    gui::Bitmap& label = style->labelImage.get();
    gui::Bitmap& capImage = style->capImage.get();

    Rect a(0.0f, 0.0f, w, h);
    // Whole-bar pictures end short of the label strip: height 200, labels 12 high and an inset of
    // 3 leave bars down to 185.
    if (fullSize && channelLayout.get() >= 2) {
        if (vert)
            a.bottom = h - (label.logicalHeight() + labelInset.get());
        else
            a.left = label.logicalWidth() + labelInset.get();
    }
    const float capW = capImage.logicalWidth(), capH = capImage.logicalHeight();
    const Rect capRect = vert ? Rect(0.0f, 0.0f, w, capH) : Rect(w - capW, 0.0f, w, capH);
    Rect b = a;
    if (vert)
        b.top = capH;
    else
        b.right = w - capW;

    // Gradient position 0 lies at the offset and 1 at the bar's low end. gu is the position where
    // the unlit area begins behind the cap, gl the one at the meter's outer edge; height 110 and
    // offset 10 give gl = -0.1. The lower bound of 1 avoids a division by zero.
    const float o = offset.get();
    float gu, gl;
    if (vert) {
        gu = (capH - o) / std::max(h - o, 1.0f);
        gl = -o / std::max(h - o, 1.0f);
    } else {
        gu = 1.0f - (w - capW) / std::max(o, 1.0f);
        gl = 1.0f - w / std::max(o, 1.0f);
    }

    backgroundBitmap->setSize(w, h);
    backgroundBitmap->clear();
    if (style->backgroundGradient.stopCount() > 0 && !b.isEmpty())
        backgroundBitmap->fillGradientRect(b, style->backgroundGradient, vert ? 3 : 0, 0.0f, 1.0f);
    if (!emptyImage(capImage) && !capRect.isEmpty())
        backgroundBitmap->canvas().drawStretchedBitmap(capImage, capImage.logicalBounds(), capRect, 255, 0.0f);

    litBitmap->setSize(w, h);
    litBitmap->clear();
    // Drawn separately first, so that the strips between bars can be laid over the background at
    // an opacity of their own.
    gui::Bitmap unlit(&userInterface().deviceBacking);
    unlit.setSize(w, h);
    unlit.clear();

    const std::int32_t n = channelCount();
    const ChannelGrouping grouping = style->channelGrouping.get();
    auto within = [vert](Rect area, float from, float to) {
        if (vert) {
            area.left = std::max(area.left, from);
            area.right = std::min(area.right, to);
        } else {
            area.top = std::max(area.top, from);
            area.bottom = std::min(area.bottom, to);
        }
        return area;
    };
    gui::Bitmap& background = style->backgroundImage.get();
    // Takes a run of positions per turn: all of them, those sharing a layout group, or a single
    // one. A run is drawn as one wide bar that also covers its inner gaps.
    for (std::int32_t i = 0; i < n;) {
        std::int32_t j = i + 1;
        if (grouping == groupAllCombined)
            j = n;
        else if (grouping == groupByLayout)
            while (j < n && channelGroup(j) == channelGroup(i))
                ++j;
        const float from = float(barPosition(i)), to = float(barPosition(j) - barGap.get());
        const Rect unlitArea = within(b, from, to);
        if (emptyImage(background))
            drawSegments(unlit, unlitArea, style->unlitGradient, gu);
        else if (!unlitArea.isEmpty())
            unlit.canvas().drawStretchedBitmap(background, background.logicalBounds(), unlitArea, 255, 0.0f);
        drawSegments(*litBitmap, within(a, from, to), style->litGradient, gl);
        i = j;
    }

    auto copyUnlit = [&](float from, float to, int opacity) {
        const Rect r = vert ? Rect(from, 0.0f, to, h) : Rect(0.0f, from, w, to);
        if (!r.isEmpty())
            backgroundBitmap->canvas().drawBitmap(unlit, r, r.topLeft(), opacity);
    };
    if (n > 0) {
        const float gap = float(barGap.get());
        if (grouping == groupAllCombined) {
            copyUnlit(float(barPosition(0)), float(barPosition(n)) - gap, 255);
        } else {
            // Bars are copied opaque and the gaps between them at gapAlpha. A gap between separate
            // runs was left transparent in unlit, so copying it adds nothing.
            for (std::int32_t i = 0; i < n; ++i) {
                if (i > 0)
                    copyUnlit(float(barPosition(i)) - gap, float(barPosition(i)), style->gapAlpha.get());
                copyUnlit(float(barPosition(i)), float(barPosition(i + 1)) - gap, 255);
            }
        }
    }
    bitmapsValid = true;
    ++rebuildCount;
}

void LevelMeterDisplay::paint(gui::Canvas& canvas)
{
    if (style == nullptr)
        return;
    if (!bitmapsValid)
        rebuildBitmaps();
    const float w = width(), h = height();
    canvas.drawBitmap(*backgroundBitmap, Rect(0.0f, 0.0f, w, h), gui::Point(0.0f, 0.0f), 255);
    const std::int32_t n = channelCount();
    // Nothing to place without a channel: the background alone.
    if (n <= 0)
        return;
    float start = float(barPosition(0));
    const float gap = float(barGap.get());
    if (style->channelGrouping.get() == groupAllCombined) {
        Slot combined;
        const bool red = reduction();
        combined.level = combined.peak = red ? 0.0f : ILevelSource::silence;
        // One bar stands for all channels and shows the extreme: the loudest level, or the lowest
        // value for reduction. The starting values are the neutral ends, so they lose to real
        // readings.
        for (std::int32_t i = 0; i < n; ++i) {
            const Slot& s = mainChannels[std::size_t(std::clamp(channelAt(i), 0, maxChannels - 1))];
            combined.level = red ? std::min(combined.level, s.level) : std::max(combined.level, s.level);
            combined.peak = red ? std::min(combined.peak, s.peak) : std::max(combined.peak, s.peak);
        }
        drawBar(combined, start, float(barPosition(n)) - gap - start, 255, canvas);
        return;
    }
    for (std::int32_t i = 0; i < n; ++i) {
        const float next = float(barPosition(i + 1));
        const std::size_t c = std::size_t(std::clamp(channelAt(i), 0, maxChannels - 1));
        drawBar(mainChannels[c], start, next - gap - start, 255, canvas);
        // Drawn after the main bar and in the same place, so it overlays it at its own opacity.
        if (secondaryChannels[c].source != nullptr)
            drawBar(secondaryChannels[c], start, next - gap - start, secondaryAlpha.get(), canvas);
        start = next;
    }
    gui::Bitmap& label = style->labelImage.get();
    if (channelLayout.get() >= 2 && !emptyImage(label)) {
        for (std::int32_t i = 0; i < n; ++i) {
            const Rect r = channelLabelRect(i);
            if (r.isEmpty())
                continue;
            const float lw = r.width(), lh = r.height();
            const float kk = std::trunc((float(barPosition(i) + barPosition(i + 1)) - (vertical() ? lw : lh)) * 0.5f);
            const gui::Point at = vertical() ? gui::Point(kk - float(margin.get()), h - labelInset.get() - lh)
                                             : gui::Point(labelInset.get(), kk);
            canvas.drawBitmap(label, Rect(at.x, at.y, at.x + lw, at.y + lh), r.topLeft(), 255);
        }
    }
}

void LevelMeterDisplay::drawBar(const Slot& slot, float start, float thickness, int opacity, gui::Canvas& canvas)
{
    const float end = start + thickness;
    const float w = width(), h = height(), s = step.get(), o = offset.get();
    // Computes alpha * opacity / 255 with rounding and without a division: 255 and 255 give 255,
    // 128 and 128 give 64.
    int barOpacity = alpha.get() * opacity + 128;
    barOpacity = ((barOpacity >> 8) + barOpacity) >> 8;
    const int markerOpacity = alpha.get();
    auto clamp = [this](float v) {
        // A NaN fails ordinary comparisons and would pass through std::min, so it is caught here
        // and shown as an empty bar.
        if (std::isnan(v) || v < bottomValue)
            return bottomValue;
        return std::min(v, topValue);
    };
    const float l = levelToPixel(clamp(slot.level));
    const float p = levelToPixel(clamp(slot.peak));
    auto copy = [&](const Rect& r, gui::Point source, int opacity) {
        if (!r.isEmpty())
            canvas.drawBitmap(*litBitmap, r, source, opacity);
    };
    // Source and target coincide, so a bar is a window onto the fully lit meter and a segment's
    // colour depends on its place, not on the reading.
    auto copySame = [&](const Rect& r, int opacity) { copy(r, r.topLeft(), opacity); };
    const bool fullSize = style->hasFullSizeBarImage();
    if (!reduction()) {
        if (vertical()) {
            Rect bar(start, l, end, h);
            if (clipAtZero.get())
                bar.top = std::max(l, o);
            copySame(bar, barOpacity);
            // The bar ends at the zero line, so an over is signalled by the first segment below
            // it, painted with pixels from just above: offset 20 and step 4 fill 20 to 24 from 16
            // to 20. The horizontal branch mirrors this.
            if (clipAtZero.get() && p < o) {
                copy(Rect(start, o, end, o + s), gui::Point(start, o - s), markerOpacity);
            } else {
                Rect marker(start, p, end, p + s);
                // Extends the marker from an over back to the zero line: peak pixel 8 with offset
                // 20 fills 8 to 20. For a peak below the line it stays one step long.
                if (overBlock.get())
                    marker.bottom = std::max(p + s, o);
                copySame(marker, markerOpacity);
            }
        } else {
            Rect bar(0.0f, start, l, end);
            if (clipAtZero.get())
                bar.right = std::min(l, o);
            copySame(bar, barOpacity);
            if (clipAtZero.get() && p > o) {
                copy(Rect(o - s, start, o, end), gui::Point(o, start), markerOpacity);
            } else {
                Rect marker(p - s, start, p, end);
                if (overBlock.get())
                    marker.left = std::min(p - s, o);
                copySame(marker, markerOpacity);
            }
        }
        return;
    }
    if (vertical()) {
        // Reduction hangs from the top edge. With a whole-bar picture and no reduction it starts
        // at the offset instead, which makes the rectangle empty rather than lighting the area
        // above zero.
        const float f = fullSize && l <= o + 0.1f ? o : 0.0f;
        copySame(Rect(start, f, end, l), barOpacity);
        copySame(Rect(start, std::max(p - s, f), end, p), markerOpacity);
    } else {
        const bool atZero = fullSize && l >= o - 0.1f;
        const float f = atZero ? o : w;
        copySame(Rect(l, start, f, end), barOpacity);
        // At the zero line the held reduction has no width and is not shown.
        if (!atZero)
            copySame(Rect(p, start, p + s, end), markerOpacity);
    }
}

void LevelMeterDisplay::animate()
{
    if (!enabled.get())
        return;
    bool changed = false;
    // Slots are indexed by channel here; the mapping from bar positions happens in paint(). A
    // disabled meter returned above and keeps its last readings.
    const std::int32_t n = std::min(channelCount(), std::int32_t(maxChannels));
    for (std::int32_t i = 0; i < n; ++i) {
        for (Slot* s : {&mainChannels[std::size_t(i)], &secondaryChannels[std::size_t(i)]}) {
            if (s->source == nullptr)
                continue;
            const float level = s->source->level(ILevelSource::currentLevel);
            const float peak = s->source->level(ILevelSource::heldPeak);
            // Compared with the previous frame's values before they are overwritten. Reading goes
            // on after the first change, so all connected slots in range belong to the same frame.
            if (std::fabs(level - s->level) > changeThreshold || std::fabs(peak - s->peak) > changeThreshold)
                changed = true;
            s->level = level;
            s->peak = peak;
        }
    }
    if (changed)
        invalidateRect(localRect);
}

void LevelMeterDisplay::mouseDown(int button, gui::BasicPoint<float> point, int modifiers)
{
    LevelDisplay::mouseDown(button, point, modifiers);
    // Only a click on the far side of the zero line resets held peaks. It applies to all connected
    // sources, whichever bar was hit.
    const bool beyondZero = vertical() ? point.y < offset.get() : point.x > offset.get();
    if (!beyondZero)
        return;
    for (std::array<Slot, maxChannels>* slots : {&mainChannels, &secondaryChannels}) {
        for (Slot& s : *slots) {
            if (s.source != nullptr)
                s.source->resetPeak();
        }
    }
}

void LevelMeterDisplay::resized()
{
    LevelDisplay::resized();
    // The end values are derived from the width or height, so they have to follow the size along
    // with the pictures.
    updateValueRange();
    bitmapsValid = false;
}

void LevelMeterDisplay::refreshForScale()
{
    LevelDisplay::refreshForScale();
    bitmapsValid = false;
}

ChannelLayoutLevelMeterDelegate::ChannelLayoutLevelMeterDelegate(std::int32_t mainSlot, LevelMeterDisplay* meter,
                                                                 std::int32_t secondarySlot)
    : mainSlot(mainSlot), meter(meter), secondarySlot(secondarySlot)
{
}

ChannelLayoutLevelMeterDelegate::ChannelLayoutLevelMeterDelegate(Kind kind, LevelMeterDisplay* meter,
                                                                 chl::Layout startLayout)
    : mainSlot(kind == kindOutput ? 5 : 1), meter(meter), secondarySlot(kind == kindOutput ? 2 : -1)
{
    if (meter != nullptr)
        meter->channelLayout = startLayout;
}

void ChannelLayoutLevelMeterDelegate::layoutChanged(std::int32_t layout)
{
    if (meter == nullptr)
        return;
    GenericPlugin* plugin = manager != nullptr ? manager->plugin : nullptr;
    // Writes the slots past the new layout's channel count too, so that no main slot keeps a
    // pointer from an earlier call. Without a manager or plugin the sources become null and
    // animate() skips them.
    for (std::int32_t i = 0; i < LevelMeterDisplay::maxChannels; ++i) {
        meter->mainChannels[std::size_t(i)].source = plugin != nullptr ? plugin->levelSource(i, mainSlot) : nullptr;
        if (secondarySlot != -1)
            meter->secondaryChannels[std::size_t(i)].source =
                plugin != nullptr ? plugin->levelSource(i, secondarySlot) : nullptr;
    }
    // Assigned last, so the sources are already in place when the layout change marks the pictures
    // stale and requests a repaint.
    meter->channelLayout = chl::Layout(layout);
}
