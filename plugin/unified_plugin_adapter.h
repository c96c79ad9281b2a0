#pragma once
// Base of every host adapter: holds both halves of an instance (the plug-in
// object and the processor) and joins them. Main-thread operations that touch
// both halves run under one lock per instance; the audio thread never takes
// it and meets the main thread only through the processor's queues.
#include <cstdint>
#include <memory>
#include <sstream>

#include "core/threads/lock.h"
#include "plugin/generic_plugin.h"
#include "plugin/generic_plugin_processor.h"

class ControllerMapping;

class UnifiedPluginAdapter : public GenericPlugin::Adapter, public GenericPluginProcessor::ProcessorAdapter
{
public:
    UnifiedPluginAdapter();
    ~UnifiedPluginAdapter() override;

    UnifiedPluginAdapter(const UnifiedPluginAdapter&) = delete;
    UnifiedPluginAdapter& operator=(const UnifiedPluginAdapter&) = delete;

    // Called once by the format adapter after it created both halves.
    void wireProcessor();
    // Every plug-in value to the processor in one edit group; command
    // allParametersFullReset / allParametersPartialReset adds that reset.
    void pushAllParameters(std::int32_t command);
    // The module's controller map into the processor's own copy.
    void syncMidiMapToProcessor();

    // --- GenericPlugin::Adapter (the rest is the format adapter's) ----------
    void controllerMappingChanged() override;
    void sendMidiMessage(const MidiRecord& message) override;
    void parameterChanged(std::int32_t index) override;
    void exchangeRealTimeData(std::int32_t elapsedMs) override;
    void sendGenericData(std::int32_t id, std::intptr_t value) override;

    // --- GenericPluginProcessor::ProcessorAdapter ---------------------------
    void programChangeReceived(std::int32_t bank, std::int32_t program) override;
    void notifyInterface(std::int32_t controller) override;
    void processorParameterChanged(std::int32_t index) override;

    GenericPlugin* plugin() const { return pluginObject.get(); }
    GenericPluginProcessor* processor() const { return processorObject.get(); }
    ILock* adapterLock() const { return lock.get(); }

protected:
    // The format adapter hands over the halves it made (the lock may be null:
    // a new one is made). The plug-in object reports to this adapter.
    void setHalves(std::unique_ptr<GenericPlugin> plugin, std::unique_ptr<GenericPluginProcessor> processor,
        std::unique_ptr<CriticalSection> adapterLock = nullptr);
    // Puts another processor in place and hands back the old one (call
    // wireProcessor next); only while no thread is processing.
    std::unique_ptr<GenericPluginProcessor> replaceProcessor(std::unique_ptr<GenericPluginProcessor> processor);

    // The module's shared setting "EnableMIDIProgramChanges"; off while the
    // module has no shared settings.
    virtual bool midiProgramChangesEnabled() const;
    // The module's controller map (the plug-in object's); null while the
    // module has none.
    virtual const ControllerMapping* globalControllerMapping() const;

private:
    void pushAllParametersLocked(std::int32_t command);
    void rewind();

    std::unique_ptr<GenericPlugin> pluginObject;
    std::unique_ptr<GenericPluginProcessor> processorObject;
    std::unique_ptr<CriticalSection> lock;
    std::stringstream exchange;
};
