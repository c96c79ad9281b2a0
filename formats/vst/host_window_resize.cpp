/*
 * Converts an editor size in logical units to pixels, then climbs from the editor's X11 window
 * through its parents, resizing as it goes. Each pass looks up the parent and reads both sizes;
 * the climb ends at the first window that plainParent gives no parent for. The final resize
 * applies to that last window, and a flush sends the queued requests.
 */
#include "formats/vst/host_window_resize.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cmath>

#include "gui/x11/windows_control.h"
#include "gui/x11/windows_interface.h"

namespace {

// A window the host's window manager knows (WM_STATE) is a top-level window,
// whatever frame the manager put around it.
bool isManaged(Display* display, Window window)
{
    // Passing True looks the atom up without creating it. If it does not exist, no window can
    // carry the property.
    const Atom wmState = XInternAtom(display, "WM_STATE", True);
    if (wmState == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Asks for zero bytes: the returned type alone tells whether the property exists, since it
    // stays None when absent.
    const int status =
        XGetWindowProperty(display, window, wmState, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data);
    if (data != nullptr)
        XFree(data);
    return status == Success && type != None;
}

// The parent of a plain child window, else 0 (a child of the root, a managed
// window or an unknown window).
Window plainParent(Display* display, Window window)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return 0;
    if (children != nullptr)
        XFree(children);
    // The test is on the window itself, so the climb stops at a managed window even when a
    // manager's frame is its parent.
    if (parent == 0 || parent == root || isManaged(display, window))
        return 0;
    return parent;
}

bool sizeOf(Display* display, Window window, int& width, int& height)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes))
        return false;
    width = attributes.width;
    height = attributes.height;
    return true;
}

void resizeTo(Display* display, Window window, int width, int height)
{
    // X rejects a zero size, and a negative one would turn huge as unsigned.
    if (width > 0 && height > 0)
        XResizeWindow(display, window, unsigned(width), unsigned(height));
}

} // namespace

void resizeHostWindow(gui::UserInterface* userInterface, std::int32_t width, std::int32_t height)
{
    auto* windows = dynamic_cast<gui::WindowsInterface*>(userInterface);
    if (windows == nullptr || windows->nativeWindow() == nullptr || windows->windowControl() == nullptr
        || windows->windowControl()->display() == nullptr)
        return;
    platform::X11Display& connection = *windows->windowControl()->display();
    Display* display = connection.handle();
    const float scale = userInterface->deviceBacking.scale();
    // For example, 333 units at scale 1.5 give 499.5, rounded to 500.
    const int w = int(std::lround(double(width) * scale));
    const int h = int(std::lround(double(height) * scale));

    platform::X11Display::ErrorTrap trap(connection);
    Window window = Window(reinterpret_cast<std::uintptr_t>(windows->nativeWindow()));
    int extraW = 0, extraH = 0;
    // Bounded: a chain of windows is never this deep.
    for (int depth = 0; depth < 64; ++depth) {
        const Window parent = plainParent(display, window);
        if (parent == 0)
            break;
        int windowW = 0, windowH = 0, parentW = 0, parentH = 0;
        if (!sizeOf(display, window, windowW, windowH) || !sizeOf(display, parent, parentW, parentH))
            break;
        resizeTo(display, window, w + extraW, h + extraH);
        extraW = parentW - windowW;
        extraH = parentH - windowH;
        window = parent;
    }
    resizeTo(display, window, w + extraW, h + extraH);
    XFlush(display);
    trap.failed();
}
