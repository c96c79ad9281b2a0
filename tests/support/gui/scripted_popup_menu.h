#pragma once
// The test kit's popup menu: it records the tree it would show as text and
// answers as the test scripted it, without a window.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "gui/core/popup_menu.h"

namespace gui {
class UserInterface;
}

namespace gui::test {

// What one popup showed and answered.
struct PopupMenuCall
{
    std::string title;
    // PopupTree::describe of the shown tree.
    std::string tree;
    BasicRect<float> rect;
    int result = 0;
};

// The user's answers to the next popups, oldest first: the labels of the
// path to an item joined by " > " ("Options > Sort by name"), "#n" for the
// item with id n, or "" to cancel. With no answer left the menu is cancelled;
// an answer that names no selectable item cancels too.
struct PopupMenuScript
{
    std::deque<std::string> answers;
    std::vector<PopupMenuCall> calls;
};

class ScriptedPopupMenu : public PopupMenu
{
public:
    // The script is shared, so a menu may outlive the interface's delegate.
    ScriptedPopupMenu(std::shared_ptr<PopupMenuScript> script, UserInterface* userInterface);
    // Fires the opening event, records the tree, answers and activates the
    // chosen item; popupMenuState becomes 1 as with a real menu.
    int popup(const BasicRect<float>& rect) override;

private:
    std::shared_ptr<PopupMenuScript> script;
    UserInterface* ui;
};

} // namespace gui::test
