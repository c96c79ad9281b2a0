/*
 * Checks text properties and their change notifications on a stub, then the arithmetic that turns
 * a rendered black-on-white mask into coloured, premultiplied pixels. The text colour's brightness
 * picks a gamma table, the table maps each mask byte to a coverage, and the coverage scales the
 * colour. Result pixels keep transparency in the top byte, so 0xFF there means fully see-through
 * and 0 means opaque.
 */
#include "gui/core/text.h"

#include "gui/core/bitmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace gui {
namespace {

// Measures nothing and is never rendered; enough for the observable part.
struct PlainText : Text
{
    // Aborts so that a test that starts to depend on rendering stops at once.
    Bitmap& render() override { std::abort(); }
    float height() override { return 0; }
    float width() override { return 0; }
};

TEST(Text, Defaults)
{
    PlainText t;
    EXPECT_EQ(t.size.get(), 8.0f);
    EXPECT_EQ(t.colour.get(), (Color{0, 0, 0, 255}));
    EXPECT_EQ(t.fontName.get(), "");
    EXPECT_EQ(t.text.get(), "");
    EXPECT_FALSE(t.bold.get());
    EXPECT_FALSE(t.italic.get());
    EXPECT_FALSE(t.underline.get());
    EXPECT_EQ(t.lineStyle.get(), Text::Plain);
    EXPECT_EQ(t.maxWidth.get(), 0.0f);
    EXPECT_EQ(t.baselineOffset(), 0.0f);
}

TEST(Text, ChangesRunUpdateAndAssignStyleRunsItOnce)
{
    PlainText style;
    style.bold = true;
    style.size = 12.0f;
    style.colour = Color{10, 20, 30, 255};
    style.fontName = "DejaVu Sans";

    PlainText t;
    int updates = 0;
    t.changed.addHandler([&] { ++updates; });
    t.italic = true;
    EXPECT_EQ(updates, 1);
    // Puts italic back to match the style, and the count is then cleared, so the next update comes
    // from assignStyle alone.
    t.italic = false;
    updates = 0;

    // Four style properties and the string all differ, yet they are applied as one batch with a
    // single update.
    t.assignStyle(style, "Ratio");
    EXPECT_EQ(updates, 1);
    EXPECT_TRUE(t.bold.get());
    EXPECT_EQ(t.size.get(), 12.0f);
    EXPECT_EQ(t.text.get(), "Ratio");
    EXPECT_EQ(t.fontName.get(), "DejaVu Sans");

    // The same style and string again: nothing changes, no update.
    t.assignStyle(style, "Ratio");
    EXPECT_EQ(updates, 1);
}

TEST(TextColouring, TablesFollowTheColourBrightness)
{
    EXPECT_EQ(textGammaTableIndex(Color{255, 255, 255, 255}), 15);
    EXPECT_EQ(textGammaTableIndex(Color{0, 0, 0, 255}), 0);
    // Table 0 only inverts: mask byte 0, full ink, gives coverage 255.
    const std::uint8_t* linear = textGammaTable(0);
    for (int k = 0; k < 256; ++k)
        EXPECT_EQ(linear[k], 255 - k);
    // Table 15 lifts thin coverage: 255 x ((255 - k) / 255)^0.45.
    const std::uint8_t* strong = textGammaTable(15);
    for (int k = 0; k < 256; ++k)
        EXPECT_EQ(strong[k], static_cast<int>(std::floor(255.0 * std::pow((255 - k) / 255.0, 0.45) + 0.5))) << k;
    // Worked value: (127 / 255)^0.45 is about 0.731, times 255 gives 186, where the linear table
    // has 127.
    EXPECT_EQ(strong[128], 186);
}

TEST(TextColouring, MaskToPremultipliedPixels)
{
    // Blue byte 255 = white background, 0 = full ink, 128 = half.
    std::vector<std::uint32_t> px{0xFFFFFFFFu, 0xFF000000u, 0xFF808080u};
    colourTextMask(px.data(), px.size(), Color{0, 0, 0, 255});
    EXPECT_EQ(px[0], 0xFF000000u);
    EXPECT_EQ(px[1], 0x00000000u);
    // Coverage 127 of black: alpha 127, T = 128.
    EXPECT_EQ(px[2], 0x80000000u);

    // Half-transparent red under full ink stays translucent: exactly P.
    std::vector<std::uint32_t> ink{0xFF000000u, 0xFFFFFFFFu};
    colourTextMask(ink.data(), ink.size(), Color{255, 0, 0, 128});
    // Alpha 128 leaves a transparency of 127, and red is premultiplied to 255 x 128 / 255 = 128.
    EXPECT_EQ(ink[0], (127u << 24) | (128u << 16));
    EXPECT_EQ(ink[1], 0xFF000000u);
}

TEST(TextColouring, BitmapColoursItsMaskAndBecomesTransparent)
{
    Bitmap b;
    b.setPixelSize(2, 1);
    b.pixels()[0] = 0xFFFFFFFFu;
    b.pixels()[1] = 0xFF000000u;
    // Starts from the clean state, so the last check proves that colouring marked the bitmap as
    // changed.
    b.markClean();
    b.buildTextGammaTables(Color{255, 255, 255, 255});
    EXPECT_TRUE(b.hasTransparency());
    EXPECT_EQ(b.pixels()[0], 0xFF000000u);
    EXPECT_EQ(b.pixels()[1], 0x00FFFFFFu);
    EXPECT_NE(b.dirtyState(), 2u); // no longer clean
}

} // namespace
} // namespace gui
