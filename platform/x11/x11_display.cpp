/*
 * Opens Xlib connections, keeps one per thread and turns their failures into an error counter and
 * a broken flag. Protocol errors come through a process-wide list of live connections to
 * recordError; a lost server sets the flag that later calls test before talking to it. ErrorTrap
 * compares the same counter to tell whether requests in its scope failed. Events read by
 * dispatchPending go to the input method first, then to eventFilter, then to the handler of their
 * window.
 */
#include "platform/x11/x11_display.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <vector>

namespace platform {

namespace {

// Xlib's error handler is one per process: ours answers for our connections
// and passes every other connection's errors to the handler it replaced, so
// that a host's own handling stays as it was.
std::mutex registryMutex;
std::vector<X11Display*> liveDisplays;
XErrorHandler previousHandler = nullptr;
bool handlerInstalled = false;

// The caller holds registryMutex, which guards the list. Null means the connection belongs to
// other code in the process.
X11Display* findDisplay(Display* display) {
    for (X11Display* d : liveDisplays)
        if (d->handle() == display)
            return d;
    return nullptr;
}

// The lock covers only the lookup, so a foreign handler is called without our mutex held.
int onXError(Display* display, XErrorEvent* error) {
    X11Display* ours = nullptr;
    XErrorHandler previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        ours = findDisplay(display);
        previous = previousHandler;
    }
    if (ours) {
        ours->recordError(error->error_code, error->request_code);
        return 0;
    }
    return previous ? previous(display, error) : 0;
}

// A lost server connection ends only this connection, never the host.
void onIOErrorExit(Display*, void* user) {
    static_cast<X11Display*>(user)->markBroken();
}

thread_local std::weak_ptr<X11Display> threadDisplay;

}  // namespace

std::shared_ptr<X11Display> X11Display::open(const char* name) {
    const char* displayName = name ? name : std::getenv("DISPLAY");
    if (!displayName || !*displayName)
        return nullptr;
    Display* display = XOpenDisplay(displayName);
    if (!display)
        return nullptr;
    return std::shared_ptr<X11Display>(new X11Display(display));
}

// A broken connection is not handed out again even while old windows still hold it: a new one
// takes the thread's slot.
std::shared_ptr<X11Display> X11Display::forCurrentThread() {
    if (auto existing = threadDisplay.lock())
        if (!existing->broken())
            return existing;
    auto display = open();
    threadDisplay = display;
    return display;
}

std::shared_ptr<X11Display> X11Display::ofCurrentThread() {
    auto existing = threadDisplay.lock();
    return existing && !existing->broken() ? existing : nullptr;
}

X11Display::X11Display(Display* display) : display_(display) {
    screen_ = DefaultScreen(display);
    root_ = RootWindow(display, screen_);
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        liveDisplays.push_back(this);
        // The handler is installed with the first connection and stays for later ones. Installing
        // it again would store onXError as its own predecessor.
        if (!handlerInstalled) {
            previousHandler = XSetErrorHandler(onXError);
            handlerInstalled = true;
        }
    }
    XSetIOErrorExitHandler(display, onIOErrorExit, this);
    int eventBase = 0, errorBase = 0;
    if (XFixesQueryExtension(display, &eventBase, &errorBase)) {
        int major = 0, minor = 0;
        if (XFixesQueryVersion(display, &major, &minor) && major >= 1)
            xfixesEventBase_ = eventBase;
    }
    if (XRRQueryExtension(display, &eventBase, &errorBase)) {
        int major = 0, minor = 0;
        // Version 1.4 gives false, 1.5 and 2.0 give true.
        if (XRRQueryVersion(display, &major, &minor))
            randrMonitors_ = major > 1 || (major == 1 && minor >= 5);
    }
}

X11Display::~X11Display() {
    // Errors of requests still in flight are collected while we are listed.
    if (!broken_)
        XSync(display_, False);
    XCloseDisplay(display_);
    std::lock_guard<std::mutex> lock(registryMutex);
    std::erase(liveDisplays, this);
}

int X11Display::fd() const { return ConnectionNumber(display_); }

X11Id X11Display::atom(const char* name) {
    auto it = atoms_.find(name);
    if (it != atoms_.end())
        return it->second;
    // This zero is not cached, so the table holds only answers from Xlib.
    if (broken_)
        return 0;
    X11Id atom = XInternAtom(display_, name, False);
    atoms_.emplace(name, atom);
    return atom;
}

std::string X11Display::atomName(X11Id atom) {
    if (broken_ || atom == 0)
        return {};
    ErrorTrap trap(*this);
    char* name = XGetAtomName(display_, atom);
    std::string result = name ? name : "";
    if (name)
        XFree(name);
    return result;
}

void X11Display::recordError(int code, int request) {
    ++errors_.count;
    errors_.lastCode = code;
    errors_.lastRequest = request;
}

X11Display::ErrorTrap::ErrorTrap(X11Display& display)
    : display_(display), countAtStart_(display.errors_.count) {}

// The round trip makes the server's errors arrive before the counts are compared. Traps nest: if
// the outer one began at 3 and an error under the inner one raises the count to 4, both report
// failure.
bool X11Display::ErrorTrap::failed() {
    display_.sync();
    return display_.broken_ || display_.errors_.count != countAtStart_;
}

int X11Display::ErrorTrap::lastCode() const { return display_.errors_.lastCode; }

void X11Display::addHandler(X11Id window, X11EventHandler* handler) {
    handlers_[window] = handler;
}

void X11Display::removeHandler(X11Id window) { handlers_.erase(window); }

void X11Display::addOwnedWindow(X11Id window) { ownedWindows_.push_back(window); }

void X11Display::removeOwnedWindow(X11Id window) { std::erase(ownedWindows_, window); }

int X11Display::dispatchPending() {
    int count = 0;
    // The flag is tested again after each event, since a handler's own requests may find the
    // server gone. The caller must hold the connection during the loop, because a handler may
    // release other references to it.
    while (!broken_ && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        ++count;
        if (XFilterEvent(&event, None))
            continue;
        if (eventFilter && eventFilter(event))
            continue;
        auto it = handlers_.find(event.xany.window);
        if (it != handlers_.end())
            it->second->handleXEvent(event);
    }
    return count;
}

bool X11Display::waitForEvent(int timeoutMs) {
    if (broken_)
        return false;
    // Events already in Xlib's queue would not wake poll, so the queue is checked first. After
    // poll it is checked again: the bytes may have been a reply or an error, and then the result
    // is false before the time is up.
    if (XPending(display_) > 0)
        return true;
    pollfd p{fd(), POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0 && XPending(display_) > 0;
}

void X11Display::flush() {
    if (!broken_)
        XFlush(display_);
}

void X11Display::sync() {
    if (!broken_)
        XSync(display_, False);
}

}  // namespace platform
