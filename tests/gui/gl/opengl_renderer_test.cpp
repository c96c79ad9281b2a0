/*
 * Checks an OpenGL renderer against a software bitmap that offers the same canvas interface, and
 * watches the GL calls it makes. Picture tests paint one scene into both devices, read the GL
 * pixels back and compare, with wider tolerances where the GPU interpolates what the software
 * computes. Other tests give the renderer a function table whose wrappers count, record or
 * override calls in one shared global before passing them to the driver. Building that table
 * resets the global, so overrides and counter resets must come afterwards. Drawing needs a context
 * first, then a successful availability check, then a begun frame.
 */
#include "gui/gl/opengl_renderer.h"

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gui/core/bitmap.h"
#include "gui/core/device_backing.h"
#include "gui/core/gradient.h"
#include "support/gui/headless_gl.h"
#include "support/gui/picture.h"

using namespace gui;
using gui::test::HeadlessGL;

namespace {

// Calls the renderer made, counted through a wrapped table.
struct Calls
{
    int texImage = 0;
    int texSubImage = 0;
    int genTextures = 0;
    int bindTexture = 0;
    int draws = 0;
    int scissorOn = 0;
    int scissorOff = 0;
    // One entry per draw, in order: vertices for drawArrays, indices for drawElements.
    std::vector<GLsizei> drawCounts;
    std::vector<GLuint> deleted;
    std::vector<std::vector<GLint>> scissors;
    // The unwrapped table that the wrappers forward to; countingFunctions fills it before it hands
    // any wrapper out.
    GLFunctions real;
    // While one of these strings is null, suppliedString lets the driver answer for itself.
    const char* version = nullptr;
    const char* vendor = nullptr;
    const char* extensions = nullptr;
    // The one entry point that lookupExceptMissing reports as absent; null hides none.
    const char* missing = nullptr;

    // Sums texture traffic of every counted kind, so an unchanged total shows that none took
    // place. Deletions count by name, not by call.
    int textureCalls() const { return texImage + texSubImage + genTextures + bindTexture + int(deleted.size()); }
};
// Global because the GL table holds plain function pointers, which cannot carry an object along.
// Only one renderer's calls can be told apart at a time.
Calls calls;

void countTexImage(GLenum a, GLint b, GLint c, GLsizei d, GLsizei e, GLint f, GLenum g, GLenum h, const void* i)
{
    ++calls.texImage;
    calls.real.texImage2D(a, b, c, d, e, f, g, h, i);
}
void countTexSubImage(GLenum a, GLint b, GLint c, GLint d, GLsizei e, GLsizei f, GLenum g, GLenum h, const void* i)
{
    ++calls.texSubImage;
    calls.real.texSubImage2D(a, b, c, d, e, f, g, h, i);
}
void countGen(GLsizei n, GLuint* names)
{
    ++calls.genTextures;
    calls.real.genTextures(n, names);
}
void countBind(GLenum target, GLuint name)
{
    ++calls.bindTexture;
    calls.real.bindTexture(target, name);
}
void countDelete(GLsizei n, const GLuint* names)
{
    // Keeps the names themselves, so a test can tell which texture was deleted and not just that
    // one was.
    calls.deleted.insert(calls.deleted.end(), names, names + n);
    calls.real.deleteTextures(n, names);
}
void countDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    ++calls.draws;
    calls.drawCounts.push_back(count);
    calls.real.drawArrays(mode, first, count);
}
void countDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices)
{
    ++calls.draws;
    calls.drawCounts.push_back(count);
    calls.real.drawElements(mode, count, type, indices);
}
void countEnable(GLenum cap)
{
    // The comparison adds 1 for the scissor test and 0 for other capabilities, which are still
    // forwarded.
    calls.scissorOn += cap == GL_SCISSOR_TEST;
    calls.real.enable(cap);
}
void countDisable(GLenum cap)
{
    calls.scissorOff += cap == GL_SCISSOR_TEST;
    calls.real.disable(cap);
}
void recordScissor(GLint x, GLint y, GLsizei w, GLsizei h)
{
    // Stored in GL's order: left, bottom, width, height.
    calls.scissors.push_back({x, y, w, h});
    calls.real.scissor(x, y, w, h);
}
// Replaces the version, vendor and extension strings on request; any other name goes to the
// driver.
const GLubyte* suppliedString(GLenum name)
{
    const char* s = name == GL_VERSION ? calls.version : name == GL_VENDOR ? calls.vendor
                  : name == GL_EXTENSIONS                                   ? calls.extensions
                                                                            : nullptr;
    return s != nullptr ? reinterpret_cast<const GLubyte*>(s) : calls.real.getString(name);
}
void* lookupExceptMissing(const char* name)
{
    // A null return is how a lookup reports a function the driver lacks, so the renderer sees an
    // incomplete driver.
    if (calls.missing != nullptr && std::strcmp(name, calls.missing) == 0)
        return nullptr;
    return HeadlessGL::lookup(name);
}

// Clears the counts and overrides, then returns the driver's table with the watched entries
// swapped for wrappers. Since the wrappers share one global, a second call also zeroes what an
// earlier renderer has counted.
GLFunctions countingFunctions()
{
    calls = Calls {};
    calls.real = HeadlessGL::functions();
    GLFunctions f = calls.real;
    f.texImage2D = countTexImage;
    f.texSubImage2D = countTexSubImage;
    f.genTextures = countGen;
    f.bindTexture = countBind;
    f.deleteTextures = countDelete;
    f.drawArrays = countDrawArrays;
    f.drawElements = countDrawElements;
    f.enable = countEnable;
    f.disable = countDisable;
    f.scissor = recordScissor;
    f.getString = suppliedString;
    f.getProcAddress = lookupExceptMissing;
    return f;
}

// Wraps a plain function pointer, so the lambdas given to it cannot capture anything.
struct Curve : ICurve
{
    float (*f)(float);
    explicit Curve(float (*f)(float)) : f(f) {}
    float value(float x) override { return f(x); }
};

// An image with every alpha and colours within it (valid premultiplied pixels).
void fillPattern(Bitmap& b, std::int32_t w, std::int32_t h, std::uint32_t seed)
{
    b.setPixelSize(w, h);
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            const std::uint32_t a = (std::uint32_t(x) * 7 + std::uint32_t(y) * 13 + seed) % 256;
            // Each channel is a fraction of alpha, which keeps it at or below alpha as
            // premultiplied pixels require. With a = 200 and x = 3, r = 200 · 3 / 15 = 40.
            const std::uint32_t r = a * std::uint32_t(x % 16) / 15, g = a * std::uint32_t(y % 8) / 7,
                                bl = a * ((seed + std::uint32_t(x + y)) % 5) / 4;
            // The top byte of a pixel holds transparency, not alpha: 0 is opaque, hence 255 - a.
            b.pixels()[y * w + x] = makePixel(255 - a, r, g, bl);
        }
    b.transparency = true;
}

struct Difference
{
    int largest = 0;
    int pixelsOver = 0; // pixels with a channel beyond the tolerance
};

// Takes the worst of the four channels for each pixel, so a pixel counts once however many
// channels are off. Channel differences of 0, 3, 1 and 2 with tolerance 1 give a worst of 3 and
// one pixel over. The size comes from the first bitmap, so both must have the same dimensions.
Difference compare(Bitmap& a, Bitmap& b, int tolerance)
{
    Difference d;
    const std::int32_t n = a.pixelWidth() * a.pixelHeight();
    for (std::int32_t i = 0; i < n; ++i) {
        int worst = 0;
        for (int shift = 0; shift < 32; shift += 8)
            worst = std::max(worst, std::abs(int((a.pixels()[i] >> shift) & 0xFF) - int((b.pixels()[i] >> shift) & 0xFF)));
        d.largest = std::max(d.largest, worst);
        d.pixelsOver += worst > tolerance;
    }
    return d;
}

// Draws one scene through both devices: the software bitmap and the renderer
// (read back); both pictures are saved for a person to look at.
class Scene
{
public:
    // The size is in device pixels while the paint code works in logical units, so callers that
    // want a fixed logical area multiply by the scale themselves.
    Scene(std::int32_t w, std::int32_t h, float scale) : gl(w, h)
    {
        backing.setDeviceScale(scale);
        software.setPixelSize(w, h);
        software.clear();
    }

    // Runs the same paint code twice, first on the bitmap and then on the renderer, so it must not
    // change what it captures in a way that alters the second picture. Both pictures remain in the
    // scene for the caller to compare.
    template <class Draw>
    void draw(const std::string& name, Draw&& paint)
    {
        ASSERT_TRUE(gl.ok()) << gl.error();
        OpenGLRenderer renderer(&backing, countingFunctions());
        ASSERT_TRUE(renderer.isAvailable(1));
        renderer.beginFrame(PixelRect(0, 0, gl.width(), gl.height()));
        paint(static_cast<ICanvas&>(software));
        paint(static_cast<ICanvas&>(renderer));
        // The renderer lives only as long as this call, so its picture is fetched here into a
        // bitmap that stays.
        gl.readPixels(accelerated);
        testsupport::savePicture(software, "opengl_" + name + "_software");
        testsupport::savePicture(accelerated, "opengl_" + name + "_opengl");
    }

    HeadlessGL gl;
    // Must stand before the software bitmap, which takes its address: members are built in the
    // order they are declared and destroyed in reverse.
    DeviceBacking backing;
    Bitmap software {&backing};
    Bitmap accelerated;
};

const Color red(230, 40, 30), blue(40, 70, 220), white(255, 255, 255), black(0, 0, 0);

} // namespace

TEST(OpenGLRendererTest, LlvmpipeContextIsAvailable)
{
    HeadlessGL gl(16, 16);
    ASSERT_TRUE(gl.ok()) << gl.error();
    OpenGLRenderer renderer(nullptr, HeadlessGL::functions());
    EXPECT_TRUE(renderer.isAvailable(1));
    // The multitexture functions must have been resolved by the time isAvailable reports success.
    EXPECT_NE(renderer.functions().activeTexture, nullptr);
    EXPECT_NE(renderer.functions().clientActiveTexture, nullptr);
    EXPECT_NE(renderer.functions().multiTexCoord2f, nullptr);
}

TEST(OpenGLRendererTest, AvailabilityFollowsTheDriverStrings)
{
    HeadlessGL gl(16, 16);
    ASSERT_TRUE(gl.ok()) << gl.error();
    const char* npot = "GL_ARB_multitexture GL_ARB_texture_non_power_of_two GL_EXT_bgra";
    struct Case
    {
        const char* version;
        const char* vendor;
        const char* extensions;
        std::int32_t setting;
        const char* missing;
        bool available;
    };
    // The rows change one condition at a time from a driver that passes. Version 1.3 is enough and
    // 1.2 is not, a missing extension or entry point refuses the driver, and one vendor is refused
    // whatever the case of its name. The 0x10 bit of the setting lifts the vendor refusal, with or
    // without the lowest bit.
    const Case cases[] = {
        {"1.3 Mesa", "Mesa", npot, 1, nullptr, true},
        {"1.2 Mesa", "Mesa", npot, 1, nullptr, false},
        {"0.9", "Mesa", npot, 1, nullptr, false},
        {"4.5 (Compatibility Profile) Mesa 22.3.6", "Mesa", npot, 1, nullptr, true},
        {"3", "Mesa", npot, 1, nullptr, false}, // both numbers required
        {"", "Mesa", npot, 1, nullptr, false},
        {"2.1 Mesa", "Mesa", "GL_ARB_multitexture GL_EXT_bgra", 1, nullptr, false},
        {"2.1", "Matrox Graphics Inc.", npot, 1, nullptr, false},
        {"2.1", "mAtRoX", npot, 0, nullptr, false},
        {"2.1", "Matrox Graphics Inc.", npot, 0x11, nullptr, true},
        {"2.1", "Matrox Graphics Inc.", npot, 0x10, nullptr, true},
        {"2.1", "Mesa", npot, 1, "glActiveTexture", false},
        {"2.1", "Mesa", npot, 1, "glClientActiveTexture", false},
        {"2.1", "Mesa", npot, 1, "glMultiTexCoord2f", false},
    };
    for (const Case& c : cases) {
        OpenGLRenderer renderer(nullptr, countingFunctions());
        // Set after the renderer is built, because building its table cleared the overrides, and
        // before isAvailable, which has to read them.
        calls.version = c.version;
        calls.vendor = c.vendor;
        calls.extensions = c.extensions;
        calls.missing = c.missing;
        EXPECT_EQ(renderer.isAvailable(c.setting), c.available)
            << c.version << " / " << c.vendor << " / setting " << c.setting << " / missing "
            << (c.missing ? c.missing : "none");
    }
}

TEST(OpenGLRendererTest, IndexBlocksFollowTheFrameWidth)
{
    HeadlessGL gl(16, 16);
    ASSERT_TRUE(gl.ok()) << gl.error();
    OpenGLRenderer renderer(nullptr, HeadlessGL::functions());
    ASSERT_TRUE(renderer.isAvailable(1));
    renderer.beginFrame(PixelRect(0, 0, 5, 3));
    const std::int32_t n = 6; // w + 1
    EXPECT_EQ(renderer.blockStart(0), 0);
    // A band joins two neighbouring vertices in every column and so takes 2n indices. The
    // distances 4n, 10n and 18n between the starts are 2, 5 and 9 bands, that is 3, 6 and 10
    // vertices a column.
    EXPECT_EQ(renderer.blockStart(1), 4 * n);
    EXPECT_EQ(renderer.blockStart(2), 14 * n);
    EXPECT_EQ(renderer.blockStart(3), 32 * n);
    const auto& indices = renderer.indexArray();
    // The last 24 indices do not grow with the frame: 3 bands of 4 columns with 2 indices each.
    ASSERT_EQ(indices.size(), std::size_t(32 * n + 24));
    // Band 1 of block 2 (ten vertices a column) starts at 2 (w + 1): (j·10 + 1, j·10 + 2).
    const std::int32_t band = renderer.blockStart(2) + 2 * n;
    for (std::int32_t j = 0; j < n; ++j) {
        EXPECT_EQ(indices[std::size_t(band + 2 * j)], std::uint32_t(j * 10 + 1));
        EXPECT_EQ(indices[std::size_t(band + 2 * j + 1)], std::uint32_t(j * 10 + 2));
    }
    // Block 3: four columns of four vertices, band 2.
    const std::int32_t grid = renderer.blockStart(3) + 2 * 2 * 4;
    // Column 3 of band 2 joins vertex 3·4 + 2 = 14 with the one after it.
    EXPECT_EQ(indices[std::size_t(grid + 6)], 14u);
    EXPECT_EQ(indices[std::size_t(grid + 7)], 15u);
}

TEST(OpenGLRendererTest, RectanglesAndImagesMatchTheSoftwareRaster)
{
    for (const float scale : {1.0f, 2.0f}) {
        // The frame stays 96 by 64 device pixels at both scales. At scale 2 that is 48 by 32
        // logical units, so the image placed down to row 42 is also cut at the frame's edge.
        Scene scene(96, 64, scale);
        Bitmap image, mask;
        fillPattern(image, 40, 30, 3);
        fillPattern(mask, 50, 40, 77);
        scene.draw(scale == 1 ? "images_1x" : "images_2x", [&](ICanvas& c) {
            c.fillRect(Rect(2, 2, 30, 20), Color(30, 200, 90, 255));
            c.fillRect(Rect(10, 8, 40, 28), Color(200, 50, 90, 120));
            // At scale 2 the renderer fills the whole logical pixel, the software raster one device pixel.
            if (scale == 1)
                c.blendPixel(Point(44, 3), Color(255, 255, 0, 200));
            c.drawBitmap(image, Rect(1, 12, 41, 42), Point(0, 0), 255);
            // The source point is fractional, so both devices have to settle on the same source
            // pixel.
            c.drawBitmap(image, Rect(20, 1, 47, 23), Point(3.2f, 1.6f), 128);
            c.drawBitmapMasked(image, Rect(5, 25, 45, 31), Point(0, 0), mask, Point(4, 2), 255);
            c.drawBitmapMasked(image, Rect(26, 20, 48, 32), Point(0, 0), mask, Point(0, 0), 128);
        });
        // One step per channel is allowed for rounding in the blend; no pixel may go beyond it.
        const Difference d = compare(scene.software, scene.accelerated, 1);
        EXPECT_EQ(d.pixelsOver, 0) << "scale " << scale << ", largest difference " << d.largest;
    }
}

TEST(OpenGLRendererTest, ThroughACanvasAsControlsPaint)
{
    for (const float scale : {1.0f, 1.5f, 2.0f}) {
        Scene scene(int(120 * scale), int(80 * scale), scale);
        Bitmap image;
        fillPattern(image, int(30 * scale), int(24 * scale), 9);
        scene.draw("canvas_" + std::to_string(int(scale * 10)), [&](ICanvas& device) {
            Canvas canvas(&device);
            // The offset is fractional on purpose: at scale 1.5 it is 15.45 by 8.4 device pixels,
            // and the two devices match only if edges are rounded alike.
            canvas.translation = Point(10.3f, 5.6f);
            canvas.clip = Rect(-4, -2, 96, 66);
            canvas.opacity = 200;
            canvas.fillRect(Rect(-20, -20, 50, 30), Color(40, 90, 160));
            canvas.frameRect(Rect(4, 4, 60, 40), Color(250, 220, 80), 2);
            canvas.drawStretchedBitmap(image, Rect(0, 0, 30, 24), Rect(50, 20, 110, 70), 255, 4);
            canvas.drawBitmap(image, Rect(-10, 30, 40, 80), Point(0, 0), 128);
        });
        const Difference d = compare(scene.software, scene.accelerated, 1);
        EXPECT_EQ(d.pixelsOver, 0) << "scale " << scale << ", largest difference " << d.largest;
    }
}

TEST(OpenGLRendererTest, GradientsMatchTheSoftwareRasterClosely)
{
    struct Case
    {
        const char* name;
        std::uint8_t lastAlpha;
        // The GPU takes the colour at pixel centres, the software raster at the
        // pixel's first edge, and dithers: half a pixel's step (at most 4 here)
        // plus 2. Between stops of different alpha the GPU interpolates
        // premultiplied colour, the software raster straight colour: up to
        // |colour step| x |alpha step| / (4 x 255) more (16 for the last case).
        int tolerance;
    };
    // 22 is the base of 6 plus 16. Between the last two stops green falls from 200 to 30, a step
    // of 170, and alpha from 255 to 160, a step of 95: 170 · 95 / 1020 is about 15.8.
    for (const Case& c : {Case {"opaque", 255, 6}, Case {"translucent", 160, 22}}) {
        Gradient gradient;
        gradient.addStop(Color(20, 30, 200, 255), 0);
        gradient.addStop(Color(240, 200, 40, 255), 0.4f);
        gradient.addStop(Color(200, 30, 60, c.lastAlpha), 1);
        for (const float scale : {1.0f, 2.0f}) {
            Scene scene(int(200 * scale), int(120 * scale), scale);
            scene.draw(std::string("gradients_") + c.name + (scale == 1 ? "_1x" : "_2x"), [&](ICanvas& canvas) {
                canvas.fillGradient(gradient, Rect(0, 0, 200, 20), 1, 0, 1, 255);
                // This range runs past both ends of the gradient, from -0.1 to 1.1; the later
                // fills use a part of it, and the last one runs backwards from 0.7 to 0.3.
                canvas.fillGradient(gradient, Rect(0, 20, 200, 40), 0, -0.1f, 1.1f, 200);
                canvas.fillGradient(gradient, Rect(0, 40, 60, 120), 3, 0.3f, 0.7f, 255);
                canvas.fillGradient(gradient, Rect(60, 40, 130, 120), 2, 0.2f, 0.6f, 120);
                canvas.fillGradient(gradient, Rect(130, 40, 200, 120), 1, 0.7f, 0.3f, 255);
            });
            const Difference d = compare(scene.software, scene.accelerated, c.tolerance);
            EXPECT_EQ(d.pixelsOver, 0) << c.name << ", scale " << scale << ", largest difference " << d.largest;
        }
    }
}

TEST(OpenGLRendererTest, LinesMatchTheSoftwareRasterClosely)
{
    Scene scene(120, 90, 1);
    scene.draw("lines", [&](ICanvas& c) {
        const Rect all(0, 0, 120, 90);
        c.drawLine(all, Point(5, 10), Point(100, 10), white, 1);
        c.drawLine(all, Point(5, 20), Point(100, 20), red, 3);
        // Drawn from right to left, where the lines above run left to right: the order of the end
        // points must not matter.
        c.drawLine(all, Point(100, 30.5f), Point(5, 30.5f), blue, 2);
        c.drawLine(all, Point(5, 40), Point(110, 80), Color(30, 220, 90, 200), 1.5f);
        c.drawLine(all, Point(60, 85), Point(20, 35), white, 1);
        // The clip keeps columns 10 to 50 of a line that runs from 2 to 118; cutting it must not
        // change its slope or position.
        c.drawLine(Rect(10, 0, 50, 90), Point(2, 60), Point(118, 70), red, 2);
    });
    // Edge pixels of slanted lines differ (the GPU interpolates a one-pixel fade
    // where the software raster computes coverage), but the lines lie in the
    // same places with the same weight.
    const Difference d = compare(scene.software, scene.accelerated, 100);
    EXPECT_LE(d.pixelsOver, 20) << "largest difference " << d.largest;
    double softwareAlpha = 0, acceleratedAlpha = 0;
    for (std::int32_t i = 0; i < 120 * 90; ++i) {
        // Adds up alpha, which is 255 minus the stored transparency. The pixel check above
        // tolerates large differences, so this total catches lines that are slightly too thin or
        // too heavy along their whole length.
        softwareAlpha += 255 - pixelT(scene.software.pixels()[i]);
        acceleratedAlpha += 255 - pixelT(scene.accelerated.pixels()[i]);
    }
    EXPECT_NEAR(acceleratedAlpha / softwareAlpha, 1.0, 0.03);
}

TEST(OpenGLRendererTest, HorizontalLineCoreAndFade)
{
    HeadlessGL gl(40, 30);
    ASSERT_TRUE(gl.ok()) << gl.error();
    OpenGLRenderer renderer(nullptr, countingFunctions());
    ASSERT_TRUE(renderer.isAvailable(1));
    renderer.beginFrame(PixelRect(0, 0, 40, 30));
    const float y = 10.25f;
    // Draws one line and reads back the vertices it left in the renderer's arrays, so the pointers
    // are fetched after the draw. A column has four vertices of two coordinates and four colour
    // values each: 2 · (4 + r) + 1 skips column 0 and picks the y of row r.
    auto rowsAt = [&](float width) {
        renderer.drawLine(Rect(0, 0, 40, 30), Point(4, y), Point(30, y), white, width);
        float* v = nullptr;
        float* c = nullptr;
        renderer.vertexArrays(v, c);
        std::vector<float> rows;
        for (int r = 0; r < 4; ++r)
            rows.push_back(v[2 * (4 + r) + 1]); // column 1
        EXPECT_FLOAT_EQ(c[4 * 4 + 3], 0.0f);     // row 0 of column 1 is transparent
        EXPECT_FLOAT_EQ(c[4 * 5 + 3], 1.0f);     // row 1 has the colour
        return rows;
    };
    const std::vector<float> wide = rowsAt(3);
    // The fades are one pixel high, y - 1.5 to y - 0.5 and y + 1.5 to y + 2.5. Their midpoints, y
    // - 1 and y + 2, lie 3 apart, which is the line's width.
    EXPECT_FLOAT_EQ(wide[0], y - 1.5f);
    EXPECT_FLOAT_EQ(wide[1], y - 0.5f);
    EXPECT_FLOAT_EQ(wide[2], y + 1.5f);
    EXPECT_FLOAT_EQ(wide[3], y + 2.5f);
    const std::vector<float> thin = rowsAt(1);
    // At width 1 the solid core shrinks to nothing and both fades meet at y + 0.5.
    EXPECT_FLOAT_EQ(thin[1], y + 0.5f);
    EXPECT_FLOAT_EQ(thin[2], y + 0.5f);

    // In pixels: the width-3 line covers rows 9 (three quarters), 10, 11 and 12 (a quarter).
    renderer.beginFrame(PixelRect(0, 0, 40, 30));
    // Both lines from rowsAt lay in this place. The new frame has to start blank, or their alpha
    // would add to the soft rows 9 and 12.
    renderer.drawLine(Rect(0, 0, 40, 30), Point(4, y), Point(30, y), white, 3);
    Bitmap out;
    gl.readPixels(out);
    // Column 15 lies well between the line's ends at 4 and 30, so only the vertical fade shows.
    auto alpha = [&](int row) { return 255 - int(pixelT(out.pixels()[row * 40 + 15])); };
    EXPECT_EQ(alpha(8), 0);
    // The upper fade runs from 8.75 to 9.75 and row 9 is sampled at its centre, 9.5: 0.75 · 255 is
    // about 191. The lower one ends at 12.75, which leaves row 12 a quarter, about 64.
    EXPECT_NEAR(alpha(9), 191, 2);
    EXPECT_EQ(alpha(10), 255);
    EXPECT_EQ(alpha(11), 255);
    EXPECT_NEAR(alpha(12), 64, 2);
    EXPECT_EQ(alpha(13), 0);
}

TEST(OpenGLRendererTest, TinyLinesDrawNothing)
{
    HeadlessGL gl(20, 20);
    ASSERT_TRUE(gl.ok()) << gl.error();
    OpenGLRenderer renderer(nullptr, countingFunctions());
    ASSERT_TRUE(renderer.isAvailable(1));
    renderer.beginFrame(PixelRect(0, 0, 20, 20));
    // Reset after beginFrame, so that only draws made by the lines count.
    calls.draws = 0;
    // The ends differ by 0.009 and 0.005, each below a hundredth, and nothing is drawn; the last
    // line below, 0.011 long, is. A NaN coordinate must be dropped as well.
    renderer.drawLine(Rect(0, 0, 20, 20), Point(5, 5), Point(5.009f, 5.005f), white, 3);
    renderer.drawLine(Rect(0, 0, 20, 20), Point(5, 5), Point(5, 5), white, 3);
    renderer.drawLine(Rect(0, 0, 20, 20), Point(NAN, 5), Point(8, 5), white, 3);
    EXPECT_EQ(calls.draws, 0);
    renderer.drawLine(Rect(0, 0, 20, 20), Point(5, 5), Point(5.011f, 5), white, 3);
    // One draw for each of the three bands between a line's four rows of vertices.
    EXPECT_EQ(calls.draws, 3);
}

TEST(OpenGLRendererTest, ScissorFollowsTheClip)
{
    HeadlessGL gl(50, 40);
    ASSERT_TRUE(gl.ok()) << gl.error();
    // Without a backing, logical units and device pixels coincide here, so the scissor numbers
    // below can be read straight off the clip.
    OpenGLRenderer renderer(nullptr, countingFunctions());
    ASSERT_TRUE(renderer.isAvailable(1));
    renderer.beginFrame(PixelRect(0, 0, 50, 40));
    calls.scissorOn = calls.scissorOff = 0;
    calls.scissors.clear();
    // A clip covering the frame disables the test instead of setting a full scissor.
    renderer.drawLine(Rect(-5, -5, 80, 80), Point(0, 0), Point(50, 40), white, 1);
    EXPECT_EQ(calls.scissorOn, 0);
    EXPECT_TRUE(calls.scissors.empty());
    EXPECT_EQ(calls.scissorOff, 2);
    // A smaller clip: window coordinates count from the bottom.
    renderer.drawLine(Rect(10, 5, 30, 25), Point(0, 0), Point(50, 40), white, 1);
    ASSERT_EQ(calls.scissors.size(), 1u);
    // The clip covers rows 5 to 25 of a frame 40 high, so its bottom edge is 40 - 25 = 15 in
    // window coordinates, with a size of 20 by 20.
    EXPECT_EQ(calls.scissors[0], (std::vector<GLint> {10, 15, 20, 20}));
    // The smaller clip turns the test on once and off once more, so it does not stay on for later
    // draws.
    EXPECT_EQ(calls.scissorOn, 1);
    EXPECT_EQ(calls.scissorOff, 3);

    // An empty clip draws nothing.
    calls.draws = 0;
    // Each of these calls is empty in its own way: a clip to the right of the 50 wide frame, a
    // rectangle 0.2 wide that covers no whole pixel, one without height, and columns whose area
    // starts at the row where the clip ends.
    renderer.drawLine(Rect(60, 0, 80, 40), Point(0, 0), Point(50, 40), white, 1);
    renderer.fillRect(Rect(10, 10, 10.2f, 30), white);
    renderer.fillRect(Rect(10, 10, 30, 10), white);
    Curve flat([](float) { return 5.0f; });
    renderer.fillColumnsByFunction(0, flat, Rect(0, 40, 50, 60), Rect(0, 0, 50, 40), Point(0, 0), white, red, 0);
    EXPECT_EQ(calls.draws, 0);
}

TEST(OpenGLRendererTest, TexturesUploadWhatChanged)
{
    HeadlessGL gl(64, 64);
    ASSERT_TRUE(gl.ok()) << gl.error();
    OpenGLRenderer renderer(nullptr, countingFunctions());
    ASSERT_TRUE(renderer.isAvailable(1));
    renderer.beginFrame(PixelRect(0, 0, 64, 64));
    // Held by a raw pointer because the test destroys it by hand while the renderer is still in
    // use.
    auto* image = new Bitmap;
    fillPattern(*image, 30, 20, 5);
    image->changed(); // a new image: everything dirty
    ASSERT_EQ(image->dirtyState(), 0u);

    renderer.drawBitmap(*image, Rect(0, 0, 30, 20), Point(0, 0), 255);
    EXPECT_EQ(calls.genTextures, 1);
    EXPECT_EQ(calls.texImage, 1);
    EXPECT_EQ(calls.texSubImage, 0);
    // State 2 means that the texture is up to date; 0, seen before the draw, meant that the whole
    // image had to be sent.
    EXPECT_EQ(image->dirtyState(), 2u);
    ASSERT_NE(image->texture(), nullptr);
    const GLuint name = static_cast<OpenGLTexture*>(image->texture())->name();
    ASSERT_EQ(renderer.textureList().live, std::vector<std::uint32_t> {name});
    // One reference belongs to the renderer and one to the image's texture.
    EXPECT_EQ(renderer.textureList().referenceCount(), 2);

    // One changed rectangle: that rectangle only.
    image->fillRect(Rect(4, 5, 12, 9), red);
    renderer.drawBitmap(*image, Rect(0, 0, 30, 20), Point(0, 0), 255);
    EXPECT_EQ(calls.texImage, 1);
    EXPECT_EQ(calls.texSubImage, 1);
    EXPECT_EQ(calls.genTextures, 1);
    // Clean: nothing to upload.
    renderer.drawBitmap(*image, Rect(0, 0, 30, 20), Point(0, 0), 255);
    // The total stays at the two earlier uploads, one whole image and one rectangle.
    EXPECT_EQ(calls.texImage + calls.texSubImage, 2);
    Bitmap out;
    gl.readPixels(out);
    // Column 5, row 6 lies inside the rectangle filled above. The colour is opaque, so the pixel
    // must equal it exactly, which shows that the partial upload reached the right place.
    EXPECT_EQ(out.pixels()[6 * 64 + 5], premultiply(red));

    // Destroyed between frames: the name is deleted by the next frame, not at once.
    delete image;
    EXPECT_TRUE(calls.deleted.empty());
    EXPECT_TRUE(renderer.textureList().live.empty());
    // Releasing the texture only moves its name from live to pending; beginFrame deletes it, at a
    // point where the renderer is in use with its context.
    EXPECT_EQ(renderer.textureList().pending, std::vector<std::uint32_t> {name});
    EXPECT_EQ(renderer.textureList().referenceCount(), 1);
    renderer.beginFrame(PixelRect(0, 0, 64, 64));
    EXPECT_EQ(calls.deleted, std::vector<GLuint> {name});
    EXPECT_TRUE(renderer.textureList().pending.empty());
}

TEST(OpenGLRendererTest, ReleaseOnAnotherThreadMakesNoGLCall)
{
    HeadlessGL gl(32, 32);
    ASSERT_TRUE(gl.ok()) << gl.error();
    OpenGLRenderer renderer(nullptr, countingFunctions());
    ASSERT_TRUE(renderer.isAvailable(1));
    renderer.beginFrame(PixelRect(0, 0, 32, 32));
    auto* image = new Bitmap;
    fillPattern(*image, 8, 8, 1);
    renderer.drawBitmap(*image, Rect(0, 0, 8, 8), Point(0, 0), 255);
    const GLuint name = static_cast<OpenGLTexture*>(image->texture())->name();
    // Taken before the thread starts and compared after it has been joined, so the counters are
    // not read while the other thread might touch them.
    const int before = calls.textureCalls();
    // A GL context is current on one thread at a time, so a texture call from this one would not
    // reach the renderer's context. The name has to wait in the pending list instead.
    std::thread([image] { delete image; }).join();
    EXPECT_EQ(calls.textureCalls(), before);
    EXPECT_EQ(renderer.textureList().pending, std::vector<std::uint32_t> {name});
}

TEST(OpenGLRendererTest, TextureListOutlivesTheRenderer)
{
    HeadlessGL gl(16, 16);
    ASSERT_TRUE(gl.ok()) << gl.error();
    // Declared outside the inner block, so that the image and its texture survive the renderer.
    Bitmap image;
    fillPattern(image, 4, 4, 2);
    // Holds no reference of its own: it stays valid after the block only because the image's
    // texture keeps the list alive.
    OpenGLTextureList* list = nullptr;
    {
        OpenGLRenderer renderer(nullptr, HeadlessGL::functions());
        ASSERT_TRUE(renderer.isAvailable(1));
        renderer.beginFrame(PixelRect(0, 0, 16, 16));
        renderer.drawBitmap(image, Rect(0, 0, 4, 4), Point(0, 0), 255);
        list = &renderer.textureList();
    }
    // The texture still holds the list; the bitmap's destructor releases both.
    EXPECT_EQ(static_cast<OpenGLTexture*>(image.texture())->list(), list);
    EXPECT_EQ(list->referenceCount(), 1);
}

TEST(OpenGLRendererTest, ColumnsMatchTheSoftwareRasterClosely)
{
    // Values are fractions of the area's height and run from 0.05 to 0.95, so the columns never
    // touch either end.
    Curve wave([](float x) { return 0.5f + 0.45f * std::sin(x * 0.15f); });
    Scene scene(140, 100, 1);
    scene.draw("columns", [&](ICanvas& c) {
        c.fillColumnsByFunction(0, wave, Rect(0, 0, 140, 45), Rect(0, 0, 140, 45), Point(0, 0),
                                Color(250, 180, 40, 255), Color(200, 30, 30, 255), 0);
        // Bars fade to transparent: the renderer has no edge colour in this mode.
        c.fillColumnsByFunction(1, wave, Rect(0, 50, 140, 100), Rect(0, 50, 140, 100), Point(0, 0),
                                Color(80, 200, 255, 255), Color(0, 0, 0, 0), 0.2f);
    });
    const Difference d = compare(scene.software, scene.accelerated, 12);
    // Up to 280 of the 14000 pixels, 2 percent, may differ by more than 12; the column edges are
    // where the two ways of drawing part.
    EXPECT_LT(d.pixelsOver, 140 * 100 / 50) << "largest difference " << d.largest;
}

namespace {

// Builds the style shared by the plot tests, with one curve or two. It stores the curves'
// addresses, so they must live until the plot has been drawn; a null second curve leaves the style
// with the first one alone.
CurveStyle plotStyle(ICurve& first, ICurve* second)
{
    CurveStyle s(&first, white, Color(40, 60, 120, 255), Color(30, 120, 200, 255), 2);
    s.topColour = Color(10, 20, 50, 255);
    s.bottomColour = Color(20, 160, 220, 255);
    s.curves[0].edgeWidth = 1;
    if (second != nullptr) {
        s.curveCount = 2;
        s.curves[1] = CurveStyle::Curve {second, Color(30, 120, 200, 255), Color(250, 200, 60, 255), nullptr,
                                         Color(120, 60, 20, 255), 1.5f, 1};
    }
    return s;
}

} // namespace

namespace {

// Pixels over the tolerance farther than `margin` device pixels from every
// stroke centre (curves given in device pixels along the plot's columns).
template <class Centres>
int fillDifferences(Bitmap& a, Bitmap& b, int tolerance, bool turned, float margin, Centres&& centres)
{
    int over = 0;
    const std::int32_t w = a.pixelWidth(), h = a.pixelHeight();
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            // Positions are taken at pixel centres. In a turned plot the curve runs down the rows
            // and its value counts across, so x and y change roles.
            const float column = float(turned ? y : x) + 0.5f, across = float(turned ? x : y) + 0.5f;
            bool near = false;
            for (const float c : centres(column))
                near = near || std::fabs(across - c) <= margin;
            // Pixels near a stroke are left out, since soft edges differ between the devices and
            // would hide a real difference in the fill.
            if (near)
                continue;
            const Pixel p = a.pixels()[y * w + x], q = b.pixels()[y * w + x];
            for (int shift = 0; shift < 32; shift += 8)
                if (std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)) > tolerance) {
                    ++over;
                    // Stops at the first channel that is off, so a pixel counts once.
                    break;
                }
        }
    return over;
}

// Per column, the row nearest to the colour: the stroke's middle.
std::int32_t strokeRow(Bitmap& b, std::int32_t x, std::int32_t from, std::int32_t to, Color colour)
{
    std::int32_t best = from, bestDistance = 1 << 30;
    const Pixel target = premultiply(colour);
    for (std::int32_t y = from; y < to; ++y) {
        const Pixel p = b.pixels()[y * b.pixelWidth() + x];
        std::int32_t d = 0;
        for (int shift = 0; shift < 32; shift += 8)
            d += std::abs(int((p >> shift) & 0xFF) - int((target >> shift) & 0xFF));
        // Strictly less, so the topmost of equally close rows wins, by the same rule for both
        // pictures.
        if (d < bestDistance) {
            bestDistance = d;
            best = y;
        }
    }
    return best;
}

} // namespace

TEST(OpenGLRendererTest, PlotsMatchTheSoftwareRasterClosely)
{
    // Plain function pointers, so that one formula serves both the plotted curve and the stroke
    // positions expected below.
    static float (*const upper)(float) = [](float x) { return 40 + 25 * std::sin(x * 0.05f); };
    static float (*const lowerFunction)(float) = [](float x) { return 80 + 10 * std::cos(x * 0.08f); };
    Curve wave(upper), lower(lowerFunction);
    Curve steep([](float x) { return 100 - x * 1.5f; });
    for (const float scale : {1.0f, 2.0f}) {
        const std::int32_t w = std::int32_t(200 * scale), h = std::int32_t(120 * scale);
        Scene scene(w, h, scale);
        scene.draw(scale == 1 ? "plots_1x" : "plots_2x", [&](ICanvas& c) {
            c.plotFunction(plotStyle(wave, &lower), Rect(0, 0, 200, 120), Rect(0, 0, 200, 120), Point(0, 0), 0,
                           255);
            CurveStyle thin(&steep, red, Color(0, 0, 0, 0), Color(255, 255, 255, 60), 1);
            c.plotFunction(thin, Rect(120, 10, 190, 110), Rect(120, 10, 190, 110), Point(0, 0), 0, 200);
        });
        // The fills match away from the strokes, whose soft edges the GPU interpolates.
        const int over = fillDifferences(scene.software, scene.accelerated, 4, false, 5 * scale, [&](float column) {
            const float x = column / scale;
            // The thin plot's columns and rows count from its area's corner.
            return std::vector<float> {upper(x) * scale, lowerFunction(x) * scale, (steep.value(x - 120) + 10) * scale};
        });
        EXPECT_EQ(over, 0) << "scale " << scale;
        // The white stroke lies on the same rows.
        for (std::int32_t x = 0; x < w; x += 7) {
            // Goes from the device column to logical units, evaluates the curve there and scales
            // the result back to a device row.
            const std::int32_t centre = std::int32_t(upper(float(x) / scale) * scale);
            // Searches six rows to either side of the expected centre, kept inside the picture;
            // the end row is exclusive.
            const std::int32_t from = std::max(centre - 6, 0), to = std::min(centre + 7, h);
            EXPECT_NEAR(strokeRow(scene.accelerated, x, from, to, white), strokeRow(scene.software, x, from, to, white),
                        1)
                << "column " << x << ", scale " << scale;
        }
    }
}

TEST(OpenGLRendererTest, TurnedPlotMatchesTheSoftwareRasterClosely)
{
    static float (*const f)(float) = [](float x) { return 30 + 15 * std::sin(x * 0.06f); };
    Curve wave(f);
    Scene scene(80, 160, 1);
    scene.draw("plot_turned", [&](ICanvas& c) {
        // The 1 before the opacity turns the plot: positions run along the 160 rows and values
        // across the 80 columns.
        c.plotFunction(plotStyle(wave, nullptr), Rect(0, 0, 80, 160), Rect(0, 0, 80, 160), Point(0, 0), 1, 255);
    });
    const int over = fillDifferences(scene.software, scene.accelerated, 4, true, 5,
                                     [&](float column) { return std::vector<float> {f(column)}; });
    EXPECT_EQ(over, 0);
}

TEST(OpenGLRendererTest, StraightStretchesCostTwoVertexColumns)
{
    HeadlessGL gl(120, 60);
    ASSERT_TRUE(gl.ok()) << gl.error();
    OpenGLRenderer renderer(nullptr, countingFunctions());
    ASSERT_TRUE(renderer.isAvailable(1));
    renderer.beginFrame(PixelRect(0, 0, 120, 60));
    Curve flat([](float) { return 30.0f; });
    // Column fills take fractions of the height, so 0.5 is the counterpart of the plot's level
    // line at row 30.
    Curve half([](float) { return 0.5f; });
    calls.drawCounts.clear();
    renderer.plotFunction(plotStyle(flat, nullptr), Rect(10, 0, 110, 60), Rect(0, 0, 120, 60), Point(0, 0), 0, 255);
    ASSERT_FALSE(calls.drawCounts.empty());
    for (const GLsizei count : calls.drawCounts)
        EXPECT_EQ(count, 4); // the clip's two edges, two indices each
    calls.drawCounts.clear();
    renderer.fillColumnsByFunction(0, half, Rect(10, 0, 110, 60), Rect(0, 0, 120, 60), Point(0, 0), white, red, 0);
    EXPECT_EQ(calls.drawCounts, std::vector<GLsizei> {4});
    // A bend needs columns around it.
    Curve bend([](float x) { return x < 60 ? 30.0f : 30.0f + (x - 60); });
    calls.drawCounts.clear();
    renderer.plotFunction(plotStyle(bend, nullptr), Rect(10, 0, 110, 60), Rect(0, 0, 120, 60), Point(0, 0), 0, 255);
    ASSERT_FALSE(calls.drawCounts.empty());
    // Each vertex column adds two indices to a band. Fewer than 60 means under 30 columns for an
    // area 100 pixels wide, so the straight parts are still skipped.
    EXPECT_GT(calls.drawCounts[0], 4);
    EXPECT_LT(calls.drawCounts[0], 2 * 30);
}

TEST(OpenGLRendererTest, PlotGradientsMatchTheSoftwareRasterClosely)
{
    static float (*const f)(float) = [](float x) { return 50 + 30 * std::sin(x * 0.04f); };
    Curve wave(f);
    Gradient fade, line;
    fade.addStop(Color(0, 0, 0, 255), 0);
    fade.addStop(Color(0, 0, 0, 255), 0.3f);
    fade.addStop(Color(0, 0, 0, 0), 1);
    line.addStop(Color(255, 80, 40), 0);
    line.addStop(Color(80, 255, 120), 1);
    Scene scene(200, 100, 1);
    scene.draw("plot_gradients", [&](ICanvas& c) {
        CurveStyle style = plotStyle(wave, nullptr);
        style.plotGradient = &fade;
        style.curves[0].lineGradient = &line;
        // The stroke is wider than in the other plots, hence the margin of 6 instead of 5 when the
        // fills are compared.
        style.curves[0].lineWidth = 3;
        c.plotFunction(style, Rect(0, 0, 200, 100), Rect(0, 0, 200, 100), Point(0, 0), 0, 255);
    });
    // The GPU interpolates the fade between emitted columns (alpha steps of 0.1 at most).
    const int over = fillDifferences(scene.software, scene.accelerated, 16, false, 6,
                                     [&](float column) { return std::vector<float> {f(column)}; });
    EXPECT_EQ(over, 0);
}

TEST(OpenGLRendererTest, WideFramePlotsToItsRightEnd)
{
    // Two curves emit ten vertices a column: 16-bit indices would wrap beyond 6552 columns.
    Curve wave([](float x) { return 20 + 8 * std::sin(x * 0.01f); });
    Curve lower([](float x) { return 32.0f; });
    Scene scene(7000, 40, 1);
    scene.draw("wide_plot", [&](ICanvas& c) {
        c.plotFunction(plotStyle(wave, &lower), Rect(0, 0, 7000, 40), Rect(0, 0, 7000, 40), Point(0, 0), 0, 255);
    });
    // 6600, 6990 and 6999 lie beyond the column where 16-bit indices would wrap; 10 and 3500 show
    // that the part before it is right too.
    for (const std::int32_t x : {10, 3500, 6600, 6990, 6999}) {
        for (std::int32_t y = 0; y < 40; ++y) {
            const Pixel a = scene.software.pixels()[y * 7000 + x], b = scene.accelerated.pixels()[y * 7000 + x];
            // The plot covers the whole frame with opaque colours, so any transparency left would
            // be a gap in the geometry.
            EXPECT_EQ(pixelT(b), 0u) << x << ", " << y;
            // Stroke edges are not left out here, so the tolerance is wide; a missing or misplaced
            // fill would still stand out.
            EXPECT_NEAR(int(pixelG(a)), int(pixelG(b)), 40) << x << ", " << y;
        }
    }
}

TEST(OpenGLRendererTest, PlotWithoutHeightDrawsNothing)
{
    HeadlessGL gl(40, 40);
    ASSERT_TRUE(gl.ok()) << gl.error();
    OpenGLRenderer renderer(nullptr, countingFunctions());
    ASSERT_TRUE(renderer.isAvailable(1));
    renderer.beginFrame(PixelRect(0, 0, 40, 40));
    Curve wave([](float x) { return 20 + 8 * std::sin(x); });
    calls.draws = 0;
    // The clip starts and ends at row 10 here, and the next one is a tenth of a pixel wide;
    // neither leaves a pixel to draw.
    renderer.plotFunction(plotStyle(wave, nullptr), Rect(0, 0, 40, 40), Rect(0, 10, 40, 10), Point(0, 0), 0, 255);
    renderer.plotFunction(plotStyle(wave, nullptr), Rect(0, 0, 40, 40), Rect(5, 0, 5.1f, 40), Point(0, 0), 0, 255);
    // A style that was never given a curve must be accepted and draw nothing.
    CurveStyle none;
    renderer.plotFunction(none, Rect(0, 0, 40, 40), Rect(0, 0, 40, 40), Point(0, 0), 0, 255);
    EXPECT_EQ(calls.draws, 0);
}
