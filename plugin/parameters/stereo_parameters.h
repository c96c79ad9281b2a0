#pragma once
// Continuous parameters whose texts follow the channel setup: the stereo link
// amount and the two-sided pan (balance) controls. Only the text operations
// differ from FloatPluginParameter; range, automation and storage are its own.
#include <cstdint>
#include <string>

#include "core/events/property.h"
#include "dsp/routing/stereo_processing.h"
#include "plugin/parameters/float_plugin_parameter.h"

class GenericPluginBase;

// The link amount 0 ... 1: the first half links the channels (0 ... 100 %),
// the second half goes on to mid/side processing (stereo) or to linking all
// channels of a surround layout. 0.75 reads "100%, 50% Mid-only" in stereo.
class StereoLinkParameter : public FloatPluginParameter
{
public:
    StereoLinkParameter(GenericParameterOwner* owner, const std::string& name);

    std::string valueText(float value) const override;
    std::string shortValueText(float value, unsigned maxLength) const override;
    bool parseText(const std::string& text, float& out) const override;

    // Kept equal to "Stereo Link Mode", "Stereo Link Center" and "Stereo Link LFE".
    Property<MidSideStereoLinker::StereoLinkMode> linkMode{nullptr, MidSideStereoLinker::linkModeMid};
    Property<bool> centreLinked{nullptr, false};
    Property<bool> lfeLinked{nullptr, false};

    // The plug-in that owns the parameter, or null.
    GenericPluginBase* plugin() const;
    // Whether the owner runs a surround layout (above stereo); stereo without an owner.
    bool isSurround() const;
};

// A balance control -1 ... 1 shown as the attenuation of each side in dB:
// x >= 0 lowers the first side to 1 - x, x < 0 the second side to 1 + x.
class StereoPanParameter : public FloatPluginParameter
{
public:
    enum ChannelMode : std::int32_t
    {
        channelModeLeftRight = 0, // sides named "Left" and "Right"
        channelModeMidSide = 1,   // sides named "Mid" and "Side"
    };

    StereoPanParameter(GenericParameterOwner* owner, const std::string& name);

    std::string valueText(float value) const override;
    std::string shortValueText(float value, unsigned maxLength) const override;
    bool parseText(const std::string& text, float& out) const override;

    Property<ChannelMode> channelMode{nullptr, channelModeLeftRight};

    const char* firstSideName() const;
    const char* secondSideName() const;
};
