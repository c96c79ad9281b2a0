/*
 * Checks how an Image and an ImageLabel take size, opacity and hit-testing from their bitmaps and
 * text, and what they paint. Most checks give the control a bitmap with known pixels, set a
 * stretch mode or size, then read the properties straight back. Drawing is checked in two ways: a
 * RecordingCanvas keeps the draw calls and their rectangles, while a PixelProbe renders the
 * control so that single pixels can be read. The column pattern links the two, since the red of a
 * rendered pixel names the bitmap column it came from.
 */
#include "gui/controls/image.h"

#include <gtest/gtest.h>

#include <string>

#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/text.h"
#include "support/gui/headless_interface.h"
#include "support/gui/picture.h"
#include "support/gui/pixel_probe.h"
#include "support/gui/recording_canvas.h"
#include "support/gui/scoped_image_resource.h"
#include "support/gui/test_text.h"

namespace gui {
namespace {

using test::HeadlessInterface;
using test::PixelProbe;
using test::RecordingCanvas;
using test::ScopedImageResource;
using Pattern = ScopedImageResource::Pattern;

// An opaque bitmap whose column x has red 2x, so a picture tells which
// column it shows.
void fillColumns(Bitmap& b, int w, int h)
{
    UpdateScope batch(b);
    b.setSize(float(w), float(h));
    // Red is stored as 2x in eight bits, so w must not exceed 128. The widest bitmap used here,
    // 100 columns, ends at red 198.
    for (int x = 0; x < w; ++x)
        b.fillRect(Rect(float(x), 0, float(x + 1), float(h)), Color{std::uint8_t(2 * x), 90, 160, 255});
    b.transparency = false;
    b.changed();
}

struct ImageTest : ::testing::Test
{
    HeadlessInterface ui{400, 300};

    // Without an argument the control works on a bitmap of its own; with one it uses the caller's,
    // and ownsBitmap() tells the two apart.
    Image* image(Bitmap* bitmap = nullptr)
    {
        auto* i = new Image(ui, bitmap);
        i->parent = ui.rootControl();
        return i;
    }
    // The column a probe pixel shows (see fillColumns).
    static int column(PixelProbe& probe, int x, int y = 5) { return probe.pixel(x, y).r / 2; }
};

TEST_F(ImageTest, AnImageLoadedIntoItsOwnBitmapSetsItsSize)
{
    ScopedImageResource resource("ImageTestColumns.png", 30, 20, Pattern::columns);
    Image* i = image();
    EXPECT_TRUE(i->ownsBitmap());
    EXPECT_EQ(i->stretchMode.get(), Image::stretchNone);
    EXPECT_EQ(i->width(), 0.0f);
    i->bitmap().load("ImageTestColumns.png");
    EXPECT_EQ(i->size.get(), (BasicPoint<float>{30, 20}));
    // A fully opaque bitmap of its size.
    EXPECT_TRUE(i->opaque.get());
    // Columns run from 0 to 29, so x = 30 is the first position outside and yields 0.
    EXPECT_EQ(i->hitAlpha({3, 3}), 255);
    EXPECT_EQ(i->hitAlpha({30, 3}), 0);
    PixelProbe natural(*i, 1.0f, "image_natural");
    EXPECT_PIXEL(natural, 29, 5, ScopedImageResource::patternColour(Pattern::columns, Color{40, 90, 160, 255}, 29, 5), 1);

    // Mode 1 keeps the control's size and shows the part at the offset.
    i->stretchMode = Image::stretchWindow;
    fillColumns(i->bitmap(), 100, 20);
    EXPECT_EQ(i->size.get(), (BasicPoint<float>{30, 20}));
    // Control column x now shows bitmap column 50 + x, so the 30 visible columns are 50 to 79.
    i->setSourceOffset(50, 0);
    EXPECT_TRUE(i->opaque.get());
    PixelProbe window(*i, 1.0f, "image_window");
    EXPECT_EQ(column(window, 0), 50);
    EXPECT_EQ(column(window, 29), 79);
    EXPECT_EQ(i->hitAlpha({29, 3}), 255);
    // Past the bitmap's end nothing covers the control.
    i->setSourceOffset(80, 0);
    // From offset 80 only columns 80 to 99 remain, which cover x 0 to 19. At x = 25 the source
    // column would be 105, so nothing is hit there and the control cannot count as opaque.
    EXPECT_FALSE(i->opaque.get());
    EXPECT_EQ(i->hitAlpha({25, 3}), 0);
}

// The 40 wide bitmap keeps its size in the middle of the 200 wide control, at (200 - 40) / 2 = 80
// to 120, leaving 80 pixels on each side for the stretched outer columns.
TEST_F(ImageTest, ModeThreeStretchesTheOuterColumnsOverTheSides)
{
    Image* i = image();
    i->stretchMode = Image::stretchCentredSides;
    fillColumns(i->bitmap(), 40, 20);
    i->setSize(200, 20);
    EXPECT_TRUE(i->opaque.get());

    struct Case
    {
        float capSize;
        // How many bitmap columns each side may draw from: the left side uses columns 0 to edge -
        // 1, the right side 40 - edge to 39.
        int edge;
    };
    for (const Case& c : {Case{0, 32}, Case{8, 8}}) {
        SCOPED_TRACE(c.edge);
        i->capSize = c.capSize;
        RecordingCanvas device;
        Canvas canvas(&device);
        canvas.clip = i->localRect;
        i->paint(canvas);
        ASSERT_FALSE(device.calls.empty());
        // The unstretched middle is expected as the first draw call, ahead of the sides.
        EXPECT_EQ(device.calls[0].rect, (BasicRect<float>{80, 0, 120, 20}));

        PixelProbe probe(*i, 1.0f, "image_centred_sides_" + std::to_string(c.edge));
        EXPECT_EQ(column(probe, 80), 0);
        EXPECT_EQ(column(probe, 119), 39);
        EXPECT_EQ(column(probe, 0), 0);
        EXPECT_EQ(column(probe, 199), 39);
        for (int x = 0; x < 80; ++x)
            EXPECT_LT(column(probe, x), c.edge) << "x " << x;
        for (int x = 120; x < 200; ++x)
            EXPECT_GE(column(probe, x), 40 - c.edge) << "x " << x;
        // Each side runs the whole way through its columns, so the picture jumps at the seam. With
        // edge 8, x = 79 shows column 7 while x = 80 starts again at column 0.
        EXPECT_EQ(column(probe, 79), c.edge - 1);
        EXPECT_EQ(column(probe, 120), 40 - c.edge);
        EXPECT_TRUE(testsupport::savePicture(probe.bitmap(), "image_centred_sides_" + std::to_string(c.edge)));
    }

    // The sides hit-test like the outer columns; above and below the bitmap nothing.
    i->setSize(200, 30);
    // The 20 high bitmap is centred in 30, covering y 5 to 25, so the rows above and below are
    // bare.
    EXPECT_FALSE(i->opaque.get());
    EXPECT_EQ(i->hitAlpha({10, 10}), 255);
    EXPECT_EQ(i->hitAlpha({199, 10}), 255);
    EXPECT_EQ(i->hitAlpha({100, 2}), 0);
    EXPECT_EQ(i->hitAlpha({100, 26}), 0);
    // The minimum origin holds the bitmap away from the top-left.
    i->minimumOrigin = BasicPoint<float>{0, 8};
    // The centred top of 5 is raised to the minimum of 8. The bitmap then covers y 8 to 28, which
    // puts 7 outside and 27 inside.
    EXPECT_EQ(i->hitAlpha({100, 7}), 0);
    EXPECT_EQ(i->hitAlpha({100, 27}), 255);
}

TEST_F(ImageTest, TransparencyAndTheThreePartStretch)
{
    // Left half opaque, right half transparent.
    Bitmap bitmap(&ui.deviceBacking);
    bitmap.setSize(12, 10);
    bitmap.clear();
    bitmap.fillRect(Rect(0, 0, 6, 10), Color{200, 50, 50, 255});
    Image* i = image(&bitmap);
    EXPECT_FALSE(i->ownsBitmap());
    EXPECT_EQ(i->size.get(), (BasicPoint<float>{12, 10}));
    EXPECT_FALSE(i->opaque.get());
    EXPECT_EQ(i->hitAlpha({2, 5}), 255);
    EXPECT_EQ(i->hitAlpha({8, 5}), 0);

    i->stretchMode = Image::stretchThreePart;
    i->setSize(60, 10);
    EXPECT_FALSE(i->opaque.get());
    // The ends of the stretched control still show the ends of the bitmap: x = 1 falls in the
    // opaque half, x = 59 in the transparent one.
    EXPECT_EQ(i->hitAlpha({1, 5}), 255);
    EXPECT_EQ(i->hitAlpha({59, 5}), 0);
    PixelProbe probe(*i, 1.0f, "image_three_part");
    EXPECT_PIXEL(probe, 1, 5, (Color{200, 50, 50, 255}));
    EXPECT_PIXEL(probe, 59, 5, (Color{0, 0, 0, 0}));

    // Fully opaque, any size in mode 2 covers the control.
    bitmap.fillRect(Rect(0, 0, 12, 10), Color{50, 50, 200, 255});
    bitmap.transparency = false;
    // The pixels and the flag were changed without a call to changed(), so the layout is updated
    // by hand before opaque is read.
    i->updateLayout();
    EXPECT_TRUE(i->opaque.get());
    i->stretchMode = Image::stretchNone;
    EXPECT_FALSE(i->opaque.get()); // 60 wide, the bitmap 12
    i->setSize(12, 10);
    EXPECT_TRUE(i->opaque.get());
}

struct ImageLabelTest : ::testing::Test
{
    HeadlessInterface ui{400, 300};
    // Registered for the whole life of the fixture, so a test can load the background at any
    // point, even after setting the text.
    ScopedImageResource background{"ImageLabelBackground.png", 200, 30, Pattern::solid};

    ImageLabel* label()
    {
        auto* l = new ImageLabel(ui);
        l->setPosition(10, 20);
        l->parent = ui.rootControl();
        return l;
    }
};

TEST_F(ImageLabelTest, WrapsAtTheBackgroundWidthAndGrowsWithTheText)
{
    ImageLabel* l = label();
    EXPECT_EQ(l->text().lineStyle.get(), Text::WordWrap);
    EXPECT_EQ(l->insets.get(), (BasicRect<float>{5, 5, 5, 5}));
    l->backgroundImage().load("ImageLabelBackground.png");
    EXPECT_EQ(l->bounds.get(), (BasicRect<float>{10, 20, 210, 50}));

    // 60 characters of 6 pixels wrap at 190 into two lines of 12.
    l->text().text = std::string(60, 'x');
    // The wrap width is the background's 200 less the insets of 5 on both sides.
    EXPECT_EQ(l->text().maxWidth.get(), 190.0f);
    // 31 characters fit in 190, so 60 need two lines: 2 * 12 + 10 of insets gives a height of 34,
    // and 20 + 34 = 54.
    EXPECT_EQ(l->bounds.get(), (BasicRect<float>{10, 20, 210, 54}));
    l->text().text = std::string(100, 'x');
    // 100 characters break into 31 + 31 + 31 + 7, hence four lines.
    EXPECT_EQ(l->height(), 4 * 12.0f + 10);
    EXPECT_EQ(l->width(), 200.0f);

    RecordingCanvas device;
    Canvas canvas(&device);
    canvas.clip = l->localRect;
    l->paint(canvas);
    const auto images = device.only("drawBitmap");
    ASSERT_FALSE(images.empty());
    // The text is drawn last, over the background, and fills the area inside the insets: 5 + 4 *
    // 12 = 53.
    EXPECT_EQ(images.back().rect, (BasicRect<float>{5, 5, 195, 53}));

    PixelProbe probe(*l, 1.0f, "image_label");
    EXPECT_PIXEL(probe, 1, 1, (Color{40, 90, 160, 255}), 1);
    EXPECT_TRUE(testsupport::savePicture(probe.bitmap(), "image_label"));

    // An empty text keeps the background's size; so does autoHeight off.
    l->text().text = std::string();
    EXPECT_EQ(l->size.get(), (BasicPoint<float>{200, 30}));
    l->autoHeight = false;
    l->text().text = std::string(100, 'x');
    EXPECT_EQ(l->size.get(), (BasicPoint<float>{200, 30}));
}

TEST_F(ImageLabelTest, TextSetBeforeTheBackgroundStillWraps)
{
    ImageLabel* l = label();
    l->text().text = std::string(60, 'x');
    l->backgroundImage().load("ImageLabelBackground.png");
    // Loading the background must wrap text that is already there, giving the same 34 high label
    // as the opposite order.
    EXPECT_EQ(l->text().maxWidth.get(), 190.0f);
    EXPECT_EQ(l->size.get(), (BasicPoint<float>{200, 34}));
}

TEST_F(ImageLabelTest, PlainTextFollowsTheAlignment)
{
    ImageLabel* l = label();
    l->backgroundImage().load("ImageLabelBackground.png");
    l->text().lineStyle = Text::Plain;
    l->text().text = "abcd"; // 24 wide
    struct Case
    {
        Alignment alignment;
        float x;
    };
    // Left starts at the inset, 5. Centred is (200 - 24) / 2 = 88, and right is 200 - 5 - 24 =
    // 171.
    for (const Case& c : {Case{alignLeft, 5}, Case{alignCentre, 88}, Case{alignRight, 171}}) {
        l->alignment = c.alignment;
        RecordingCanvas device;
        Canvas canvas(&device);
        canvas.clip = l->localRect;
        l->paint(canvas);
        EXPECT_EQ(device.only("drawBitmap").back().rect.left, c.x) << c.alignment;
    }
}

} // namespace
} // namespace gui
