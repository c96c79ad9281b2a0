// Image select buttons and their open menus (a row of icons, and two chained
// buttons in one menu with texts) with the platform's real text, saved as
// pictures at 1x and 2x so a person can look at them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gui/controls/image_select_button.h"
#include "gui/core/bitmap.h"
#include "gui/core/offscreen_interface.h"
#include "gui/core/text.h"
#include "gui/x11/windows_text.h"
#include "platform/resources.h"
#include "support/gui/picture.h"
#include "support/gui/png_builder.h"

namespace gui {
namespace {

// Supplies the platform's text to an interface. ui is null until the interface exists, because the
// delegate is handed to its constructor; createText dereferences it, so no text may be created
// before it is set.
struct RealTextDelegate : UserInterface::PlatformDelegate
{
    Text* createText() override { return new WindowsText(ui->deviceBacking); }
    UserInterface* ui = nullptr;
};

// A PNG drawn by a pixel function, in the resource overrides while it lives.
struct ScopedArt
{
    // The function is sampled at pixel centres: pixel 0 is asked for at 0.5. That keeps the shapes
    // symmetric and lets edges be softened by distance.
    ScopedArt(std::string name, int w, int h, std::function<std::vector<std::uint8_t>(float, float)> f)
        : key(std::move(name))
    {
        testsupport::PngBuilder png;
        png.width = std::uint32_t(w);
        png.height = std::uint32_t(h);
        png.pixel = [f](std::uint32_t x, std::uint32_t y) { return f(float(x) + 0.5f, float(y) + 0.5f); };
        resourceOverrides()[key] = png.build();
    }
    ~ScopedArt() { resourceOverrides().erase(key); }
    std::string key;
};

// Coverage becomes alpha and leaves the colour alone. It is clamped first, so callers can pass
// plain distance differences below 0 or above 1.
std::vector<std::uint8_t> rgba(Color c, float coverage)
{
    return {c.r, c.g, c.b, std::uint8_t(std::clamp(coverage, 0.0f, 1.0f) * float(c.a))};
}

// Wave icon k (sine, square, saw, triangle) of a cell at (u, v) in 0..1.
float wave(int k, float u)
{
    // p runs from 0 to 2 across the cell. The sine makes one full turn over that, while the other
    // shapes repeat with each whole p and so appear twice. They stay within -0.8 to 0.8; the sine
    // reaches 1.
    const float p = u * 2;
    switch (k % 4) {
    case 0: return std::sin(p * 3.14159265f);
    case 1: return std::fmod(p, 1.0f) < 0.5f ? 0.8f : -0.8f;
    case 2: return 1.6f * std::fmod(p, 1.0f) - 0.8f;
    default: return 3.2f * std::fabs(std::fmod(p + 0.25f, 1.0f) - 0.5f) - 0.8f;
    }
}

// A strip of wave icons, cells of size x size, across or down.
std::function<std::vector<std::uint8_t>(float, float)> waves(int size, bool vertical, Color colour)
{
    return [=](float x, float y) {
        // With cells of 30, a pixel at 65.5 is in cell 65 / 30 = 2, and fmod gives 5.5 as its
        // place within that cell.
        const int k = int(vertical ? y : x) / size;
        const float cx = vertical ? x : std::fmod(x, float(size)), cy = vertical ? std::fmod(y, float(size)) : y;
        const float margin = float(size) * 0.18f;
        if (cx < margin || cx > float(size) - margin)
            return rgba(colour, 0);
        const float u = (cx - margin) / (float(size) - 2 * margin);
        // y grows downwards, so the wave is subtracted for a high value to be drawn high. For a
        // cell of 30 the curve swings up to 8.4 px around the middle at 15.
        const float target = float(size) / 2 - wave(k, u) * float(size) * 0.28f;
        // The line is opaque within 0.6 px of the curve and fades out at 1.6 px. The distance is
        // measured vertically.
        return rgba(colour, 1.6f - std::fabs(cy - target));
    };
}

// A rounded panel with a faint top light.
std::function<std::vector<std::uint8_t>(float, float)> panel(int w, int h, Color top, Color bottom, Color edge)
{
    return [=](float x, float y) {
        const float r = 5;
        // Clamping gives the nearest point of a rectangle inset by the corner radius. Along a side
        // the distance to it grows straight outwards, at a corner in a circle, so one formula
        // covers both.
        const float cx = std::clamp(x, r, float(w) - r), cy = std::clamp(y, r, float(h) - r);
        const float d = std::hypot(x - cx, y - cy);
        const float t = y / float(h);
        Color c{std::uint8_t(top.r + (bottom.r - top.r) * t), std::uint8_t(top.g + (bottom.g - top.g) * t),
                std::uint8_t(top.b + (bottom.b - top.b) * t), 255};
        // The outermost pixel ring takes the edge colour: a pixel centre 0.5 from a side is 4.5
        // from the inner rectangle, above 3.8, while the next one at 3.5 keeps the gradient.
        if (d > r - 1.2f || x < 1 || y < 1 || x > float(w) - 1 || y > float(h) - 1)
            c = edge;
        return rgba(c, r + 0.5f - d);
    };
}

TEST(ImageSelectPictures, OpenMenusWithRealText)
{
    const Color light{205, 212, 224, 255}, bright{120, 220, 250, 255};
    const Color edge{20, 22, 28, 255};
    // The art is declared outside the loop, so it can be loaded for both scales and outlives each
    // interface made there.
    ScopedArt rowNormal("WavesRow.png", 120, 30, waves(30, false, light));
    ScopedArt rowHover("WavesRowHover.png", 120, 30, waves(30, false, bright));
    ScopedArt columnNormal("WavesColumn.png", 24, 72, waves(24, true, light));
    ScopedArt columnHover("WavesColumnHover.png", 24, 72, waves(24, true, bright));
    ScopedArt syncNormal("SyncColumn.png", 24, 72, waves(24, true, Color{230, 200, 150, 255}));
    ScopedArt menuPanel("WavesPanel.png", 160, 40, panel(160, 40, Color{58, 63, 76, 255}, Color{44, 48, 58, 255}, edge));
    ScopedArt facePanel("WavesFace.png", 60, 30, panel(60, 30, Color{74, 80, 96, 255}, Color{54, 59, 70, 255}, edge));

    for (float scale : {1.0f, 2.0f}) {
        auto d = std::make_unique<RealTextDelegate>();
        // The unique_ptr is moved into the interface below, so a raw pointer is kept to fill in
        // the delegate's ui afterwards.
        RealTextDelegate* delegate = d.get();
        auto ui = std::make_unique<OffscreenInterface>(400, 230, scale, nullptr, std::this_thread::get_id(),
                                                       std::move(d));
        delegate->ui = ui.get();
        auto* backdrop = new Control(*ui);
        backdrop->setBounds(0, 0, 400, 230);
        backdrop->backgroundColor = Color{30, 33, 40, 255};
        backdrop->parent = &ui->rootRef();

        auto* face = new Button::Style(*ui);
        // The image is appended by hand, and its index is taken right after that, while it is
        // still the last in the list.
        ui->images().images.push_back(new Bitmap(&ui->deviceBacking));
        ui->images().images.back()->load("WavesFace.png");
        face->setImages(int(ui->images().images.size()) - 1, -1, -1, -1, -1);
        face->backgroundCap = 6;
        face->textColour = light;

        // A row of icons under a small button, the third chosen, the second hovered.
        auto* shape = new ImageSelectButton(*ui, face);
        shape->setBounds(20, 20, 60, 30);
        shape->backgroundCap = 6;
        shape->parent = backdrop;
        shape->setImageFiles("WavesRow.png", "WavesRowHover.png", 4);
        shape->loadBackgroundImage("WavesPanel.png");
        shape->contentInsets = BasicRect<float>{4, 4, 4, 4};
        shape->separatorColour = Color{80, 88, 104, 255};
        shape->itemAlpha = 170;
        shape->maximum = 3;
        shape->value = 2;

        // Two chained buttons: the waves with their names, then the sync choices.
        auto* mode = new ImageSelectButton(*ui, face);
        mode->setBounds(200, 20, 170, 30);
        mode->backgroundCap = 6;
        mode->contentAlignment = alignLeft;
        mode->parent = backdrop;
        mode->orientation = orientationVertical;
        mode->setImageFiles("WavesColumn.png", "WavesColumnHover.png", 3);
        mode->loadBackgroundImage("WavesPanel.png");
        // Rows are 26 high although the cells are 24, which leaves a little room between the
        // icons.
        mode->itemSpacing = 26;
        mode->contentInsets = BasicRect<float>{2, 3, 2, 3};
        mode->separatorColour = Color{80, 88, 104, 255};
        mode->itemAlpha = 190;
        for (const char* t : {"Sine", "Square", "Saw"})
            mode->addItem(t);
        mode->maximum = 2;
        auto* sync = new ImageSelectButton(*ui, face);
        sync->setBounds(200, 200, 170, 24);
        sync->parent = backdrop;
        sync->orientation = orientationVertical;
        sync->setImageFiles("SyncColumn.png", "WavesColumnHover.png", 3);
        sync->loadBackgroundImage("WavesPanel.png");
        for (const char* t : {"Free", "Sync 1/4", "Sync 1/8"})
            sync->addItem(t);
        sync->maximum = 2;
        sync->value = 1;
        // The second button only contributes its section to the menu of the first; hidden, it does
        // not show up in the picture beneath that menu.
        sync->visible = false;
        mode->setCompanion(sync);
        mode->measureItemTexts(std::string());

        // The state of an open menu is set directly instead of by clicks, since a click outside an
        // open menu closes it and both have to be open in one picture.
        for (ImageSelectButton* b : {shape, mode}) {
            b->pressShift = 1;
            b->menu()->place();
            b->menu()->open = true;
            b->menu()->alpha = 255;
        }
        shape->menu()->hoveredIndex = 1;
        // The index runs on across both sections: 4 is 4 - 3 = 1 in the second one, the row "Sync
        // 1/4".
        mode->menu()->hoveredIndex = 4;

        const std::string name = std::string("image_select_menus") + (scale == 1.0f ? "" : "_2x");
        ASSERT_TRUE(ui->saveScreenshot(testsupport::picturePath(name)));
        // The row menu opened under its button; the chained menu holds both sections.
        EXPECT_EQ(shape->menu()->bounds.get(), (BasicRect<float>{20, 50, 148, 88}));
        EXPECT_FLOAT_EQ(mode->menu()->height(), 3 + 26 * 3 + 2 + 26 * 3 + 3);
        // The chained menu is 164 high and fits under its button, from 50 to 214 in a window of
        // 230. This point lies inside it, so the backdrop's colour must be covered.
        EXPECT_NE(ui->backBuffer().getPixel({210, 60}), (Color{30, 33, 40, 255}));
        // The controls have to go before the interface, which is destroyed at the end of each
        // pass.
        ui->rootRef().deleteChildren();
    }
}

} // namespace
} // namespace gui
