#pragma once
// A transparent control laid over a scrolling or clipped display whose four
// edges fade in and out on their own: each shows a strip in which a colour,
// or the image underneath, runs from opaque at the control's border to
// transparent towards the inside. It also reports the edge under the mouse.
#include <array>
#include <cstdint>

#include "core/events/events.h"
#include "core/events/property.h"
#include "gui/core/animator.h"
#include "gui/core/color.h"
#include "gui/core/control.h"
#include "gui/core/geometry.h"
#include "gui/core/property_accessor.h"

namespace gui {

class Bitmap;
class Canvas;

class FadeOverlay : public AnimatedControl
{
public:
    enum Edge : std::int32_t { edgeLeft = 0, edgeRight = 1, edgeTop = 2, edgeBottom = 3, noEdge = 4 };
    enum SourceMode : std::int32_t {
        sourceColour = 0,
        // Edges from sourceImage at the overlay's rectangle moved by sourceOffset.
        sourceImageOffset = 1,
        // Edges from sourceImage at the overlay's place in the window (the window background).
        sourceWindowBackground = 2,
    };

    FadeOverlay(UserInterface& userInterface, Animator* animator);

    void propertyChanged(AbstractProperty* property) override;
    ~FadeOverlay() override;
    int hitAlpha(BasicPoint<float> point) override;
    void mouseExit() override;
    void mouseMove(BasicPoint<float> point, int modifiers) override;
    void refreshForScale() override;
    void paint(Canvas& canvas) override;

    void setEdgeVisible(int edge, bool visible, bool animated);
    bool isEdgeVisible(int edge) const;
    // The edge's animated opacity, 0 .. 255.
    int edgeValue(int edge) const;
    // The edges fade the given image instead of the colour; none goes back
    // to the colour. The window's background image fades the background itself.
    void setSourceImage(Bitmap* bitmap);
    // Paints the four edges moved by an offset (displays that paint the
    // overlay inside their own paint pass theirs).
    void paintEdges(Canvas& canvas, BasicPoint<float> offset);
    BasicRect<float> edgeRect(int edge) const;
    // The first visible edge whose strip holds the point, or noEdge.
    int edgeAt(BasicPoint<float> point) const;
    bool isCacheValid() const { return cacheValid; }
    // The cached strip of an edge in image mode, or null.
    Bitmap* cachedEdgeImage(int edge) const { return edges[std::size_t(edge)].image; }

    Property<Color> colour{this, Color{0, 0, 0, 255}};
    Property<BasicRect<float>> edgeExtents{this, BasicRect<float>{}};
    Property<float> edgeSize{this, 16.0f};

    PropertyAccessor<bool> topEdgeVisible;
    PropertyAccessor<bool> bottomEdgeVisible;
    PropertyAccessor<bool> rightEdgeVisible;
    PropertyAccessor<bool> leftEdgeVisible;

    // Not owned.
    Bitmap* sourceImage = nullptr;
    BasicPoint<float> sourceOffset;
    std::int32_t sourceMode = sourceColour;

    NotifyEvent changedEvent;
    NotifyEvent hoverEvent;
    std::int32_t hoveredEdge = noEdge;

private:
    struct EdgeState
    {
        // The link ends the value's animations when the edge goes.
        EdgeState(Animator* animator, Control* control) : link(animator, control, 1, 255.0f, &value) {}
        int value = 0;
        AnimationLink link;
        bool visible = false;
        Bitmap* image = nullptr; // owned
    };

    void rebuildCache();

    std::array<EdgeState, 4> edges;
    bool cacheValid = false;
};

} // namespace gui
