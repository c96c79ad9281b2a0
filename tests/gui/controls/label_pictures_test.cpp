// Labels with the platform's real text (FreeType, DejaVu), saved as pictures
// at 1x and 2x so a person can look at them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gui/controls/label.h"
#include "gui/controls/overlay.h"
#include "gui/core/bitmap.h"
#include "gui/core/offscreen_interface.h"
#include "gui/core/text.h"
#include "support/gui/picture.h"
#include "support/gui/real_text_window.h"

namespace gui {
namespace {

struct Window
{
    // The window is 360 by 200 in logical units at any scale, so layout positions stay the same
    // and only the bitmap grows, to 720 pixels wide at 2x.
    explicit Window(float scale) : ui(testsupport::makeRealTextWindow(360, 200, scale)) {}
    std::unique_ptr<OffscreenInterface> ui;
};

// Counts the pixels of a rectangle that differ from a colour.
int inkIn(Bitmap& image, PixelRect r, Color background)
{
    int n = 0;
    // The rectangle is in pixels, with right and bottom excluded, while getPixel takes logical
    // coordinates, hence the division by the scale. At 2x, pixel 33 is read at 16.5.
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (image.getPixel({static_cast<float>(x) / image.scale(), static_cast<float>(y) / image.scale()})
                != background)
                ++n;
    return n;
}

// Fills the window with labels that each show one feature. The optional overlay targets just the
// framed label and the three-line block.
void build(OffscreenInterface& ui, bool withOverlay)
{
    RootControl& root = ui.rootRef();
    auto add = [&](MultiLabel* l, float x, float y) {
        l->parent = &root;
        l->setPosition(x, y);
        return l;
    };
    auto* title = new Label(ui);
    title->lineText(0).size = 14;
    title->lineText(0).bold = true;
    title->lineText(0).text = "Quellix 3";
    add(title, 12, 10);

    auto* framed = new Label(ui);
    framed->backgroundColour = Color{250, 250, 245, 255};
    framed->frameColour = Color{40, 60, 140, 255};
    framed->alignment = alignCentre;
    framed->minimumWidth = 90;
    framed->lineText(0).text = "Threshold";
    add(framed, 12, 44);

    // No text is set for this line, so the placeholder is what appears.
    auto* search = new Label(ui);
    search->backgroundColour = Color{255, 255, 255, 255};
    search->minimumWidth = 110;
    search->setPlaceholder(0, "Search presets");
    add(search, 12, 76);

    // The limit of 100 and the Ellipsis style work together here: the text is longer than the
    // limit and gets shortened.
    auto* cut = new Label(ui);
    cut->maximumWidth = 100;
    cut->lineText(0).lineStyle = Text::Ellipsis;
    cut->lineText(0).text = "A name far too long to fit";
    add(cut, 12, 108);

    auto* dim = new Label(ui);
    dim->textAlpha = 110;
    dim->lineText(0).text = "Dimmed until hovered";
    add(dim, 12, 136);

    auto* block = new MultiLabel(ui, 3);
    block->backgroundColour = Color{225, 240, 225, 255};
    block->alignment = alignRight;
    block->lineSpacing = 2;
    block->leftInset = 4;
    block->rightInset = 4;
    block->lineText(0).text = "Ratio";
    block->lineText(1).text = "4.0 : 1";
    block->lineText(1).colour = Color{180, 30, 30, 255};
    block->lineText(2).text = "Knee 6 dB";
    add(block, 200, 44);

    if (!withOverlay)
        return;
    auto* overlay = new Overlay(ui);
    overlay->addTarget(framed, Overlay::normalTarget);
    overlay->addTarget(block, Overlay::normalTarget);
    overlay->show();
}

TEST(LabelPictures, RealTextAtOneAndTwoTimes)
{
    for (bool withOverlay : {false, true})
    for (float scale : {1.0f, 2.0f}) {
        Window w(scale);
        build(*w.ui, withOverlay);
        // The four combinations give four different names, so no picture overwrites another.
        const std::string name = std::string(withOverlay ? "overlay_" : "") + "labels_real_text"
            + (scale == 1.0f ? "" : "_2x");
        // The test makes no render call of its own, so the pixel checks below must stay after the
        // screenshot.
        ASSERT_TRUE(w.ui->saveScreenshot(testsupport::picturePath(name)));
        Bitmap& b = w.ui->backBuffer();
        EXPECT_EQ(b.pixelWidth(), static_cast<int>(360 * scale));
        // Text inks the framed label (above the overlay when there is one); its empty corner keeps the fill.
        const auto s = [scale](float v) { return static_cast<int>(v * scale); };
        // The region lies inside the frame, so whatever differs from the fill is text, smoothed
        // edges included. A low minimum is used because the exact count depends on how the font is
        // rasterised.
        EXPECT_GT(inkIn(b, {s(16), s(47), s(98), s(60)}, Color{250, 250, 245, 255}), 20);
        // This point is 2 units in from the label's corner at (12, 44), past the frame but still
        // in the margin before the text.
        EXPECT_EQ(b.getPixel({14, 46}), (Color{250, 250, 245, 255}));
    }
}

} // namespace
} // namespace gui
