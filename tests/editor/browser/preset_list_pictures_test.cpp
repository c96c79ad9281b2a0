// A preset list column with the platform's real text, saved as pictures at
// 1x and 2x so a person can look at them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "editor/browser/preset_list.h"
#include "gui/controls/fade_overlay.h"
#include "gui/controls/image.h"
#include "gui/core/bitmap.h"
#include "gui/core/offscreen_interface.h"
#include "gui/core/text.h"
#include "gui/x11/windows_text.h"
#include "platform/paths.h"
#include "support/gui/picture.h"
#include "support/temp_folder.h"

namespace {

using gui::Color;

// The delegate has to exist before the interface that takes it, so ui starts null and is filled in
// afterwards. createText dereferences it unchecked, so it must be set before a control asks for
// text.
struct RealTextDelegate : gui::UserInterface::PlatformDelegate
{
    gui::Text* createText() override { return new gui::WindowsText(ui->deviceBacking); }
    gui::UserInterface* ui = nullptr;
};

// Size is given in logical units, while the loops walk device pixels and turn each pixel centre
// back into logical units. At scale 2, pixels 0 and 1 map to 0.25 and 0.75. The bitmap is cleared
// first because the fill is blended over what is already there.
void fillBox(gui::Bitmap& b, float w, float h, Color fill)
{
    b.setSize(w, h);
    b.clear();
    const float s = b.scale();
    for (int y = 0; y < b.pixelHeight(); ++y)
        for (int x = 0; x < b.pixelWidth(); ++x)
            b.blendPixel({(float(x) + 0.5f) / s, (float(y) + 0.5f) / s}, fill);
}

// A folder tab and a star, drawn in code.
void drawFolder(gui::Bitmap& b)
{
    b.setSize(22, 22);
    b.clear();
    const float s = b.scale();
    for (int y = 0; y < b.pixelHeight(); ++y)
        for (int x = 0; x < b.pixelWidth(); ++x) {
            // At scale 2, pixel 9 lands on 4.75 and stays empty, while pixel 10 lands on 5.25 and
            // is filled. Body and tab share one test, so a pixel is blended at most once.
            const float px = (float(x) + 0.5f) / s, py = (float(y) + 0.5f) / s;
            const bool body = px >= 5 && px <= 17 && py >= 8 && py <= 16;
            const bool tab = px >= 5 && px <= 10 && py >= 6 && py < 8;
            if (body || tab)
                b.blendPixel({px, py}, Color{220, 200, 140, 255});
        }
}

void drawStar(gui::Bitmap& b)
{
    b.setSize(22, 22);
    b.clear();
    const float s = b.scale();
    const float pi = 3.14159265f;
    for (int y = 0; y < b.pixelHeight(); ++y)
        for (int x = 0; x < b.pixelWidth(); ++x) {
            // Coordinates are taken from the centre of the 22 unit box, and 11 is added back when
            // blending.
            const float px = (float(x) + 0.5f) / s - 11, py = (float(y) + 0.5f) / s - 11;
            const float r = std::hypot(px, py);
            // Since y grows downwards, straight up gives atan2 = -pi/2. The quarter turn makes
            // that angle zero, which puts one tip of the star at the top.
            const float a = std::atan2(py, px) + pi / 2;
            // k swings between 0 and 1 five times per turn, so the outline below runs from 2.5
            // units in the notches to 6 at the tips.
            const float k = std::cos(5.0f * a) * 0.5f + 0.5f;
            if (r < 2.5f + 3.5f * k)
                b.blendPixel({px + 11, py + 11}, Color{250, 200, 60, 255});
        }
}

TEST(PresetListPictures, FolderColumnWithRealText)
{
    testsupport::TempFolder folder;
    const std::string root = folder.file("Presets");
    PresetCache cache(folder.file("cache.bin"));
    PresetEntry* favourite = nullptr;
    PresetEntry* active = nullptr;
    for (const char* rel : {"_1 Vocals/a.klp", "_2 Drums/b.klp", "_2 Drums/Kick/c.klp", "Mastering/d.klp",
                            "Gentle Glue.klp", "Parallel Smash With A Very Long Name For The Column.klp",
                            "Slow Opto Leveller.klp", "Upward Lift.klp"}) {
        const std::string path = joinPath(root, rel);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "[Preset]\n";
        auto entry = std::make_unique<PresetEntry>(path);
        entry->setProgramNumber(0, 3);
        // Ownership moves into the cache here and entry is empty afterwards, so the pointers kept
        // for later are looked up again by path.
        cache.addEntry(std::move(entry));
        if (std::string(rel) == "Gentle Glue.klp")
            favourite = cache.findEntry(path);
        if (std::string(rel) == "Slow Opto Leveller.klp")
            active = cache.findEntry(path);
    }
    cache.addFavorite(favourite);

    // Each pass builds a new interface, because the scale is fixed when it is constructed and the
    // bitmaps take theirs from its backing.
    for (float scale : {1.0f, 2.0f}) {
        auto d = std::make_unique<RealTextDelegate>();
        RealTextDelegate* delegate = d.get();
        auto ui = std::make_unique<gui::OffscreenInterface>(420, 240, scale, nullptr, std::this_thread::get_id(),
                                                            std::move(d));
        delegate->ui = ui.get();
        const Color backdropColour{28, 31, 38, 255};
        auto* backdrop = new gui::Control(*ui);
        backdrop->setBounds(0, 0, 420, 240);
        backdrop->backgroundColor = backdropColour;
        backdrop->parent = &ui->rootRef();

        // The lists are given the addresses of these bitmaps, so they must stay alive until the
        // screenshot has been taken.
        gui::Bitmap selection(&ui->deviceBacking), activeLine(&ui->deviceBacking), icon(&ui->deviceBacking),
            star(&ui->deviceBacking);
        fillBox(selection, 12, 22, Color{70, 110, 170, 255});
        fillBox(activeLine, 12, 22, Color{90, 90, 100, 255});
        drawFolder(icon);
        drawStar(star);

        for (int column = 0; column < 2; ++column) {
            auto* list = new PresetList(*ui, &cache, root, nullptr);
            list->setBounds(10 + 205 * float(column), 10, 190, 220);
            list->parent = backdrop;
            list->fadeOverlay().colour = backdropColour;
            list->setImage(1, &selection);
            list->setImage(2, &activeLine);
            list->setImage(3, &icon);
            list->setImage(4, &star);
            list->activeEntry = active;
            // The left column shows the unfiltered folder with an extra folder below it, the right
            // one the numbered view narrowed by a search.
            if (column == 0) {
                PresetSubfolder extra;
                extra.name = folder.file("User");
                extra.displayName = "User Presets";
                std::filesystem::create_directories(extra.name);
                list->extraFolders = {extra};
                list->rebuild();
                // commitSelection takes its row from pressedIndex, so the index is set first. Row
                // 1 is the Drums folder, after Vocals.
                list->pressedIndex = 1;
                list->commitSelection(true);
            } else {
                list->viewOptions = presetViewNumbered;
                // Bit 0 switches the text filter on, and it has an effect only once the search
                // text is not empty.
                list->filterFlags = 1;
                list->setSearchText("a");
                list->pressedIndex = 0;
                list->commitSelection(true);
            }
        }
        const std::string name = std::string("preset_list_column") + (scale == 1.0f ? "" : "_2x");
        ASSERT_TRUE(ui->saveScreenshot(testsupport::picturePath(name)));
    }
}

} // namespace
