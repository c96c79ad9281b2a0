/*
 * Builds one result curve of the EQ graph by adding up the responses of the bands that feed it,
 * then draws it with animated opacity and line width. The paint update drives this: it starts
 * animations towards the current targets, rebuilds the rows when they are out of date and then
 * draws. The marker for the previewed column is painted separately and keeps its own tinted image.
 * Which curves show, and in what order they sort, follows from the state of the owner's bands and
 * its channel layout.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/channel_layout.h"
#include "editor/eq/eq_controller.h"
#include "gui/core/canvas.h"
#include "gui/core/user_interface.h"

namespace {

constexpr float pi = std::numbers::pi_v<float>;
constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;

// x·y/255 on bytes, rounded.
std::int32_t byteProduct(std::int32_t x, std::int32_t y)
{
    // The bias and the second shift stand in for a division by 255, so 255 is neutral: 255 and 30
    // give 7778, then 7808 >> 8 = 30.
    const std::int32_t t = x * y + 128;
    return (t + (t >> 8)) >> 8;
}

float signOf(float v)
{
    return v > 0.0f ? 1.0f : v < 0.0f ? -1.0f : 0.0f;
}

} // namespace

EQController::ResultCurve::ResultCurve(EQController& owner, std::int32_t placement, std::int32_t speakerSet,
                                       std::int32_t group)
    : owner(owner), group(group), placement(placement), speakerSet(speakerSet),
      highlightLink(owner.graphAnimator(), &owner, 1, 255.0f, &highlight)
{
    // With a group or placement outside the table, both colours keep their defaults.
    if (group >= 0 && group < std::int32_t(owner.colourTable.size()) && owner.colourTable[std::size_t(group)] != nullptr
        && placement >= 0 && placement < 5) {
        const gui::Color c = owner.colourTable[std::size_t(group)][placement];
        lineColour = c;
        // The fill is the line colour with its alpha scaled down: a colour alpha of 128 with the
        // factor 30 becomes 15.
        const std::int32_t k = placement == 2 && speakerSet < 2 ? owner.resultFillAlpha.get() : 30;
        gui::Color fill = c;
        fill.a = std::uint8_t(std::clamp(byteProduct(c.a, k), 0, 255));
        fillColour = fill;
    }
}

EQController::ResultCurve::~ResultCurve()
{
    // The animator writes straight into these members, so their animations must end before the
    // curve goes.
    if (gui::Animator* a = owner.graphAnimator()) {
        a->cancelAnimationsOf(&alpha);
        a->cancelAnimationsOf(&lineWidth);
        a->cancelAnimationsOf(&highlight);
    }
}

void EQController::ResultCurve::propertyChanged(AbstractProperty* property)
{
    // The marker image is tinted with the line colour, so only that colour makes it stale. The
    // rows don't depend on colours and stay valid.
    if (property == &lineColour)
        markerValid = false;
    if (property == &lineColour || property == &fillColour)
        owner.invalidateRect(owner.localRect);
}

bool EQController::ResultCurve::isFixed() const
{
    return resultIndex >= 0 && resultIndex < owner.fixedResultCurves;
}

float EQController::ResultCurve::gainToY(float gain)
{
    // The qualified name picks the base display's mapping, whatever EQController itself declares
    // under that name.
    return owner.FrequencyGainDisplay::gainToY(gain);
}

void EQController::ResultCurve::gainsToRows(const float* gains, float* out, std::int32_t count)
{
    // The paint update passes one buffer as both source and target, so the conversion has to work
    // in place.
    if (count > 0)
        owner.gainsToY(gains, gains + count, out);
}

// Returns false when no active band contributes; the buffer is then left as it was, and the caller
// must fill it.
bool EQController::ResultCurve::sumBands(AlignedFloatBuffer& buffer)
{
    bool any = false;
    for (Curve* band : owner.bands) {
        if (!band->isActive() || !band->contributesTo(resultIndex))
            continue;
        // The response has to be brought up to date before it is read below.
        band->updateResponse();
        const AlignedFloatBuffer& source = *band->responseFor(resultIndex);
        // The first contributing band sets the size and overwrites old contents; later ones are
        // added over the shorter of the two lengths.
        if (!any) {
            buffer.resize(source.size());
            if (source.size() > 0)
                std::memcpy(buffer.data(), source.data(), std::size_t(source.size()) * sizeof(float));
            any = true;
        } else {
            const std::int32_t n = std::min(buffer.size(), source.size());
            for (std::int32_t i = 0; i < n; ++i)
                buffer[i] += source[i];
        }
    }
    // Summed phases can leave the range -pi to pi. They are wrapped back and then scaled to the
    // displayed range, so that the gain mapping can place them too.
    if (any && view.get() == phaseView) {
        const float r = owner.displayedRange;
        for (float& v : buffer) {
            // A value at pi is left alone, because wrapping would turn it into -pi and make the
            // curve jump to the other edge.
            if (std::fabs(std::fabs(v) - pi) > FLT_EPSILON) {
                // For 1.5 pi: adding pi gives 2.5 pi, the remainder is 0.5 pi, and taking pi off
                // leaves -0.5 pi.
                const float s = pi * signOf(v);
                v = std::fmod(v + s, twoPi) - s;
            }
            // With a range of 12, -0.5 pi becomes 24 * 0.25 - 12 = -6, and 0 stays 0.
            v = 2.0f * r * (v + pi) / twoPi - r;
        }
    }
    return any;
}

// Fixed curves take turns: either those with placement 2 show or the others do, never both. The
// first case applies below two channels, or when the bands counted here match the number of used
// bands, which includes zero on both sides.
std::int32_t EQController::ResultCurve::alphaTarget()
{
    if (!isFixed())
        return 255;
    bool plain = owner.layoutChannelCount() < 2;
    if (!plain) {
        std::int32_t stereoBands = 0;
        for (Curve* band : owner.bands)
            if (band->bandState() != 2 && band->stereoPlacement() == 2 && band->speakerSet() == 1)
                ++stereoBands;
        plain = stereoBands == owner.usedBandCount();
    }
    if (placement == 2)
        return plain ? 255 : 0;
    return plain ? 0 : 255;
}

float EQController::ResultCurve::lineWidthTarget()
{
    if (isFixed() || owner.resultCurves.size() <= 1)
        return 2.0f;
    if (resultIndex >= 0 && owner.defaultResultKey(group) == resultIndex && view.get() == magnitudeView)
        return 2.0f;
    // Either index may be negative or past the end, so both are checked before the lookup.
    for (std::int32_t band : {owner.hoveredBand, owner.focusedBand.get()})
        if (band >= 0 && band < std::int32_t(owner.bands.size())
            && owner.bands[std::size_t(band)]->findResultCurve() == this)
            return 2.0f;
    return 1.5f;
}

void EQController::ResultCurve::paintUpdate(gui::Canvas& canvas)
{
    gui::Animator* animator = owner.graphAnimator();
    const std::int32_t target = alphaTarget();
    // The test is against the last goal, not the moving value, so a paint during the animation
    // doesn't start it again.
    if (target != alphaGoal) {
        alphaGoal = target;
        gui::startIntAnimation(animator, alpha, target, &owner, 400, 1);
    }
    const float width = lineWidthTarget();
    if (std::fabs(width - lineWidthGoal) > FLT_EPSILON) {
        lineWidthGoal = width;
        gui::startValueAnimation<float, float>(animator, lineWidth, width, &owner, &owner, -1, gui::motionLinear);
    }
    // This exit must come after the animations are started, or a curve at alpha 0 could never fade
    // in. It also saves summing the bands for a hidden curve.
    if (alpha < 1)
        return;
    // Rows are rebuilt on every paint while the range moves, and once more on the first paint
    // after it settles, since the previous rows were made with an unsettled range.
    if (!(bufferValid && owner.rangeSettled() && rangeWasSettled)) {
        if (sumBands(rows)) {
            gainsToRows(rows.data(), rows.data(), rows.size());
        } else {
            // Without a contributing band the curve is a flat line at zero gain.
            const std::int32_t n = std::max(std::int32_t(owner.width()), 0) + 4;
            rows.resize(n);
            std::fill(rows.begin(), rows.end(), gainToY(0.0f));
        }
        bufferValid = true;
        rangeWasSettled = owner.rangeSettled();
    }
    draw(canvas);
}

void EQController::ResultCurve::draw(gui::Canvas& canvas)
{
    gui::Color fill = fillColour.get();
    gui::Color line = lineColour.get();
    std::int32_t fillAlpha = byteProduct(fill.a, alpha);
    if (fillScaled.get())
        fillAlpha = byteProduct(fillAlpha, owner.resultAlpha);
    std::int32_t lineAlpha = byteProduct(line.a, alpha);
    // The opacity factors multiply: a line alpha of 200 with a factor of 128 ends up at 100.
    const std::int32_t k = owner.resultCurveAlpha(this);
    if (k < 255) {
        fillAlpha = byteProduct(fillAlpha, k);
        lineAlpha = byteProduct(lineAlpha, k);
    }
    fill.a = std::uint8_t(std::clamp(fillAlpha, 0, 255));
    line.a = std::uint8_t(std::clamp(lineAlpha, 0, 255));
    owner.drawResultCurve(canvas, graph, fill, line, lineWidth, gainToY(0.0f));
}

void EQController::ResultCurve::paintMarker(gui::Canvas& canvas)
{
    if (alpha < 1 || resultIndex != owner.previewKey)
        return;
    // The tinted copy is kept between paints and remade only after being marked invalid; an empty
    // image in slot 17 is replaced by slot 0.
    if (!markerValid) {
        gui::Bitmap* source = &owner.images[17]->get();
        if (source->logicalWidth() <= 0.0f)
            source = &owner.images[0]->get();
        if (markerImage == nullptr)
            markerImage = std::make_unique<gui::Bitmap>(&owner.userInterface().deviceBacking);
        markerImage->colourise(*source, lineColour.get(), owner.colorizeMode.get(), owner.tintColor.get());
        markerValid = true;
    }
    const float x = float(owner.previewX);
    const float y = graph.value(x);
    const float w = markerImage->logicalWidth();
    const float h = markerImage->logicalHeight();
    // The marker doesn't fade: it appears at full opacity once the preview alpha exceeds 50.
    if (w > 0.0f && h > 0.0f && owner.previewAlpha > 50)
        canvas.drawBitmap(*markerImage, gui::Rect(x - w * 0.5f, y - h * 0.5f, x + w * 0.5f, y + h * 0.5f),
                          gui::Point{0.0f, 0.0f}, 255);
    gui::Bitmap& shapes = owner.images[15]->get();
    const float sh = shapes.logicalHeight();
    // The shapes lie side by side in square cells as wide as the image is high: at height 16,
    // shape 3 starts at x = 48.
    const float sw = sh;
    if (sw > 0.0f) {
        const float cy = y - 16.0f;
        canvas.drawBitmap(shapes, gui::Rect(x - sw * 0.5f, cy - sh * 0.5f, x + sw * 0.5f, cy + sh * 0.5f),
                          gui::Point{sw * float(owner.previewShape), 0.0f}, owner.previewAlpha / 2);
    }
}

// Serves as a sort key for the curve order. If the layout call returns 6 with one centre and one
// LFE, placement 2 gives 5 for speaker set 1 and 6 for set 0; other placements give 4, or 3 for
// set 3.
std::int32_t EQController::ResultCurve::channelCount()
{
    const std::int32_t s = speakerSet;
    const std::int32_t p = placement;
    if (s > 3) {
        if (s == 4 || s == 5 || s == 12)
            return p == 2 ? 1 : 0;
        return 1 + (p == 2 ? 1 : 0);
    }
    int centres = 0;
    int lfe = 0;
    int tops = 0;
    const std::int32_t d = chl::getLayoutChannels(owner.channelLayout(), centres, lfe, tops);
    if (p == 2)
        return s == 1 ? d - lfe : d;
    return s == 3 ? d - centres - 1 - lfe : d - centres - lfe;
}

// Within a group, visible curves come before hidden ones, then those with fewer channels, then the
// lower index. Visibility uses the target alpha, so a running fade doesn't alter the order, but a
// change to the bands or layout can, and a sorted list then needs sorting again.
bool EQController::ResultCurve::resultCurveOrder(ResultCurve* a, ResultCurve* b)
{
    if (a->group != b->group)
        return a->group < b->group;
    const bool aHidden = a->alphaTarget() == 0;
    const bool bHidden = b->alphaTarget() == 0;
    if (aHidden != bHidden)
        return bHidden;
    const std::int32_t ca = a->channelCount();
    const std::int32_t cb = b->channelCount();
    if (ca != cb)
        return ca < cb;
    return a->resultIndex < b->resultIndex;
}
