/*
 * Turns rendered glyph masks into coloured, premultiplied pixels and passes property changes of a
 * text on to its listeners. A colour's brightness picks one of sixteen tables, which maps each
 * mask byte to a coverage that then scales the colour.
 */
#include "gui/core/text.h"

#include "gui/core/bitmap.h"
#include "gui/core/user_interface.h"

#include <array>
#include <cmath>
#include <mutex>

namespace gui {

namespace {

// Divides by 255, rounding to nearest, for products of two bytes: 127 gives 0 and 128 gives 1.
constexpr std::uint32_t divide255(std::uint32_t x)
{
    const std::uint32_t y = x + 128;
    return (y + (y >> 8)) >> 8;
}

using Tables = std::array<std::array<std::uint8_t, 256>, 16>;

const Tables& tables()
{
    // Built once per process, read only afterwards.
    static const Tables built = [] {
        Tables t{};
        for (int i = 0; i < 16; ++i) {
            const float exponent = std::pow(0.45f, static_cast<float>(i) * 0.06666667f);
            for (int k = 0; k < 256; ++k) {
                // Black (k = 0) gives full coverage 255 and white gives 0. For k = 128, table 0
                // yields 127 and table 15 yields 186.
                const double v = 255.0 * std::pow((255.0 - k) / 255.0, static_cast<double>(exponent));
                t[i][k] = static_cast<std::uint8_t>(std::lround(v));
            }
        }
        return t;
    }();
    return built;
}

} // namespace

Text::~Text() = default;

EmptyText::EmptyText() : image(new Bitmap) {}

EmptyText::~EmptyText()
{
    delete image;
}

Text* createPlatformText(UserInterface& userInterface)
{
    Text* t = userInterface.platformDelegate().createText();
    return t != nullptr ? t : new EmptyText;
}

void Text::update()
{
    flushDeferredNotifications();
    changed.notify(this);
}

void Text::propertyChanged(AbstractProperty*)
{
    // Qualified because the event member named changed hides the base class method.
    UpdatedObject::changed();
}

void Text::assignStyle(const Text& style, const std::string& string)
{
    UpdateScope batch(*this);
    bold = style.bold.get();
    colour = style.colour.get();
    fontName = style.fontName.get();
    italic = style.italic.get();
    lineStyle = style.lineStyle.get();
    maxWidth = style.maxWidth.get();
    size = style.size.get();
    underline = style.underline.get();
    text = string;
}

const std::uint8_t* textGammaTable(int index)
{
    return tables()[static_cast<std::size_t>(index & 15)].data();
}

int textGammaTableIndex(Color colour)
{
    // White gives 765 / 48 = 15, so the result stays within the tables.
    return (colour.r + colour.g + colour.b) / 48;
}

void colourTextMask(std::uint32_t* pixels, std::size_t count, Color colour)
{
    const std::uint32_t a = colour.a;
    const std::uint32_t t = 255 - a;
    const std::uint32_t r = divide255(colour.r * a);
    const std::uint32_t g = divide255(colour.g * a);
    const std::uint32_t b = divide255(colour.b * a);
    const std::uint32_t full = (t << 24) | (r << 16) | (g << 8) | b;
    const std::uint8_t* table = textGammaTable(textGammaTableIndex(colour));
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t c = table[pixels[i] & 0xFF];
        if (c == 255) {
            pixels[i] = full;
            continue;
        }
        // Equals 255 - c + t·c/255 modulo 256. For an opaque colour (t = 0) with c = 100 it gives
        // 155, the transparency of coverage 100.
        const std::uint32_t tc = (divide255(t * c) - c - 1) & 0xFF;
        pixels[i] = (tc << 24) | (divide255(r * c) << 16) | (divide255(g * c) << 8) | divide255(b * c);
    }
}

// Recolours the bitmap in place and overwrites the mask, so a second colour needs a freshly
// rendered mask.
void Bitmap::buildTextGammaTables(Color colour)
{
    transparency = true;
    const PixelRect all = pixelBounds();
    if (Pixel* p = pixels())
        colourTextMask(p, static_cast<std::size_t>(all.width()) * static_cast<std::size_t>(all.height()), colour);
    invalidate(all);
}

} // namespace gui
