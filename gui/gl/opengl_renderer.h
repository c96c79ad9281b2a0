#pragma once
// The canvas drawn with OpenGL 1.3 fixed-function features: vertex and colour
// arrays, two texture units with the combine environment, premultiplied
// blending and the scissor test. Every call needs the renderer's context
// current on the calling thread; nothing here locks.
#include <array>
#include <cstdint>
#include <vector>

#include "gui/gl/accelerated_renderer.h"
#include "gui/gl/gl_functions.h"
#include "gui/gl/opengl_texture.h"

namespace gui {

class DeviceBacking;

class OpenGLRenderer : public AcceleratedRenderer
{
public:
    // The backing gives the interface scale (1 without one).
    explicit OpenGLRenderer(DeviceBacking* backing, const GLFunctions& functions = GLFunctions::system());
    ~OpenGLRenderer() override;
    OpenGLRenderer(const OpenGLRenderer&) = delete;
    OpenGLRenderer& operator=(const OpenGLRenderer&) = delete;

    // Checks the current context (version 1.3, non-power-of-two textures, a
    // vendor the acceleration setting admits, the multitexture entry points)
    // and sets the renderer's fixed state in it. The setting is the process's
    // "GraphicsAcceleration" value: bit 0x10 admits a refused vendor.
    bool isAvailable(std::int32_t accelerationSetting);
    // Looks up the multitexture entry points again (for another thread's context).
    bool loadEntryPoints() { return gl.loadMultitexture(); }

    // Stores the frame's place in the window; rebuilds the index blocks when the width changed.
    void setViewport(const PixelRect& window);
    void setColor(const GLColor* colour);
    void bindTexture(IBitmap& bitmap);

    GLFunctions& functions() { return gl; }
    OpenGLTextureList& textureList() { return *textures; }
    PixelRect frameBounds() const { return bounds; }
    PixelRect frameRectangle() const { return frame; }
    float scale() const;
    // Where block k (0..3) starts in the index array.
    std::int32_t blockStart(std::int32_t k) const { return blockOffsets[std::size_t(k)]; }
    const std::vector<std::uint32_t>& indexArray() const { return indices; }

    // ICanvas
    void drawBitmap(IBitmap& image, const Rect& destination, Point source, int opacity) override;
    void drawBitmapMasked(IBitmap& image, const Rect& destination, Point source, IBitmap& mask, Point maskPoint,
                          int opacity) override;
    void plotFunction(const CurveStyle& style, const Rect& area, const Rect& curveRect, Point origin,
                      std::int32_t orientation, int opacity) override;
    void fillColumnsByFunction(std::int32_t mode, ICurve& curve, const Rect& area, const Rect& valueRect,
                               Point origin, Color colour, Color edgeColour, float minimum) override;
    void fillGradient(const IGradient& gradient, const Rect& area, std::int32_t direction, float first, float second,
                      int opacity) override;
    void drawLine(const Rect& area, Point from, Point to, Color colour, float width) override;
    void fillRect(const Rect& area, Color colour) override;
    IDeviceBacking* deviceBacking() override;
    Color getPixel(Point point) override { return Color(0, 0, 0, 0); }
    void blendPixel(Point point, Color colour) override;

    // AcceleratedRenderer
    void beginFrame(const PixelRect& window) override;
    DeviceBacking* backingObject() override { return backing; }
    void vertexArrays(float*& vertexStart, float*& colourStart) override;
    void drawBands(std::int32_t first, std::int32_t count, const GLColor* colour) override;
    void drawTexturedQuad(IBitmap& bitmap, int opacity, IBitmap* mask) override;
    void drawStrip(std::int32_t count, const GLColor* colour) override;
    void setScissor(const PixelRect& rect) override;
    void setupViewport() override;

private:
    // floor(v · scale + 0.7), kept within ±2^30.
    std::int32_t snap(float value) const;
    // The snapped rectangle cut to the frame bounds.
    PixelRect clipOf(const Rect& area) const;
    void rebuildIndexBlocks(std::int32_t width);
    void texturingOff();
    void setVertex(std::int32_t index, float x, float y);
    void setVertexColour(std::int32_t index, const GLColor& colour);
    // A bitmap drawn 1:1 at its snapped origin, optionally through a mask.
    void drawImage(IBitmap& image, const Rect& destination, Point source, IBitmap* mask, Point maskPoint,
                   int opacity);

    PixelRect bounds;
    PixelRect frame;
    DeviceBacking* backing;
    std::array<float, 8> texCoords0 {};
    std::array<float, 8> texCoords1 {};
    std::vector<float> vertices;
    std::vector<float> colours;
    // 32-bit so that frames of any width index their columns.
    std::vector<std::uint32_t> indices;
    std::array<std::int32_t, 4> blockOffsets {};
    std::int32_t indexWidth = -1;
    bool textured = false;
    bool constantColour = false;
    GLColor cachedColour;
    OpenGLTextureList* textures;
    GLFunctions gl;
};

} // namespace gui
