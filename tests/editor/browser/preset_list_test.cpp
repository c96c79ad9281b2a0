/*
 * Runs a PresetList over small preset files in a temporary folder and checks its rows, filters,
 * selection, keys, pointer delays and edge scrolling. A test first adds files, which also
 * registers them in the cache, and then builds the list, whose signals are logged by name in a
 * shared vector. Rows are compared as plain strings, so one expectation covers order, match counts
 * and favourite stars. Delays are checked by advancing the headless interface to just before and
 * just after the moment something should happen.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "editor/browser/preset_list.h"
#include "gui/controls/control_bar.h"
#include "gui/controls/fade_overlay.h"
#include "gui/controls/image.h"
#include "gui/controls/label.h"
#include "gui/controls/scroll_area.h"
#include "gui/core/bitmap.h"
#include "gui/core/offscreen_interface.h"
#include "gui/core/text.h"
#include "gui/core/timer.h"
#include "gui/x11/windows_text.h"
#include "platform/paths.h"
#include "support/gui/headless_interface.h"
#include "support/gui/input_driver.h"
#include "support/gui/picture.h"
#include "support/temp_folder.h"

namespace {

using gui::test::HeadlessInterface;

std::string labelText(gui::Label& label)
{
    return label.lineText(0).text.get();
}

// Members are initialised in the order they are declared, and several depend on earlier ones: the
// paths and the cache need folder, and makeAnimator needs ui. Keep that order when adding fields.
struct PresetListTest : ::testing::Test
{
    testsupport::TempFolder folder;
    std::string root = folder.file("Presets");
    std::string extraRoot = folder.file("More");
    PresetCache cache{folder.file("cache.bin")};
    HeadlessInterface ui{400, 300};
    gui::Animator* animator = makeAnimator();
    std::unique_ptr<PresetList> list;
    std::vector<std::string> events;

    gui::Animator* makeAnimator()
    {
        auto* a = new gui::Animator(ui);
        a->rate = 20;
        a->enabled = true;
        return a;
    }

    // Writes a minimal preset file, creating its parent folders, and registers an entry for it. An
    // empty base means the main root. The entry is moved into the cache, so the returned pointer
    // is looked up by path and belongs to the cache.
    PresetEntry* add(const std::string& relative, std::vector<std::string> tags = {}, const std::string& base = "")
    {
        const std::string path = joinPath(base.empty() ? root : base, relative);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "[Preset]\n";
        auto entry = std::make_unique<PresetEntry>(path);
        entry->tags = std::move(tags);
        cache.addEntry(std::move(entry));
        return cache.findEntry(path);
    }

    // Called after the files have been added. With animated false the list gets a null animator,
    // and scroll steps then land at once. The handlers write to one shared log, so the order of
    // different signals can be compared too.
    void makeList(bool animated = true)
    {
        list = std::make_unique<PresetList>(ui, &cache, root, animated ? animator : nullptr);
        list->setBounds(0, 0, 200, 200);
        list->parent = ui.rootControl();
        list->activated.addHandler([this] { events.push_back("activated"); });
        list->upPressed.addHandler([this] { events.push_back("up"); });
        list->downPressed.addHandler([this] { events.push_back("down"); });
        list->selectionChanged.addHandler([this] { events.push_back("selection"); });
    }

    // Turns each row into its name, plus the match count for rows of kind 1 and a star for
    // favourites. A negative count means there is none to show, so an unfiltered folder reads
    // "Drums" and a filtered one "Drums (2)".
    std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        for (PresetList::PresetListItem* row : list->items) {
            std::string s = labelText(row->nameLabel());
            if (row->kind == 1 && row->matchCount.get() >= 0)
                s += " (" + std::to_string(row->matchCount.get()) + ")";
            if (row->favorite.get())
                s += " *";
            out.push_back(s);
        }
        return out;
    }

    // Needs makeList to have run, since it dereferences list. The rebuild after the assignment
    // brings the new row in before a test reads the rows.
    void addExtra()
    {
        PresetSubfolder extra;
        extra.name = extraRoot;
        extra.displayName = "More";
        list->extraFolders = {extra};
        list->rebuild();
    }

    ~PresetListTest() override
    {
        // The list holds a pointer to the animator, so it has to go first. Left to the member
        // destructors, it would be destroyed only after the animator had been deleted.
        list.reset();
        delete animator;
    }
};

TEST_F(PresetListTest, ListsNumberedFoldersThenPresetsThenExtrasWithGap)
{
    add("_2 B/x.klp");
    add("A/y.klp");
    add("_1 C/z.klp");
    add("Beta.klp");
    add("Alpha.klp");
    add("Far.klp", {}, extraRoot);
    makeList();
    // The number prefix sets the order but is not displayed: _1 C comes before _2 B, and the
    // unnumbered A follows although it sorts first by letter. Presets come after the folders, by
    // name.
    EXPECT_EQ(rows(), (std::vector<std::string>{"C", "B", "A", "Alpha", "Beta"}));
    for (auto* row : list->items)
        EXPECT_EQ(row->height(), 22.0f);

    addExtra();
    EXPECT_EQ(rows(), (std::vector<std::string>{"C", "B", "A", "Alpha", "Beta", "More"}));
    EXPECT_EQ(list->firstExtraRow, 5);
    // The gap belongs to the last row before the extras, which grows from 22 to 30. The first
    // extra therefore starts at 5 * 22 + 8 = 118.
    EXPECT_EQ(list->item(4)->height(), 30.0f);
    EXPECT_EQ(list->item(5)->height(), 22.0f);
    EXPECT_TRUE(list->item(5)->isExtraFolder.get());
    EXPECT_EQ(list->item(5)->bounds.get().top, 22.0f * 5 + 8.0f);

    // Only extras: nothing before them, no gap.
    list->setFolder(folder.file("Empty"));
    // The extra folder stays when the main folder changes. This test never creates the new folder,
    // and the list simply has no rows from it.
    ASSERT_EQ(rows(), (std::vector<std::string>{"More"}));
    EXPECT_EQ(list->item(0)->height(), 22.0f);
}

TEST_F(PresetListTest, FiltersBySearchAndFavourites)
{
    add("Drums/Kick Punch.klp", {"drums"});
    add("Drums/Deep/Snare Punch.klp", {"drums"});
    add("Vocals/Lead.klp", {"vocal"});
    PresetEntry* direct = add("Punch Bus.klp", {"bus"});
    PresetEntry* plain = add("Plain.klp");
    PresetEntry* outside = add("Outside Punch.klp", {}, folder.file("Elsewhere"));
    PresetEntry* far = add("Far Punch.klp", {}, extraRoot);
    makeList();
    addExtra();

    // Bit 0 with no text: unfiltered.
    list->filterFlags = 1;
    EXPECT_EQ(rows(), (std::vector<std::string>{"Drums", "Vocals", "Plain", "Punch Bus", "More"}));

    list->setSearchText("punch");
    // Matches are counted at any depth, so Snare Punch in Drums/Deep makes the count 2. Vocals has
    // no match and disappears.
    EXPECT_EQ(rows(), (std::vector<std::string>{"Drums (2)", "Punch Bus", "More (1)"}));
    // The gap follows the filtered rows: Punch Bus is now the last one before the extras.
    EXPECT_EQ(list->item(1)->height(), 30.0f);

    cache.addFavorite(direct);
    cache.addFavorite(plain);
    cache.addFavorite(outside);
    cache.addFavorite(far);
    list->setSearchText("");
    // Bit 1 keeps favourites only. Drums contains none, so its folder row goes as well.
    list->filterFlags = 2;
    {
        // Favourites only: the outside favourite is dropped; order of direct matches is free.
        std::vector<std::string> r = rows();
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r.back(), "More (1)");
        EXPECT_NE(std::find(r.begin(), r.end(), "Plain *"), r.end());
        EXPECT_NE(std::find(r.begin(), r.end(), "Punch Bus *"), r.end());
    }

    list->setSearchText("punch");
    list->filterFlags = 3;
    // With both bits set a preset must pass both tests: Plain is a favourite but does not contain
    // the text.
    EXPECT_EQ(rows(), (std::vector<std::string>{"Punch Bus *", "More (1)"}));

    // Search results come from every folder, with stars and no gap.
    list->filterFlags = 0;
    list->contentSource = PresetList::searchResults;
    std::vector<std::string> r = rows();
    // The search text is still "punch" and applies here even with bit 0 clear. Five of the seven
    // presets contain it, including the one outside both roots.
    EXPECT_EQ(r.size(), 5u);
    EXPECT_NE(std::find(r.begin(), r.end(), "Outside Punch *"), r.end());
    EXPECT_NE(std::find(r.begin(), r.end(), "Snare Punch"), r.end());
    for (auto* row : list->items)
        EXPECT_EQ(row->height(), 22.0f);
}

TEST_F(PresetListTest, KeysOnFolderRowsAndFlash)
{
    add("Drums/Kick.klp");
    add("Solo.klp");
    makeList();
    list->pressedIndex = 0;
    list->commitSelection(true);
    ASSERT_EQ(list->selectedIndex, 0);
    events.clear();
    // Return on a folder row is consumed but raises nothing, whereas '[' below reports up and then
    // activates.
    EXPECT_TRUE(list->keyDown(1, 13, 0));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(list->keyDown(1, '[', 0));
    EXPECT_EQ(events, (std::vector<std::string>{"up", "activated"}));

    // A handler that clears flashPending prevents the flash.
    list->pressedIndex = 1;
    list->commitSelection(true);
    list->activated.addHandler([this] { list->flashPending = false; });
    // A flash would drop the highlight to 0 at once, so starting from 255 makes its absence
    // visible.
    list->selectionHighlight().alpha = 255;
    EXPECT_TRUE(list->keyDown(1, 13, 0));
    EXPECT_EQ(list->selectionHighlight().alpha.get(), 255);
}

TEST_F(PresetListTest, FlashRestartsTheHighlight)
{
    add("Solo.klp");
    makeList();
    list->pressedIndex = 0;
    list->commitSelection(true);
    list->activate();
    // Activation blanks the highlight immediately, and it is back at full strength within 300 ms.
    EXPECT_EQ(list->selectionHighlight().alpha.get(), 0);
    ui.advance(300);
    EXPECT_EQ(list->selectionHighlight().alpha.get(), 255);
}

TEST_F(PresetListTest, PointingSelectsAtOnceOrWaitsNearTheNextColumn)
{
    for (const char* n : {"A.klp", "B.klp", "C.klp"})
        add(n);
    makeList();
    list->hoverItem(1);
    EXPECT_EQ(list->selectedIndex, 1);

    list->nextColumnShown.set(true);
    // With the next column shown and the pointer at x 190 of a 200 wide list, hovering no longer
    // selects at once. The choice is still pending after 679 ms and has been made by 681.
    list->lastPosition = {190.0f, 30.0f};
    list->selectImmediately = false;
    list->hoverItem(2);
    EXPECT_EQ(list->selectedIndex, 1);
    ui.advance(679);
    EXPECT_EQ(list->selectedIndex, 1);
    ui.advance(2);
    EXPECT_EQ(list->selectedIndex, 2);

    // This flag overrides the wait, even though the next column is still shown and the pointer has
    // not moved.
    list->selectImmediately = true;
    list->hoverItem(0);
    EXPECT_EQ(list->selectedIndex, 0);
}

TEST_F(PresetListTest, FastMoveRightFromAFolderWaitsForRest)
{
    add("Drums/Kick.klp");
    for (const char* n : {"A.klp", "B.klp", "C.klp"})
        add(n);
    makeList();
    list->hoverItem(0);
    ASSERT_EQ(list->selectedIndex, 0);
    list->mouseEnter();
    list->trackPointer({20.0f, 11.0f}); // first move, inside: commits and stops tracking
    EXPECT_FALSE(list->tracking);
    ui.advance(500);
    list->trackPointer({21.0f, 11.0f}); // slow: the pointer rests
    EXPECT_FALSE(list->moving);
    ui.advance(10);
    list->trackPointer({40.0f, 14.0f}); // 2 px/ms: moving, tracking (folder selected)
    EXPECT_TRUE(list->tracking);
    for (int i = 1; i <= 4; ++i) {
        ui.advance(10);
        // Each step goes 20 right and 8 down in 10 ms, which is fast enough to keep tracking. The
        // rows crossed on the way, passed to hoverItem by hand as 1, 2, 2 and 3, must not replace
        // the selected folder.
        list->trackPointer({40.0f + 20.0f * float(i), 14.0f + 8.0f * float(i)});
        list->hoverItem(i / 2 + 1);
    }
    EXPECT_TRUE(list->tracking);
    EXPECT_EQ(list->selectedIndex, 0);
    // The pending row is taken once the pointer has been still for about 100 ms: not yet after 99,
    // done after 101.
    ui.advance(99);
    EXPECT_EQ(list->selectedIndex, 0);
    ui.advance(2);
    EXPECT_EQ(list->selectedIndex, list->pressedIndex);
    EXPECT_NE(list->selectedIndex, 0);
}

TEST_F(PresetListTest, BottomEdgeScrollsFasterAndGlidesOn)
{
    for (int i = 0; i < 40; ++i)
        add("P" + std::to_string(100 + i) + ".klp");
    // Without an animator each step lands at once, so the step sizes show exactly.
    makeList(false);
    gui::ScrollArea& area = list->scrollArea();
    // Forty rows of 22 make 880 units against a 200 high view. Without that overflow there would
    // be nothing to scroll.
    ASSERT_GT(list->rowBar().height(), area.height());
    EXPECT_TRUE(list->fadeOverlay().isEdgeVisible(gui::FadeOverlay::edgeBottom));
    EXPECT_FALSE(list->fadeOverlay().isEdgeVisible(gui::FadeOverlay::edgeTop));
    // The edge is set by hand and then announced, as a pointer over the fade would do. The list
    // reacts to the event, so both lines are needed, in this order.
    list->fadeOverlay().hoveredEdge = gui::FadeOverlay::edgeBottom;
    list->fadeOverlay().hoverEvent.notify(&list->fadeOverlay());
    ui.advance(179);
    EXPECT_EQ(area.scrollY.get(), 0.0f);
    float expected = 0.0f;
    for (int tick = 1; tick <= 3; ++tick) {
        ui.advance(tick == 1 ? 1 : 180);
        // Each step is one row longer than the last: 22, 44 and 66, giving positions 22, 66 and
        // 132. The first tick only adds the 1 ms missing from the 180 ms period.
        expected += 22.0f * float(tick);
        EXPECT_EQ(area.scrollY.get(), expected) << tick;
    }
    EXPECT_TRUE(list->fadeOverlay().isEdgeVisible(gui::FadeOverlay::edgeTop));
    list->fadeOverlay().hoveredEdge = gui::FadeOverlay::noEdge;
    list->fadeOverlay().hoverEvent.notify(&list->fadeOverlay());
    // Leaving the edge adds one more move as long as the last step, so the list stops at 132 + 66
    // = 198 and the timer no longer runs.
    EXPECT_EQ(area.scrollY.get(), expected + 66.0f);
    EXPECT_FALSE(list->edgeScrollTimer().running.get());
    ui.advance(1000);
    EXPECT_EQ(area.scrollY.get(), expected + 66.0f);
}

TEST_F(PresetListTest, EdgeGlideIsAnimated)
{
    for (int i = 0; i < 40; ++i)
        add("P" + std::to_string(100 + i) + ".klp");
    makeList();
    gui::ScrollArea& area = list->scrollArea();
    list->fadeOverlay().hoveredEdge = gui::FadeOverlay::edgeBottom;
    list->fadeOverlay().hoverEvent.notify(&list->fadeOverlay());
    ui.advance(180);
    list->fadeOverlay().hoveredEdge = gui::FadeOverlay::noEdge;
    list->fadeOverlay().hoverEvent.notify(&list->fadeOverlay());
    ui.advance(400);
    const float midway = area.scrollY.get();
    ui.advance(800);
    // Only a lower value midway is required, so the test does not depend on the exact curve, just
    // on the movement being spread over time.
    EXPECT_LT(midway, area.scrollY.get());
    EXPECT_NEAR(area.scrollY.get(), 22.0f, 0.5f);
}

TEST_F(PresetListTest, IndexOfPathFindsFolderRowsWithoutTrailingSeparator)
{
    add("Drums/Kick.klp");
    PresetEntry* solo = add("Solo.klp");
    makeList();
    EXPECT_EQ(list->indexOfPath(joinPath(root, "Drums")), 0);
    // Folder rows are matched by their exact path, so a trailing separator finds nothing and gives
    // -1.
    EXPECT_EQ(list->indexOfPath(joinPath(root, "Drums") + "/"), -1);
    EXPECT_EQ(list->indexOfPath(solo->path), 1);
    list->activeEntry = cache.findEntry(joinPath(root, "Drums/Kick.klp"));
    // A preset inside a folder has no row of its own here, so the folder row that contains it
    // becomes the active one.
    EXPECT_EQ(list->activeIndex, 0);
    list->activeEntry = solo;
    EXPECT_EQ(list->activeIndex, 1);
}

TEST_F(PresetListTest, PointerAndClicksThroughTheWindow)
{
    add("Drums/Kick.klp");
    for (const char* n : {"A.klp", "B.klp"})
        add(n);
    makeList();
    gui::test::InputDriver input{ui};
    std::vector<std::string> pressed;
    list->itemPressed.addHandler([&] { pressed.push_back("pressed"); });
    // Rows are 22 high, so y 40 and 34 both fall in row 1 (22 to 44), and y 55 further down falls
    // in row 2.
    input.move({50, 40}); // enters the list below its top edge
    ui.advance(300);
    input.move({52, 34}); // slowly within row 1
    ui.advance(200);
    EXPECT_EQ(list->selectedIndex, 1);
    events.clear();
    input.click({60, 55}); // row 2, a preset
    EXPECT_EQ(list->selectedIndex, 2);
    EXPECT_EQ(events.back(), "activated");
    EXPECT_EQ(pressed.size(), 1u);
    // A click on the folder row selects it without activating.
    events.clear();
    input.click({60, 10});
    EXPECT_EQ(list->selectedIndex, 0);
    // Only activations are counted, because the click may still log a selection change.
    EXPECT_EQ(std::count(events.begin(), events.end(), "activated"), 0);
}

} // namespace
