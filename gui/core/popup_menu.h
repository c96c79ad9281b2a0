#pragma once
// A menu that pops up over the editor window: a title, an event that fires
// before it opens (its handlers may fill it) and a second event for owners
// that rescan what the menu lists (the toolkit never fires it). popup shows
// the tree below a rectangle of the window and returns when it closes.
#include <string>
#include <vector>

#include "core/events/events.h"
#include "core/events/property.h"
#include "gui/core/geometry.h"
#include "gui/core/menu.h"

namespace gui {

class PopupMenu : public Menu, public PropertyOwner
{
public:
    PopupMenu() = default;
    ~PopupMenu() override;
    void propertyChanged(AbstractProperty*) override {}

    // rect in the window's logical units; the menu opens at its bottom-left
    // corner. Returns the chosen item's position + 1 in the depth-first list
    // of the shown items, or 0 when the menu was cancelled; the chosen item
    // is activated before it returns. Without a platform nothing shows.
    virtual int popup(const BasicRect<float>& rect) { return 0; }

    Property<std::string> text{this, std::string()};
    NotifyEvent openingEvent;
    NotifyEvent rescanEvent;
};

// One shown menu level: its visible items, in order.
struct PopupEntry
{
    MenuItem* item = nullptr;
    // Position + 1 in the depth-first list of all shown items.
    int id = 0;
    // Index of the sub-menu in PopupTree::menus, -1 for none.
    int submenu = -1;
    bool separator() const { return item->isSeparator(); }
    bool selectable() const { return !separator() && item->enabled.get(); }
};

// The tree as a popup shows it: invisible items left out, every shown item
// (separators too) numbered depth-first, each item before its sub-menu.
struct PopupTree
{
    std::vector<MenuItem*> flat;
    // menus[0] is the top level.
    std::vector<std::vector<PopupEntry>> menus;

    // The item with the id, null for 0 or an id outside the list.
    MenuItem* itemForId(int id) const;
    // The tree as text, one item a line, two blanks of indent per level:
    // "-" for a separator, "[x] " before a ticked item, " (disabled)" after
    // a disabled one.
    std::string describe() const;
};

PopupTree buildPopupTree(Menu& menu);

} // namespace gui
