/*
 * Turns a new channel count into a control's visibility, its enabled state or its place in a popup
 * button, each through one shared comparison with the delegate's own count and mode.
 */
#include "editor/num_channels_delegates.h"

#include "editor/control_factory.h"

bool compareChannelCount(std::int32_t count, std::int32_t n, std::int32_t mode)
{
    switch (mode) {
    case 0:
        return count == n;
    case 1:
        return count != n;
    case 2:
        return count >= n;
    default:
        return count <= n;
    }
}

void NumChannelsControlDelegate::channelCountChanged(std::int32_t channelCount)
{
    if (control == nullptr)
        return;
    const bool show = compareChannelCount(channelCount, channels, mode);
    if (control->visible.get() != show)
        control->visible = show;
}

void NumChannelsControlEnableDelegate::channelCountChanged(std::int32_t channelCount)
{
    setControlEnabled(control, compareChannelCount(channelCount, channels, mode), dimmedOpacity);
}

void NumChannelsPopupControlDelegate::channelCountChanged(std::int32_t channelCount)
{
    NumChannelsControlDelegate::channelCountChanged(channelCount);
    // A delegate whose count does not match leaves before it binds, so it cannot take the
    // parameter from the matching one, whichever of them is called first.
    if (control == nullptr || !compareChannelCount(channelCount, channels, mode))
        return;
    if (manager != nullptr && parameter != nullptr)
        manager->bindControl(parameter, control);
    // An index outside the list changes no item.
    if (popupButton != nullptr && itemIndex >= 0 && itemIndex < static_cast<std::int32_t>(popupButton->items.size()))
        popupButton->items[static_cast<std::size_t>(itemIndex)] = gui::PopupButton::Item{control, itemRect};
}
