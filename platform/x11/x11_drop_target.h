#pragma once
// The receiving side of XDND (version 5) for one window: accepts drops that
// offer a file list (text/uri-list) while enabled and delivers the first
// local file path.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/x11/x11_window.h"

namespace platform {

class X11DropTarget {
public:
    static constexpr size_t maxPathBytes = 4096;

    explicit X11DropTarget(X11Window& window) : window_(window) {}

    void setAccepting(bool accept);
    bool accepting() const { return accepting_; }

    // Offered every event of the window; true when it was part of a drop.
    bool handle(const X11Event& event);

    // The dropped path and the drop point in window pixels.
    std::function<void(const std::string& path, int x, int y)> onDrop;

    // The first file:// URI of a text/uri-list, decoded: a local, absolute
    // path of at most 4096 bytes without NUL; nothing otherwise.
    static std::optional<std::string> firstFileFromUriList(std::string_view list);

private:
    void sendMessage(X11Id target, const char* type, long l1, long l2, long l4);
    void sendStatus(X11Id source, bool accept);
    void sendFinished(X11Id source, bool accepted);
    void finishDrop(const X11Event& selection);

    X11Window& window_;
    bool accepting_ = false;
    X11Id source_ = 0;
    bool offersFiles_ = false;
    int version_ = 0;
    int dropX_ = 0;
    int dropY_ = 0;
    bool waitingForData_ = false;
};

}  // namespace platform
