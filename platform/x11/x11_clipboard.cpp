/*
 * Offers and fetches the CLIPBOARD selection as UTF-8 text through a small window of its own. As
 * owner it keeps the text in ownText_ and answers other clients' requests as their events arrive.
 * As reader, text() has the owner write the selection into a property on window_ and collects it,
 * with waitFor pulling the needed events out of the queue under a single deadline. window_ stays
 * zero when set-up fails, and setText and text() then do nothing or return empty text.
 */
#include "platform/x11/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <poll.h>

#include "platform/clock.h"

namespace platform {

namespace {

struct WaitMatch {
    Window window;
    int type;
    // Compared only when waiting for PropertyNotify.
    Atom property;
};

Bool matchEvent(Display*, XEvent* event, XPointer arg) {
    const auto* m = reinterpret_cast<const WaitMatch*>(arg);
    // Events that do not match stay in the queue for the normal dispatch.
    if (event->xany.window != m->window)
        return False;
    if (event->type == SelectionRequest)
        return True;  // answered while we wait, so two of ours never block each other
    if (event->type != m->type)
        return False;
    // Reading a property also deletes it, which raises PropertyNotify too; only a new value means
    // that more text has come.
    if (m->type == PropertyNotify)
        return event->xproperty.atom == m->property && event->xproperty.state == PropertyNewValue;
    return True;
}

}  // namespace

X11Clipboard::X11Clipboard(std::shared_ptr<X11Display> display) : display_(std::move(display)) {
    if (!display_ || display_->broken())
        return;
    Display* dpy = display_->handle();
    XSetWindowAttributes set{};
    // Incremental transfers announce each piece by a property change on this window, so text()
    // depends on this mask.
    set.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(dpy, display_->root(), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask,
                            &set);
    if (!window_)
        return;
    display_->addHandler(window_, this);
    // With a negative event base no change events are requested, and onChanged is not called.
    if (display_->xfixesEventBase() >= 0)
        XFixesSelectSelectionInput(dpy, window_, display_->atom("CLIPBOARD"),
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
    display_->flush();
}

X11Clipboard::~X11Clipboard() {
    if (!window_)
        return;
    // Done even on a broken display, so that it no longer holds a pointer to this object.
    display_->removeHandler(window_);
    if (!display_->broken()) {
        X11Display::ErrorTrap trap(*display_);
        XDestroyWindow(display_->handle(), window_);
        trap.failed();
    }
}

std::string_view X11Clipboard::clampUtf8(std::string_view text, size_t limit) {
    if (text.size() <= limit)
        return text;
    // text[limit] exists because the text is longer than the limit. If it is a continuation byte
    // the cut would split a character, so the end moves back to the lead byte: "a€" is 4 bytes,
    // and a limit of 3 gives "a".
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

void X11Clipboard::setText(std::string_view utf8) {
    if (!window_ || display_->broken())
        return;
    // Stored before ownership is claimed, so a request that follows finds the new text.
    ownText_ = std::string(clampUtf8(utf8, maxBytes));
    Display* dpy = display_->handle();
    Atom clipboard = display_->atom("CLIPBOARD");
    XSetSelectionOwner(dpy, clipboard, window_, CurrentTime);
    // Setting the owner reports no result, so the server is asked who holds the selection now.
    owned_ = XGetSelectionOwner(dpy, clipboard) == window_;
    display_->flush();
}

void X11Clipboard::answerRequest(const X11Event& e) {
    const XSelectionRequestEvent& request = e.xselectionrequest;
    Display* dpy = display_->handle();
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = dpy;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // None tells the requestor that it was refused; it is replaced only where the data has been
    // written.
    reply.xselection.property = None;
    // Obsolete clients give no property: the target names it.
    Atom property = request.property != None ? request.property : request.target;
    Atom utf8 = display_->atom("UTF8_STRING");
    Atom targets = display_->atom("TARGETS");
    X11Display::ErrorTrap trap(*display_);
    if (owned_ && request.selection == display_->atom("CLIPBOARD")) {
        if (request.target == targets) {
            // Format 32 data is passed to Xlib as an array of long, which matches Atom even where
            // long has 64 bits.
            Atom list[] = {targets, utf8};
            XChangeProperty(dpy, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list), 2);
            reply.xselection.property = property;
        } else if (request.target == utf8) {
            // One request carries it all: the text is bounded well below the
            // server's request limit, so no incremental transfer is needed.
            long maxBytesPerRequest = XExtendedMaxRequestSize(dpy);
            // Zero means the server has no extended request size, so the ordinary limit applies.
            if (maxBytesPerRequest == 0)
                maxBytesPerRequest = XMaxRequestSize(dpy);
            // The limit counts units of four bytes, and 64 bytes are left for the request itself.
            // With 65535 units, 262140 bytes, the text may have up to 262076.
            if (long(ownText_.size()) + 64 <= maxBytesPerRequest * 4) {
                XChangeProperty(dpy, request.requestor, property, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(ownText_.data()), int(ownText_.size()));
                reply.xselection.property = property;
            }
        }
    }
    // Sent for refusals as well, so the requestor need not wait for its timeout. It follows the
    // property write, so the data is there when the notice arrives.
    XSendEvent(dpy, request.requestor, False, NoEventMask, &reply);
    trap.failed();  // a requestor that vanished is no concern of ours
}

void X11Clipboard::handleXEvent(const X11Event& e) {
    if (e.type == SelectionRequest) {
        answerRequest(e);
        return;
    }
    // Another client took the selection; with owned_ false, text() asks the new owner from now on.
    if (e.type == SelectionClear && e.xselectionclear.selection == display_->atom("CLIPBOARD")) {
        owned_ = false;
        ownText_.clear();
        return;
    }
    // Extension events are numbered from a base the server assigns, so this cannot be a constant
    // case. Our own setText changes the owner too and can lead here.
    if (display_->xfixesEventBase() >= 0 && e.type == display_->xfixesEventBase() + XFixesSelectionNotify) {
        const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
        if (notify.selection == display_->atom("CLIPBOARD") && onChanged)
            onChanged();
    }
}

bool X11Clipboard::waitFor(int type, X11Id property, X11Event& out, unsigned deadline) {
    Display* dpy = display_->handle();
    WaitMatch match{window_, type, property};
    for (;;) {
        if (display_->broken())
            return false;
        while (XCheckIfEvent(dpy, &out, matchEvent, reinterpret_cast<XPointer>(&match))) {
            // A request is served in passing and does not end the wait.
            if (out.type == SelectionRequest) {
                answerRequest(out);
                continue;
            }
            return true;
        }
        unsigned now = currentMilliseconds();
        // The signed difference survives the wrap of the millisecond counter: deadline 5 and now
        // 4294967290 leave 11.
        if (int(deadline - now) <= 0)
            return false;
        pollfd p{display_->fd(), POLLIN, 0};
        ::poll(&p, 1, int(deadline - now));
        // Takes in what has arrived without blocking. The result of poll does not matter, as the
        // loop looks at the queue again before it checks the time.
        if (!display_->broken())
            XEventsQueued(dpy, QueuedAfterReading);
    }
}

std::string X11Clipboard::text(int timeoutMs) {
    if (!window_ || display_->broken())
        return {};
    // Answered from memory, with no request to ourselves through the server.
    if (owned_)
        return ownText_;
    Display* dpy = display_->handle();
    Atom clipboard = display_->atom("CLIPBOARD");
    Atom utf8 = display_->atom("UTF8_STRING");
    Atom incr = display_->atom("INCR");
    Atom property = display_->atom("QX_CLIPBOARD");
    if (XGetSelectionOwner(dpy, clipboard) == None)
        return {};
    // Clears what an earlier read that timed out may have left behind.
    XDeleteProperty(dpy, window_, property);
    XConvertSelection(dpy, clipboard, utf8, property, window_, CurrentTime);
    XFlush(dpy);
    // Covers the reply and every later piece together; it is not renewed for each one.
    unsigned deadline = currentMilliseconds() + unsigned(timeoutMs);
    XEvent event;
    // A property of None means that the owner could not supply UTF-8.
    if (!waitFor(SelectionNotify, 0, event, deadline) || event.xselection.property == None)
        return {};

    // Reads and deletes the property; false when it is not text or too long.
    std::string result;
    bool incremental = false;
    auto readProperty = [&](bool first) -> int {  // 1 more to come, 0 done, -1 failed
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // The length counts units of four bytes and asks for at least one byte more than is still
        // allowed, so text that is too long shows up in after or items. With 1000 bytes left it
        // asks for 251 units, 1004 bytes.
        long longs = long((maxBytes - result.size()) / 4 + 1);
        int status = XGetWindowProperty(dpy, window_, property, 0, longs, True, AnyPropertyType, &type, &format,
                                        &items, &after, &data);
        int outcome = -1;
        if (status == Success) {
            // The first reply only announces a transfer in pieces and holds no text. Its deletion
            // by the read above tells the owner to send the first piece.
            if (first && type == incr) {
                incremental = true;
                outcome = 1;
            } else if (type == utf8 && format == 8) {
                if (after > 0 || result.size() + items > maxBytes)
                    outcome = -1;
                else {
                    result.append(reinterpret_cast<const char*>(data), items);
                    // An empty piece ends an incremental transfer; a plain one is complete after a
                    // single read.
                    outcome = incremental && items > 0 ? 1 : 0;
                }
            }
        }
        if (data)
            XFree(data);
        return outcome;
    };
    int state = readProperty(true);
    while (state == 1) {
        XFlush(dpy);
        if (!waitFor(PropertyNotify, property, event, deadline)) {
            state = -1;
            break;
        }
        state = readProperty(false);
    }
    if (state < 0) {
        // The server deletes a property only when it was read to its end, so a text that was too
        // long may still be there.
        XDeleteProperty(dpy, window_, property);
        return {};
    }
    return result;
}

}  // namespace platform
