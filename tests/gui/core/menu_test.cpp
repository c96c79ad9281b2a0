/*
 * Checks how menus hold their items and how change events spread. An item is itself a menu, so a
 * change fires on the item first and then on each menu above it up to the root. Inserting and
 * clearing count as changes, destruction fires too, and an update lock on the root gathers its
 * events into one.
 */
#include "gui/core/menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gui {
namespace {

// Logs every changed event by the sender's name.
struct ChangeLog
{
    std::vector<std::string> entries;
    void watch(Menu& menu, std::string name)
    {
        // The name is copied into the handler but the log is reached through this, so the log must
        // stay in place for as long as the menu can fire.
        menu.changed.addHandler([this, name] { entries.push_back(name); });
    }
};

TEST(Menu, SeparatorsAndInsertion)
{
    Menu menu;
    EXPECT_EQ(menu.addSeparator(), 0);
    ASSERT_EQ(menu.count(), 1);
    EXPECT_EQ(menu.item(0)->text.get(), "-");
    EXPECT_TRUE(menu.item(0)->isSeparator());

    auto* a = new MenuItem("a");
    menu.insertItem(menu.count(), a);
    auto* b = new MenuItem("b");
    menu.insertItem(0, b);
    // At this point the list is b, separator, a. The new separator goes in at 1, giving b, two
    // separators and a.
    menu.insertSeparator(1);
    ASSERT_EQ(menu.count(), 4);
    EXPECT_EQ(menu.item(0), b);
    EXPECT_TRUE(menu.item(1)->isSeparator());
    EXPECT_EQ(menu.item(3), a);
    EXPECT_EQ(a->parentMenu(), &menu);
    EXPECT_EQ(menu.addSeparator(), 4);
}

TEST(Menu, ClearFiresChangedEvenWhenEmpty)
{
    ChangeLog log; // outlives the menus, which fire on destruction
    Menu menu;
    log.watch(menu, "menu");
    menu.clear();
    EXPECT_EQ(log.entries, (std::vector<std::string>{"menu"}));
    menu.insertItem(0, new MenuItem("x"));
    menu.clear();
    EXPECT_EQ(menu.count(), 0);
    // One event from clearing the empty menu, one from the insertion and one from the second
    // clear.
    EXPECT_EQ(log.entries.size(), 3u);
}

TEST(Menu, ItemChangesPropagateToTheRoot)
{
    ChangeLog log; // outlives the menus, which fire on destruction
    Menu root;
    auto* sub = new MenuItem("sub");
    root.insertItem(0, sub);
    auto* leaf = new MenuItem("leaf");
    sub->insertItem(0, leaf);
    log.watch(root, "root");
    log.watch(*sub, "sub");
    log.watch(*leaf, "leaf");

    // The tag is plain data for the caller, and changing it fires nothing.
    leaf->tag = 42;
    EXPECT_TRUE(log.entries.empty());
    leaf->checked = false; // unchanged
    EXPECT_TRUE(log.entries.empty());
    leaf->checked = true;
    EXPECT_EQ(log.entries, (std::vector<std::string>{"leaf", "sub", "root"}));
    log.entries.clear();
    leaf->text = "renamed";
    leaf->enabled = false;
    leaf->visible = false;
    // Three changes, each heard by leaf, sub and root.
    EXPECT_EQ(log.entries.size(), 9u);

    // Inserting into a submenu starts the chain at that item.
    log.entries.clear();
    sub->insertItem(1, new MenuItem("more"));
    EXPECT_EQ(log.entries, (std::vector<std::string>{"sub", "root"}));
}

TEST(Menu, AnUpdateLockedRootFiresOnceAtEndUpdate)
{
    ChangeLog log; // outlives the menus, which fire on destruction
    Menu root;
    auto* a = new MenuItem("a");
    auto* b = new MenuItem("b");
    root.insertItem(0, a);
    root.insertItem(1, b);
    log.watch(root, "root");
    log.watch(*a, "a");
    log.watch(*b, "b");
    // Only the root is locked, so the items go on firing their own events at once while the root's
    // three are held back and merged.
    root.beginUpdate();
    a->checked = true;
    b->checked = true;
    a->enabled = false;
    EXPECT_EQ(log.entries, (std::vector<std::string>{"a", "b", "a"}));
    root.endUpdate();
    EXPECT_EQ(log.entries, (std::vector<std::string>{"a", "b", "a", "root"}));
}

TEST(Menu, SelectFiresSelectedAndADestroyedItemFiresOnlyItsOwnChanged)
{
    ChangeLog log; // outlives the menus, which fire on destruction
    Menu root;
    auto* item = new MenuItem("a");
    root.insertItem(0, item);
    void* sender = nullptr;
    item->selected.setPrimaryHandler([&](void* s) { sender = s; });
    item->select();
    EXPECT_EQ(sender, item);

    // Inserted before the log is attached, so the events of this step stay out of the comparison
    // below.
    item->insertItem(0, new MenuItem("child"));
    log.watch(root, "root");
    log.watch(*item, "item");
    root.clear();
    // The item's own changed (its items cleared) fires, not the root's twice.
    EXPECT_EQ(log.entries, (std::vector<std::string>{"item", "root"}));
}

} // namespace
} // namespace gui
