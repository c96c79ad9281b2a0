/*
 * Answers the whole plug-in instance interface with constants, so code that works on instances can
 * be tested without a running plug-in. The name and the number are the only state, and both are
 * public, so a test can set them directly or change the name through setInstanceName. The source
 * counts are 0 and the source lookups return null, so the two agree.
 */
#pragma once
// A stand-in for a running instance: a name and an instance number, nothing else.
#include <string>

#include "plugin/instances/generic_plugin_instance.h"

class FakePluginInstance final : public IGenericPluginInstance
{
public:
    explicit FakePluginInstance(std::string name = std::string(), std::int32_t number = -1)
        : name(std::move(name)), number(number)
    {
    }

    std::int32_t interfaceVersion() override { return 16; }
    const char* productFolderName() override { return ""; }
    IGenericPluginInstanceInterface* createEditor(IInstancePanelHost*) override { return nullptr; }
    std::int32_t channelConfiguration() override { return 1; }
    std::int32_t instanceNumber() override { return number; }
    std::int32_t code() override { return 0; }
    // The pointer leads into the name member and holds until the name changes or the object goes
    // away.
    const char* instanceName() override { return name.c_str(); }
    std::int32_t changeCount() override { return 0; }
    std::int32_t audioSourceCount() override { return 0; }
    std::int32_t levelSourcesPerChannel() override { return 0; }
    std::int32_t extraLevelSourceCount() override { return 0; }
    IAudioSource* audioSource(std::int32_t) override { return nullptr; }
    ILevelSource* levelSource(std::int32_t, std::int32_t) override { return nullptr; }
    ILevelSource* extraLevelSource(std::int32_t) override { return nullptr; }
    ITrackContext* trackContext() override { return nullptr; }
    const char* displayName() override { return name.c_str(); }
    // -1 means no number, so asking for -1 is false even while number is -1.
    bool hasInstanceNumber(std::int32_t n) override { return number != -1 && number == n; }
    // Null becomes the empty name, since a std::string must not be assigned a null pointer.
    void setInstanceName(const char* text) override { name = text ? text : ""; }
    void instanceHook(float& out, float x) override { out = x; }
    std::int32_t perTrackIndex() override { return -1; }
    const std::int64_t* positionTable() override { return nullptr; }
    IAudioSourceBuffer* audioSourceProxy(std::int32_t) override { return nullptr; }
    void setPerTrackIndex(std::int32_t) override {}
    void idleTick(const void*) override {}

    std::string name;
    std::int32_t number;
};
