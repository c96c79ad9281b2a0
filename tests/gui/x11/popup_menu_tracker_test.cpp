#include "gui/x11/popup_menu_tracker.h"

#include <gtest/gtest.h>

namespace gui {
namespace {

// A / - / B (disabled) / C > (C1, -, C2) / D
struct Menus
{
    Menus()
    {
        menu.insertItem(0, new MenuItem("A"));
        menu.addSeparator();
        auto* b = new MenuItem("B");
        b->enabled = false;
        menu.insertItem(2, b);
        auto* c = new MenuItem("C");
        c->insertItem(0, new MenuItem("C1"));
        c->addSeparator();
        c->insertItem(2, new MenuItem("C2"));
        menu.insertItem(3, c);
        menu.insertItem(4, new MenuItem("D"));
        tree = buildPopupTree(menu);
    }
    PopupMenu menu;
    PopupTree tree;
};

using K = PopupMenuTracker::Key;

TEST(PopupMenuTracker, ArrowsSkipSeparatorsAndDisabledItemsAndWrap)
{
    Menus m;
    PopupMenuTracker t(m.tree);
    std::vector<int> rows;
    for (int i = 0; i < 5; ++i) {
        t.key(K::down);
        rows.push_back(t.levels().back().selected);
    }
    EXPECT_EQ(rows, (std::vector<int>{0, 3, 4, 0, 3}));
    t.key(K::up);
    EXPECT_EQ(t.levels().back().selected, 0);
    t.key(K::up);
    EXPECT_EQ(t.levels().back().selected, 4);
    EXPECT_FALSE(t.finished());
}

TEST(PopupMenuTracker, EnterInASubMenuGivesItsDepthFirstId)
{
    Menus m;
    // A 1, - 2, B 3, C 4, C1 5, - 6, C2 7, D 8.
    PopupMenuTracker t(m.tree);
    t.key(K::down);
    t.key(K::down); // C
    t.key(K::right);
    ASSERT_EQ(t.levels().size(), 2u);
    EXPECT_EQ(t.levels().back().selected, 0);
    t.key(K::down); // skips the separator
    EXPECT_EQ(t.levels().back().selected, 2);
    t.key(K::enter);
    EXPECT_TRUE(t.finished());
    EXPECT_EQ(t.result(), 7);
}

TEST(PopupMenuTracker, EscapeClosesASubMenuThenCancels)
{
    Menus m;
    PopupMenuTracker t(m.tree);
    t.key(K::down);
    t.key(K::down);
    t.key(K::enter); // opens C
    EXPECT_EQ(t.levels().size(), 2u);
    t.key(K::left);
    EXPECT_EQ(t.levels().size(), 1u);
    t.key(K::right);
    t.key(K::escape);
    EXPECT_EQ(t.levels().size(), 1u);
    EXPECT_FALSE(t.finished());
    t.key(K::escape);
    EXPECT_TRUE(t.finished());
    EXPECT_EQ(t.result(), 0);
}

TEST(PopupMenuTracker, PointerHoverOpensAndReleaseChooses)
{
    Menus m;
    PopupMenuTracker t(m.tree);
    t.hover(0, 3); // C opens without a highlighted row
    ASSERT_EQ(t.levels().size(), 2u);
    EXPECT_EQ(t.levels()[1].selected, -1);
    t.hover(1, 0);
    t.release(1, 1); // a separator chooses nothing
    EXPECT_FALSE(t.finished());
    t.hover(0, 2); // disabled B: highlighted, C closes
    EXPECT_EQ(t.levels().size(), 1u);
    t.release(0, 2);
    EXPECT_FALSE(t.finished());
    t.release(0, 3); // an item with a sub-menu is not chosen
    EXPECT_FALSE(t.finished());
    t.hover(0, 3);
    t.release(1, 0);
    EXPECT_TRUE(t.finished());
    EXPECT_EQ(t.result(), 5);
}

TEST(PopupMenuTracker, CancelAndEmptyMenus)
{
    Menus m;
    PopupMenuTracker t(m.tree);
    t.hover(0, 0);
    t.cancel();
    EXPECT_TRUE(t.finished());
    EXPECT_EQ(t.result(), 0);

    PopupMenu empty;
    const PopupTree none = buildPopupTree(empty);
    PopupMenuTracker e(none);
    e.key(K::down);
    e.key(K::enter);
    EXPECT_EQ(e.result(), 0);
    e.key(K::escape);
    EXPECT_TRUE(e.finished());
}

} // namespace
} // namespace gui
