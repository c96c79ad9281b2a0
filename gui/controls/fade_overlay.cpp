/*
 * Paints fading strips along a control's four borders and hit-tests them. setEdgeVisible switches
 * an edge's flag at once and takes its value to 0 or 255, animated or directly; painting follows
 * the value, hit testing the flag. Colour mode draws gradients on every paint, while the image
 * modes draw copies that rebuildCache takes from the source. Changes of source, geometry or scale
 * clear cacheValid, and the next image-mode paint with an edge above 0 rebuilds.
 */
#include "gui/controls/fade_overlay.h"

#include <algorithm>
#include <cmath>

#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/gradient.h"
#include "gui/core/user_interface.h"

namespace gui {

FadeOverlay::FadeOverlay(UserInterface& userInterface, Animator* animator)
    : AnimatedControl(userInterface, animator),
      edges{{{animator, this}, {animator, this}, {animator, this}, {animator, this}}}
{
    hitThreshold = 1;
    auto accessor = [this](int edge) {
        return PropertyAccessor<bool>([this, edge] { return isEdgeVisible(edge); },
                                      [this, edge](bool v) { setEdgeVisible(edge, v, true); });
    };
    topEdgeVisible = accessor(edgeTop);
    bottomEdgeVisible = accessor(edgeBottom);
    rightEdgeVisible = accessor(edgeRight);
    leftEdgeVisible = accessor(edgeLeft);
}

FadeOverlay::~FadeOverlay()
{
    for (EdgeState& e : edges)
        releaseBitmap(e.image);
}

bool FadeOverlay::isEdgeVisible(int edge) const
{
    return edge >= 0 && edge < 4 && edges[std::size_t(edge)].visible;
}

int FadeOverlay::edgeValue(int edge) const
{
    return edge >= 0 && edge < 4 ? edges[std::size_t(edge)].value : 0;
}

// A strip's depth is edgeSize plus the extent of its side: at width 200, edgeSize 16 and right
// extent 4, the right strip runs from x = 180 to 200.
BasicRect<float> FadeOverlay::edgeRect(int edge) const
{
    const float w = width(), h = height();
    const BasicRect<float> x = edgeExtents.get();
    const float s = edgeSize.get();
    switch (edge) {
    case edgeLeft:
        return {0, 0, s + x.left, h};
    case edgeRight:
        return {w - (s + x.right), 0, w, h};
    case edgeTop:
        return {0, 0, w, s + x.top};
    case edgeBottom:
        return {0, h - (s + x.bottom), w, h};
    default:
        return {};
    }
}

void FadeOverlay::setEdgeVisible(int edge, bool visible, bool animated)
{
    if (edge < 0 || edge >= 4)
        return;
    EdgeState& e = edges[std::size_t(edge)];
    if (e.visible != visible) {
        e.visible = visible;
        const int target = visible ? 255 : 0;
        Animator* a = e.link.animator;
        if (animated) {
            startIntAnimation(a, e.value, target, this, -1, e.link.flags);
            if (a == nullptr)
                invalidateRect(localRect);
        } else {
            // A running animation would go on writing to the value and overwrite the target set
            // below.
            if (a != nullptr)
                a->cancelAnimationsOf(&e.value);
            e.value = target;
            invalidateRect(localRect);
        }
    }
    // An edge without a cached strip notifies on each call that shows it, even if it was already
    // visible; painting in colour mode makes no strips.
    if (visible && e.image == nullptr) {
        cacheValid = false;
        changedEvent.notify(this);
    }
}

void FadeOverlay::setSourceImage(Bitmap* bitmap)
{
    sourceImage = bitmap;
    cacheValid = false;
    UserInterface& ui = userInterface();
    if (bitmap != nullptr && ui.hasBackgroundImage() && bitmap == &ui.background()) {
        sourceMode = sourceWindowBackground;
    } else {
        // Drops the offset of the previous image. A caller that wants one sets sourceOffset after
        // this call, before the next paint fills the cache.
        sourceOffset = {};
        sourceMode = bitmap != nullptr ? sourceImageOffset : sourceColour;
    }
    invalidateRect(localRect);
    changedEvent.notify(this);
}

void FadeOverlay::rebuildCache()
{
    BasicPoint<float> offset = sourceOffset;
    // The background is addressed in window coordinates: for an overlay at (30, 50) in the window,
    // a left strip 16 wide and 100 high is copied from (30, 50) to (46, 150).
    if (sourceMode == sourceWindowBackground)
        offset = toWindow({0, 0});
    for (int j = 0; j < 4; ++j) {
        EdgeState& e = edges[std::size_t(j)];
        const BasicRect<float> r = edgeRect(j);
        if (r.isEmpty() || e.value == 0)
            continue;
        if (e.image == nullptr)
            e.image = new Bitmap(&userInterface().deviceBacking);
        e.image->copyRectWithOpacity(*sourceImage, r.offsetBy(offset.x, offset.y), j);
    }
    cacheValid = true;
}

void FadeOverlay::paintEdges(Canvas& canvas, BasicPoint<float> offset)
{
    for (int i = 0; i < 4; ++i) {
        const EdgeState& e = edges[std::size_t(i)];
        const BasicRect<float> r = edgeRect(i).offsetBy(offset.x, offset.y);
        const int v = e.value;
        if (r.isEmpty() || v == 0)
            continue;
        if (sourceMode == sourceColour) {
            const Color c = colour.get();
            Gradient ramp;
            ramp.addStop(Color(c.r, c.g, c.b, 0), 0.0f);
            // The value scales the colour's own alpha: 200 at value 128 gives lround(100.39) =
            // 100.
            ramp.addStop(Color(c.r, c.g, c.b, std::uint8_t(std::lround(float(c.a) * float(v) / 255.0f))), 1.0f);
            canvas.fillGradient(ramp, r, i, 0.0f, 1.0f, 255);
            continue;
        }
        if (sourceImage == nullptr)
            continue;
        if (!cacheValid)
            rebuildCache();
        // e refers into edges, so it sees a bitmap that rebuildCache has just made. The value is
        // applied as drawing opacity and is not part of the copy.
        if (Bitmap* image = e.image) {
            const Rect l = image->logicalBounds();
            canvas.drawBitmap(*image, Rect(r.left, r.top, r.left + l.width(), r.top + l.height()), Point(0, 0), v);
        }
    }
}

void FadeOverlay::paint(Canvas& canvas)
{
    paintEdges(canvas, {0, 0});
}

// Tests in index order, so a corner shared by the left and top strips belongs to the left. An edge
// fading out stops counting as soon as its flag is cleared.
int FadeOverlay::edgeAt(BasicPoint<float> point) const
{
    for (int i = 0; i < 4; ++i) {
        if (edges[std::size_t(i)].visible && edgeRect(i).contains(point.x, point.y))
            return i;
    }
    return noEdge;
}

int FadeOverlay::hitAlpha(BasicPoint<float> point)
{
    const int i = edgeAt(point);
    if (i == noEdge)
        return 0;
    const BasicRect<float> r = edgeRect(i);
    const bool alongX = i == edgeLeft || i == edgeRight;
    // At x = 4 in a left strip 16 wide, t is 0.25 and the result int(191.25) = 191.
    const float t = alongX ? (point.x - r.left) / (r.right - r.left) : (point.y - r.top) / (r.bottom - r.top);
    // 255 at the control's border, 0 at the strip's inner end.
    return i == edgeLeft || i == edgeTop ? int((1.0f - t) * 255.0f) : int(t * 255.0f);
}

void FadeOverlay::mouseMove(BasicPoint<float> point, int)
{
    const int i = edgeAt(point);
    if (i != hoveredEdge) {
        hoveredEdge = i;
        hoverEvent.notify(this);
    }
}

// Notifies even when no edge was hovered, unlike mouseMove.
void FadeOverlay::mouseExit()
{
    hoveredEdge = noEdge;
    hoverEvent.notify(this);
}

void FadeOverlay::propertyChanged(AbstractProperty* property)
{
    AnimatedControl::propertyChanged(property);
    // The colour is not part of the cached strips, so changing it leaves them valid.
    if (property == &bounds || property == &edgeExtents || property == &edgeSize)
        cacheValid = false;
    if (property == &edgeExtents || property == &edgeSize || property == &colour) {
        invalidateRect(localRect);
        changedEvent.notify(this);
    }
}

void FadeOverlay::refreshForScale()
{
    AnimatedControl::refreshForScale();
    cacheValid = false;
}

} // namespace gui
