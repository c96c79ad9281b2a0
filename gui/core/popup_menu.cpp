/*
 * Numbers the visible items of a menu tree and lays them out level by level for display. The
 * recursive walk fills two views at once: one flat list whose positions give the ids, and the
 * per-level entries that point at their sub-menus by index. An id returned by a popup is turned
 * back into its item through the flat list.
 */
#include "gui/core/popup_menu.h"

namespace gui {

namespace {

int buildLevel(Menu& menu, PopupTree& tree)
{
    // Kept as an index because the recursion appends to tree.menus, which may move the levels and
    // would invalidate a reference.
    const int index = int(tree.menus.size());
    tree.menus.emplace_back();
    for (int i = 0; i < menu.count(); ++i) {
        MenuItem* item = menu.item(i);
        if (item == nullptr || !item->visible.get())
            continue;
        tree.flat.push_back(item);
        PopupEntry entry;
        entry.item = item;
        // Taken after the push, so ids start at 1. With A holding B, followed by C, the ids are A
        // 1, B 2, C 3.
        entry.id = int(tree.flat.size());
        if (item->count() > 0 && !item->isSeparator())
            entry.submenu = buildLevel(*item, tree);
        tree.menus[std::size_t(index)].push_back(entry);
    }
    return index;
}

void describeLevel(const PopupTree& tree, int menu, int depth, std::string& out)
{
    for (const PopupEntry& e : tree.menus[std::size_t(menu)]) {
        out.append(std::size_t(depth) * 2, ' ');
        if (e.separator()) {
            out += "-\n";
            continue;
        }
        if (e.item->checked.get())
            out += "[x] ";
        out += e.item->text.get();
        if (!e.item->enabled.get())
            out += " (disabled)";
        out += '\n';
        if (e.submenu >= 0)
            describeLevel(tree, e.submenu, depth + 1, out);
    }
}

} // namespace

PopupMenu::~PopupMenu() = default;

PopupTree buildPopupTree(Menu& menu)
{
    PopupTree tree;
    buildLevel(menu, tree);
    return tree;
}

MenuItem* PopupTree::itemForId(int id) const
{
    if (id < 1 || id > int(flat.size()))
        return nullptr;
    return flat[std::size_t(id - 1)];
}

std::string PopupTree::describe() const
{
    std::string out;
    if (!menus.empty())
        describeLevel(*this, 0, 0, out);
    return out;
}

} // namespace gui
