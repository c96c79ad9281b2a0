/*
 * Keeps item texts and menu entries in step and shows the text of the item the value stands for.
 * addItem appends to both lists, so one index serves for both. Choosing an entry or turning the
 * wheel hands a step to setEditPhase; changed properties arrive in valuePropertyChanged and lead
 * to refresh, which writes the text and the check marks. Changes of the menu reach the same
 * refresh through a posted notification.
 */
#include "gui/controls/select_button.h"

#include "gui/core/popup_menu.h"
#include "gui/core/text.h"
#include "gui/core/user_interface.h"

namespace gui {

// -------------------------------------------------------- SelectButtonBase

SelectButtonBase::SelectButtonBase(UserInterface& userInterface, Style* style) : Button(userInterface, style) {}

SelectButtonBase::~SelectButtonBase() = default;

void SelectButtonBase::addItem(const std::string& text, const std::string&, const std::string&)
{
    itemTexts.push_back(text);
}

void SelectButtonBase::clearItems()
{
    itemTexts.clear();
}

// ---------------------------------------------------------- SelectMenuItem

SelectButton::SelectMenuItem::SelectMenuItem(const std::string& text, SelectButton* owner, std::int32_t itemIndex)
    : MenuItem(text), button(owner), index(itemIndex)
{
}

// The amount passed on is the distance from accumulator to the item's value: with minimum 10,
// index 3 and accumulator 11 it is 2. directSet is up for that call alone, and click() comes last,
// after the edit.
void SelectButton::SelectMenuItem::select()
{
    SelectButton& b = *button;
    b.directSet = true;
    b.setEditPhase(1, b.minimum.get() + index - b.accumulator);
    b.directSet = false;
    b.click();
}

// ------------------------------------------------------------ SelectButton

SelectButton::SelectButton(UserInterface& userInterface, Style* style) : SelectButtonBase(userInterface, style)
{
    itemMenu = userInterface.platformDelegate().createPopupMenu();
    if (itemMenu == nullptr)
        itemMenu = new PopupMenu; // a window without menus: the model alone
    popupMenu = itemMenu;
    itemMenu->changed.setPrimaryHandler(this, &SelectButton::onMenuChanged);
    // wheelSteps works with this span, so valuePropertyChanged sets it again when the limits move.
    tracker.steps = maximum.get() - minimum.get();
}

SelectButton::~SelectButton()
{
    // Deleting the entries changes the menu; nobody is to hear of it.
    itemMenu->changed.setPrimaryHandler(nullptr);
    // The inherited pointer names the same menu; it is reset before the delete because the base
    // destructors still run after this body.
    popupMenu = nullptr;
    delete itemMenu;
    itemMenu = nullptr;
    menuItems.clear();
    tracker.timer.reset();
}

void SelectButton::addItem(const std::string& text, const std::string& menuText, const std::string& groupText)
{
    SelectButtonBase::addItem(text, menuText, groupText);
    Menu* target = itemMenu;
    if (!groupText.empty()) {
        target = nullptr;
        for (int i = 0; i < itemMenu->count(); ++i) {
            MenuItem* m = itemMenu->item(i);
            // A group is a top-level entry with children. Testing count() keeps a plain item of
            // the same text from being taken for one.
            if (m->count() > 0 && m->text.get() == groupText) {
                target = m;
                break;
            }
        }
        if (target == nullptr) {
            auto* group = new MenuItem(groupText);
            itemMenu->insertItem(itemMenu->count(), group);
            target = group;
        }
    }
    // The index is the list's size before the push, so the first entry gets 0, the place its text
    // has in itemTexts.
    auto* entry =
        new SelectMenuItem(menuText.empty() ? text : menuText, this, static_cast<std::int32_t>(menuItems.size()));
    menuItems.push_back(entry);
    target->insertItem(target->count(), entry);
}

void SelectButton::clearItems()
{
    SelectButtonBase::clearItems();
    // Emptied before the menu, which owns the entries, lets them go, so no dangling pointers stay
    // behind.
    menuItems.clear();
    itemMenu->clear();
}

void SelectButton::onMenuChanged(void*)
{
    if (refreshPosted)
        return;
    refreshPosted = true;
    userInterface().postNotification(this, 0, 0);
}

void SelectButton::handlePosted(int argument, int)
{
    if (argument != 0)
        return;
    // Lowered before the refresh, so that a menu change raised while it runs can queue another one
    // instead of being lost.
    refreshPosted = false;
    refresh();
}

void SelectButton::unlink(Component* component)
{
    SelectButtonBase::unlink(component);
    // Counterpart of link() in valuePropertyChanged: refresh writes through textTarget, so the
    // pointer must not outlast the button it names.
    if (component != nullptr && component == textTarget.get())
        textTarget = nullptr; // the text comes back to this button
}

void SelectButton::valuePropertyChanged(AbstractProperty* property)
{
    SelectButtonBase::valuePropertyChanged(property);
    // Only properties that refresh reads get past this test.
    if (property != &value && property != &minimum && property != &maximum && property != &linkedValuesDiffer
        && property != &textTarget && property != &multipleText && property != &prefix)
        return;
    tracker.steps = maximum.get() - minimum.get();
    // From here on refresh writes to the target alone, so the text last shown on this button has
    // to be wiped or it would stay. The empty text also makes wheel() decline.
    if (property == &textTarget && textTarget.get() != nullptr) {
        link(textTarget.get());
        if (Text* own = segment(0))
            own->text = std::string();
    }
    refresh();
}

// The check mark goes to the value's own entry even if that is hidden, while the text comes from
// the nearest visible item, later ones first. With four items, value index 1 and items 1 and 2
// hidden, item 3's text shows; were that hidden too, item 0's.
void SelectButton::refresh()
{
    Button* target = textTarget.get();
    Text* shown = target != nullptr ? target->segment(0) : segment(0);
    const std::int32_t v = value.get() - minimum.get();
    const std::int32_t n = static_cast<std::int32_t>(menuItems.size());
    // Stays -1 for differing linked values and for a value outside the items; no entry is checked
    // then.
    std::int32_t checkedIndex = -1;
    std::string text = prefix.get();
    if (linkedValuesDiffer.get()) {
        text += multipleText.get();
    } else if (v >= 0 && v < n) {
        checkedIndex = v;
        std::int32_t at = -1;
        for (std::int32_t i = v; i < n && at < 0; ++i)
            if (menuItems[std::size_t(i)]->visible.get())
                at = i;
        for (std::int32_t i = v; i >= 0 && at < 0; --i)
            if (menuItems[std::size_t(i)]->visible.get())
                at = i;
        // Every entry hidden: the prefix alone, as for a value outside the items.
        if (at >= 0 && std::size_t(at) < itemTexts.size())
            text += itemTexts[std::size_t(at)];
    }
    if (shown != nullptr)
        shown->text = text;

    for (std::int32_t i = 0; i < n; ++i)
        menuItems[std::size_t(i)]->checked = i == checkedIndex;
    if (checkedIndex < 0)
        return;
    const Menu* holder = menuItems[std::size_t(checkedIndex)]->parentMenu();
    for (int i = 0; i < itemMenu->count(); ++i) {
        MenuItem* top = itemMenu->item(i);
        // Only entries with children are written here, since the marks of plain top-level items
        // were set by the loop above.
        if (top->count() > 0)
            top->checked = holder == top;
    }
}

void SelectButton::mouseUp(int button, BasicPoint<float> point, int modifiers)
{
    clickArmed = 0; // a release never clicks: only a menu choice does
    SelectButtonBase::mouseUp(button, point, modifiers);
}

bool SelectButton::wheel(int phase, BasicPoint<float>, int modifiers, BasicPoint<float> rate,
                         BasicPoint<float> pixels)
{
    const Text* own = segment(0);
    // Returning false declines the event: a button without text of its own, or one with an icon,
    // does not step.
    if (own == nullptr || own->text.get().empty())
        return false;
    const Bitmap& ic = icon.get();
    if (ic.logicalWidth() >= 1 && ic.logicalHeight() >= 1)
        return false;
    // Turning towards the user moves to later items.
    const std::int32_t steps = tracker.wheelSteps(phase, -rate.y, -pixels.y, modifiers);
    std::int32_t delta = 0;
    if (steps != 0) {
        // 64-bit sums keep a value near the limits of int32 from overflowing when steps are added.
        const std::int64_t first = minimum.get();
        const std::int64_t last = first + static_cast<std::int64_t>(menuItems.size()) - 1;
        const std::int64_t direction = steps > 0 ? 1 : -1;
        std::int64_t target = std::int64_t(value.get()) + steps;
        // Hidden items are skipped in the direction of the turn: from value 1 with minimum 0, one
        // step and item 2 hidden, target becomes 3 and delta 2. A target beyond the list or above
        // maximum leaves delta at 0, so the value stays instead of stopping at the last item.
        while (target >= first && target <= last && !menuItems[std::size_t(target - first)]->visible.get())
            target += direction;
        if (target >= first && target <= last && target <= maximum.get())
            delta = static_cast<std::int32_t>(target - value.get());
    }
    const std::int32_t p = phase == 0 ? 0 : phase == 1 ? 1 : 2;
    // Called even with a delta of 0, so that the phases of the wheel gesture still reach the edit.
    setEditPhase(p, delta);
    return true;
}

} // namespace gui
