#pragma once
// The toolkit's model of a menu: an ordered list of owned items, each of
// which is itself a menu (a submenu when it holds items). It holds no window
// and draws nothing; popup menus and select buttons read it.
#include <string>
#include <vector>

#include "core/events/events.h"
#include "core/events/property.h"
#include "core/events/updated_object.h"

namespace gui {

class MenuItem;

class Menu : public UpdatedObject
{
public:
    Menu() = default;
    // Runs the update that fires changed.
    void update() override;
    ~Menu() override;
    virtual int count() const;
    // The index must lie in 0 .. count() - 1.
    virtual MenuItem* item(int index) const;

    // Takes ownership; index = count() appends.
    void insertItem(int index, MenuItem* item);
    // Appends a separator ("-") and returns its index.
    int addSeparator();
    void insertSeparator(int index);
    // Deletes every item; marks the menu changed even when it was empty.
    void clear();
    // The batched change step: updates now, or at the outermost endUpdate.
    void markChanged() { UpdatedObject::changed(); }

    NotifyEvent changed;
    Property<std::string> value;

protected:
    std::vector<MenuItem*> items;
};

class MenuItem : public Menu, public PropertyOwner
{
public:
    explicit MenuItem(const std::string& text);
    void update() override;
    ~MenuItem() override;
    virtual void select();
    void propertyChanged(AbstractProperty* property) override;

    bool isSeparator() const { return text.get() == "-"; }
    Menu* parentMenu() const { return parent; }

    Property<std::string> text;
    Property<bool> checked{this, false};
    Property<bool> enabled{this, true};
    Property<int> tag{nullptr, 0};
    Property<bool> visible{this, true};
    NotifyEvent selected;

private:
    friend class Menu;
    Menu* parent = nullptr;
};

} // namespace gui
