#pragma once
// Channel-layout delegates that show, dim or rebind a control according to
// the channel count of the plug-in's channel layout. The control change
// manager owns and drives them. UI thread only.
#include <cstdint>

#include "editor/control_change_manager.h"
#include "gui/controls/popup_button.h"

class AbstractPluginParameter;

// Mode 0: count == N, 1: count != N, 2: count >= N, any other: count <= N.
bool compareChannelCount(std::int32_t count, std::int32_t n, std::int32_t mode);

class NumChannelsControlDelegate : public ControlChangeManager::ChannelLayoutDelegate
{
public:
    NumChannelsControlDelegate(gui::ValueControl* control, std::int32_t channels, std::int32_t mode)
        : channels(channels), mode(mode), control(control)
    {
    }
    // Shows the control when the count matches.
    void channelCountChanged(std::int32_t channelCount) override;

    std::int32_t channels;
    std::int32_t mode;
    gui::ValueControl* control; // not owned
};

// Enabled for every layout that is not mono, dimmed otherwise.
class NumChannelsControlEnableDelegate : public NumChannelsControlDelegate
{
public:
    explicit NumChannelsControlEnableDelegate(gui::ValueControl* control) : NumChannelsControlDelegate(control, 1, 1) {}
    void channelCountChanged(std::int32_t channelCount) override;

    static constexpr std::int32_t dimmedOpacity = 90;
};

class NumChannelsParameterControlDelegate : public NumChannelsControlDelegate
{
public:
    using NumChannelsControlDelegate::NumChannelsControlDelegate;

    AbstractPluginParameter* parameter = nullptr;
};

// One of several controls for one parameter and one popup item: the one whose
// count matches shows, takes the parameter and stands in the popup item.
class NumChannelsPopupControlDelegate : public NumChannelsParameterControlDelegate
{
public:
    using NumChannelsParameterControlDelegate::NumChannelsParameterControlDelegate;
    void channelCountChanged(std::int32_t channelCount) override;

    std::int32_t itemIndex = 0;
    gui::BasicRect<float> itemRect;
    gui::PopupButton* popupButton = nullptr;
};
