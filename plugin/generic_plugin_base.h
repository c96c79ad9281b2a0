#pragma once
// What the plug-in object and the processor share: the product's description,
// the channel layout, the special parameters, the display-source counts and
// the parameter list the parameters register with.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/events/managed_object.h"
#include "core/events/updated_object.h"
#include "plugin/parameters/generic_parameter_owner.h"

class AbstractPluginParameter;
class BinaryDataReader;
class BinaryDataWriter;
class MidiControllerTarget;
class ParameterCollection;

struct GenericPluginInfo
{
    // Plug-in type: soundSource has no audio input; every other value is an
    // effect (this product uses 4).
    enum Type : std::int32_t
    {
        soundSource = 1,
        effect = 4
    };

    // Feature flags; the bits not named here are read by the host adapters.
    enum Feature : std::int32_t
    {
        featureSideChain = 0x8,
        featureHostContext = 0x20,
        featureMidiToEditor = 0x40,
        featurePresetCache = 0x100,
        featureTextPresets = 0x200, // presets are written as text documents
        featureInstanceList = 0x2000
    };

    std::int32_t type = effect;
    std::int32_t featureFlags = 0;
    std::string code;        // four characters
    std::string productName;
    std::vector<std::int32_t> channelLayouts; // chl::Layout values
    // The preset version this build writes, and the format of the custom
    // values in binary presets (0: binary presets carry none).
    std::int32_t presetFormat = 1;
    std::int32_t presetSettingsFormat = 0;

    bool has(std::int32_t feature) const { return (featureFlags & feature) != 0; }
    // The code as an int32, first character in the most significant byte.
    std::int32_t codeValue() const;
};

// A parameter owner that keeps the responders and forwarders bound to its
// parameters and deletes them with itself.
class GenericParameterResponder : public GenericParameterOwner
{
public:
    void addResponder(ManagedObject* responder) override;

    // Batches the parameter-change forwarders the product creates.
    EventForwarderList& forwarders() { return forwarderList; }
    std::size_t responderCount() const { return responders.size(); }

private:
    std::vector<std::unique_ptr<ManagedObject>> responders;
    EventForwarderList forwarderList;
};

class GenericPluginBase : public GenericParameterResponder
{
public:
    // Values of the "Midi State" parameter.
    enum MidiState : std::int32_t
    {
        midiEnabled = 0,
        midiDisabled = 1
    };

    GenericPluginBase(GenericPluginInfo info, std::int32_t channelLayout);
    ~GenericPluginBase() override;

    int parameterCount() const override;
    AbstractPluginParameter* parameter(int index) const override;
    int registerParameter(AbstractPluginParameter* parameter) override;

    // Every parameter value should reach the other half again (the plug-in
    // object reports all values, the processor queues them with a reset).
    virtual void markAllParametersChanged() {}

    // The "KLBS" block of all parameter values; reading applies it inside
    // one edit group that ends with markAllParametersChanged.
    bool writeParameterBlock(BinaryDataWriter& writer) const;
    bool readParameterBlock(BinaryDataReader& reader);

    const GenericPluginInfo& info() const { return pluginInfo; }
    GenericPluginInfo& info() { return pluginInfo; }
    std::int32_t channelLayout() const { return layout; }

    // True when the product has a side chain and its switch is on.
    bool hasActiveSideChain() const { return pluginInfo.has(GenericPluginInfo::featureSideChain) && sideChainSwitch; }
    bool sideChainEnabled() const { return sideChainSwitch; }
    void setSideChainEnabled(bool on) { sideChainSwitch = on; }

    AbstractPluginParameter* midiStateParameter() const { return midiState; }
    void setMidiStateParameter(AbstractPluginParameter* p) { midiState = p; }
    AbstractPluginParameter* bypassParameter() const { return bypass; }
    void setBypassParameter(AbstractPluginParameter* p) { bypass = p; }

    // Objects the MIDI controller map can address besides parameters.
    std::vector<MidiControllerTarget*>& extraMidiTargets() { return midiTargets; }

    std::int32_t audioSourceTotal() const { return audioSources; }
    std::int32_t levelSourcesPerChannelCount() const { return levelsPerChannel; }
    std::int32_t extraLevelSourceTotal() const { return extraLevels; }
    std::int32_t spectrumSourceTotal() const { return spectrumSources; }
    void setSourceCounts(std::int32_t audio, std::int32_t levelsPerChannelCount, std::int32_t extraLevelCount,
        std::int32_t spectrum);

    // Three level-source slots of a channel that the product marks (-1 until
    // set); the first is the gain-reduction source that host adapters report.
    std::int32_t markedLevelSource(int i) const { return i >= 0 && i < 3 ? markedLevels[i] : -1; }
    void setMarkedLevelSources(std::int32_t first, std::int32_t second, std::int32_t third)
    {
        markedLevels[0] = first;
        markedLevels[1] = second;
        markedLevels[2] = third;
    }

    ParameterCollection* parameterCollection() const { return collection; }

protected:
    void setChannelLayout(std::int32_t value) { layout = value; }
    // The list parameters register with; set by the derived class.
    void setParameterCollection(ParameterCollection* c) { collection = c; }

private:
    GenericPluginInfo pluginInfo;
    std::int32_t layout;
    std::int32_t markedLevels[3] = {-1, -1, -1};
    AbstractPluginParameter* midiState = nullptr;
    AbstractPluginParameter* bypass = nullptr;
    bool sideChainSwitch = true;
    std::vector<MidiControllerTarget*> midiTargets;
    std::int32_t audioSources = 0;
    std::int32_t levelsPerChannel = 0;
    std::int32_t extraLevels = 0;
    std::int32_t spectrumSources = 0;
    ParameterCollection* collection = nullptr;
};
