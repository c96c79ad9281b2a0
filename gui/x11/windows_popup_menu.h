#pragma once
// The popup menu on X11. X has no native menu, so the toolkit draws its own:
// one override-redirect window per open level (the menu and its cascaded
// sub-menus), drawn with the platform text. popup runs a modal loop with the
// pointer and keyboard grabbed and the GUI lock released; the editor's
// connection is pumped meanwhile, so the editor keeps painting and its timers
// keep firing, while its own input goes to the menu (a press outside the
// menu cancels it).
#include <functional>
#include <memory>
#include <vector>

#include "gui/core/popup_menu.h"
#include "platform/x11/x11_window.h"

namespace gui {

class PopupMenuTracker;
class WindowsInterface;

class WindowsPopupMenu : public PopupMenu
{
public:
    explicit WindowsPopupMenu(WindowsInterface& userInterface);
    ~WindowsPopupMenu() override;

    int popup(const BasicRect<float>& rect) override;

    // While open: the level's window, its place on the screen, and a row's
    // rectangle inside that window (device pixels).
    int openLevels() const;
    platform::X11Id levelWindow(int level) const;
    bool levelRect(int level, platform::X11Rect& onScreen) const;
    bool rowRect(int level, int row, platform::X11Rect& inWindow) const;
    const PopupMenuTracker* tracker() const;

    // Runs once per turn of the modal loop (tests drive the menu from it).
    std::function<void(WindowsPopupMenu&)> loopHook;

private:
    struct Session;
    struct LevelWindow;

    // The flat item list of the current popup: index + 1 = id.
    std::vector<MenuItem*> itemList;
    WindowsInterface* ui;
    Session* session = nullptr;
};

} // namespace gui
