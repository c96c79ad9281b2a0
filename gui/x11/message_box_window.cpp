#include "gui/x11/message_box_window.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>

#include "gui/render/pixel_snap.h"
#include "gui/core/canvas.h"
#include "gui/x11/modal_scope.h"
#include "gui/x11/windows_control.h"
#include "gui/x11/windows_interface.h"
#include "gui/x11/windows_text.h"
#include "platform/x11/x11_monitors.h"

namespace gui {

namespace {

// Logical metrics.
constexpr float captionHeight = 28;
constexpr float margin = 16;
constexpr float buttonWidth = 84;
constexpr float buttonHeight = 26;
constexpr float buttonGap = 8;
constexpr float minimumWidth = 280;
constexpr float messageWidth = 360;

constexpr Color frameColour{110, 110, 110, 255};
constexpr Color captionColour{226, 231, 238, 255};
constexpr Color bodyColour{250, 250, 250, 255};
constexpr Color inkColour{0, 0, 0, 255};
constexpr Color buttonColour{236, 236, 236, 255};
constexpr Color buttonPressedColour{205, 214, 226, 255};
constexpr Color buttonEdgeColour{160, 160, 160, 255};
constexpr Color focusColour{0, 110, 200, 255};

} // namespace

MessageBoxWindow::MessageBoxWindow(WindowsInterface& userInterface, const std::string& text,
                                   const std::string& caption, bool okCancel)
    : ui(&userInterface), captionText(caption)
{
    backing.setDeviceScale(ui->deviceBacking.scale());
    labels.push_back("OK");
    if (okCancel)
        labels.push_back("Cancel");
    message = std::make_unique<WindowsText>(backing);
    message->size = 10;
    message->maxWidth = messageWidth;
    message->lineStyle = Text::WordWrap;
    message->text = text;
    title = std::make_unique<WindowsText>(backing);
    title->size = 10;
    title->bold = true;
    title->text = caption;
    for (const std::string& label : labels) {
        auto t = std::make_unique<WindowsText>(backing);
        t->size = 9;
        t->text = label;
        buttonTexts.push_back(std::move(t));
    }
    layOut();
}

MessageBoxWindow::~MessageBoxWindow()
{
    if (grabbedKeyboard && window)
        window->ungrabKeyboard();
    window.reset();
}

void MessageBoxWindow::layOut()
{
    const float buttonsWidth = float(labels.size()) * buttonWidth + float(labels.size() - 1) * buttonGap;
    width = std::ceil(std::max({minimumWidth, message->width() + 2 * margin, buttonsWidth + 2 * margin,
                                title->width() + 2 * margin}));
    height = std::ceil(captionHeight + margin + message->height() + margin + buttonHeight + margin);
    image = std::make_unique<WindowsBitmap>(&backing);
    image->setSize(width, height);
}

platform::X11Rect MessageBoxWindow::buttonRect(int index) const
{
    const float s = backing.scale() > 0 ? backing.scale() : 1.0f;
    const int n = int(labels.size());
    const float right = width - margin - float(n - 1 - index) * (buttonWidth + buttonGap);
    const float top = height - margin - buttonHeight;
    const int x = snapToPixel(right - buttonWidth, s), y = snapToPixel(top, s);
    return {x, y, snapToPixel(right, s) - x, snapToPixel(top + buttonHeight, s) - y};
}

int MessageBoxWindow::buttonAt(int x, int y) const
{
    for (int i = 0; i < int(labels.size()); ++i)
        if (buttonRect(i).contains(x, y))
            return i;
    return -1;
}

void MessageBoxWindow::paint()
{
    Bitmap& b = *image;
    const float s = backing.scale() > 0 ? backing.scale() : 1.0f;
    b.fillRect(Rect(0, 0, width, height), frameColour);
    b.fillRect(Rect(1, 1, width - 1, captionHeight), captionColour);
    b.fillRect(Rect(1, captionHeight, width - 1, height - 1), bodyColour);
    title->colour = inkColour;
    b.canvas().drawText(*title, Point(margin - 4, std::floor((captionHeight - title->height()) / 2)), 255);
    message->colour = inkColour;
    b.canvas().drawText(*message, Point(margin, captionHeight + margin), 255);
    for (int i = 0; i < int(labels.size()); ++i) {
        const platform::X11Rect r = buttonRect(i);
        const Rect area(float(r.x) / s, float(r.y) / s, float(r.x + r.width) / s, float(r.y + r.height) / s);
        b.fillRect(area, i == focusButton ? focusColour : buttonEdgeColour);
        const float edge = i == focusButton ? 2 : 1;
        b.fillRect(Rect(area.left + edge, area.top + edge, area.right - edge, area.bottom - edge),
                   i == pressedButton ? buttonPressedColour : buttonColour);
        WindowsText& label = *buttonTexts[std::size_t(i)];
        label.colour = inkColour;
        b.canvas().drawText(label,
                            Point(std::floor(area.left + (area.right - area.left - label.width()) / 2),
                                  std::floor(area.top + (area.bottom - area.top - label.height()) / 2)),
                            255);
    }
    if (window)
        image->blit(*window, 0, 0);
}

void MessageBoxWindow::answer(int button)
{
    if (done || button < 0)
        return;
    done = true;
    okChosen = button == 0;
}

void MessageBoxWindow::handleXEvent(const platform::X11Event& e)
{
    switch (e.type) {
    case Expose:
        if (e.xexpose.count == 0)
            paint();
        break;
    case KeyPress: {
        XKeyEvent copy = e.xkey;
        switch (XLookupKeysym(&copy, 0)) {
        case XK_Return:
        case XK_KP_Enter:
        case XK_space:
            answer(focusButton);
            break;
        case XK_Escape:
            answer(labels.size() > 1 ? 1 : 0);
            break;
        case XK_Tab:
        case XK_ISO_Left_Tab:
        case XK_Left:
        case XK_Right:
            focusButton = (focusButton + 1) % int(labels.size());
            paint();
            break;
        default:
            break;
        }
        break;
    }
    case ButtonPress:
        if (e.xbutton.button == 1) {
            pressedButton = buttonAt(e.xbutton.x, e.xbutton.y);
            if (pressedButton >= 0)
                focusButton = pressedButton;
            paint();
        }
        break;
    case ButtonRelease:
        if (e.xbutton.button == 1) {
            const int over = buttonAt(e.xbutton.x, e.xbutton.y);
            const int pressed = pressedButton;
            pressedButton = -1;
            if (over >= 0 && over == pressed)
                answer(over);
            else
                paint();
        }
        break;
    default:
        break;
    }
}

bool MessageBoxWindow::run(const ModalScope& scope)
{
    WindowsControl* control = ui->windowControl();
    if (!control || !control->window() || !control->display())
        return false;
    const std::shared_ptr<platform::X11Display> display = control->window()->sharedDisplay();
    platform::X11Rect editor;
    control->window()->screenRect(editor);
    auto monitors = platform::x11Monitors(*display);
    const int m = platform::nearestMonitor(monitors, editor);
    const platform::X11Rect monitor = m >= 0 ? monitors[std::size_t(m)].rect : platform::X11Rect{0, 0, 1024, 768};
    placed = {0, 0, image->pixelWidth(), image->pixelHeight()};
    placed.x = editor.x + (editor.width - placed.width) / 2;
    placed.y = editor.y + (editor.height - placed.height) / 2;
    placed.x = std::max(monitor.x, std::min(placed.x, monitor.x + monitor.width - placed.width));
    placed.y = std::max(monitor.y, std::min(placed.y, monitor.y + monitor.height - placed.height));
    // A pointer grab of the editor (a press that opened the box) would keep
    // the clicks from the box.
    control->window()->ungrabPointer();
    window = platform::X11Window::createPopup(display, placed, control->window()->topLevel(), this);
    if (!window)
        return false;
    paint();
    grabbedKeyboard = window->grabKeyboard();
    display->flush();
    while (!done) {
        pumpModal(*ui, scope, 10);
        if (!scope.rootAlive() || display->broken()) {
            // The editor went away under the box: nothing to confirm any more.
            okChosen = false;
            break;
        }
        if (loopHook)
            loopHook(*this);
    }
    if (grabbedKeyboard && window)
        window->ungrabKeyboard();
    grabbedKeyboard = false;
    window.reset();
    display->flush();
    return okChosen;
}

} // namespace gui
