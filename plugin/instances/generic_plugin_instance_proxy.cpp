/*
 * Lets one instance be used through its number instead of a pointer to it. A forwarded call takes
 * the list's lock, looks the instance up with findInstance, calls it and lets the lock go; when
 * the lookup fails, the caller gets a neutral result such as null, 0 or an empty text. Names and
 * the track context are copied into the proxy under the lock, so what is returned does not point
 * into the instance. The audio and level sources are made once by the constructor, belong to the
 * proxy and repeat the lookup themselves.
 */
#include "plugin/instances/generic_plugin_instance_proxy.h"

#include "core/threads/lock.h"
#include "plugin/instances/generic_plugin_instance_list.h"

namespace {

// Holds the list's lock for one forwarded call; a proxy without a list finds nothing.
class ListLock
{
public:
    explicit ListLock(IGenericPluginInstanceList* list) : list(list)
    {
        if (list != nullptr)
            list->lock();
    }
    ~ListLock()
    {
        if (list != nullptr)
            list->unlock();
    }
    // A copy would unlock the list a second time in its destructor.
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

private:
    IGenericPluginInstanceList* list;
};

} // namespace

// Reads the instance's audio history between lock and unlock; the list stays
// locked in between, so the instance cannot go while its data is read.
class GenericPlugin::InstanceProxy::InstanceAudioSource final : public IAudioSource
{
public:
    InstanceAudioSource(InstanceProxy& proxy, std::int32_t index) : proxy(proxy), index(index) {}

    // The caller must pair this with unlock even when no instance is found: the list is then
    // locked and the depth raised all the same, while blockCount gives 0 and blockData null.
    void lock() override
    {
        if (proxy.list != nullptr)
            proxy.list->lock();
        // The depth is shared by all audio sources of the proxy and changes while the list is
        // locked. If source 0 is locked and then source 1, the depth goes 0, 1, 2, and only the
        // first of them runs idleTick.
        const bool first = proxy.lockDepth++ == 0;
        IGenericPluginInstance* instance = proxy.findInstance();
        if (instance == nullptr)
            return;
        // An instance without an open editor refreshes its display data here.
        if (first)
            instance->idleTick(nullptr);
        // A buffer that is already attached is kept, so a repeated lock does not begin a second
        // read.
        if (attached == nullptr) {
            attached = instance->audioSourceProxy(index);
            if (attached != nullptr)
                first_ = attached->beginRead(stamp, count);
        }
    }

    void unlock() override
    {
        // The read has to end before the list is unlocked, because after that the instance and its
        // buffer may be gone.
        if (attached != nullptr) {
            attached->endRead();
            attached = nullptr;
            first_ = 0;
            count = 0;
        }
        --proxy.lockDepth;
        if (proxy.list != nullptr)
            proxy.list->unlock();
    }

    std::int32_t blockLength() const override { return attached != nullptr ? attached->blockLength() : 0; }
    const float* blockData(std::int32_t block, std::int32_t channel) const override
    {
        // Callers count blocks from the start of this read, the buffer from its own origin: with
        // first_ at 5, block 2 is the buffer's block 7. The range is not checked here, so block
        // must stay below blockCount.
        return attached != nullptr ? attached->blockData(first_ + block, channel) : nullptr;
    }
    std::int32_t blockCount() const override { return count; }
    std::int32_t channelCount() const override { return attached != nullptr ? attached->channelCount() : 0; }

private:
    InstanceProxy& proxy;
    std::int32_t index;
    IAudioSourceBuffer* attached = nullptr;
    std::int64_t stamp = 0; // kept from one read to the next
    std::int32_t first_ = 0;
    std::int32_t count = 0;
};

// Forwards to one extra level source of the instance. Unlike the audio source it holds the lock
// only within each call, so the instance may go between two calls; from then on the readings are
// minimumType and 0, and the resets do nothing.
class GenericPlugin::InstanceProxy::InstanceLevelSource final : public ILevelSource
{
public:
    InstanceLevelSource(InstanceProxy& proxy, std::int32_t index) : proxy(proxy), index(index) {}

    Detection detection() override
    {
        ListLock guard(proxy.list);
        ILevelSource* source = find();
        return source != nullptr ? source->detection() : minimumType;
    }
    float level(Info info) override
    {
        ListLock guard(proxy.list);
        ILevelSource* source = find();
        return source != nullptr ? source->level(info) : 0.0f;
    }
    void resetPeak() override
    {
        ListLock guard(proxy.list);
        if (ILevelSource* source = find())
            source->resetPeak();
    }
    void resetClip() override
    {
        ListLock guard(proxy.list);
        if (ILevelSource* source = find())
            source->resetClip();
    }

private:
    // Needs the list's lock, and the pointer it gives must not be kept beyond that lock.
    ILevelSource* find()
    {
        IGenericPluginInstance* instance = proxy.findInstance();
        return instance != nullptr ? instance->extraLevelSource(index) : nullptr;
    }

    InstanceProxy& proxy;
    std::int32_t index;
};

// The instance is used only during construction. Its source counts are read once here, so sources
// it gains later do not appear in the proxy.
GenericPlugin::InstanceProxy::InstanceProxy(IGenericPluginInstance& instance, IGenericPluginInstanceList* list)
    : list(list != nullptr ? list : GenericPlugin::moduleInstanceList()), number(instance.instanceNumber())
{
    const std::int32_t audio = instance.audioSourceCount();
    for (std::int32_t i = 0; i < audio; ++i)
        audioSources.push_back(std::make_unique<InstanceAudioSource>(*this, i));
    const std::int32_t levels = instance.extraLevelSourceCount();
    for (std::int32_t i = 0; i < levels; ++i)
        levelSources.push_back(std::make_unique<InstanceLevelSource>(*this, i));
}

GenericPlugin::InstanceProxy::~InstanceProxy() = default;

// The cached index is only a hint, and the number decides. If number 7 was found at index 3 and
// now stands at 2, the check at 3 fails, the scan finds it at 2 and caches that. An index beyond
// the current count is not tried at all.
IGenericPluginInstance* GenericPlugin::InstanceProxy::findInstance()
{
    if (list == nullptr || number < 0)
        return nullptr;
    const std::int32_t n = list->instanceCount();
    if (cachedIndex >= 0 && cachedIndex < n) {
        IGenericPluginInstance* instance = list->getInstance(cachedIndex);
        if (instance != nullptr && instance->instanceNumber() == number)
            return instance;
    }
    for (std::int32_t i = 0; i < n; ++i) {
        IGenericPluginInstance* instance = list->getInstance(i);
        if (instance != nullptr && instance->instanceNumber() == number) {
            cachedIndex = i;
            return instance;
        }
    }
    return nullptr;
}

IGenericPluginInstanceInterface* GenericPlugin::InstanceProxy::createEditor(IInstancePanelHost* host)
{
    // The lock covers the making of the editor, not its later use.
    ListLock guard(list);
    IGenericPluginInstance* instance = findInstance();
    return instance != nullptr ? instance->createEditor(host) : nullptr;
}

std::int32_t GenericPlugin::InstanceProxy::channelConfiguration()
{
    ListLock guard(list);
    IGenericPluginInstance* instance = findInstance();
    return instance != nullptr ? instance->channelConfiguration() : 1;
}

std::int32_t GenericPlugin::InstanceProxy::code()
{
    ListLock guard(list);
    IGenericPluginInstance* instance = findInstance();
    return instance != nullptr ? instance->code() : 0;
}

const char* GenericPlugin::InstanceProxy::instanceName()
{
    ListLock guard(list);
    IGenericPluginInstance* instance = findInstance();
    const char* text = instance != nullptr ? instance->instanceName() : nullptr;
    // Copied while the instance cannot go away.
    nameText = text != nullptr ? text : "";
    // The pointer leads into nameText and holds until a later call on this proxy replaces the
    // text.
    return nameText.c_str();
}

std::int32_t GenericPlugin::InstanceProxy::changeCount()
{
    ListLock guard(list);
    IGenericPluginInstance* instance = findInstance();
    return instance != nullptr ? instance->changeCount() : 0;
}

// A valid index gives a source even after the instance has gone; that source then reports no
// blocks. The proxy keeps ownership, so the pointer must not outlive it.
IAudioSource* GenericPlugin::InstanceProxy::audioSource(std::int32_t index)
{
    if (number < 0 || index < 0 || static_cast<std::size_t>(index) >= audioSources.size())
        return nullptr;
    return audioSources[static_cast<std::size_t>(index)].get();
}

ILevelSource* GenericPlugin::InstanceProxy::extraLevelSource(std::int32_t index)
{
    if (number < 0 || index < 0 || static_cast<std::size_t>(index) >= levelSources.size())
        return nullptr;
    return levelSources[static_cast<std::size_t>(index)].get();
}

// The result is never null. If the instance or its context is missing, trackCopy keeps what the
// last successful call filled in.
ITrackContext* GenericPlugin::InstanceProxy::trackContext()
{
    ListLock guard(list);
    if (IGenericPluginInstance* instance = findInstance())
        if (ITrackContext* context = instance->trackContext())
            trackCopy.fill(*context);
    return &trackCopy;
}

const char* GenericPlugin::InstanceProxy::displayName()
{
    ListLock guard(list);
    IGenericPluginInstance* instance = findInstance();
    const char* text = instance != nullptr ? instance->displayName() : nullptr;
    displayNameText = text != nullptr ? text : "";
    return displayNameText.c_str();
}

void GenericPlugin::InstanceProxy::setInstanceName(const char* name)
{
    ListLock guard(list);
    if (IGenericPluginInstance* instance = findInstance())
        instance->setInstanceName(name);
}

void GenericPlugin::InstanceProxy::instanceHook(float& out, float x)
{
    ListLock guard(list);
    if (IGenericPluginInstance* instance = findInstance())
        instance->instanceHook(out, x);
}
