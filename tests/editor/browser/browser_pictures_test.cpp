// The search box and the details pane with the platform's real text, saved
// as pictures at 1x and 2x so a person can look at them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "editor/browser/preset_details.h"
#include "editor/browser/search_box.h"
#include "editor/browser/tag_editor.h"
#include "gui/controls/button.h"
#include "gui/controls/image.h"
#include "gui/controls/label.h"
#include "gui/core/bitmap.h"
#include "gui/core/offscreen_interface.h"
#include "gui/core/text.h"
#include "gui/x11/windows_text.h"
#include "plugin/presets/preset_cache.h"
#include "plugin/presets/preset_entry.h"
#include "support/gui/picture.h"
#include "support/gui/scoped_image_resource.h"
#include "support/temp_folder.h"

namespace {

using gui::Color;

// The interface's constructor takes the delegate before the interface itself exists, so ui starts
// null and is filled in afterwards. It has to be set before the first createText call, which
// dereferences it.
struct RealTextDelegate : gui::UserInterface::PlatformDelegate
{
    gui::Text* createText() override { return new gui::WindowsText(ui->deviceBacking); }
    gui::UserInterface* ui = nullptr;
};

// A rounded box drawn in code into a bitmap of the window's scale.
void drawRounded(gui::Bitmap& b, float w, float h, float radius, Color fill, Color edge)
{
    b.setSize(w, h);
    b.clear();
    const float s = b.scale();
    for (int y = 0; y < b.pixelHeight(); ++y)
        for (int x = 0; x < b.pixelWidth(); ++x) {
            // Samples the middle of each device pixel in logical units. At 2x, pixels 0 and 1 land
            // on 0.25 and 0.75, so the shape keeps its logical size at both scales.
            const float px = (float(x) + 0.5f) / s, py = (float(y) + 0.5f) / s;
            // The nearest point of the box shrunk by radius on each side: inside it the distance
            // is 0, and near a corner it is measured from that corner's arc centre. The radius
            // must not exceed half of w or h, or std::clamp gets a low bound above its high one.
            // With h 20 and radius 10, cy is 10 on each row, which gives fully round ends.
            const float cx = std::clamp(px, radius, w - radius), cy = std::clamp(py, radius, h - radius);
            const float d = std::hypot(px - cx, py - cy);
            if (d > radius)
                continue;
            // The edge colour takes the outermost logical unit, so the ring is one pixel thick at
            // 1x and two at 2x.
            b.blendPixel({px, py}, d > radius - 1.0f ? edge : fill);
        }
}

// Takes the area in logical units but counts device pixels that differ from the background. An
// area of 80 by 12 holds 960 pixels at 1x and 3840 at 2x, so a minimum that passes at 1x is easier
// to reach at 2x.
int inkIn(gui::Bitmap& image, float left, float top, float right, float bottom, Color background)
{
    int n = 0;
    const float s = image.scale();
    for (int y = int(top * s); y < int(bottom * s); ++y)
        for (int x = int(left * s); x < int(right * s); ++x)
            if (image.getPixel({float(x) / s, float(y) / s}) != background)
                ++n;
    return n;
}

TEST(BrowserPictures, SearchBoxAndDetailsWithRealText)
{
    gui::test::ScopedImageResource cross("TagRemove.png", 8, 8, gui::test::ScopedImageResource::Pattern::solid,
                                         false, Color{230, 120, 120, 255});
    gui::test::ScopedImageResource plus("TagAdd.png", 10, 10, gui::test::ScopedImageResource::Pattern::checker,
                                        false, Color{150, 210, 150, 255});
    testsupport::TempFolder folder;
    PresetCache cache(folder.file("cache.bin"));
    auto owned = std::make_unique<PresetEntry>(folder.file("Warm Glue.klp"));
    owned->name = "Warm Glue Bus Compressor";
    owned->author = "Ann Example";
    owned->description = "Slow attack and auto release for gluing a mix bus without dulling the transients.";
    owned->tags = {"Bus", "Glue", "Gentle", "Mastering chain", "Warm"};
    // The path is copied out now because owned is null after the move; the entry is then looked up
    // again by this path.
    const std::string path = owned->path;
    cache.addEntry(std::move(owned));
    PresetEntry* entry = cache.findEntry(path);
    ASSERT_NE(entry, nullptr);

    for (float scale : {1.0f, 2.0f}) {
        auto d = std::make_unique<RealTextDelegate>();
        // Kept as a raw pointer because d gives the delegate away in the next statement, while its
        // ui still has to be set.
        RealTextDelegate* delegate = d.get();
        auto ui = std::make_unique<gui::OffscreenInterface>(400, 280, scale, nullptr, std::this_thread::get_id(),
                                                            std::move(d));
        delegate->ui = ui.get();
        const Color backdropColour{28, 31, 38, 255};
        auto* backdrop = new gui::Control(*ui);
        backdrop->setBounds(0, 0, 400, 280);
        backdrop->backgroundColor = backdropColour;
        backdrop->parent = &ui->rootRef();

        // Search boxes: empty, and holding text.
        for (int i = 0; i < 2; ++i) {
            auto* box = new SearchBox(*ui, nullptr);
            // The boxes start at y 12 and 42. With a height of 20 their middles are at 22 and 52,
            // the heights at which the checks below read the box colour.
            box->setPosition(12, 12 + 30 * float(i));
            drawRounded(box->background().bitmap(), 156, 20, 10, Color{58, 63, 76, 255}, Color{90, 96, 112, 255});
            box->background().refreshImage();
            box->parent = backdrop;
            if (i == 1) {
                // The fill has alpha 0, so blending leaves the middle clear and just the blue ring
                // lies over the box.
                drawRounded(box->glow().bitmap(), 156, 20, 10, Color{58, 63, 76, 0}, Color{120, 180, 240, 255});
                box->glow().refreshImage();
                box->glow().alpha = 255;
                box->setText("glue");
            }
        }

        auto* pane = new PresetDetails(*ui, nullptr, &cache);
        pane->setBounds(200, 10, 190, 260);
        pane->paneWidth = 190;
        pane->parent = backdrop;
        TagEditor& tags = pane->tagEditor();
        drawRounded(tags.chipBackground(), 24, 18, 6, Color{70, 90, 120, 255}, Color{96, 120, 156, 255});
        tags.setImage(1, "TagRemove.png");
        tags.setImage(2, "TagAdd.png");
        pane->editable = true;
        // The entry's five tags become the chips, so the loop that refreshes chip backgrounds has
        // to come after this assignment.
        pane->entry = entry;
        for (TagEditor::TagControl* c : tags.chips())
            c->background().refreshImage();
        // The third chip hovered: wider, with its remove button.
        tags.chip(2)->mouseEnter();

        const std::string name = std::string("browser_search_and_details") + (scale == 1.0f ? "" : "_2x");
        ASSERT_TRUE(ui->saveScreenshot(testsupport::picturePath(name)));
        gui::Bitmap& b = ui->backBuffer();
        // Placeholder and typed text ink their boxes; the name inks the pane.
        EXPECT_GT(inkIn(b, 50, 16, 130, 28, b.getPixel({40, 22})), 10);
        EXPECT_GT(inkIn(b, 50, 46, 130, 58, b.getPixel({40, 52})), 10);
        EXPECT_GT(inkIn(b, 210, 12, 360, 26, backdropColour), 20);
        // Below the description nothing is drawn.
        EXPECT_EQ(b.getPixel({300, 266}), backdropColour);
        EXPECT_GE(tags.chips().size(), 5u);
        // Five tags do not fit side by side in a pane 190 wide, so the last chip must sit on a
        // lower row than the first.
        EXPECT_GT(tags.chip(4)->bounds.get().top, tags.chip(0)->bounds.get().top);
    }
}

} // namespace
