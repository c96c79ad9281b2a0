/*
 * Paints a control tree once, in the constructor, into a bitmap that the probe owns, and then
 * answers questions about single device pixels of that picture. The bitmap holds premultiplied
 * colour with inverted alpha, so pixel() turns it back into straight colour before matches()
 * compares. A later change to the control does not show, since the probe does not paint again. A
 * failed check writes the whole picture under the probe's name, so probes that share a name write
 * to the same file.
 */
#include "support/gui/pixel_probe.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "gui/core/canvas.h"
#include "gui/core/pixel.h"
#include "gui/render/png_writer.h"

namespace gui::test {

std::string testOutputFolder()
{
    std::string folder = QX_TEST_OUTPUT_DIR;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

PixelProbe::PixelProbe(Control& control, float scale, std::string name) : image(&backing), name(std::move(name))
{
    backing.setDeviceScale(scale);
    image.setSize(control.width(), control.height());
    image.clear();
    Canvas& canvas = image.canvas();
    canvas.translation = Point{0, 0};
    canvas.opacity = 255;
    canvas.clip = control.localRect;
    control.paintTree(canvas);
}

Color PixelProbe::pixel(int x, int y)
{
    const Pixel p = image.pixels()[static_cast<std::size_t>(y) * image.pixelWidth() + x];
    // A pixel stores transparency, not alpha: T 0 is opaque and T 255 is clear. The clear case
    // returns early, which also keeps the division below from dividing by zero.
    const std::uint32_t a = 255 - pixelT(p);
    if (a == 0)
        return Color{0, 0, 0, 0};
    // Undoes the premultiplying with a truncating division: at alpha 128 a stored 64 gives 64 *
    // 255 / 128 = 127, although it may have come from 128. Translucent colours therefore often
    // need a tolerance.
    auto un = [a](std::uint32_t c) { return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, c * 255 / a)); };
    return Color{un(pixelR(p)), un(pixelG(p)), un(pixelB(p)), static_cast<std::uint8_t>(a)};
}

std::string PixelProbe::picturePath() const
{
    return testOutputFolder() + "/" + name + ".png";
}

::testing::AssertionResult PixelProbe::matches(int x, int y, Color expected, int tolerance)
{
    // pixel() indexes without a range check, so this test has to come first.
    if (x < 0 || y < 0 || x >= image.pixelWidth() || y >= image.pixelHeight()) {
        writePngFile(image, picturePath());
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") lies outside the "
                                             << image.pixelWidth() << " x " << image.pixelHeight() << " picture "
                                             << picturePath();
    }
    const Color got = pixel(x, y);
    auto near = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
    if (near(got.r, expected.r) && near(got.g, expected.g) && near(got.b, expected.b) && near(got.a, expected.a))
        return ::testing::AssertionSuccess();
    writePngFile(image, picturePath());
    std::ostringstream text;
    text << "pixel (" << x << ", " << y << ") is (" << int(got.r) << ", " << int(got.g) << ", " << int(got.b) << ", "
         << int(got.a) << "), expected (" << int(expected.r) << ", " << int(expected.g) << ", " << int(expected.b)
         << ", " << int(expected.a) << ") within " << tolerance << "; picture: " << picturePath();
    return ::testing::AssertionFailure() << text.str();
}

} // namespace gui::test
