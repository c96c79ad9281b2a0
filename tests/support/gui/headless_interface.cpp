#include "support/gui/headless_interface.h"

namespace gui::test {

void HeadlessPlatformDelegate::setClipboardText(const std::string& text)
{
    clipboard = text;
    if (ui != nullptr)
        ui->clipboardChangedEvent.notify(ui);
}

void HeadlessPlatformDelegate::messageBox(const std::string& text, int flags, std::function<void()> action)
{
    messageBoxes.push_back({text, flags});
    if (answerOk && action)
        action();
}

HeadlessInterface::HeadlessInterface()
    : UserInterface(nullptr, std::this_thread::get_id(), std::make_unique<HeadlessPlatformDelegate>()),
      root(new RootControl(*this))
{
    headlessPlatform().ui = this;
    root->setBounds(0, 0, 800, 600);
}

HeadlessInterface::~HeadlessInterface() = default;

void HeadlessInterface::tick()
{
    dispatchNotifications(0);
    dispatchNotifications(1);
    tickEvent.notify(this);
}

void HeadlessInterface::frame()
{
    fireFrameTimers();
    dispatchNotifications(0);
}

} // namespace gui::test
