/*
 * Answers an XDND source on behalf of one window and takes a local path from what it drops. Enter
 * records the source and whether it offers a file list, Position records the point and replies,
 * and Drop requests the data. The data arrives later as a SelectionNotify, which finishDrop reads,
 * acknowledges to the source and passes to onDrop. The source id, the offer flag and the waiting
 * flag carry the state from one event to the next.
 */
#include "platform/x11/x11_drop_target.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cctype>

namespace platform {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> decodeFileUri(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (uri.size() < scheme.size())
        return std::nullopt;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i])
            return std::nullopt;
    uri.remove_prefix(scheme.size());
    // Only this machine's files: an empty host or "localhost".
    size_t slash = uri.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    std::string_view host = uri.substr(0, slash);
    if (!host.empty() && host != "localhost")
        return std::nullopt;
    uri.remove_prefix(slash);
    std::string path;
    for (size_t i = 0; i < uri.size(); ++i) {
        char c = uri[i];
        if (c == '%') {
            // Both digits must lie inside the text: a "%2" at the end, or a non-hex digit, refuses
            // the whole URI instead of keeping the characters as they are.
            int hi = i + 2 < uri.size() ? hexValue(uri[i + 1]) : -1;
            int lo = i + 2 < uri.size() ? hexValue(uri[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                return std::nullopt;
            c = char(hi * 16 + lo);
            i += 2;
        } else if (c == '?' || c == '#') {
            // A literal '?' or '#' ends the path. An escaped one (%3F, %23) was decoded in the
            // branch above and stays part of the file name.
            break;
        }
        // Tested after decoding, so "%00" is refused as well as a raw NUL; either would cut the
        // path short for C file calls.
        if (c == '\0')
            return std::nullopt;
        path.push_back(c);
        if (path.size() > X11DropTarget::maxPathBytes)
            return std::nullopt;
    }
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    return path;
}

}  // namespace

std::optional<std::string> X11DropTarget::firstFileFromUriList(std::string_view list) {
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string_view::npos)
            end = list.size();
        std::string_view line = list.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        // Only the first file of a drop counts; other kinds of URI are passed over.
        if (line.size() >= 5 && std::tolower(static_cast<unsigned char>(line[0])) == 'f' &&
            std::tolower(static_cast<unsigned char>(line[1])) == 'i' &&
            std::tolower(static_cast<unsigned char>(line[2])) == 'l' &&
            std::tolower(static_cast<unsigned char>(line[3])) == 'e' && line[4] == ':')
            return decodeFileUri(line);
    }
    return std::nullopt;
}

void X11DropTarget::setAccepting(bool accept) {
    if (accept == accepting_)
        return;
    accepting_ = accept;
    window_.setDropTarget(accept);
    // Changing the window property only queues a request; the flush lets drag sources see it now.
    window_.flush();
}

void X11DropTarget::sendMessage(X11Id target, const char* type, long l1, long l2, long l4) {
    X11Display& display = window_.display();
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.display = display.handle();
    message.xclient.message_type = display.atom(type);
    message.xclient.format = 32;
    // Slot 0 names our window, so the source can tell who answers. Slot 3 stays zero in both kinds
    // of reply.
    message.xclient.data.l[0] = long(window_.id());
    message.xclient.data.l[1] = l1;
    message.xclient.data.l[2] = l2;
    message.xclient.data.l[4] = l4;
    window_.sendEvent(target, message, NoEventMask);
}

void X11DropTarget::sendStatus(X11Id source, bool accept) {
    long copy = long(window_.display().atom("XdndActionCopy"));
    // Slots 2 and 3 are zero, an empty rectangle, so the source is given no area in which it may
    // stop sending positions.
    sendMessage(source, "XdndStatus", accept ? 1 : 0, 0, accept ? copy : 0);
}

void X11DropTarget::sendFinished(X11Id source, bool accepted) {
    long copy = long(window_.display().atom("XdndActionCopy"));
    sendMessage(source, "XdndFinished", accepted ? 1 : 0, accepted ? copy : 0, 0);
}

bool X11DropTarget::handle(const X11Event& e) {
    X11Display& display = window_.display();
    Display* dpy = display.handle();
    // Without the waiting flag a late answer to an abandoned drop would be taken for the current
    // one; a new Enter clears it.
    if (e.type == SelectionNotify && waitingForData_ && e.xselection.selection == display.atom("XdndSelection")) {
        finishDrop(e);
        return true;
    }
    if (e.type != ClientMessage || e.xclient.format != 32)
        return false;
    const auto& c = e.xclient;
    Atom uriList = display.atom("text/uri-list");
    if (c.message_type == display.atom("XdndEnter")) {
        source_ = X11Id(c.data.l[0]);
        // The top byte is the protocol version and bit 0 marks a longer type list: 0x05000001
        // means version 5 with the list in a property.
        version_ = int((unsigned long)(c.data.l[1]) >> 24);
        offersFiles_ = false;
        waitingForData_ = false;
        if (c.data.l[1] & 1) {
            // More than three types: the source lists them in a property (read bounded).
            X11Display::ErrorTrap trap(display);
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            // The length counts 32-bit units, so at most 256 atoms are read. Xlib returns format
            // 32 items as longs, which is why the data can be walked as Atom on 64-bit systems
            // too.
            if (XGetWindowProperty(dpy, source_, display.atom("XdndTypeList"), 0, 256, False, XA_ATOM, &type,
                                   &format, &items, &after, &data) == Success &&
                format == 32 && data) {
                const auto* atoms = reinterpret_cast<const Atom*>(data);
                for (unsigned long i = 0; i < items; ++i)
                    offersFiles_ = offersFiles_ || atoms[i] == uriList;
            }
            if (data)
                XFree(data);
            // The result is not needed, but the call collects a BadWindow from a vanished source
            // before a later trap could count it.
            trap.failed();
        } else {
            for (int i = 2; i <= 4; ++i)
                offersFiles_ = offersFiles_ || Atom(c.data.l[i]) == uriList;
        }
        return true;
    }
    if (c.message_type == display.atom("XdndPosition")) {
        X11Id source = X11Id(c.data.l[0]);
        // The point is packed as x in the high and y in the low 16 bits: 0x012C00C8 is 300, 200.
        // With the window at 100, 50 on the screen the drop point becomes 200, 150. If the
        // window's place cannot be read, the previous point stays.
        int rootX = int((unsigned long)(c.data.l[2]) >> 16 & 0xFFFF);
        int rootY = int((unsigned long)(c.data.l[2]) & 0xFFFF);
        X11Rect screen;
        if (window_.screenRect(screen)) {
            dropX_ = rootX - screen.x;
            dropY_ = rootY - screen.y;
        }
        sendStatus(source, source == source_ && accepting_ && offersFiles_);
        return true;
    }
    if (c.message_type == display.atom("XdndLeave")) {
        source_ = 0;
        offersFiles_ = false;
        return true;
    }
    if (c.message_type == display.atom("XdndDrop")) {
        X11Id source = X11Id(c.data.l[0]);
        if (source != source_ || !accepting_ || !offersFiles_) {
            // A refused drop is answered too, so that the source does not wait for us.
            sendFinished(source, false);
            source_ = 0;
            return true;
        }
        waitingForData_ = true;
        // The source's timestamp ties the request to this drag; version 0 messages carry none.
        Time time = version_ >= 1 ? Time(c.data.l[2]) : CurrentTime;
        XConvertSelection(dpy, display.atom("XdndSelection"), uriList, display.atom("QX_DROP"), window_.id(),
                          time);
        XFlush(dpy);
        return true;
    }
    return false;
}

void X11DropTarget::finishDrop(const X11Event& e) {
    waitingForData_ = false;
    X11Display& display = window_.display();
    Display* dpy = display.handle();
    std::optional<std::string> path;
    // None means the source could not deliver the data. The path then stays empty and the drop is
    // finished as refused.
    if (e.xselection.property != None) {
        // The first file is at the start of the list: 64 KiB of it is plenty.
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        X11Display::ErrorTrap trap(display);
        if (XGetWindowProperty(dpy, window_.id(), e.xselection.property, 0, 65536 / 4, True, AnyPropertyType, &type,
                               &format, &items, &after, &data) == Success &&
            format == 8 && data)
            path = firstFileFromUriList(std::string_view(reinterpret_cast<const char*>(data), items));
        if (data)
            XFree(data);
        // The read deletes the property only when nothing remains beyond the 64 KiB, so a longer
        // list needs this explicit delete.
        XDeleteProperty(dpy, window_.id(), e.xselection.property);
        trap.failed();
    }
    // The source is answered and the state cleared before the callback runs, so a slow onDrop does
    // not hold up the other program.
    sendFinished(source_, path.has_value());
    source_ = 0;
    if (path && onDrop)
        onDrop(*path, dropX_, dropY_);
}

}  // namespace platform
