/*
 * Turns keys and pointer hits into a stack of open menu levels and finally one chosen id. The
 * stack starts with menu 0 of the tree, and its last element is the level that keys act on;
 * hovering cuts the stack back before it opens a sub-menu. Once done is set, keys, hovers and
 * releases are ignored. The tree is held by reference and must outlive the tracker.
 */
#include "gui/x11/popup_menu_tracker.h"

namespace gui {

PopupMenuTracker::PopupMenuTracker(const PopupTree& t) : tree(t)
{
    if (!tree.menus.empty())
        open.push_back(Level{0, -1});
    else
        done = true;
}

const PopupEntry& PopupMenuTracker::entry(int level, int row) const
{
    return tree.menus[std::size_t(open[std::size_t(level)].menu)][std::size_t(row)];
}

int PopupMenuTracker::rowCount(int level) const
{
    return int(tree.menus[std::size_t(open[std::size_t(level)].menu)].size());
}

int PopupMenuTracker::firstSelectable(int menu, int from, int step) const
{
    const auto& rows = tree.menus[std::size_t(menu)];
    const int n = int(rows.size());
    for (int k = 0; k < n; ++k) {
        // The double modulo keeps the index in range for negative values: from -1 with 5 rows
        // gives 4.
        const int i = ((from + step * k) % n + n) % n;
        if (rows[std::size_t(i)].selectable())
            return i;
    }
    // Reached when no row can be selected, and for an empty menu.
    return -1;
}

void PopupMenuTracker::move(int step)
{
    Level& l = open.back();
    const int n = int(tree.menus[std::size_t(l.menu)].size());
    if (n == 0)
        return;
    // With no highlight, down starts at the first row and up at the last; otherwise the search
    // begins one step away and comes back to the current row last.
    const int from = l.selected < 0 ? (step > 0 ? 0 : n - 1) : l.selected + step;
    const int next = firstSelectable(l.menu, from, step);
    if (next >= 0)
        l.selected = next;
}

void PopupMenuTracker::openSubmenu(int selectFirst)
{
    const Level& l = open.back();
    if (l.selected < 0)
        return;
    const PopupEntry& e = tree.menus[std::size_t(l.menu)][std::size_t(l.selected)];
    if (e.submenu < 0 || !e.selectable())
        return;
    Level sub{e.submenu, -1};
    if (selectFirst)
        sub.selected = firstSelectable(e.submenu, 0, 1);
    // Pushing may move the levels in memory, so a reference to one must not be used after this.
    open.push_back(sub);
}

void PopupMenuTracker::choose(int level, int row)
{
    const PopupEntry& e = entry(level, row);
    // A row with a sub-menu is never an answer; releasing over it leaves the menu open.
    if (!e.selectable() || e.submenu >= 0)
        return;
    chosen = e.id;
    done = true;
}

void PopupMenuTracker::key(Key k)
{
    if (done)
        return;
    switch (k) {
    case down:
        move(1);
        break;
    case up:
        move(-1);
        break;
    case right:
        openSubmenu(true);
        break;
    case left:
        if (open.size() > 1)
            open.pop_back();
        break;
    case enter: {
        const Level& l = open.back();
        if (l.selected < 0)
            break;
        if (entry(int(open.size()) - 1, l.selected).submenu >= 0)
            openSubmenu(true);
        else
            choose(int(open.size()) - 1, l.selected);
        break;
    }
    case escape:
        if (open.size() > 1)
            open.pop_back();
        else
            cancel();
        break;
    }
}

void PopupMenuTracker::hover(int level, int row)
{
    if (done || level < 0 || level >= int(open.size()))
        return;
    Level& l = open[std::size_t(level)];
    if (row < 0 || row >= rowCount(level)) {
        // Over the level's frame: a highlighted row with an open sub-menu stays.
        if (open.size() == std::size_t(level) + 1)
            l.selected = -1;
        return;
    }
    // The sub-menu of this row is already open; going on would close it and lose its highlight.
    if (l.selected == row && open.size() > std::size_t(level) + 1)
        return;
    // The hovered level must be the last one, because openSubmenu works on the back of the stack.
    open.resize(std::size_t(level) + 1);
    const PopupEntry& e = entry(level, row);
    // A disabled row is highlighted here too, but openSubmenu refuses to open it.
    l.selected = e.separator() ? -1 : row;
    if (l.selected >= 0)
        openSubmenu(false);
}

void PopupMenuTracker::release(int level, int row)
{
    if (done || level < 0 || level >= int(open.size()) || row < 0 || row >= rowCount(level))
        return;
    choose(level, row);
}

void PopupMenuTracker::cancel()
{
    chosen = 0;
    done = true;
}

} // namespace gui
