// The preset browser with its own artwork and the platform's real text, in
// the main editor's form and in an instance panel's form, saved as pictures
// at 1x and 2x so a person can look at them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "editor/browser/preset_browser.h"
#include "editor/browser/preset_details.h"
#include "editor/browser/preset_list.h"
#include "editor/generic_plugin_interface.h"
#include "editor/kelvarine_plugin_interface.h"
#include "gui/controls/fade_overlay.h"
#include "gui/controls/image.h"
#include "gui/controls/scroll_area.h"
#include "gui/core/bitmap.h"
#include "gui/core/root_control.h"
#include "plugin/presets/preset_cache.h"
#include "plugin/presets/preset_entry.h"
#include "plugin/presets/preset_manager.h"
#include "preset_browser_fixture.h"
#include "support/gui/picture.h"
#include "support/gui/real_text_window.h"
#include "support/gui/recording_plugin_adapter.h"

namespace {

using gui::Color;
using gui::test::MakerEditor;
using gui::test::QuietListener;
using gui::test::waitForCache;

// Selects the line with the text in the column; -1 when there is none.
int selectLine(PresetList& column, const std::string& path)
{
    // Looks the row up by its path, not by the text it shows. Setting pressedIndex and then
    // committing does what a press and release on the row would do. When the path is missing, the
    // selection stays as it was.
    const int index = column.indexOfPath(path);
    if (index >= 0) {
        column.pressedIndex = index;
        column.commitSelection(true);
    }
    return index;
}

gui::Control* addBackdrop(gui::UserInterface& ui, float w, float h)
{
    auto* backdrop = new gui::Control(ui);
    backdrop->setBounds(0, 0, w, h);
    backdrop->backgroundColor = Color{34, 41, 50, 255};
    backdrop->parent = ui.rootControl();
    // Children later in the list are drawn on top, so index 0 puts the backdrop behind the bars
    // the editor has already made.
    ui.rootControl()->setChildIndex(backdrop, 0);
    return backdrop;
}

// Two columns (a folder open in the second), the details of the current
// preset, the separator and the active-line marker, as the browser shows
// them once the pointer rests.
void fillColumns(PresetBrowser& browser, PresetCache* cache)
{
    browser.addColumn(browser.rootFolder);
    PresetList& first = *browser.columns[0];
    first.rebuild();
    std::vector<PresetSubfolder> folders = cache->listSubfolders(browser.rootFolder);
    // front() on an empty list is undefined, so the plug-in's preset folder must hold at least one
    // subfolder.
    ASSERT_FALSE(folders.empty());
    // Expects rootFolder to end in a slash and adds one after the name: "/presets/" and "Bass"
    // give "/presets/Bass/".
    const std::string folder = browser.rootFolder + folders.front().name + "/";
    // Rows may name a folder with or without the closing slash. The form without it is tried
    // first, "/presets/Bass", and the full form must then match if that one does not.
    if (selectLine(first, folder.substr(0, folder.size() - 1)) < 0) {
        ASSERT_GE(selectLine(first, folder), 0);
    }
    browser.addColumn(folder);
    PresetList& second = *browser.columns[1];
    second.rebuild();
    std::vector<PresetEntry*> presets = cache->listFolderPresets(folder);
    ASSERT_FALSE(presets.empty());
    // Takes the second preset where there is one, so the selection lies below the top row; a
    // folder with a single preset uses that one.
    PresetEntry* entry = presets[presets.size() > 1 ? 1 : 0];
    browser.selectedEntry = entry;
    selectLine(second, entry->path);
    second.isLastColumn = true;
    // Set on both columns because the main form has something to the right of each: the second
    // column beside the first, the details pane beside the second.
    second.nextColumnShown.set(true);
    first.nextColumnShown.set(true);
    browser.details->entry = entry;
    // Set straight to full opacity, because no time passes here in which they could fade in.
    browser.separatorImage->alpha = 255;
    browser.activeLineImage->alpha = 255;
    browser.visibleColumns = 2;
}

void placeMarker(PresetBrowser& browser)
{
    // The marker beside the details pane, at the selected line's height.
    PresetList& column = *browser.columns.back();
    // With nothing selected there is no row to measure, so the marker stays where it is.
    if (column.selectedIndex < 0)
        return;
    gui::Control* row = column.item(column.selectedIndex);
    // Both points are taken to window coordinates, and their difference is the row's middle within
    // the strip. A row centre at 210 and a strip top at 60 give 150, and a marker 20 high then
    // gets its top at 140.
    const float y = row->toWindow({0, row->height() / 2}).y - browser.activeLineStrip->toWindow({0, 0}).y;
    browser.activeLineImage->setTop(y - browser.activeLineImage->height() / 2);
}

TEST(PresetBrowserPictures, MainEditorAndInstanceForms)
{
    gui::test::RecordingPluginAdapter host;
    PresetManager* manager = host.plugin().presetManager(-1);
    ASSERT_NE(manager, nullptr);
    PresetCache* cache = manager->cache();
    ASSERT_NE(cache, nullptr);
    // The folders and presets are read from the cache below, so its indexing must be finished
    // first.
    ASSERT_TRUE(waitForCache(cache));
    QuietListener listener;

    for (float scale : {1.0f, 2.0f}) {
        const std::string suffix = scale == 1.0f ? "" : "_2x";
        {
            auto window = testsupport::makeRealTextWindow(840, 520, scale);
            // Taken before release(), which leaves window null; ui stays the test's handle to the
            // interface it passes to the editor.
            gui::OffscreenInterface* ui = window.get();
            auto editor = std::make_unique<MakerEditor>(window.release(), &host.plugin(), &listener);
            // Removes the handler through which the editor would snap the root to a size the
            // plug-in allows, so the picture keeps its 840 by 520.
            ui->rootRef().resizeEvent.setPrimaryHandler(static_cast<NotifyEvent::Handler*>(nullptr));
            addBackdrop(*ui, 840, 520);
            PresetBrowser* browser = createPresetBrowser(editor.get());
            // The browser is not opened through show here, so it is made opaque by hand.
            browser->alpha = 255;
            fillColumns(*browser, cache);
            browser->addToolbarButton("Load Character Preset", "", [] {});
            browser->columns[0]->bottomInset = 76;
            editor->layoutBars();
            editor->layoutBars();
            browser->layout();
            browser->layoutFrame();
            // Has to follow both layouts, because it reads where the selected row ended up in the
            // window.
            placeMarker(*browser);
            ASSERT_TRUE(ui->saveScreenshot(testsupport::picturePath("preset_browser" + suffix)));
        }
        {
            auto window = testsupport::makeRealTextWindow(760, 460, scale);
            gui::OffscreenInterface* ui = window.get();
            // The plain editor base without the maker's bars, which stands in for an instance
            // panel.
            auto editor = std::make_unique<GenericPluginInterfaceBase>(window.release(), &host.plugin());
            addBackdrop(*ui, 760, 460);
            // Here the test owns the browser, while in the main form the editor keeps it.
            std::unique_ptr<PresetBrowser> browser(createPresetBrowser(editor.get()));
            // Images 7 and 8 are replaced by the instance artwork, and the insets and header
            // height below are set to go with it.
            browser->setImage(7, "PresetBrowserBackgroundInstance.png");
            browser->setImage(8, "PresetBrowserBackgroundInstanceArrow.png");
            browser->contentInsets = gui::BasicRect<float>{24, 13, 24, 24};
            browser->headerHeight = 35;
            browser->frameInsets = gui::BasicRect<float>{8, 8, 8, 8};
            browser->alpha = 255;
            browser->slideIn.set(true);
            fillColumns(*browser, cache);
            // Instance panels show no details pane.
            browser->details->setSize(0, browser->details->height());
            // fillColumns made the separator and the marker visible for the main form. Without a
            // details pane there is nothing for them to stand beside, so they are hidden again.
            browser->separatorImage->alpha = 0;
            browser->activeLineImage->alpha = 0;
            // Undoes the setting from fillColumns, since nothing follows the second column in this
            // form.
            browser->columns[1]->nextColumnShown.set(false);
            browser->anchorRect = gui::BasicRect<float>{20, 120, 180, 160};
            // Read as left, top, right and bottom, the rectangle above has its centre at (20 +
            // 180) / 2 = 100 and (120 + 160) / 2 = 140, which is this point.
            browser->setAnchorPoint({100, 140});
            browser->layout();
            browser->layoutFrame();
            ASSERT_TRUE(ui->saveScreenshot(testsupport::picturePath("preset_browser_instance" + suffix)));
            // The browser was built on the editor and its interface, so it is destroyed while both
            // still exist.
            browser.reset();
        }
    }
}

} // namespace

// Opened through show on the maker frame: the bar's controls beside the
// browser and the browser's search field stay in sight.
TEST(PresetBrowserPictures, ShownOnTheEditorFrame)
{
    // Unlike the pictures above, this one goes through show, so it also covers the order in which
    // the browser and its background plane are put on the root.
    gui::test::RecordingPluginAdapter host;
    PresetManager* manager = host.plugin().presetManager(-1);
    ASSERT_NE(manager, nullptr);
    ASSERT_TRUE(waitForCache(manager->cache()));
    QuietListener listener;
    auto window = testsupport::makeRealTextWindow(840, 520, 1.0f);
    gui::OffscreenInterface* ui = window.get();
    auto editor = std::make_unique<MakerEditor>(window.release(), &host.plugin(), &listener);
    ui->rootRef().resizeEvent.setPrimaryHandler(static_cast<NotifyEvent::Handler*>(nullptr));
    addBackdrop(*ui, 840, 520);
    PresetBrowser* browser = createPresetBrowser(editor.get());
    editor->layoutBars();
    editor->layoutBars();
    browser->show();
    browser->alpha = 255;
    // Opacity and slide are set to their end values, so the picture does not catch the browser
    // halfway through opening. The frame layout comes after them so that it works with the
    // finished slide.
    browser->slideIn.value = 1.0f;
    browser->layoutFrame();
    const auto& order = ui->rootRef().childList();
    // The last child is drawn on top, so the browser must come last with its background plane
    // directly beneath it. In any other order the plane could cover the browser, or another
    // control could come between them.
    ASSERT_EQ(order.back(), browser);
    EXPECT_EQ(order[order.size() - 2], browser->backgroundPlane);
    ASSERT_TRUE(ui->saveScreenshot(testsupport::picturePath("preset_browser_shown")));
}
