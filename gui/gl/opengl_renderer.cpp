/*
 * Turns canvas calls into fixed-function OpenGL drawing from client-side arrays. Coordinates are
 * snapped to pixels and clipped, written into shared vertex arrays and drawn as triangle strips,
 * either directly or through the index blocks for lattices of columns. Each drawing call
 * overwrites the arrays from the start. isAvailable must succeed first, with the context current,
 * because it loads the multitexture calls and sets the blend and texture state; beginFrame then
 * fixes the viewport. Colours are premultiplied to match the blend function.
 */
#include "gui/gl/opengl_renderer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "gui/core/device_backing.h"
#include "gui/render/column_evaluator.h"
#include "gui/render/line_walk.h"
#include "gui/render/pixel_snap.h"

namespace gui {

namespace {

constexpr float colourEpsilon = 1.1920929e-7f; // 2^-23
// Where a vertex column sits in its pixel column: just before the pixel centre,
// far enough that a rasteriser snapping to 1/16 pixel still leaves the centre
// inside (at 0.499 the snap lands on the centre and the fill rule drops the
// first row of a turned plot).
constexpr float columnBias = 0.45f;

// 65025 is 255 * 255: one factor brings the component to 0..1 and the other the alpha. With r =
// 255, a = 128 and full opacity, red becomes 255 * 128 / 65025, about 0.5, the same as the alpha
// 128 / 255.
GLColor premultiplied(Color c, int opacity = 255)
{
    const float a = float(div255(std::uint32_t(c.a) * std::uint32_t(std::clamp(opacity, 0, 255))));
    return GLColor {float(c.r) * a / 65025.0f, float(c.g) * a / 65025.0f, float(c.b) * a / 65025.0f, a / 255.0f};
}

// A gradient colour (0..255 components, straight alpha) premultiplied with the opacity.
GLColor premultiplied(const FloatColor& c, int opacity)
{
    // The test v > 0 is false for NaN, so it becomes 0 here instead of reaching the colour array.
    auto unit = [](float v) { return v > 0 ? (v < 255 ? v : 255.0f) : 0.0f; };
    const float a = unit(c.a) * float(std::clamp(opacity, 0, 255)) / 255.0f;
    return GLColor {unit(c.r) * a / 65025.0f, unit(c.g) * a / 65025.0f, unit(c.b) * a / 65025.0f, a / 255.0f};
}

GLColor scaled(const GLColor& c, float m) { return GLColor {c.r * m, c.g * m, c.b * m, c.a * m}; }

GLColor mixed(const GLColor& a, const GLColor& b, float t)
{
    return GLColor {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// The colour with its alpha multiplied by a 0..255 factor (div255), premultiplied.
GLColor withFactor(Color c, std::int32_t k)
{
    c.a = std::uint8_t(div255(std::uint32_t(c.a) * std::uint32_t(std::clamp(k, 0, 255))));
    return premultiplied(c);
}

float unitClamp(float v) { return v > 0 ? (v < 1 ? v : 1.0f) : 0.0f; }

PixelRect transposed(const PixelRect& r) { return PixelRect(r.top, r.left, r.bottom, r.right); }

// Makes the active texture unit multiply the previous stage by the texture; the operands choose
// whether each side supplies its colour or an alpha. The caller must select the unit first.
void setCombine(const GLFunctions& gl, GLenum rgbOperand0, GLenum rgbOperand1)
{
    gl.texEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    gl.texEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
    gl.texEnvi(GL_TEXTURE_ENV, GL_SRC0_RGB, GL_PREVIOUS);
    gl.texEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GLint(rgbOperand0));
    gl.texEnvi(GL_TEXTURE_ENV, GL_SRC1_RGB, GL_TEXTURE);
    gl.texEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GLint(rgbOperand1));
    // Texture alpha holds 255 - alpha (the bitmap's layout).
    gl.texEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
    gl.texEnvi(GL_TEXTURE_ENV, GL_SRC0_ALPHA, GL_PREVIOUS);
    gl.texEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    gl.texEnvi(GL_TEXTURE_ENV, GL_SRC1_ALPHA, GL_TEXTURE);
    gl.texEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

} // namespace

OpenGLRenderer::OpenGLRenderer(DeviceBacking* backing, const GLFunctions& functions)
    : backing(backing), textures(new OpenGLTextureList), gl(functions)
{
    rebuildIndexBlocks(0);
}

OpenGLRenderer::~OpenGLRenderer() { textures->dropReference(); }

float OpenGLRenderer::scale() const { return backing != nullptr ? backing->scale() : 1.0f; }

IDeviceBacking* OpenGLRenderer::deviceBacking() { return backing; }

std::int32_t OpenGLRenderer::snap(float value) const { return snapToPixel(value, scale()); }

// Where the area and the frame do not meet, the result has a width or height of zero or less,
// which callers test before drawing.
PixelRect OpenGLRenderer::clipOf(const Rect& area) const
{
    return PixelRect(std::max(snap(area.left), bounds.left), std::max(snap(area.top), bounds.top),
                     std::min(snap(area.right), bounds.right), std::min(snap(area.bottom), bounds.bottom));
}

bool OpenGLRenderer::isAvailable(std::int32_t accelerationSetting)
{
    if (gl.getString == nullptr)
        return false;
    // glGetString returns null without a current context. The scan reads only the leading numbers,
    // so "1.4.0" gives 1 and 4. Version 1.3 is the least accepted because multitexture and the
    // combine modes became core there.
    const char* version = reinterpret_cast<const char*>(gl.getString(GL_VERSION));
    int major = 0, minor = 0;
    if (version == nullptr || std::sscanf(version, "%d.%d", &major, &minor) != 2)
        return false;
    if (major < 1 || (major == 1 && minor < 3))
        return false;
    const char* extensions = reinterpret_cast<const char*>(gl.getString(GL_EXTENSIONS));
    if (extensions == nullptr || std::strstr(extensions, "GL_ARB_texture_non_power_of_two") == nullptr)
        return false;
    if ((accelerationSetting & 0x10) == 0) {
        const char* vendor = reinterpret_cast<const char*>(gl.getString(GL_VENDOR));
        std::string upper = vendor != nullptr ? vendor : "";
        for (char& c : upper)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        if (upper.find("MATROX") != std::string::npos)
            return false;
    }
    if (!gl.loadMultitexture())
        return false;

    gl.matrixMode(GL_MODELVIEW);
    gl.loadIdentity();
    gl.shadeModel(GL_SMOOTH);
    gl.disable(GL_DEPTH_TEST);
    gl.activeTexture(GL_TEXTURE0);
    // Unit 0: the bitmap's premultiplied colour times the opacity in the vertex alpha.
    setCombine(gl, GL_SRC_ALPHA, GL_SRC_COLOR);
    gl.enable(GL_BLEND);
    gl.blendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // Unit 1: colour and alpha times the mask's alpha.
    gl.activeTexture(GL_TEXTURE1);
    setCombine(gl, GL_SRC_COLOR, GL_ONE_MINUS_SRC_ALPHA);
    gl.activeTexture(GL_TEXTURE0);
    gl.enableClientState(GL_VERTEX_ARRAY);
    gl.clientActiveTexture(GL_TEXTURE1);
    gl.texCoordPointer(2, GL_FLOAT, 0, texCoords1.data());
    gl.clientActiveTexture(GL_TEXTURE0);
    gl.texCoordPointer(2, GL_FLOAT, 0, texCoords0.data());
    gl.enableClientState(GL_COLOR_ARRAY);
    // These flags mirror the context, so that setColor and texturingOff can skip needless calls.
    // Changing that state elsewhere without them would give the next draw the wrong colour source.
    textured = false;
    constantColour = false;
    setupViewport();
    return true;
}

// Precomputes strip indices for lattices of vertices stored column by column. Each band zigzags
// between two neighbouring rows: with 3 vertices per column, band 0 reads 0, 1, 3, 4, 6, 7 and
// band 1 reads 1, 2, 4, 5, 7, 8. A band starts 2 * band * columns after its block's offset, and a
// prefix of it draws just the first columns.
void OpenGLRenderer::rebuildIndexBlocks(std::int32_t width)
{
    indexWidth = std::max(width, 0);
    const std::uint32_t columns = std::uint32_t(indexWidth) + 1;
    struct Block
    {
        std::uint32_t perColumn, bands, columns;
    };
    // In order: the three rows of fillColumnsByFunction, a plot with one curve (4 + 2 rows), a
    // plot with two (8 + 2), and the 4 by 4 lattice of drawLine. There are width + 1 columns
    // because both the left and right edges are emitted.
    const Block blocks[4] = {{3, 2, columns}, {6, 5, columns}, {10, 9, columns}, {4, 3, 4}};
    indices.clear();
    for (std::size_t k = 0; k < 4; ++k) {
        blockOffsets[k] = std::int32_t(indices.size());
        const Block& b = blocks[k];
        for (std::uint32_t band = 0; band < b.bands; ++band) {
            for (std::uint32_t j = 0; j < b.columns; ++j) {
                indices.push_back(j * b.perColumn + band);
                indices.push_back(j * b.perColumn + band + 1);
            }
        }
    }
    // Room for 10 vertices per column, the largest lattice, and at least the 16 of a line. This
    // can move the storage, so setupViewport must then register the arrays again.
    const std::size_t count = std::max<std::size_t>(10 * std::size_t(columns), 16);
    vertices.assign(2 * count, 0.0f);
    colours.assign(4 * count, 0.0f);
}

void OpenGLRenderer::setViewport(const PixelRect& window)
{
    if (window == frame)
        return;
    frame = window;
    bounds = PixelRect(0, 0, std::max(window.width(), 0), std::max(window.height(), 0));
    // Sized for the longer side: a plot turned by orientation 1 runs its columns down the frame.
    const std::int32_t span = std::max(bounds.right, bounds.bottom);
    if (span != indexWidth) {
        rebuildIndexBlocks(span);
        indexBlocksRebuilt();
    }
    setupViewport();
}

void OpenGLRenderer::setupViewport()
{
    gl.viewport(frame.left, frame.top, bounds.right, bounds.bottom);
    gl.matrixMode(GL_PROJECTION);
    gl.loadIdentity();
    // Top and bottom are exchanged so that y grows downwards and one unit is one frame pixel.
    gl.ortho(0, bounds.right, bounds.bottom, 0, 0, 1);
    gl.matrixMode(GL_MODELVIEW);
    gl.vertexPointer(2, GL_FLOAT, 0, vertices.data());
    gl.colorPointer(4, GL_FLOAT, 0, colours.data());
}

void OpenGLRenderer::beginFrame(const PixelRect& window)
{
    setViewport(window);
    auto& pending = textures->pending;
    if (!pending.empty()) {
        gl.deleteTextures(GLsizei(pending.size()), pending.data());
        pending.clear();
    }
    // glClear obeys the scissor test, so a drawing method that sets a scissor has to switch it off
    // again before it returns.
    gl.clear(GL_COLOR_BUFFER_BIT);
}

void OpenGLRenderer::vertexArrays(float*& vertexStart, float*& colourStart)
{
    vertexStart = vertices.data();
    colourStart = colours.data();
}

void OpenGLRenderer::setScissor(const PixelRect& rect)
{
    if (rect == bounds) {
        gl.disable(GL_SCISSOR_TEST);
        return;
    }
    // Frame rows count from the top, OpenGL's from the bottom. In a frame from 0 to 80, rows 10 to
    // 30 give y = 80 - 30 = 50 with height 20.
    gl.scissor(rect.left + frame.left, frame.bottom - rect.bottom, std::max(rect.width(), 0),
               std::max(rect.height(), 0));
    gl.enable(GL_SCISSOR_TEST);
}

void OpenGLRenderer::setColor(const GLColor* colour)
{
    if (colour != nullptr) {
        const bool wasOff = !constantColour;
        if (wasOff)
            gl.disableClientState(GL_COLOR_ARRAY);
        const GLColor& c = *colour;
        // Drawing from the colour array leaves the current colour undefined, so on switching back
        // it is sent even if it equals the cached one.
        if (wasOff || std::fabs(c.r - cachedColour.r) > colourEpsilon || std::fabs(c.g - cachedColour.g) > colourEpsilon ||
            std::fabs(c.b - cachedColour.b) > colourEpsilon || std::fabs(c.a - cachedColour.a) > colourEpsilon) {
            gl.color4f(c.r, c.g, c.b, c.a);
            cachedColour = c;
        }
        constantColour = true;
    } else if (constantColour) {
        gl.enableClientState(GL_COLOR_ARRAY);
        constantColour = false;
    }
}

void OpenGLRenderer::texturingOff()
{
    if (!textured)
        return;
    gl.disable(GL_TEXTURE_2D);
    gl.disableClientState(GL_TEXTURE_COORD_ARRAY);
    textured = false;
}

void OpenGLRenderer::drawBands(std::int32_t first, std::int32_t count, const GLColor* colour)
{
    texturingOff();
    setColor(colour);
    gl.drawElements(GL_TRIANGLE_STRIP, count, GL_UNSIGNED_INT, indices.data() + first);
}

void OpenGLRenderer::drawStrip(std::int32_t count, const GLColor* colour)
{
    texturingOff();
    setColor(colour);
    gl.drawArrays(GL_TRIANGLE_STRIP, 0, count);
}

void OpenGLRenderer::bindTexture(IBitmap& bitmap)
{
    // The texture is kept on the bitmap, so later draws find it again. The cast holds only while
    // that texture is an OpenGLTexture.
    auto* texture = static_cast<OpenGLTexture*>(bitmap.texture());
    if (texture == nullptr) {
        texture = new OpenGLTexture;
        bitmap.setTexture(texture);
    }
    texture->upload(*textures, bitmap, gl);
}

void OpenGLRenderer::drawTexturedQuad(IBitmap& bitmap, int opacity, IBitmap* mask)
{
    bindTexture(bitmap);
    if (!textured) {
        gl.enable(GL_TEXTURE_2D);
        gl.enableClientState(GL_TEXTURE_COORD_ARRAY);
        textured = true;
    }
    if (mask != nullptr) {
        gl.activeTexture(GL_TEXTURE1);
        bindTexture(*mask);
        gl.enable(GL_TEXTURE_2D);
        gl.clientActiveTexture(GL_TEXTURE1);
        gl.enableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    // Unit 0 takes only the alpha of this colour and multiplies the texture by it, so the black
    // never shows.
    const GLColor c {0, 0, 0, float(std::clamp(opacity, 0, 255)) / 255.0f};
    setColor(&c);
    gl.drawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (mask != nullptr) {
        // Undone while unit 1 is still selected; left on, this mask would also apply to the next
        // unmasked bitmap. Ending on unit 0 lets texturingOff act on the right unit.
        gl.disableClientState(GL_TEXTURE_COORD_ARRAY);
        gl.clientActiveTexture(GL_TEXTURE0);
        gl.disable(GL_TEXTURE_2D);
        gl.activeTexture(GL_TEXTURE0);
    }
}

void OpenGLRenderer::setVertex(std::int32_t index, float x, float y)
{
    vertices[std::size_t(2 * index)] = x;
    vertices[std::size_t(2 * index + 1)] = y;
}

void OpenGLRenderer::setVertexColour(std::int32_t index, const GLColor& c)
{
    float* p = colours.data() + 4 * std::size_t(index);
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = c.a;
}

void OpenGLRenderer::fillRect(const Rect& area, Color colour)
{
    const PixelRect r = clipOf(area);
    if (r.width() < 1 || r.height() < 1)
        return;
    setVertex(0, float(r.left), float(r.top));
    setVertex(1, float(r.right), float(r.top));
    setVertex(2, float(r.left), float(r.bottom));
    setVertex(3, float(r.right), float(r.bottom));
    const GLColor c = premultiplied(colour);
    drawStrip(4, &c);
    drawingDone();
}

void OpenGLRenderer::blendPixel(Point point, Color colour)
{
    fillRect(Rect(point.x, point.y, point.x + 1, point.y + 1), colour);
}

void OpenGLRenderer::drawImage(IBitmap& image, const Rect& destination, Point source, IBitmap* mask,
                               Point maskPoint, int opacity)
{
    if (image.pixels() == nullptr || (mask != nullptr && mask->pixels() == nullptr) || opacity <= 0)
        return;
    const PixelRect clip = clipOf(destination);
    if (clip.width() < 1 || clip.height() < 1)
        return;
    // The pixel at which the image's own origin falls. At scale 1, a destination at x = 100 with
    // source x = 20 puts it at 80; for an image 200 wide, the left edge then reads (100 - 80) /
    // 200 = 0.1.
    const std::int32_t ox = snap(destination.left - source.x), oy = snap(destination.top - source.y);
    const PixelRect ib = image.pixelBounds();
    PixelRect r = clip;
    // Clipping to the image, and below to the mask, keeps texture coordinates inside the bitmaps.
    // What passes the size test therefore has bitmaps of non-zero size to divide by.
    r.intersect(ib.offsetBy(ox, oy));
    std::int32_t mx = 0, my = 0;
    PixelRect mb;
    if (mask != nullptr) {
        mx = snap(destination.left - maskPoint.x);
        my = snap(destination.top - maskPoint.y);
        mb = mask->pixelBounds();
        r.intersect(mb.offsetBy(mx, my));
    }
    if (r.width() < 1 || r.height() < 1)
        return;
    const float xs[4] = {float(r.left), float(r.right), float(r.left), float(r.right)};
    const float ys[4] = {float(r.top), float(r.top), float(r.bottom), float(r.bottom)};
    for (std::int32_t i = 0; i < 4; ++i) {
        setVertex(i, xs[i], ys[i]);
        texCoords0[std::size_t(2 * i)] = (xs[i] - float(ox)) / float(ib.width());
        texCoords0[std::size_t(2 * i + 1)] = (ys[i] - float(oy)) / float(ib.height());
        if (mask != nullptr) {
            texCoords1[std::size_t(2 * i)] = (xs[i] - float(mx)) / float(mb.width());
            texCoords1[std::size_t(2 * i + 1)] = (ys[i] - float(my)) / float(mb.height());
        }
    }
    drawTexturedQuad(image, std::min(opacity, 255), mask);
    drawingDone();
}

void OpenGLRenderer::drawBitmap(IBitmap& image, const Rect& destination, Point source, int opacity)
{
    drawImage(image, destination, source, nullptr, Point(), opacity);
}

void OpenGLRenderer::drawBitmapMasked(IBitmap& image, const Rect& destination, Point source, IBitmap& mask,
                                      Point maskPoint, int opacity)
{
    drawImage(image, destination, source, &mask, maskPoint, opacity);
}

// Draws a lattice of 4 by 4 vertices: two columns at each end of the line and four rows across its
// thickness. Only the four innermost vertices carry the colour, and blending towards the
// transparent rim gives soft edges.
void OpenGLRenderer::drawLine(const Rect& area, Point from, Point to, Color colour, float width)
{
    const PixelRect clip = clipOf(area);
    if (clip.width() < 1 || clip.height() < 1)
        return;
    const std::optional<LineWalk> walk = lineWalkOf(from, to, width, scale());
    if (!walk)
        return;
    const bool majorY = walk->majorY;
    const float slope = walk->slope, g = walk->g;
    const float startMajor = walk->startMajor, startMinor = walk->startMinor;
    const float endMajor = walk->endMajor, endMinor = walk->endMinor;
    const float R = walk->halfWidth;
    // At least 0.5, so the inner rows m + 1 - S and m + S never cross. With R = 2 and g = 0.5, S
    // is 1.5 and the rows lie at m - 2, m - 0.5, m + 1.5 and m + 3.
    const float S = std::max(R - g, 0.5f);
    const float columnMajor[4] = {startMajor - 0.5f, startMajor + 0.5f, endMajor - 0.5f, endMajor + 0.5f};
    const float columnMinor[4] = {startMinor - slope, startMinor, endMinor - slope, endMinor};
    const GLColor c = premultiplied(colour);
    const GLColor clear;
    for (std::int32_t column = 0; column < 4; ++column) {
        const float m = columnMinor[column];
        const float rows[4] = {m - R, m + 1 - S, m + S, m + R + 1};
        for (std::int32_t row = 0; row < 4; ++row) {
            const std::int32_t index = column * 4 + row;
            if (majorY)
                setVertex(index, rows[row], columnMajor[column]);
            else
                setVertex(index, columnMajor[column], rows[row]);
            const bool inner = (row == 1 || row == 2) && (column == 1 || column == 2);
            setVertexColour(index, inner ? c : clear);
        }
    }
    // The lattice may reach outside the area and, being slanted, cannot be trimmed at its
    // vertices, so the scissor cuts it.
    setScissor(clip);
    for (std::int32_t band = 0; band < 3; ++band)
        drawBands(blockOffsets[3] + 2 * band * 4, 8, nullptr);
    setScissor(bounds);
    drawingDone();
}

// Cuts the visible range at the gradient's stops and draws one quad per piece, blending between
// its end colours. Directions 0 and 1 run along x, others along y; odd ones put first at the low
// edge, even ones at the high edge.
void OpenGLRenderer::fillGradient(const IGradient& gradient, const Rect& area, std::int32_t direction, float first,
                                  float second, int opacity)
{
    const PixelRect clip = clipOf(area);
    if (clip.width() < 1 || clip.height() < 1 || opacity <= 0)
        return;
    const std::int32_t stops = gradient.stopCount();
    if (stops <= 0)
        return;
    const bool alongX = direction == 0 || direction == 1;
    const bool odd = (direction & 1) != 0;
    const PixelRect whole(snap(area.left), snap(area.top), snap(area.right), snap(area.bottom));
    const float wholeLo = float(alongX ? whole.left : whole.top), wholeHi = float(alongX ? whole.right : whole.bottom);
    const std::int32_t lo = alongX ? clip.left : clip.top, hi = alongX ? clip.right : clip.bottom;
    if (!(wholeHi > wholeLo))
        return;
    const float atLo = odd ? first : second, atHi = odd ? second : first;
    // Positions at the clip's edges, measured over the whole area so that clipping does not shift
    // the colours. With the area from 0 to 200, the clip from 50 to 150 and positions rising from
    // 0 to 1, p0 is 0.25 and p1 is 0.75. Then k is 100 / 0.5 = 200, and a stop at 0.5 falls on
    // pixel 0.25 * 200 + 50 = 100.
    const float p0 = atLo + (float(lo) - wholeLo) / (wholeHi - wholeLo) * (atHi - atLo);
    const float p1 = atLo + (float(hi) - wholeLo) / (wholeHi - wholeLo) * (atHi - atLo);
    if (!std::isfinite(p0) || !std::isfinite(p1))
        return;
    const bool forward = p1 >= p0;
    const bool flat = p1 == p0;
    const float k = flat ? 0.0f : float(hi - lo) / (p1 - p0);
    std::int32_t index = gradient.segmentIndexAt(p0);
    if (index < 0)
        return;
    // Falling positions meet the stops in reverse, so the walk starts one stop lower and counts
    // down.
    if (!forward)
        --index;

    auto quad = [&](std::int32_t from, std::int32_t to, const GLColor& c0, const GLColor& c1) {
        if (alongX) {
            setVertex(0, float(from), float(clip.top));
            setVertex(1, float(from), float(clip.bottom));
            setVertex(2, float(to), float(clip.top));
            setVertex(3, float(to), float(clip.bottom));
        } else {
            setVertex(0, float(clip.left), float(from));
            setVertex(1, float(clip.right), float(from));
            setVertex(2, float(clip.left), float(to));
            setVertex(3, float(clip.right), float(to));
        }
        setVertexColour(0, c0);
        setVertexColour(1, c0);
        setVertexColour(2, c1);
        setVertexColour(3, c1);
        drawStrip(4, nullptr);
    };

    GLColor start = premultiplied(gradient.colourAt(p0), opacity);
    std::int32_t edge = lo;
    while (edge < hi) {
        std::int32_t end = hi;
        GLColor endColour = start;
        if (index >= 0 && index < stops) {
            const float position = gradient.stopPosition(index);
            const bool before = !flat && (forward ? position < p1 : position > p1);
            if (before) {
                const double pixel = std::trunc(double(position - p0) * double(k) + double(lo));
                // Compared as doubles before the conversion, since a nearly flat gradient can give
                // a pixel beyond the integer range. A stop at the current edge draws no quad but
                // still changes the start colour, so two stops at one position make a hard step.
                end = pixel > double(edge) ? (pixel < double(hi) ? std::int32_t(pixel) : hi) : edge;
                endColour = premultiplied(gradient.stopColour(index), opacity);
            } else {
                endColour = premultiplied(gradient.colourAt(p1), opacity);
            }
        }
        if (end > edge)
            quad(edge, end, start, endColour);
        start = endColour;
        edge = end;
        index += forward ? 1 : -1;
    }
    drawingDone();
}

// Samples the curve once per pixel column but writes vertices only where its course changes
// enough. Mode 1 makes a band around the middle of the value rectangle, fading to its edges; other
// modes fill from top to bottom. In both, the value scales the opacity.
void OpenGLRenderer::fillColumnsByFunction(std::int32_t mode, ICurve& curve, const Rect& area, const Rect& valueRect,
                                           Point origin, Color colour, Color edgeColour, float minimum)
{
    const PixelRect clip = clipOf(area);
    if (clip.width() < 1 || clip.height() < 1)
        return;
    const float s = scale();
    const std::int32_t top = snap(valueRect.top), bottom = snap(valueRect.bottom);
    const std::int32_t middle = std::int32_t((std::int64_t(top) + bottom) / 2);
    const std::int32_t columnStart = snap(area.left - origin.x);
    const std::int32_t perColumn = mode == 1 ? 3 : 2;
    auto valueAt = [&](std::int32_t i) {
        // Columns past the last visible one repeat its sample. NaN fails the test v >= 0 and
        // counts as 0.
        const float v = curve.value(float(std::min(i, clip.right - 1) - columnStart) / s);
        return v >= 0 ? std::min(v, 1.0f) : 0.0f;
    };
    const GLColor clear;
    setScissor(clip);
    std::int32_t emitted = 0, lastEmitted = clip.left;
    float lastValue = 0, lastStep = 0;
    float previous = 0;
    // Reads one column ahead, because the decision for a column needs the next value. Running to
    // clip.right + 1 gets the right edge written too, so the last pixel is covered.
    for (std::int32_t i = clip.left; i <= clip.right + 1; ++i) {
        const float current = valueAt(i);
        const std::int32_t column = i - 1;
        if (column >= clip.left) {
            const float v = previous, next = current;
            bool emit = column == clip.left || column == clip.right;
            if (!emit) {
                // Up to 4 columns from the last emitted one, a change of step counts: from 0.02 to
                // 0.15 is 0.13, above 0.1. Further on, slow drift counts, and a next value 0.015
                // from the last emitted one is enough.
                const std::int32_t j = column - lastEmitted;
                if (j > 4)
                    emit = std::fabs(next - lastValue) > 0.01f;
                else
                    emit = std::fabs((next - v) - lastStep) > 0.1f;
            }
            if (emit) {
                const float x = float(column) + columnBias;
                const std::int32_t k = std::int32_t(v * 255);
                const std::int32_t base = emitted * perColumn;
                if (mode == 1) {
                    // The minimum is the share of the half height left at value 0. With a height
                    // of 100, minimum 0.2 and v = 0.5, h is 50 * (0.8 * 0.5 + 0.2) = 30.
                    const float h = float(bottom - top) / 2 * ((1 - minimum) * v + minimum);
                    setVertex(base, x, float(middle) - h);
                    setVertex(base + 1, x, float(middle));
                    setVertex(base + 2, x, float(middle) + h);
                    setVertexColour(base, clear);
                    setVertexColour(base + 1, withFactor(colour, k));
                    setVertexColour(base + 2, clear);
                } else {
                    setVertex(base, x, float(top));
                    setVertex(base + 1, x, float(bottom));
                    setVertexColour(base, withFactor(colour, k));
                    setVertexColour(base + 1, withFactor(edgeColour, k));
                }
                ++emitted;
                lastEmitted = column;
                lastValue = v;
                lastStep = next - v;
            }
        }
        previous = current;
    }
    if (mode == 1) {
        // Bands are spaced for the full width, so the second starts 2 * columns later although
        // only 2 * emitted indices are read.
        const std::int32_t columns = indexWidth + 1;
        drawBands(blockOffsets[0], 2 * emitted, nullptr);
        drawBands(blockOffsets[0] + 2 * columns, 2 * emitted, nullptr);
    } else {
        drawStrip(2 * emitted, nullptr);
    }
    setScissor(bounds);
    drawingDone();
}

namespace {

// What the plot keeps next to each curve's evaluator.
struct PlotTrack
{
    ColumnEvaluator evaluator;
    // Slopes arrive one column ahead: following becomes emitted when the loop moves on, and
    // recorded keeps those of the last column written, as the yardstick for skipping.
    ColumnEvaluator::Slopes emitted {};
    ColumnEvaluator::Slopes following {};
    ColumnEvaluator::Slopes recorded {};
    float sample = 0;       // the emitted column's own sample
    float nextSample = 0;   // the following column's
    bool fill = false;      // only the lowest curve
};

// The vertical extent of one curve in one column: four coordinates from the
// bottom up; moves the running limit to the curve's outer upper edge.
void plotStrokeColumnSpan(PlotTrack& t, float& limit, float previousVertex, float out[4])
{
    // y grows downwards, so upper edges have the smaller values. A stroke of thickness k on slope
    // s is k * sqrt(s * s + 1) tall within a column, which r1 and r2 supply for the two sides.
    const float y = t.sample;
    const float s1 = t.emitted.up, s2 = t.emitted.down;
    const float k = t.evaluator.lineWidthPixels(), e = t.evaluator.edgeWidthPixels();
    const float r1 = std::sqrt(s1 * s1 + 1), r2 = std::sqrt(s2 * s2 + 1);
    const float upper = y - (k * r1 + s1) / 2;
    const float outerUpper = upper - e / 2 * r1;
    const float lower = y + (k * r2 + s2) / 2;
    // For a flat line with y = 50, k = 2 and e = 1, upper is 49, outerUpper 48.5, lower 51,
    // outerLower 52.5, innerLower 51 and innerUpper 50. As the lowest curve with a limit of 100 it
    // returns 100, 52.5, 51 and 50 and moves the limit to 48.5.
    float outerLower = lower + e / 2 * r2 + 1;
    // Using y + 0.5 as the bound on both sides keeps the inner edges from crossing on steep
    // slopes.
    float innerLower = std::max(y + 0.5f, lower - s2);
    float innerUpper = std::min(s1 + upper + 1, y + 0.5f);
    float g = limit;
    if (t.fill) {
        g = std::max(g, outerLower);
        limit = g;
    } else if (outerLower > g) {
        // Overlaps the curve beneath: meet it between the two lines.
        g = previousVertex;
        innerUpper = std::min(innerUpper, g);
        // With the lower curve's inner edge at 60 and this one's at 50, they meet at 55; a gap of
        // one pixel or less is left alone.
        if (g - innerUpper > 1)
            g = (g + innerUpper) / 2;
        innerLower = g;
        outerLower = g;
    }
    out[0] = g;
    out[1] = std::min(outerLower, g);
    out[2] = std::min(innerLower, g);
    out[3] = std::min(innerUpper, g);
    limit = std::min(limit, outerUpper);
    t.recorded = t.emitted;
}

} // namespace

// Draws one or two curves as stacked bands from the plot's bottom to its top. Each emitted column
// gets four vertices per curve, lowest curve first, and two more for the area above. Columns where
// the slopes hardly change are skipped, and the index blocks join the rest into strips.
void OpenGLRenderer::plotFunction(const CurveStyle& style, const Rect& area, const Rect& plotRect, Point origin,
                                  std::int32_t orientation, int opacity)
{
    if (style.curveCount < 1)
        return;
    const std::int32_t count = std::min(style.curveCount, 2);
    for (std::int32_t i = 0; i < count; ++i)
        if (style.curves[i].curve == nullptr)
            return;
    const PixelRect deviceClip = clipOf(area);
    if (deviceClip.width() < 1 || deviceClip.height() < 1)
        return;
    const bool turned = orientation == 1;
    PixelRect clip = deviceClip;
    PixelRect plot(snap(plotRect.left), snap(plotRect.top), snap(plotRect.right), snap(plotRect.bottom));
    std::int32_t columnStart = snap(area.left - origin.x), rowStart = snap(area.top - origin.y);
    // A turned plot is computed as an upright one with its axes exchanged; place swaps them back,
    // while the scissor keeps the untransposed rectangle.
    if (turned) {
        clip = transposed(clip);
        plot = transposed(plot);
        std::swap(columnStart, rowStart);
    }
    // Without height the band colours have nothing to divide by.
    if (plot.width() <= 0 || plot.height() <= 0)
        return;
    const float s = scale();
    const float top = float(plot.top), bottom = float(plot.bottom), height = bottom - top;

    const GLColor topColour = premultiplied(style.topColour, opacity);
    const GLColor bottomColour = premultiplied(style.bottomColour, opacity);
    GLColor above[2], line[2], below[2];
    PlotTrack tracks[2];
    for (std::int32_t i = 0; i < count; ++i) {
        const CurveStyle::Curve& c = style.curves[i];
        above[i] = premultiplied(c.colourAbove, opacity);
        line[i] = premultiplied(c.lineColour, opacity);
        below[i] = premultiplied(c.colourBelow, opacity);
        tracks[i].evaluator.init(s, *c.curve, c.lineWidth, c.edgeWidth, clip.left - columnStart, float(rowStart));
        // Curves are listed from the top down, so the last one borders the area at the bottom.
        tracks[i].fill = i == count - 1;
    }
    const IGradient* plotGradient = style.plotGradient;
    const std::int32_t gradientStops = plotGradient != nullptr ? plotGradient->stopCount() : 0;
    auto plotPosition = [&](std::int32_t column) { return float(column - plot.left) / float(plot.width()); };
    std::int32_t nextStop = plotGradient != nullptr ? std::max(plotGradient->segmentIndexAt(plotPosition(clip.left)), 0) : 0;
    float recordedAlpha = 1;

    // 6 or 10, which must match the vertices per column of index blocks 1 and 2.
    const std::int32_t perColumn = 4 * count + 2;
    auto place = [&](std::int32_t index, float along, float across) {
        if (turned)
            setVertex(index, across, along);
        else
            setVertex(index, along, across);
    };

    setScissor(deviceClip);
    std::int32_t emitted = 0, lastEmitted = clip.left - 1;
    for (std::int32_t j = clip.left; j <= clip.right + 1; ++j) {
        const std::int32_t step = std::min(j, clip.right - 1) - columnStart;
        for (std::int32_t i = 0; i < count; ++i) {
            PlotTrack& t = tracks[i];
            t.emitted = t.following;
            t.sample = t.nextSample;
            t.following = t.evaluator.next(step);
            t.nextSample = t.evaluator.centreSample();
        }
        const std::int32_t column = j - 1;
        if (column < clip.left)
            continue;
        bool emit = column == clip.left || column == clip.right;
        // Tightens with the distance skipped, since a slope error adds up: 0.2 one column on, 0.05
        // after four. lastEmitted starts one left of the clip, so the divisor is at least 1.
        const float tolerance = 0.2f / float(column - lastEmitted);
        for (std::int32_t i = 0; i < count && !emit; ++i) {
            const PlotTrack& t = tracks[i];
            // The following slopes are tested too, so the column just before a bend is written and
            // the bend does not smear back over the skipped columns.
            emit = std::fabs(t.emitted.up - t.recorded.up) > tolerance ||
                   std::fabs(t.emitted.down - t.recorded.down) > tolerance ||
                   std::fabs(t.following.up - t.recorded.up) > tolerance ||
                   std::fabs(t.following.down - t.recorded.down) > tolerance;
        }
        float m = 1;
        if (plotGradient != nullptr) {
            const float position = plotPosition(column);
            m = unitClamp(plotGradient->colourAt(position).a / 255.0f);
            if (nextStop < gradientStops && position >= plotGradient->stopPosition(nextStop)) {
                emit = true;
                while (nextStop < gradientStops && position >= plotGradient->stopPosition(nextStop))
                    ++nextStop;
            }
            if (std::fabs(m - recordedAlpha) > 0.1f) {
                emit = true;
                recordedAlpha = m;
            }
        }
        if (!emit)
            continue;

        const float x = float(column) + columnBias;
        const std::int32_t base = emitted * perColumn;
        float limit = bottom;
        float previousVertex = bottom;
        for (std::int32_t k = 0; k < count; ++k) {
            const std::int32_t i = count - 1 - k;
            PlotTrack& t = tracks[i];
            float span[4];
            plotStrokeColumnSpan(t, limit, previousVertex, span);
            previousVertex = span[3];
            const std::int32_t v = base + 4 * k;
            for (std::int32_t r = 0; r < 4; ++r)
                place(v + r, x, span[r]);
            GLColor outerLower = below[i];
            // Fades over the full plot height: with top 0, height 200 and the edge at 150, three
            // quarters of bottomColour are mixed in.
            if (k == 0 && !(bottomColour == below[i]))
                outerLower = mixed(below[i], bottomColour, unitClamp((span[1] - top) / height));
            GLColor lineColour = line[i];
            if (style.curves[i].lineGradient != nullptr)
                lineColour = premultiplied(style.curves[i].lineGradient->colourAt((t.sample - top) / height), opacity);
            setVertexColour(v, scaled(k == 0 ? bottomColour : above[i + 1], m));
            setVertexColour(v + 1, scaled(outerLower, m));
            setVertexColour(v + 2, scaled(lineColour, m));
            setVertexColour(v + 3, scaled(lineColour, m));
        }
        const std::int32_t last = base + 4 * count;
        place(last, x, limit);
        // Keeps the strip from folding over when a curve rises above the plot's top.
        place(last + 1, x, std::min(top, limit));
        GLColor finalColour = above[0];
        if (!(topColour == above[0]))
            finalColour = mixed(topColour, above[0], unitClamp((limit - top) / height));
        setVertexColour(last, scaled(finalColour, m));
        setVertexColour(last + 1, scaled(topColour, m));
        ++emitted;
        lastEmitted = column;
    }

    const std::int32_t blockStartIndex = blockOffsets[count == 1 ? 1 : 2];
    const std::int32_t columns = indexWidth + 1;
    auto band = [&](std::int32_t b, const GLColor* colour) {
        drawBands(blockStartIndex + 2 * b * columns, 2 * emitted, colour);
    };
    const bool gradientSet = plotGradient != nullptr;
    for (std::int32_t k = 0; k < count; ++k) {
        const std::int32_t i = count - 1 - k;
        const GLColor& beneath = k == 0 ? bottomColour : above[i + 1];
        // A band of uniform colour needs no colour array, and a transparent one is not drawn. A
        // plot gradient varies the alpha by column and so forces the array.
        if (!(below[i] == beneath) || gradientSet)
            band(4 * k, nullptr);
        else if (below[i].a > 0)
            band(4 * k, &below[i]);
        // The soft edges below and above the line blend between its colour and its surroundings,
        // so they read the array.
        band(4 * k + 1, nullptr);
        band(4 * k + 3, nullptr);
        if (style.curves[i].lineGradient != nullptr || gradientSet)
            band(4 * k + 2, nullptr);
        else
            band(4 * k + 2, &line[i]);
    }
    if (!(topColour == above[0]) || gradientSet)
        band(4 * count, nullptr);
    else if (topColour.a > 0)
        band(4 * count, &topColour);
    setScissor(bounds);
    drawingDone();
}

} // namespace gui
