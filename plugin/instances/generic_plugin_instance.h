#pragma once
// How one running instance is seen from outside its plug-in object: by the
// process-wide instance list and by the editors of other instances, which may
// live in another loaded module. These interfaces are called across modules,
// so the order of their operations must never change; texts cross as
// zero-terminated UTF-8.
#include <cstdint>

class IAudioSource;
class IAudioSourceBuffer;
class ILevelSource;
class IGenericPluginInstanceInterface;
class IInstancePanelHost;

// The host track an instance sits on.
class ITrackContext
{
public:
    virtual std::int32_t colour() const = 0;
    // The host's hierarchy of positions; returns which element is the track's
    // own (-1 when not given). values is null when the path is empty.
    virtual std::int32_t indexPath(const std::int32_t*& values, std::int32_t& count) const = 0;
    virtual const char* name() const = 0;
    virtual const char* documentId() const = 0;

protected:
    ~ITrackContext() = default;
};

class IGenericPluginInstance
{
public:
    virtual std::int32_t interfaceVersion() = 0;
    // The product name followed by its major-version suffix.
    virtual const char* productFolderName() = 0;
    // A new panel of this instance for the instance list, or null.
    virtual IGenericPluginInstanceInterface* createEditor(IInstancePanelHost* host) = 0;
    virtual std::int32_t channelConfiguration() = 0;
    // Drawn from the instance list on first use; -1 while none can be had.
    virtual std::int32_t instanceNumber() = 0;
    // The four-character code, first character in the most significant byte.
    virtual std::int32_t code() = 0;
    // Valid until the name changes.
    virtual const char* instanceName() = 0;
    // Changes whenever the instance's state changes.
    virtual std::int32_t changeCount() = 0;
    virtual std::int32_t audioSourceCount() = 0;
    virtual std::int32_t levelSourcesPerChannel() = 0;
    virtual std::int32_t extraLevelSourceCount() = 0;
    virtual IAudioSource* audioSource(std::int32_t index) = 0;
    virtual ILevelSource* levelSource(std::int32_t channel, std::int32_t index) = 0;
    virtual ILevelSource* extraLevelSource(std::int32_t index) = 0;
    virtual ITrackContext* trackContext() = 0;
    virtual const char* displayName() = 0;
    virtual bool hasInstanceNumber(std::int32_t number) = 0;
    virtual void setInstanceName(const char* name) = 0;
    // A product hook that the instance list calls with (out, x).
    virtual void instanceHook(float& out, float x) = 0;
    virtual std::int32_t perTrackIndex() = 0;
    // The four transport stamps last read from the processor's display stream.
    virtual const std::int64_t* positionTable() = 0;
    virtual IAudioSourceBuffer* audioSourceProxy(std::int32_t index) = 0;
    virtual void setPerTrackIndex(std::int32_t index) = 0;
    // The editor's periodic tick; caller identifies the editor (null: none).
    virtual void idleTick(const void* caller) = 0;

protected:
    ~IGenericPluginInstance() = default;
};

// Version information of the plug-in as other modules may ask for it.
class IGenericPluginVersion
{
protected:
    ~IGenericPluginVersion() = default;
};

class IGenericPlugin : public IGenericPluginInstance, public IGenericPluginVersion
{
protected:
    ~IGenericPlugin() = default;
};
