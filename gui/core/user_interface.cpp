#include "gui/core/user_interface.h"

#include <algorithm>

#include "core/release_assert.h"
#include "gui/core/component.h"
#include "gui/core/root_control.h"

namespace gui {

namespace {

constexpr int helpHintDelayMs = 1500;
constexpr int longPressDelayMs = 800;

} // namespace

void UserInterface::PlatformDelegate::messageBox(const std::string&, int, std::function<void()>) {}

UserInterface::UserInterface(std::thread::id uiThread, std::unique_ptr<PlatformDelegate> delegate)
    : stopwatch(IntervalTimer::create()), uiThreadId(uiThread), platform(std::move(delegate)),
      notifications(new Notifications)
{
    deviceBacking.addListener(this);
    notifications->owner = this;
    if (!platform)
        platform = std::make_unique<PlatformDelegate>();
}

UserInterface::~UserInterface()
{
    destroying = true;
    platform.reset();
    deviceBacking.removeListener(this);
    // Components that die meanwhile null their entries, so indices hold.
    for (std::size_t i = 0; i < components.size(); ++i) {
        Component* c = components[i];
        components[i] = nullptr;
        delete c;
    }
    components.clear();
    stopwatch.reset();
    notifications->owner = nullptr;
    Notifications::release(notifications);
}

Timer* UserInterface::createTimer()
{
    return new ScheduledTimer(*this, timerSchedule);
}

std::string UserInterface::modifierKeyName(int flag)
{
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
    // The image cache, the root's refresh and the window's resize follow
    // with the bitmap and root types.
    const float scale = deviceBacking.scale();
    if (std::abs(scale - lastScale) > 1.0f / 8388608.0f) {
        lastScale = scale;
        scaleChangedEvent.notify(this);
    }
}

void UserInterface::registerComponent(Component* component)
{
    components.push_back(component);
}

void UserInterface::componentDestroyed(Component* component)
{
    {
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
        call.component->handlePosted(call.argument, 0);
    }
}

void UserInterface::notifyListeners(Notifications* n, std::int32_t code, std::int32_t value)
{
    n->acquire();
    // The last registered first; a listener may remove itself or others, or
    // destroy the user interface, which ends the round.
    for (std::size_t i = n->listeners.size(); i > 0 && !n->ownerGone(); --i) {
        if (i > n->listeners.size())
            continue;
        n->listeners[i - 1]->notification(code, value);
    }
    Notifications::release(n);
}

void UserInterface::Notifications::release(Notifications* n)
{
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
        if (std::find(frameTimers.begin(), frameTimers.end(), t) != frameTimers.end())
            t->fire();
    }
}

} // namespace gui
