/*
 * Keeps a tree of owned menu items and passes changes upwards. Editing an item or its list calls
 * markChanged; the resulting update fires that menu's changed event, then marks the parent, so the
 * root hears of edits in nested submenus.
 */
#include "gui/core/menu.h"

#include <algorithm>

namespace gui {

void Menu::update()
{
    flushDeferredNotifications();
    changed.notify(this);
}

Menu::~Menu()
{
    // By now the object is a plain menu: the update fires only its own event.
    clear();
}

int Menu::count() const
{
    return static_cast<int>(items.size());
}

MenuItem* Menu::item(int index) const
{
    return items[static_cast<std::size_t>(index)];
}

void Menu::insertItem(int index, MenuItem* newItem)
{
    if (newItem == nullptr)
        return;
    newItem->parent = this;
    // Out-of-range indexes are accepted: -1 inserts at the front, and one past count() appends.
    const int at = std::clamp(index, 0, count());
    items.insert(items.begin() + at, newItem);
    markChanged();
}

int Menu::addSeparator()
{
    const int index = count();
    insertItem(index, new MenuItem("-"));
    return index;
}

void Menu::insertSeparator(int index)
{
    insertItem(index, new MenuItem("-"));
}

void Menu::clear()
{
    std::vector<MenuItem*> old;
    // The list is emptied before the deletes, so it never holds pointers to destroyed items.
    old.swap(items);
    for (MenuItem* i : old)
        delete i;
    markChanged();
}

MenuItem::MenuItem(const std::string& label) : text(this, label) {}

MenuItem::~MenuItem() = default;

void MenuItem::update()
{
    Menu::update();
    if (parent != nullptr)
        parent->markChanged();
}

void MenuItem::select()
{
    selected.notify(this);
}

void MenuItem::propertyChanged(AbstractProperty*)
{
    markChanged();
}

} // namespace gui
