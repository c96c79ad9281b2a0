#pragma once
// An editor window on X11: a child window reparented into the host's window,
// or an override-redirect popup (full screen, menus). Pixels are painted with
// XPutImage from 32-bit rows; X ignores their top byte.
#include <cstdint>
#include <memory>

#include "platform/x11/x11_display.h"

namespace platform {

struct X11Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool contains(int px, int py) const {
        return px >= x && py >= y && px < x + width && py < y + height;
    }
    bool operator==(const X11Rect&) const = default;
};

struct X11PointerState {
    int rootX = 0;
    int rootY = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned mask = 0;  // the X state bits: modifiers and buttons
};

enum class X11Cursor { arrow, hand, text, crossHair, sizeHorizontal, sizeVertical, sizeAll, wait };

class X11Window : private X11EventHandler {
public:
    // A child of the host's window at the rectangle (in the parent's pixels);
    // null when the parent does not exist or the window cannot be made.
    static std::unique_ptr<X11Window> createChild(std::shared_ptr<X11Display> display, X11Id parent,
                                                  const X11Rect& rect, X11EventHandler* handler);
    // An override-redirect window at a rectangle of the screen, kept above the
    // window transientFor belongs to (0: none).
    static std::unique_ptr<X11Window> createPopup(std::shared_ptr<X11Display> display, const X11Rect& rect,
                                                  X11Id transientFor, X11EventHandler* handler);
    ~X11Window();
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    X11Id id() const { return window_; }
    X11Display& display() const { return *display_; }
    const std::shared_ptr<X11Display>& sharedDisplay() const { return display_; }
    // The window was destroyed from outside (the host's window went first).
    bool destroyed() const { return destroyed_; }

    // The parent as the server has it now (XQueryTree), 0 when unknown.
    X11Id parent() const;
    // The host's top-level window: the highest ancestor carrying WM_STATE,
    // else the ancestor just below the root window.
    X11Id topLevel() const;

    bool geometry(X11Rect& inParent) const;
    bool screenRect(X11Rect& onScreen) const;
    void setGeometry(const X11Rect& inParent);
    void resize(int width, int height);
    void show();
    void hide();
    void raise();
    // Moves the window under another parent at (x, y); false when the server
    // does not know that parent.
    bool reparent(X11Id parent, int x, int y);

    void setCursor(X11Cursor cursor);
    bool grabPointer();
    void ungrabPointer();
    bool grabKeyboard();
    void ungrabKeyboard();
    void focus();
    bool queryPointer(X11PointerState& state) const;

    // Copies the rectangle (sx, sy, w, h) of an image of 32-bit pixels with
    // the given row length to (dx, dy) of the window.
    void putImage(const uint32_t* pixels, int imageWidth, int imageHeight, int sx, int sy, int w, int h, int dx,
                  int dy);
    // Sends the event to another window (its window field is set to it).
    bool sendEvent(X11Id target, X11Event& event, long eventMask);

    // Marks the window as a target of file drops (XdndAware) or not.
    void setDropTarget(bool accept);

    void flush() { display_->flush(); }

    // Shape of the window visual: the putImage pixel layout holds for it.
    static bool visualIsRgb24(const X11Display& display);

private:
    X11Window(std::shared_ptr<X11Display> display, X11EventHandler* handler);
    bool build(X11Id parent, const X11Rect& rect, bool popup);
    void handleXEvent(const X11Event& event) override;

    std::shared_ptr<X11Display> display_;
    X11Id window_ = 0;
    X11Id colormap_ = 0;
    void* gc_ = nullptr;
    unsigned long cursorHandle_ = 0;
    bool destroyed_ = false;
    X11EventHandler* handler_ = nullptr;
    void* visual_ = nullptr;
};

// The top level (as X11Window::topLevel) of any window the server knows,
// also one of another client; 0 when unknown.
X11Id x11TopLevel(X11Display& display, X11Id window);
// The window's top-left corner on the screen; false when the server does not
// know the window.
bool x11ScreenOrigin(X11Display& display, X11Id window, int& x, int& y);

// Visits the windows that the calling thread's connection made, oldest
// first, until visit returns false. A thread without a connection visits none.
using ThreadWindowVisitor = bool (*)(X11Display& display, X11Id window, void* user);
void enumThreadWindows(ThreadWindowVisitor visit, void* user);

// A visitor for enumThreadWindows: at the first window that is mapped and
// viewable it sets the bool flag points to and stops; other windows continue.
bool isAnyWindowVisible(X11Display& display, X11Id window, void* flag);

// Whether the calling thread's connection has a visible window; false
// without a display or a connection.
bool threadHasVisibleWindow();

}  // namespace platform
