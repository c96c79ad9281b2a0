#pragma once
// A drawing device that renders into a GPU context: the canvas operations plus
// the frame operations its window calls.
#include <cstdint>

#include "gui/core/canvas.h"

namespace gui {

class DeviceBacking;

// A premultiplied colour for the GPU, components 0..1.
struct GLColor
{
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;

    bool operator==(const GLColor&) const = default;
};

class AcceleratedRenderer : public ICanvas
{
public:
    // Starts a frame drawn at the rectangle (in window pixels) of the window.
    virtual void beginFrame(const PixelRect& window) = 0;
    // The backing whose interface scale places every coordinate.
    virtual DeviceBacking* backingObject() = 0;
    // The vertex array ((x, y) pairs) and colour array ((r, g, b, a) per vertex) to fill.
    virtual void vertexArrays(float*& vertices, float*& colours) = 0;
    virtual void indexBlocksRebuilt() {}
    virtual void drawingDone() {}
    // Triangle strips of the index blocks from the first index; without a
    // colour the colour array supplies one per vertex.
    virtual void drawBands(std::int32_t first, std::int32_t count, const GLColor* colour) = 0;
    virtual void drawTexturedQuad(IBitmap& bitmap, int opacity, IBitmap* mask) = 0;
    // One triangle strip over the first vertices.
    virtual void drawStrip(std::int32_t count, const GLColor* colour) = 0;
    // In frame pixels; the frame bounds switch the scissor test off.
    virtual void setScissor(const PixelRect& rect) = 0;
    virtual void setupViewport() = 0;
};

} // namespace gui
