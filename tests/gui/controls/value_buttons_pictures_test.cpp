// Select, level, float value and popup buttons with the platform's real
// text (FreeType, DejaVu), saved as pictures at 1x and 2x so a person can
// look at them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "gui/controls/float_value_button.h"
#include "gui/controls/label.h"
#include "gui/controls/popup_button.h"
#include "gui/controls/select_button.h"
#include "gui/core/bitmap.h"
#include "gui/core/bitmap_resource_list.h"
#include "gui/core/offscreen_interface.h"
#include "gui/core/text.h"
#include "support/gui/picture.h"
#include "support/gui/real_text_window.h"

namespace gui {
namespace {

// Owns one window, so the test gets a fresh one for each scale. The size is in units: at scale 2
// the back buffer is 840 pixels wide.
struct Window
{
    explicit Window(float scale) : ui(testsupport::makeRealTextWindow(420, 230, scale)) {}
    std::unique_ptr<OffscreenInterface> ui;
};

// A rounded bar drawn in code at the window's scale; its index in the shared list.
int roundedImage(UserInterface& ui, float w, float h, Color top, Color bottom, Color edge)
{
    auto* b = new Bitmap(&ui.deviceBacking);
    b->setSize(w, h);
    b->clear();
    const float s = b->scale();
    // The radius is 6 units or half the height if that is less. The width must be at least twice
    // the radius, because std::clamp below needs its lower bound not to exceed the upper one.
    const float r = std::min(h / 2, 6.0f);
    for (int y = 0; y < b->pixelHeight(); ++y)
        for (int x = 0; x < b->pixelWidth(); ++x) {
            const float px = (float(x) + 0.5f) / s, py = (float(y) + 0.5f) / s;
            // The nearest point of the bar's core, the rectangle inset by r. The distance to it is
            // 0 inside the core and exceeds r beyond the rounded outline, where the pixel stays as
            // clear() left it.
            const float cx = std::clamp(px, r, w - r), cy = std::clamp(py, r, h - r);
            const float d = std::hypot(px - cx, py - cy);
            if (d > r)
                continue;
            // Blends from top to bottom by height: half way down, 70 to 50 gives 60. The result
            // lies between the two channel values, so the casts stay in range.
            const float t = py / h;
            Color c{static_cast<std::uint8_t>(top.r + (bottom.r - top.r) * t),
                    static_cast<std::uint8_t>(top.g + (bottom.g - top.g) * t),
                    static_cast<std::uint8_t>(top.b + (bottom.b - top.b) * t), 255};
            if (d > r - 1.0f / s - 0.5f)
                c = edge;
            // blendPixel takes units and not pixel indices, so the pixel's centre is passed.
            b->blendPixel({px, py}, c);
        }
    ui.images().images.push_back(b);
    // Valid as long as no earlier entry is removed from the list, since styles refer to images by
    // this index.
    return static_cast<int>(ui.images().images.size()) - 1;
}

// Two styles shared by all the buttons in the window: a plain face, and the same face with a level
// bar.
struct Looks
{
    Button::Style* face;
    Button::Style* level;
};

Looks makeLooks(UserInterface& ui)
{
    const Color edge{24, 27, 33, 255};
    const Color glow{110, 170, 230, 255};
    const int normal = roundedImage(ui, 60, 26, Color{70, 76, 90, 255}, Color{50, 55, 66, 255}, edge);
    const int hover = roundedImage(ui, 60, 26, Color{86, 94, 110, 255}, Color{62, 68, 82, 255}, glow);
    const int pressed = roundedImage(ui, 60, 26, Color{40, 44, 54, 255}, Color{50, 55, 66, 255}, glow);
    const int bar = roundedImage(ui, 30, 26, Color{60, 150, 170, 255}, Color{36, 104, 126, 255}, Color{30, 80, 96, 255});
    const int hotBar = roundedImage(ui, 30, 26, Color{90, 190, 210, 255}, Color{50, 140, 160, 255}, glow);

    Looks looks{};
    looks.face = new Button::Style(ui);
    // The face has no bar images, so it passes -1 in the two places where the level style passes
    // bar and hotBar.
    looks.face->setImages(normal, hover, pressed, -1, -1);
    // Just over the 6-unit corner radius that roundedImage gives these 26-high images.
    looks.face->backgroundCap = 7;
    looks.face->textColour = Color{232, 235, 240, 255};
    looks.level = new Button::Style(ui);
    looks.level->setImages(normal, hover, pressed, bar, hotBar);
    looks.level->backgroundCap = 7;
    looks.level->textColour = Color{240, 244, 248, 255};
    return looks;
}

// Sets up a new button and hands it back so the caller can go on configuring it. The position is
// relative to parent. With a null text, segment 0 is left alone; the select buttons use this, as
// their text comes from their items.
template <class B>
B* place(B* b, Control& parent, float x, float y, float w, float h, const char* text)
{
    b->setBounds(x, y, w, h);
    b->backgroundCap = 7;
    if (text != nullptr)
        b->segment(0)->text = text;
    b->parent = &parent;
    return b;
}

void build(OffscreenInterface& ui)
{
    auto* backdrop = new Control(ui);
    backdrop->setBounds(0, 0, 420, 230);
    backdrop->backgroundColor = Color{30, 33, 40, 255};
    backdrop->parent = &ui.rootRef();
    Control& root = *backdrop;
    const Looks looks = makeLooks(ui);

    // Select buttons: a plain choice, a grouped one, mixed linked values.
    auto* style = place(new SelectButton(ui, looks.face), root, 12, 12, 190, 26, nullptr);
    style->prefix = "Style: ";
    for (const char* s : {"Clean", "Classic", "Opto", "Vocal"})
        style->addItem(s);
    style->value = 1;
    auto* character = place(new SelectButton(ui, looks.face), root, 216, 12, 190, 26, nullptr);
    character->addItem("Tube", "", "Warm");
    character->addItem("Tape", "", "Warm");
    character->addItem("Diode", "", "Hard");
    character->value = 2;
    // Set directly, since no pointer moves over this window; the buttons below get their hovered
    // and pressed looks in the same way.
    character->rollover.hoverAlpha = 255;
    auto* mixed = place(new SelectButton(ui, looks.face), root, 12, 46, 190, 26, nullptr);
    mixed->prefix = "Link: ";
    mixed->addItem("Stereo");
    mixed->linkedValuesDiffer = true;

    // Level buttons at three levels, one hovered, one pressed.
    const struct
    {
        // The texts are fixed and not worked out from value, which only sets the bar's length out
        // of 100. look is 0 for rest, 1 for hovered and 2 for pressed.
        const char* text;
        int value;
        int look;
    } levels[] = {{"Mix 25 %", 25, 0}, {"Output -3.0 dB", 60, 1}, {"Input +6.0 dB", 100, 2}};
    for (int i = 0; i < 3; ++i) {
        // Rows are 34 apart, a height of 26 and a gap of 8, giving y 86, 120 and 154; the ratio
        // button follows at 188.
        auto* level = place(new LevelButton(ui, looks.level), root, 12, 86 + 34 * float(i), 190, 26, levels[i].text);
        level->maximum = 100;
        level->barCap = 6;
        level->value = levels[i].value;
        if (levels[i].look == 1)
            level->rollover.hoverAlpha = 255;
        if (levels[i].look == 2)
            level->state = 2;
    }
    auto* ratio = place(new FloatValueButton(ui, looks.face), root, 12, 188, 190, 26, "Ratio 4.0 : 1");
    ratio->maximum = 100;

    // A popup button with its popup open: a panel with a label and a level button.
    auto* open = place(new PopupButton(ui, looks.face, 1), root, 216, 46, 190, 26, "Character \xE2\x96\xBE");
    auto* panel = new Control(ui);
    panel->setBounds(216, 78, 190, 70);
    panel->backgroundColor = Color{46, 50, 60, 255};
    // The popup belongs to the backdrop and not to its button, so it is placed in window
    // coordinates, 6 below the button's bottom edge at 72. The controls inside it are placed
    // relative to the panel.
    panel->parent = &root;
    auto* caption = new Label(ui);
    caption->lineText(0).text = "Drive";
    caption->lineText(0).colour = Color{200, 205, 214, 255};
    caption->parent = panel;
    caption->setPosition(10, 8);
    auto* drive = place(new LevelButton(ui, looks.level), *panel, 10, 32, 170, 26, "Drive 40 %");
    drive->maximum = 100;
    drive->barCap = 6;
    drive->value = 40;
    open->setPopup(panel);
    open->items[0] = {drive, BasicRect<float>{}};
    // Shows the button in its open state without a click.
    open->checked = true;
}

// Counts the pixels of a rectangle that differ from a colour.
int inkIn(Bitmap& image, PixelRect r, Color background)
{
    // r is in device pixels with right and bottom excluded, while getPixel takes units, hence the
    // division by the scale. The comparison is exact, so a difference of 1 in a channel counts.
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (image.getPixel({static_cast<float>(x) / image.scale(), static_cast<float>(y) / image.scale()})
                != background)
                ++n;
    return n;
}

TEST(ValueButtonPictures, RealTextAtOneAndTwoTimes)
{
    for (float scale : {1.0f, 2.0f}) {
        Window w(scale);
        build(*w.ui);
        const std::string name = std::string("value_buttons_real_text") + (scale == 1.0f ? "" : "_2x");
        // Comes before the pixel checks: build only creates controls, and no other line here asks
        // for them to be drawn.
        ASSERT_TRUE(w.ui->saveScreenshot(testsupport::picturePath(name)));
        Bitmap& b = w.ui->backBuffer();
        EXPECT_EQ(b.pixelWidth(), static_cast<int>(420 * scale));
        // Converts units to the device pixels that inkIn expects; the getPixel calls below take
        // plain units.
        const auto s = [scale](float v) { return static_cast<int>(v * scale); };
        // The select button's text inks its face; the open popup shows.
        EXPECT_GT(inkIn(b, {s(60), s(18), s(150), s(32)}, b.getPixel({30, 20})), 20);
        // The popup starts at y 78 and its caption at 86, so y 80 shows the bare panel colour.
        EXPECT_EQ(b.getPixel({300, 80}), (Color{46, 50, 60, 255}));
    }
}

} // namespace
} // namespace gui
