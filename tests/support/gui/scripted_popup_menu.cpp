/*
 * Plays a popup without a window: popup() fires the opening event, builds the tree, takes one
 * scripted answer, resolves it to an item id, logs the call and selects the item. An answer is
 * used up even when it names nothing selectable; the result is then 0, as for a cancel.
 */
#include "support/gui/scripted_popup_menu.h"

#include <cstdlib>

#include "gui/core/user_interface.h"

namespace gui::test {

namespace {

// A text without the separator comes back as its only part. A label that itself contains " > " is
// split too, so it can be reached only by "#n".
std::vector<std::string> splitPath(const std::string& path)
{
    std::vector<std::string> parts;
    const std::string separator = " > ";
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = path.find(separator, start);
        parts.push_back(path.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + separator.size();
    }
}

int findId(const PopupTree& tree, const std::string& answer)
{
    if (answer.empty() || tree.menus.empty())
        return 0;
    // Neither the id nor the item's state is checked here; popup() does that for both kinds of
    // answer.
    if (answer[0] == '#')
        return std::atoi(answer.c_str() + 1);
    int menu = 0;
    const std::vector<std::string> path = splitPath(answer);
    for (std::size_t depth = 0; depth < path.size(); ++depth) {
        const PopupEntry* found = nullptr;
        // The first entry with the label wins, so a disabled one cancels even if an enabled
        // namesake follows.
        for (const PopupEntry& e : tree.menus[std::size_t(menu)])
            if (!e.separator() && e.item->text.get() == path[depth]) {
                found = &e;
                break;
            }
        if (found == nullptr || !found->item->enabled.get())
            return 0;
        // The last label must name an item without a submenu, and each earlier one an item with a
        // submenu.
        if (depth + 1 == path.size())
            return found->submenu < 0 ? found->id : 0;
        if (found->submenu < 0)
            return 0;
        menu = found->submenu;
    }
    return 0;
}

} // namespace

ScriptedPopupMenu::ScriptedPopupMenu(std::shared_ptr<PopupMenuScript> s, UserInterface* userInterface)
    : script(std::move(s)), ui(userInterface)
{
}

int ScriptedPopupMenu::popup(const BasicRect<float>& rect)
{
    // Fired before the tree is built, so changes a listener makes to the menu are recorded and can
    // be chosen.
    openingEvent.notify(this);
    if (ui != nullptr)
        ui->popupMenuState = 1;
    const PopupTree tree = buildPopupTree(*this);
    PopupMenuCall call;
    call.title = text.get();
    call.tree = tree.describe();
    call.rect = rect;
    std::string answer;
    if (!script->answers.empty()) {
        answer = script->answers.front();
        script->answers.pop_front();
    }
    int id = findId(tree, answer);
    MenuItem* item = tree.itemForId(id);
    if (item == nullptr || item->isSeparator() || !item->enabled.get())
        id = 0;
    call.result = id;
    // Logged before select(), so a popup opened by the item's handler is listed after this one.
    script->calls.push_back(call);
    if (id != 0)
        item->select();
    return id;
}

} // namespace gui::test
