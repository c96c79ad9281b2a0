/*
 * Builds a nested menu and checks how its shown items are flattened, numbered and described, then
 * shows it through a headless platform that answers from a script. Both tests fill the menu with
 * the same helper, so the ids worked out in the first explain the answers expected in the second.
 * A show fires the opening event before the tree is recorded, which lets a handler rebuild the
 * items; the scripted answer is then resolved to an id, with 0 for no choice.
 */
#include "gui/core/popup_menu.h"

#include <gtest/gtest.h>

#include "gui/core/control.h"
#include "support/gui/headless_interface.h"

namespace gui {
namespace {

// File / - / Recent > (One, hidden Two, Three) / Options > (Deep > (Leaf)) / Quit
void fill(Menu& menu)
{
    // Inserting at count() appends, so a second fill without a clear would double the menu.
    menu.insertItem(menu.count(), new MenuItem("File"));
    menu.addSeparator();
    auto* recent = new MenuItem("Recent");
    recent->insertItem(0, new MenuItem("One"));
    auto* hidden = new MenuItem("Two");
    hidden->visible = false;
    recent->insertItem(1, hidden);
    recent->insertItem(2, new MenuItem("Three"));
    menu.insertItem(menu.count(), recent);
    auto* options = new MenuItem("Options");
    auto* deep = new MenuItem("Deep");
    deep->insertItem(0, new MenuItem("Leaf"));
    options->insertItem(0, deep);
    menu.insertItem(menu.count(), options);
    auto* quit = new MenuItem("Quit & Save");
    // Checked and disabled together make describe() print both the "[x] " prefix and the "
    // (disabled)" suffix.
    quit->checked = true;
    quit->enabled = false;
    menu.insertItem(menu.count(), quit);
}

TEST(PopupTree, IdsFollowTheDepthFirstListOfShownItems)
{
    PopupMenu menu;
    fill(menu);
    const PopupTree tree = buildPopupTree(menu);
    // File 1, - 2, Recent 3, One 4, Three 5, Options 6, Deep 7, Leaf 8, Quit 9.
    ASSERT_EQ(tree.flat.size(), 9u);
    const char* labels[] = {"File", "-", "Recent", "One", "Three", "Options", "Deep", "Leaf", "Quit & Save"};
    for (int id = 1; id <= 9; ++id)
        EXPECT_EQ(tree.itemForId(id)->text.get(), labels[id - 1]) << id;
    EXPECT_EQ(tree.itemForId(0), nullptr);
    EXPECT_EQ(tree.itemForId(10), nullptr);
    // Four menus: the root and one each for Recent, Options and Deep. A cell links to its sub-menu
    // by index into this list, so Recent, the third root cell, holds 1.
    ASSERT_EQ(tree.menus.size(), 4u);
    EXPECT_EQ(tree.menus[0].size(), 5u);
    EXPECT_EQ(tree.menus[0][2].submenu, 1);
    EXPECT_EQ(tree.menus[1].size(), 2u); // the invisible item is absent
    EXPECT_EQ(tree.menus[0][4].id, 9);
    EXPECT_EQ(tree.describe(), "File\n-\nRecent\n  One\n  Three\nOptions\n  Deep\n    Leaf\n[x] Quit & Save (disabled)\n");
}

TEST(ScriptedPopupMenu, RecordsTheTreeAndAnswersAPath)
{
    test::HeadlessInterface ui;
    auto& platform = ui.headlessPlatform();
    std::unique_ptr<PopupMenu> menu(platform.createPopupMenu());
    menu->text = "Preset";
    int fills = 0;
    menu->openingEvent.setPrimaryHandler([&](void*) {
        ++fills;
        menu->clear();
        fill(*menu);
    });
    MenuItem* chosen = nullptr;
    auto* control = new Control(ui);
    control->parent = ui.rootControl();
    control->bounds = BasicRect<float>(30, 40, 130, 60);

    // One answer is used up per show: a path, a cancel, a disabled item, an item that only opens a
    // sub-menu, and a direct id.
    platform.popupMenus->answers = {"Options > Deep > Leaf", "", "Quit & Save", "Recent", "#4"};
    const int leaf = control->showPopupMenu(*menu);
    EXPECT_EQ(leaf, 8);
    EXPECT_EQ(ui.popupMenuState, 1);
    // The opening handler rebuilt the items: look the chosen one up afterwards.
    ASSERT_EQ(platform.popupMenus->calls.size(), 1u);
    const test::PopupMenuCall& call = platform.popupMenus->calls[0];
    EXPECT_EQ(call.title, "Preset");
    EXPECT_EQ(call.tree, buildPopupTree(*menu).describe());
    EXPECT_FLOAT_EQ(call.rect.left, 30);
    EXPECT_FLOAT_EQ(call.rect.top, 40);
    EXPECT_FLOAT_EQ(call.rect.bottom, 60);

    // Cancel, a disabled item and a sub-menu's own item all give 0.
    EXPECT_EQ(control->showPopupMenu(*menu), 0);
    EXPECT_EQ(control->showPopupMenu(*menu), 0);
    EXPECT_EQ(control->showPopupMenu(*menu), 0);
    // By id; the item's selected event fires (the primary handler refills
    // the menu first).
    menu->openingEvent.addHandler([&](void*) {
        // The item must be looked up on every opening, because the primary handler has just
        // replaced all items and an earlier pointer would be stale.
        buildPopupTree(*menu).itemForId(4)->selected.addHandler([&](void* sender) {
            chosen = static_cast<MenuItem*>(sender);
        });
    });
    EXPECT_EQ(control->showPopupMenu(*menu), 4);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->text.get(), "One");
    // Five shows so far, each filling once, including those that gave 0.
    EXPECT_EQ(fills, 5);
    // No answers left: cancelled.
    EXPECT_EQ(control->showPopupMenu(*menu), 0);
}

} // namespace
} // namespace gui
