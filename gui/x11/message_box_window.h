#pragma once
// The message box on X11: an own dialog window drawn by the toolkit, kept
// above the host's top-level window and centred on it, with a caption line,
// the message (word wrapped) and OK or OK and Cancel. run() is a modal loop
// that keeps the editor painting; Return takes the focused button (OK at
// first), Escape cancels (or answers OK when there is no Cancel), Tab and
// the arrows move the focus, a click on a button answers.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/core/bitmap.h"
#include "gui/core/device_backing.h"
#include "platform/x11/x11_window.h"

namespace gui {

class WindowsInterface;
class WindowsText;
class ModalScope;

class MessageBoxWindow : private platform::X11EventHandler
{
public:
    MessageBoxWindow(WindowsInterface& userInterface, const std::string& text, const std::string& caption,
                     bool okCancel);
    ~MessageBoxWindow() override;

    // Shows the box until it is answered; true for OK. The caller holds the
    // modal rule around it.
    bool run(const ModalScope& scope);

    const std::string& caption() const { return captionText; }
    const std::vector<std::string>& buttons() const { return labels; }
    platform::X11Id windowId() const { return window ? window->id() : 0; }
    // A button's rectangle inside the box window, and the box on the screen.
    platform::X11Rect buttonRect(int index) const;
    platform::X11Rect screenRect() const { return placed; }

    // Runs once per turn of the modal loop (tests answer the box from it).
    std::function<void(MessageBoxWindow&)> loopHook;

private:
    void handleXEvent(const platform::X11Event& event) override;
    void layOut();
    void paint();
    int buttonAt(int x, int y) const;
    void answer(int button);

    WindowsInterface* ui;
    DeviceBacking backing;
    std::string captionText;
    std::vector<std::string> labels;
    std::unique_ptr<WindowsText> message;
    std::unique_ptr<WindowsText> title;
    std::vector<std::unique_ptr<WindowsText>> buttonTexts;
    std::unique_ptr<WindowsBitmap> image;
    std::unique_ptr<platform::X11Window> window;
    platform::X11Rect placed;
    float width = 0;
    float height = 0;
    int focusButton = 0;
    int pressedButton = -1;
    bool done = false;
    bool okChosen = false;
    bool grabbedKeyboard = false;
};

} // namespace gui
