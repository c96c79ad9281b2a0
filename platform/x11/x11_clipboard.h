#pragma once
// The CLIPBOARD selection as UTF-8 text: owner and reader, with change
// events through XFixes. Text is bounded to 1 MiB both ways and a read waits
// a bounded time for the owner's answer.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/x11/x11_display.h"

namespace platform {

class X11Clipboard : private X11EventHandler {
public:
    static constexpr size_t maxBytes = 1u << 20;
    static constexpr int defaultTimeoutMs = 1000;

    explicit X11Clipboard(std::shared_ptr<X11Display> display);
    ~X11Clipboard() override;
    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    bool valid() const { return window_ != 0; }
    X11Id window() const { return window_; }

    // Owns the clipboard with the text (cut to 1 MiB at a character boundary).
    void setText(std::string_view utf8);
    // The clipboard's UTF-8 text; empty when there is none, the owner does
    // not answer in time, or sends more than 1 MiB.
    std::string text(int timeoutMs = defaultTimeoutMs);
    bool owned() const { return owned_; }

    // Called for every change of the clipboard's owner (ours included), from
    // the display's event dispatch.
    std::function<void()> onChanged;

    // The longest prefix of at most limit bytes that ends at a character boundary.
    static std::string_view clampUtf8(std::string_view text, size_t limit);

private:
    void handleXEvent(const X11Event& event) override;
    void answerRequest(const X11Event& event);
    bool waitFor(int type, X11Id property, X11Event& out, unsigned deadline);

    std::shared_ptr<X11Display> display_;
    X11Id window_ = 0;
    std::string ownText_;
    bool owned_ = false;
};

}  // namespace platform
