#pragma once
// The object behind one editor window: owns every component of the window,
// its backing scale, the shared image cache, the two cross-thread
// notification channels with their listeners, the platform services, the
// help hint and long-press timers and the background image.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/events/events.h"
#include "core/events/property.h"
#include "core/threads/interval_timer.h"
#include "gui/core/device_backing.h"
#include "gui/core/geometry.h"
#include "gui/core/notification_queue.h"
#include "gui/core/timer.h"

namespace gui {

class Bitmap;
class BitmapResourceList;
class Component;
class RootControl;
class Text;
class TextEditor;
class PopupMenu;
class OpenSaveDialog;
class SelectFolderDialog;

class UserInterface : public PropertyOwner, public DeviceBacking::BackingScaleListener
{
public:
    // Payload code of a marker that runs the channel's posted calls.
    static constexpr std::int32_t markerCode = -65536;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void filesDropped(BasicPoint<float> point, const std::string& path) = 0;
        virtual void notification(std::int32_t code, std::int32_t value) = 0;
        // Empty text hides the hint.
        virtual void helpHint(const std::string& text) = 0;
    };

    // Platform services. The defaults serve a window-less interface: no
    // dialogs, texts or menus, an in-memory clipboard, usual double-click
    // metrics, message boxes that show nothing.
    class PlatformDelegate
    {
    public:
        virtual ~PlatformDelegate() = default;
        virtual OpenSaveDialog* createOpenSaveDialog() { return nullptr; }
        virtual PopupMenu* createPopupMenu() { return nullptr; }
        virtual SelectFolderDialog* createSelectFolderDialog() { return nullptr; }
        virtual Text* createText() { return nullptr; }
        virtual TextEditor* createTextEditor() { return nullptr; }
        virtual BasicPoint<float> screenSize() { return {1024.0f, 768.0f}; }
        virtual std::string clipboardText() { return clipboard; }
        virtual int doubleClickSize() { return 4; }
        virtual int doubleClickTime() { return 500; }
        virtual void setClipboardText(const std::string& text) { clipboard = text; }
        // Flags bit 1: OK and Cancel. The action runs when the answer is OK.
        virtual void messageBox(const std::string& text, int flags, std::function<void()> action);

    private:
        std::string clipboard;
    };

    // Lets a host editor swallow mouse presses (false = swallow).
    using MouseHook = std::function<bool(int button, BasicPoint<float> point, int modifiers)>;

    // The cache is taken over with the reference the caller passes; without
    // one the interface makes its own. Null delegate: the defaults above.
    explicit UserInterface(BitmapResourceList* imageCache = nullptr,
                           std::thread::id uiThread = std::this_thread::get_id(),
                           std::unique_ptr<PlatformDelegate> delegate = nullptr);
    UserInterface(const UserInterface&) = delete;
    UserInterface& operator=(const UserInterface&) = delete;

    void propertyChanged(AbstractProperty*) override {}
    ~UserInterface() override;
    // A new timer bound to this window; the default runs on timerSchedule.
    virtual Timer* createTimer();
    virtual void* nativeWindow() { return nullptr; }
    virtual RootControl* rootControl() { return nullptr; }
    virtual bool isActive() { return false; }
    virtual std::string modifierKeyName(int flag);
    void backingScaleChanged() override;

    // Any thread: queues a call of component->handlePosted(argument, 0) for
    // the next marker of the channel.
    void postNotification(Component* component, int argument, int channel);
    // Any thread: a payload for the listeners (false: dropped, queue full).
    bool pushNotification(int channel, std::int32_t code, std::int32_t value);
    // User-interface thread: drains one channel.
    void dispatchNotifications(int channel);
    // The window's periodic tick: drains channel 0 and then 1, and fires
    // tickEvent unless a notification destroyed the user interface. False
    // when it was destroyed (the caller must not touch it any more).
    bool windowTick();
    // Every listener, first registered first, receives a dropped file.
    void deliverDroppedFile(BasicPoint<float> point, const std::string& path);
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    void setHelpHint(const std::string& text);
    // Stops a pending hint and hides a shown one.
    void hideHelpHint();
    void setLongPress(bool armed);
    bool forwardKey(int kind, int character, int modifiers);
    void fireFrameTimers();

    // The background image, created empty on first use.
    Bitmap& background();
    bool hasBackgroundImage() const { return backgroundImage != nullptr; }
    // Loads the named image as the background and fits it to the root.
    void setBackgroundImage(const std::string& name);
    // Fits the background image to the root's size: a narrower image repeats
    // its right-hand strip, a shorter one its bottom row.
    void fitBackgroundImage();
    Bitmap& emptyImage() { return *emptyBitmap; }
    BitmapResourceList& images() { return *imageCache; }

    bool isDestroying() const { return destroying; }
    PlatformDelegate& platformDelegate() { return *platform; }
    NotificationQueue& queue(int channel);
    const std::vector<Component*>& componentList() const { return components; }

    // Component registration (every component's constructor and destructor).
    void registerComponent(Component* component);
    void componentDestroyed(Component* component);

    Property<bool> acceptDroppedFiles{this, false};
    NotifyEvent clipboardChangedEvent;
    NotifyEvent tickEvent;
    NotifyEvent scaleChangedEvent;
    Property<bool> frameTiming{nullptr, false};

    std::string helpHintText;
    DeviceBacking deviceBacking;
    bool helpHintsEnabled = true;
    Timer* helpHintTimer = nullptr;
    MouseHook mouseHook;
    std::int32_t popupMenuState = 0;
    std::unique_ptr<IntervalTimer> stopwatch;
    std::vector<Timer*> frameTimers;
    Timer* longPressTimer = nullptr;
    std::thread::id uiThreadId;
    float lastScale = 1.0f;
    // Timers made by the default createTimer run here (window pump, tests).
    TimerSchedule timerSchedule;

protected:
    // Tells every listener the help-hint text.
    void notifyHelpHint(const std::string& text);

private:
    struct PostedCall
    {
        Component* component;
        int argument;
    };

    // Shared with running drains, so that a drain outlives a user interface
    // that a listener destroyed: the queues, the listeners, the call lists.
    struct Notifications
    {
        NotificationQueue queues[2];
        std::vector<Listener*> listeners;
        std::atomic<std::int32_t> useCount{1};
        UserInterface* owner = nullptr;
        // Posting may come from any thread; entries are taken under the lock
        // and run outside it.
        std::mutex callLock;
        std::deque<PostedCall> callLists[2];

        void acquire() { useCount.fetch_add(1); }
        // Deletes the object with the last use.
        static void release(Notifications* n);
        // The user interface released the object (it is being or was destroyed).
        bool ownerGone() const { return owner == nullptr; }
    };

    static void drain(Notifications* n, int channel);
    static void runPostedCalls(Notifications* n, int channel);
    static void notifyListeners(Notifications* n, std::int32_t code, std::int32_t value);
    void showHelpHint();
    void longPressFired();

    Bitmap* backgroundImage = nullptr;
    BitmapResourceList* imageCache;
    std::unique_ptr<PlatformDelegate> platform;
    Bitmap* emptyBitmap = nullptr;
    std::vector<Component*> components;
    bool destroying = false;
    Notifications* notifications;
};

} // namespace gui
