#pragma once
// Buttons that show one choice out of a list of items: item i stands for
// the value minimum + i. The text variant picks from a popup menu whose
// entries may be grouped into submenus, steps through the visible items with
// the wheel, and may show its text on another button.
#include <cstdint>
#include <string>
#include <vector>

#include "gui/controls/button.h"
#include "gui/controls/drag_tracker.h"
#include "gui/core/menu.h"

namespace gui {

class PopupMenu;

class SelectButtonBase : public Button
{
public:
    explicit SelectButtonBase(UserInterface& userInterface, Style* style = nullptr);
    ~SelectButtonBase() override;

    // menuText and groupText are for the variants that have a menu.
    virtual void addItem(const std::string& text, const std::string& menuText = std::string(),
                         const std::string& groupText = std::string());
    virtual void clearItems();

    // Shown instead of an item while linkedValuesDiffer is true.
    Property<std::string> multipleText{this, std::string("(Multiple)")};
    // Put in front of every text the button shows.
    Property<std::string> prefix{this, std::string()};
    std::vector<std::string> itemTexts;
};

class SelectButton : public SelectButtonBase
{
public:
    // Item index's entry of the menu: choosing it sets the button's value.
    class SelectMenuItem : public MenuItem
    {
    public:
        SelectMenuItem(const std::string& text, SelectButton* button, std::int32_t index);
        void select() override;

        SelectButton* button;
        std::int32_t index;
    };

    explicit SelectButton(UserInterface& userInterface, Style* style = nullptr);

    ~SelectButton() override;
    // Argument 0: the deferred refresh.
    void handlePosted(int argument, int channel) override;
    using SelectButtonBase::unlink;
    void unlink(Component* component) override;
    void mouseUp(int button, BasicPoint<float> point, int modifiers) override;
    bool wheel(int phase, BasicPoint<float> point, int modifiers, BasicPoint<float> rate,
               BasicPoint<float> pixels) override;
    void valuePropertyChanged(AbstractProperty* property) override;
    void addItem(const std::string& text, const std::string& menuText = std::string(),
                 const std::string& groupText = std::string()) override;
    void clearItems() override;

    // Puts the text of the value on the button (or the target) and the check
    // marks on the menu.
    void refresh();
    // Any change of the menu queues one deferred refresh.
    void onMenuChanged(void* sender);

    PopupMenu& menu() const { return *itemMenu; }

    // When set, the chosen text shows on this button instead.
    Property<Button*> textTarget{this, nullptr};
    std::vector<SelectMenuItem*> menuItems; // the menu owns them
    DragTracker tracker;
    bool refreshPosted = false;

private:
    PopupMenu* itemMenu;
};

} // namespace gui
