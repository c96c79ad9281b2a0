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
class RootControl;
class UserInterface;
class WindowsInterface;

// The window a menu opens over, and what the menu's modal loop needs of its
// owner. Asked on the UI thread, at each popup.
class PopupMenuAnchor
{
public:
    virtual ~PopupMenuAnchor() = default;
    // Paints the window before the menu opens.
    virtual void update() {}
    // The connection the menu's windows are made on; null: no menu.
    virtual std::shared_ptr<platform::X11Display> display() = 0;
    // The screen position of the top-left corner of the window the popup
    // rectangle is given in; false when that window is unknown (no menu).
    virtual bool origin(platform::X11Display& display, int& x, int& y) = 0;
    // The top level the menu is kept above (0: none).
    virtual platform::X11Id topLevel(platform::X11Display& display) = 0;
    // Whose GUI lock is let go while the menu is open; null: no menu.
    virtual RootControl* rootControl() = 0;
    // The owner's own work (events, timers, painting), once per loop turn.
    virtual void pump(platform::X11Display& display) {}
    // Milliseconds until pump has timer work again; -1 without timers.
    virtual int nextTimerDue() { return -1; }
    // False once what the menu acts on has gone; a gone owner chooses nothing.
    virtual bool alive() { return true; }
};

class WindowsPopupMenu : public PopupMenu
{
public:
    // Over the editor's own window.
    explicit WindowsPopupMenu(WindowsInterface& userInterface);
    WindowsPopupMenu(UserInterface& userInterface, std::unique_ptr<PopupMenuAnchor> anchor);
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
    UserInterface* ui;
    std::unique_ptr<PopupMenuAnchor> anchor;
    Session* session = nullptr;
    // False once the menu is destroyed: its owner may drop it while popup's
    // loop runs the owner's events and timers.
    std::shared_ptr<bool> living = std::make_shared<bool>(true);
};

} // namespace gui
