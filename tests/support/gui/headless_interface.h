#pragma once
// A user interface without a window for GUI tests: timers run on a manual
// clock, the window timer and rendered frames are driven by hand, and the
// platform services are scriptable.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/core/offscreen_interface.h"
#include "gui/core/root_control.h"
#include "gui/core/user_interface.h"
#include "support/gui/manual_clock.h"
#include "support/gui/scripted_dialogs.h"
#include "support/gui/scripted_popup_menu.h"

namespace gui::test {

class FakeTextEditor;

// Settable screen size and double-click metrics, an in-memory clipboard
// that fires the interface's clipboardChangedEvent, and message boxes that
// record their text and answer as scripted; fake text editors and scripted
// file and folder dialogs.
class HeadlessPlatformDelegate : public UserInterface::PlatformDelegate
{
public:
    struct MessageBoxCall
    {
        std::string text;
        int flags;
    };

    int doubleClickSize() override { return doubleClickDistance; }
    int doubleClickTime() override { return doubleClickMs; }
    BasicPoint<float> screenSize() override { return screen; }
    // A deterministic TestText on the interface's backing.
    Text* createText() override;
    // A ScriptedPopupMenu answering from popupMenus.
    PopupMenu* createPopupMenu() override;
    std::string clipboardText() override { return clipboard; }
    void setClipboardText(const std::string& text) override;
    void messageBox(const std::string& text, int flags, std::function<void()> action) override;
    // A FakeTextEditor of the interface.
    TextEditor* createTextEditor() override;
    // Dialogs that answer from the dialog script.
    OpenSaveDialog* createOpenSaveDialog() override;
    SelectFolderDialog* createSelectFolderDialog() override;

    // The newest fake text editor still alive, or null.
    FakeTextEditor* textEditor() const;

    int doubleClickDistance = 4;
    int doubleClickMs = 500;
    BasicPoint<float> screen{1920.0f, 1080.0f};
    std::string clipboard;
    std::vector<MessageBoxCall> messageBoxes;
    // The user's answer to the next message boxes: true = OK.
    bool answerOk = true;
    // Answers and records of the file and folder dialogs.
    std::shared_ptr<DialogScript> dialogs = std::make_shared<DialogScript>();
    // Answers and records of the popup menus made here.
    std::shared_ptr<PopupMenuScript> popupMenus = std::make_shared<PopupMenuScript>();
    UserInterface* ui = nullptr;
};

// The clock is set before the user interface exists and restored after it is gone.
struct ClockHolder
{
    ManualClock clock;
};

class HeadlessInterface : private ClockHolder, public OffscreenInterface
{
public:
    // An 800 x 600 root at scale 1 unless told otherwise.
    explicit HeadlessInterface(float width = 800, float height = 600, float scale = 1.0f);
    ~HeadlessInterface() override;

    HeadlessPlatformDelegate& headlessPlatform()
    {
        return static_cast<HeadlessPlatformDelegate&>(platformDelegate());
    }
    using ClockHolder::clock;


    // Moves the clock and fires the timers that fall due.
    void advance(std::int32_t ms) { clock.advance(ms, timerSchedule); }
    // One tick of the window timer: drains channel 0, then channel 1.
    void tick();
    // One rendered frame: the frame timers, then channel 0.
    void frame();
};

// Records what the user interface tells its listeners.
struct RecordingListener : UserInterface::Listener
{
    void filesDropped(BasicPoint<float>, const std::string& path) override { files.push_back(path); }
    void notification(std::int32_t code, std::int32_t value) override { notifications.push_back({code, value}); }
    void helpHint(const std::string& text) override { hints.push_back(text); }

    std::vector<std::string> files;
    std::vector<std::pair<std::int32_t, std::int32_t>> notifications;
    std::vector<std::string> hints;
};

} // namespace gui::test
