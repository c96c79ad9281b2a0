#pragma once
// One Xlib connection per UI thread, shared by the editor windows of that
// thread and used by no other thread. X errors on our connections are
// recorded here instead of reaching Xlib's default handler, which would end
// the host process.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct _XDisplay;
union _XEvent;

namespace platform {

using X11Id = unsigned long;  // an XID: window, atom, pixmap
using X11Event = _XEvent;

// Receives the events of one window of the connection.
class X11EventHandler {
public:
    virtual ~X11EventHandler() = default;
    virtual void handleXEvent(const X11Event& event) = 0;
};

class X11Display {
public:
    // A new connection to the named display (null: $DISPLAY); null when none
    // can be opened.
    static std::shared_ptr<X11Display> open(const char* name = nullptr);
    // The connection of the calling thread, opened on first use and closed
    // when its last user lets it go.
    static std::shared_ptr<X11Display> forCurrentThread();
    // The connection of the calling thread when it has one; never opens one.
    static std::shared_ptr<X11Display> ofCurrentThread();

    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    _XDisplay* handle() const { return display_; }
    int fd() const;
    int screen() const { return screen_; }
    X11Id root() const { return root_; }
    X11Id atom(const char* name);
    std::string atomName(X11Id atom);

    // Extensions found at open: event base of XFixes (-1 when missing) and
    // whether XRandR 1.5 monitors can be asked.
    int xfixesEventBase() const { return xfixesEventBase_; }
    bool hasRandrMonitors() const { return randrMonitors_; }

    // Errors the server reported for requests of this connection.
    struct ErrorInfo {
        int count = 0;
        int lastCode = 0;
        int lastRequest = 0;
    };
    ErrorInfo errors() const { return errors_; }
    // The connection failed (server gone); every later call is skipped.
    bool broken() const { return broken_; }

    // Counts the errors caused by the requests made while it lives; failed()
    // waits for the server's answers first.
    class ErrorTrap {
    public:
        explicit ErrorTrap(X11Display& display);
        bool failed();
        int lastCode() const;
    private:
        X11Display& display_;
        int countAtStart_;
    };

    // While set, sees every event before the window handlers; true keeps it
    // from them (a modal popup takes the input of the other windows).
    std::function<bool(const X11Event&)> eventFilter;

    void addHandler(X11Id window, X11EventHandler* handler);
    void removeHandler(X11Id window);

    // The editor windows made on this connection, oldest first, kept by
    // X11Window while each exists.
    void addOwnedWindow(X11Id window);
    void removeOwnedWindow(X11Id window);
    const std::vector<X11Id>& ownedWindows() const { return ownedWindows_; }

    // Hands every queued event to the handler of its window; returns how many
    // events were read. Events of unknown windows are dropped.
    int dispatchPending();
    // Waits until an event is readable or the time has passed.
    bool waitForEvent(int timeoutMs);
    void flush();
    void sync();

    // For the error handlers.
    void recordError(int code, int request);
    void markBroken() { broken_ = true; }

private:
    explicit X11Display(_XDisplay* display);

    _XDisplay* display_ = nullptr;
    int screen_ = 0;
    X11Id root_ = 0;
    int xfixesEventBase_ = -1;
    bool randrMonitors_ = false;
    ErrorInfo errors_;
    bool broken_ = false;
    std::unordered_map<X11Id, X11EventHandler*> handlers_;
    std::vector<X11Id> ownedWindows_;
    std::unordered_map<std::string, X11Id> atoms_;
};

}  // namespace platform
