#pragma once
// How one instance's editor uses another instance, possibly of another
// module, that may be destroyed at any time. The proxy holds no reference on
// the instance, only its number, and finds it again in the process-wide list
// for every call, under the list's lock; an instance that unregistered is
// simply no longer found.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dsp/meters/display_sources.h"
#include "plugin/generic_plugin.h"

class GenericPlugin::InstanceProxy final : public IGenericPluginInstance
{
public:
    // The list is the one the instance is entered in; null takes this
    // module's list.
    explicit InstanceProxy(IGenericPluginInstance& instance, IGenericPluginInstanceList* list = nullptr);
    ~InstanceProxy();

    InstanceProxy(const InstanceProxy&) = delete;
    InstanceProxy& operator=(const InstanceProxy&) = delete;

    // The instance while it is registered, else null. Callers hold the list's lock.
    IGenericPluginInstance* findInstance();

    std::int32_t interfaceVersion() override { return 0; }
    const char* productFolderName() override { return nullptr; }
    IGenericPluginInstanceInterface* createEditor(IInstancePanelHost* host) override;
    std::int32_t channelConfiguration() override;
    std::int32_t instanceNumber() override { return number; }
    std::int32_t code() override;
    const char* instanceName() override;
    std::int32_t changeCount() override;
    std::int32_t audioSourceCount() override { return static_cast<std::int32_t>(audioSources.size()); }
    std::int32_t levelSourcesPerChannel() override { return 0; }
    std::int32_t extraLevelSourceCount() override { return static_cast<std::int32_t>(levelSources.size()); }
    IAudioSource* audioSource(std::int32_t index) override;
    ILevelSource* levelSource(std::int32_t channel, std::int32_t index) override { return nullptr; }
    ILevelSource* extraLevelSource(std::int32_t index) override;
    ITrackContext* trackContext() override;
    const char* displayName() override;
    bool hasInstanceNumber(std::int32_t n) override { return n == number; }
    void setInstanceName(const char* name) override;
    void instanceHook(float& out, float x) override;
    // Not forwarded: only the instance itself answers these.
    std::int32_t perTrackIndex() override { return -1; }
    const std::int64_t* positionTable() override { return nullptr; }
    IAudioSourceBuffer* audioSourceProxy(std::int32_t index) override { return nullptr; }
    void setPerTrackIndex(std::int32_t index) override {}
    void idleTick(const void* caller) override {}

    std::int32_t lockDepthCount() const { return lockDepth; }

private:
    class InstanceAudioSource;
    class InstanceLevelSource;

    IGenericPluginInstanceList* list;
    std::int32_t number;
    std::int32_t cachedIndex = -1;
    std::string nameText;
    TrackContext trackCopy;
    std::string displayNameText;
    std::vector<std::unique_ptr<InstanceAudioSource>> audioSources;
    std::vector<std::unique_ptr<InstanceLevelSource>> levelSources;
    std::int32_t lockDepth = 0;
};
