/*
 * Runs one window's shared machinery: component lifetime, posted calls and listener payloads, hint
 * and long-press delays, scale changes and the background image. Work from other threads enters
 * through two queues and is carried out when the user-interface thread drains them. The queues,
 * call lists and listeners live in a counted Notifications object, because a handler may destroy
 * the user interface in the middle of a drain; the static drain functions therefore work on that
 * object alone and stop once its owner is null.
 */
#include "gui/core/user_interface.h"

#include <algorithm>

#include "core/release_assert.h"
#include "gui/core/bitmap.h"
#include "gui/core/bitmap_resource_list.h"
#include "gui/core/component.h"
#include "gui/core/root_control.h"

namespace gui {

namespace {

constexpr int helpHintDelayMs = 1500;
constexpr int longPressDelayMs = 800;

} // namespace

void UserInterface::PlatformDelegate::messageBox(const std::string&, int, std::function<void()>) {}

UserInterface::UserInterface(BitmapResourceList* cache, std::thread::id uiThread,
                             std::unique_ptr<PlatformDelegate> delegate)
    : stopwatch(IntervalTimer::create()), uiThreadId(uiThread), imageCache(cache), platform(std::move(delegate)),
      notifications(new Notifications)
{
    deviceBacking.addListener(this);
    if (imageCache == nullptr)
        imageCache = new BitmapResourceList(&deviceBacking);
    notifications->owner = this;
    if (!platform)
        platform = std::make_unique<PlatformDelegate>();
    emptyBitmap = new Bitmap(&deviceBacking);
}

UserInterface::~UserInterface()
{
    // Set first, so that componentDestroyed nulls entries from here on instead of erasing them and
    // shifting the indices of the loop below.
    destroying = true;
    platform.reset();
    deviceBacking.removeListener(this);
    // Components that die meanwhile null their entries, so indices hold.
    for (std::size_t i = 0; i < components.size(); ++i) {
        Component* c = components[i];
        // Cleared before the delete, so the slot never holds a dying component. A component
        // deleted along with an earlier one has nulled its own slot, and deleting null does
        // nothing.
        components[i] = nullptr;
        delete c;
    }
    components.clear();
    delete backgroundImage;
    backgroundImage = nullptr;
    // Image references of dying controls fall back to the empty image.
    delete emptyBitmap;
    emptyBitmap = nullptr;
    stopwatch.reset();
    // Only after the components are gone, as their destructors still take callLock through
    // componentDestroyed. The null owner ends drains in progress; the last of them to release the
    // object deletes it.
    notifications->owner = nullptr;
    Notifications::release(notifications);
    BitmapResourceList::release(imageCache);
}

Timer* UserInterface::createTimer()
{
    return new ScheduledTimer(*this, timerSchedule);
}

std::string UserInterface::modifierKeyName(int flag)
{
    // Compared as a whole value, not bit by bit: a combination such as 3 yields the empty string.
    switch (flag) {
    case 1:
        return "Shift";
    case 2:
        return "Alt";
    case 4:
        return "Ctrl";
    default:
        return "";
    }
}

void UserInterface::backingScaleChanged()
{
    const float scale = deviceBacking.scale();
    // A cache that came with a backing of its own does not follow this window's scale, so it is
    // passed on by hand.
    if (imageCache->backing != &deviceBacking)
        imageCache->backing->setDeviceScale(scale);
    RootControl* root = rootControl();
    if (root != nullptr)
        root->refreshForScale();
    // Kept before lastScale is overwritten; the full-screen branch needs the ratio. Going from
    // scale 1 to 2 gives f = 0.5, so a root of 1000 x 800 becomes 500 x 400 units over the same
    // pixels.
    const float oldScale = lastScale;
    if (std::abs(scale - lastScale) > 1.0f / 8388608.0f) {
        lastScale = scale;
        scaleChangedEvent.notify(this);
    }
    if (root == nullptr || root->inFullScreenTransition)
        return;
    if (root->fullScreen.get()) {
        // In full screen the root keeps its physical size.
        const float f = oldScale / scale;
        root->size.set(BasicPoint<float>{root->width() * f, root->height() * f});
    } else {
        root->resized();
    }
}

Bitmap& UserInterface::background()
{
    if (backgroundImage == nullptr)
        backgroundImage = new Bitmap(&deviceBacking);
    return *backgroundImage;
}

void UserInterface::setBackgroundImage(const std::string& name)
{
    background().load(name);
    fitBackgroundImage();
}

void UserInterface::fitBackgroundImage()
{
    RootControl* root = rootControl();
    Bitmap& image = background();
    if (root == nullptr)
        return;
    const float width = root->width();
    const float height = root->height();
    if (!PropertyCompare<BasicRect<float>>::differs(image.logicalBounds(), BasicRect<float>{0, 0, width, height}))
        return;
    // The drawing source, since the image itself is resized and cleared before it is painted
    // again.
    Bitmap copy(&deviceBacking);
    copy.copyFrom(image);
    const float copyWidth = copy.logicalWidth();
    const float copyHeight = copy.logicalHeight();
    UpdateScope batch(image);
    image.setSize(width, height);
    image.clear();
    Canvas& canvas = image.canvas();
    canvas.clip = BasicRect<float>{0, 0, width, height};
    canvas.translation = BasicPoint<float>{0, 0};
    canvas.opacity = 255;
    canvas.drawBitmap(copy, {0, 0, copyWidth, copyHeight}, {0, 0}, 255);
    // The strip left of the old right edge fills the gap: an image 800 wide in a root 1000 wide is
    // drawn again at 800, read from 2 * 800 - 1000 = 600 onwards.
    if (width > copyWidth)
        canvas.drawBitmap(copy, {copyWidth, 0, width, height}, {2 * copyWidth - width, 0}, 255);
    // Extra height repeats the bottom row of what is there now.
    const std::int32_t rows = image.pixelHeight();
    // Counted in pixels, not logical units. With 300 rows filled out of 400, rows 300 to 399
    // become copies of row 299.
    const std::int32_t filled = std::min(copy.pixelHeight(), rows);
    Pixel* p = image.pixels();
    if (p != nullptr && filled > 0 && filled < rows) {
        const std::size_t stride = static_cast<std::size_t>(image.pixelWidth());
        for (std::int32_t y = filled; y < rows; ++y)
            std::copy_n(p + (filled - 1) * stride, stride, p + y * stride);
        // The rows were written straight into the pixels, past the canvas, so the transparency
        // flag and the changed area are set by hand.
        image.transparency = image.transparency.get() || copy.hasTransparency();
        image.invalidate(image.pixelBounds());
    }
}

void UserInterface::registerComponent(Component* component)
{
    components.push_back(component);
}

void UserInterface::componentDestroyed(Component* component)
{
    {
        // Drops the component's waiting calls on both channels, so that no later drain calls into
        // a deleted object. Their markers stay queued and may find an empty list, which is
        // harmless.
        std::lock_guard<std::mutex> guard(notifications->callLock);
        for (auto& list : notifications->callLists)
            std::erase_if(list, [component](const PostedCall& c) { return c.component == component; });
    }
    if (destroying) {
        auto it = std::find(components.begin(), components.end(), component);
        if (it != components.end())
            *it = nullptr;
        return;
    }
    std::erase(components, component);
    std::erase(frameTimers, component);
    // Forgetting the pointer lets setHelpHint create a new timer the next time it is needed; the
    // long-press timer is treated likewise.
    if (component == helpHintTimer)
        helpHintTimer = nullptr;
    if (component == longPressTimer)
        longPressTimer = nullptr;
}

NotificationQueue& UserInterface::queue(int channel)
{
    return notifications->queues[channel == 0 ? 0 : 1];
}

void UserInterface::postNotification(Component* component, int argument, int channel)
{
    const int c = channel == 0 ? 0 : 1;
    {
        // The call is listed before its marker is pushed. The other way round, a drain could use
        // up the marker first and leave the call waiting for a later one.
        std::lock_guard<std::mutex> guard(notifications->callLock);
        notifications->callLists[c].push_back({component, argument});
    }
    // A dropped marker leaves the call for the channel's next marker.
    notifications->queues[c].push({markerCode, 0});
}

bool UserInterface::pushNotification(int channel, std::int32_t code, std::int32_t value)
{
    return queue(channel).push({code, value});
}

void UserInterface::dispatchNotifications(int channel)
{
    drain(notifications, channel == 0 ? 0 : 1);
}

bool UserInterface::windowTick()
{
    Notifications* n = notifications;
    // Holds a use of its own, so that n can still be asked about its owner after a handler has
    // destroyed this object.
    n->acquire();
    drain(n, 0);
    if (!n->ownerGone())
        drain(n, 1);
    bool alive = !n->ownerGone();
    if (alive)
        tickEvent.notify(this);
    Notifications::release(n);
    return alive;
}

void UserInterface::deliverDroppedFile(BasicPoint<float> point, const std::string& path)
{
    Notifications* n = notifications;
    n->acquire();
    for (std::size_t i = 0; i < n->listeners.size() && !n->ownerGone(); ++i)
        n->listeners[i]->filesDropped(point, path);
    Notifications::release(n);
}

void UserInterface::drain(Notifications* n, int channel)
{
    n->acquire();
    NotificationPayload p;
    while (n->queues[channel].pop(p)) {
        if (n->ownerGone())
            break;
        if (p.code == markerCode)
            runPostedCalls(n, channel);
        else
            notifyListeners(n, p.code, p.value);
    }
    Notifications::release(n);
}

void UserInterface::runPostedCalls(Notifications* n, int channel)
{
    // One marker empties the whole list: after three posts the first marker runs all three calls
    // and the other two find nothing. Calls that a handler posts to the same channel meanwhile run
    // in this loop too.
    while (!n->ownerGone()) {
        PostedCall call;
        {
            std::lock_guard<std::mutex> guard(n->callLock);
            auto& list = n->callLists[channel];
            if (list.empty())
                return;
            call = list.front();
            list.pop_front();
        }
        // Called outside the lock, because a handler that posts again takes callLock itself and
        // would deadlock.
        call.component->handlePosted(call.argument, 0);
    }
}

void UserInterface::notifyListeners(Notifications* n, std::int32_t code, std::int32_t value)
{
    n->acquire();
    // The last registered first; a listener may remove itself or others, or
    // destroy the user interface, which ends the round.
    for (std::size_t i = n->listeners.size(); i > 0 && !n->ownerGone(); --i) {
        // The list may have shrunk: if the last of three listeners removes itself and another, i =
        // 2 is skipped and i = 1 still reaches the one that is left.
        if (i > n->listeners.size())
            continue;
        n->listeners[i - 1]->notification(code, value);
    }
    Notifications::release(n);
}

void UserInterface::Notifications::release(Notifications* n)
{
    // fetch_sub returns the count before the subtraction, so 1 marks the last use.
    if (n->useCount.fetch_sub(1) == 1)
        delete n;
}

void UserInterface::addListener(Listener* listener)
{
    if (listener != nullptr)
        notifications->listeners.push_back(listener);
}

void UserInterface::removeListener(Listener* listener)
{
    std::erase(notifications->listeners, listener);
}

void UserInterface::notifyHelpHint(const std::string& text)
{
    auto& listeners = notifications->listeners;
    for (std::size_t i = listeners.size(); i > 0; --i) {
        if (i <= listeners.size())
            listeners[i - 1]->helpHint(text);
    }
}

// A non-empty text with the timer running means a hint is pending; with the timer stopped, it is
// showing. A first text waits out the delay, a new text while pending starts the delay again, and
// a new text while showing replaces the old one at once.
void UserInterface::setHelpHint(const std::string& text)
{
    if (!helpHintsEnabled)
        return;
    if (helpHintTimer == nullptr) {
        helpHintTimer = createTimer();
        helpHintTimer->interval = helpHintDelayMs;
        helpHintTimer->timerEvent.setPrimaryHandler(this, &UserInterface::showHelpHint);
    }
    const bool hadText = !helpHintText.empty();
    helpHintText = text;
    if (text.empty()) {
        helpHintTimer->running = false;
        if (hadText)
            notifyHelpHint(std::string());
    } else if (!hadText || helpHintTimer->running.get()) {
        // Off and then on makes the timer restart with a fresh due time, even when it was already
        // running.
        helpHintTimer->running = false;
        helpHintTimer->running = true;
    } else {
        notifyHelpHint(helpHintText);
    }
}

void UserInterface::hideHelpHint()
{
    if (helpHintTimer != nullptr)
        helpHintTimer->running = false;
    if (!helpHintText.empty()) {
        helpHintText.clear();
        notifyHelpHint(std::string());
    }
}

void UserInterface::showHelpHint()
{
    // Makes the timer one-shot, and the stopped state tells setHelpHint that the hint is now
    // showing.
    helpHintTimer->running = false;
    notifyHelpHint(helpHintText);
}

void UserInterface::setLongPress(bool armed)
{
    if (longPressTimer == nullptr) {
        longPressTimer = createTimer();
        longPressTimer->interval = longPressDelayMs;
        longPressTimer->timerEvent.setPrimaryHandler([this] { longPressFired(); });
    }
    longPressTimer->running = armed;
}

void UserInterface::longPressFired()
{
    // Stopped first, so that one press gives one long press until setLongPress arms the timer
    // again.
    longPressTimer->running = false;
    if (RootControl* root = rootControl()) {
        Control* target = root->currentInputTarget();
        target->longPress(target->pressOrigin);
    }
}

bool UserInterface::forwardKey(int kind, int character, int modifiers)
{
    RootControl* root = rootControl();
    return root != nullptr && root->dispatchKey(kind, character, modifiers);
}

void UserInterface::fireFrameTimers()
{
    // A copy: handlers may stop or restart timers.
    std::vector<Timer*> due = frameTimers;
    for (Timer* t : due) {
        // Looked up in the live list before use: an earlier handler may have stopped or deleted
        // this timer, and the copy would still hold its pointer. Timers added meanwhile wait for
        // the next call.
        if (std::find(frameTimers.begin(), frameTimers.end(), t) != frameTimers.end())
            t->fire();
    }
}

} // namespace gui
