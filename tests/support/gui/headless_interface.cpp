#include "support/gui/headless_interface.h"

namespace gui::test {

HeadlessInterface::HeadlessInterface()
    : UserInterface(std::this_thread::get_id(), std::make_unique<HeadlessPlatformDelegate>()),
      root(new RootControl(*this))
{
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
