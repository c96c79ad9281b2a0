#include "plugin/instances/generic_plugin_instance_list.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <string_view>
#include <thread>

#include "core/text/text_utils.h"
#include "platform/shared_memory.h"
#include "plugin/instances/generic_plugin_instance.h"

namespace {

using Clock = std::chrono::steady_clock;

// Holders of the spin lock only read or swap the block's pointer (joining
// also adds one instance), so waits are short; the limits only keep a broken
// block from hanging the host.
constexpr auto blockWaitLimit = std::chrono::seconds(2);
// While the caller holds the list lock the holder of the spin lock may be
// waiting for it, so waiting long would only delay giving up.
constexpr auto heldListWaitLimit = std::chrono::milliseconds(50);

class BlockSpinLock
{
public:
    explicit BlockSpinLock(InstanceListBlock& block) : word(block.spinLock) {}

    bool tryAcquire()
    {
        std::int32_t expected = 0;
        return word.compare_exchange_strong(expected, 1, std::memory_order_acquire);
    }

    // Yields between attempts.
    bool acquire(Clock::duration limit)
    {
        const auto deadline = Clock::now() + limit;
        while (!tryAcquire()) {
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    void release() { word.fetch_sub(1, std::memory_order_release); }

private:
    std::atomic_ref<std::int32_t> word;
};

std::atomic_ref<IGenericPluginInstanceList*> publishedList(InstanceListBlock& block)
{
    return std::atomic_ref<IGenericPluginInstanceList*>(block.list);
}

const char* nameOf(IGenericPluginInstance* instance)
{
    const char* name = instance ? instance->instanceName() : nullptr;
    return name ? name : "";
}

} // namespace

GenericPluginInstanceList::GenericPluginInstanceList(InstanceListBlock* block, IGenericPluginInstance* first)
    : sharedBlock(block), section(CriticalSection::create())
{
    instances.push_back(first);
}

GenericPluginInstanceList::~GenericPluginInstanceList() = default;

void GenericPluginInstanceList::lock()
{
    section->enter();
    ++lockDepth;
}

void GenericPluginInstanceList::unlock()
{
    --lockDepth;
    section->leave();
}

void GenericPluginInstanceList::addInstance(IGenericPluginInstance* instance)
{
    std::lock_guard guard(*this);
    instances.insert(instances.begin(), instance);
}

IGenericPluginInstance* GenericPluginInstanceList::findInstanceByName(const char* name)
{
    // Names change without the list being told (a restored state replaces
    // one), so the list cannot be trusted to be sorted: look at every entry.
    const std::string_view key = name ? name : "";
    std::lock_guard guard(*this);
    for (IGenericPluginInstance* instance : instances)
        if (key == nameOf(instance))
            return instance;
    return nullptr;
}

IGenericPluginInstance* GenericPluginInstanceList::getInstance(std::int32_t index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= instances.size())
        return nullptr;
    return instances[static_cast<std::size_t>(index)];
}

std::int32_t GenericPluginInstanceList::instanceCount()
{
    return static_cast<std::int32_t>(instances.size());
}

bool GenericPluginInstanceList::holdsNumber(std::int32_t number) const
{
    return std::any_of(instances.begin(), instances.end(),
        [number](IGenericPluginInstance* instance) { return instance && instance->hasInstanceNumber(number); });
}

std::int32_t GenericPluginInstanceList::newInstanceNumber()
{
    std::lock_guard guard(*this);
    if (nextNumber < std::numeric_limits<std::int32_t>::max())
        return nextNumber++;
    // A restored number pushed the counter to its end: hand out the lowest
    // number nobody holds instead of wrapping into negative numbers.
    std::int32_t number = 0;
    while (holdsNumber(number))
        ++number;
    return number;
}

bool GenericPluginInstanceList::reserveInstanceNumber(std::int32_t number)
{
    // -1 means "none"; no other negative number is ever handed out.
    if (number < 0)
        return false;
    std::lock_guard guard(*this);
    if (holdsNumber(number))
        return false;
    if (number >= nextNumber)
        nextNumber = number == std::numeric_limits<std::int32_t>::max() ? number : number + 1;
    return true;
}

bool GenericPluginInstanceList::instanceNameLess(IGenericPluginInstance* a, IGenericPluginInstance* b)
{
    const std::string_view nameA = nameOf(a);
    const std::string_view nameB = nameOf(b);
    const std::int32_t natural = compareNatural(nameA, nameB);
    if (natural != 0)
        return natural < 0;
    return nameA < nameB;
}

void GenericPluginInstanceList::sortInstances()
{
    std::lock_guard guard(*this);
    // A merge sort never reads outside the range, even should the natural
    // order of some odd names not be a strict weak order.
    std::stable_sort(instances.begin(), instances.end(), &GenericPluginInstanceList::instanceNameLess);
}

ModuleHandle GenericPluginInstanceList::removeInstance(IGenericPluginInstance* instance)
{
    lock();
    const std::size_t before = instances.size();
    instances.erase(std::remove(instances.begin(), instances.end(), instance), instances.end());
    // Only the removal that empties the list ends it, and only once.
    if (instances.size() == before || !instances.empty() || withdrawing) {
        unlock();
        return nullptr;
    }

    bool drop = true;
    if (sharedBlock) {
        // Joining takes the spin lock before the list lock; waiting for the
        // spin lock while holding the list lock could deadlock with it.
        BlockSpinLock spin(*sharedBlock);
        bool held = spin.tryAcquire();
        if (!held && lockDepth == 1) {
            withdrawing = true;
            unlock();
            held = spin.acquire(blockWaitLimit);
            lock();
            withdrawing = false;
            // Another module may have joined meanwhile.
            drop = instances.empty();
        } else if (!held) {
            held = spin.acquire(heldListWaitLimit);
        }
        if (!held) {
            // The list stays published, empty; the next module to register joins it.
            drop = false;
        } else {
            if (drop) {
                IGenericPluginInstanceList* expected = this;
                publishedList(*sharedBlock).compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
            }
            spin.release();
        }
    }
    unlock();
    if (!drop)
        return nullptr;
    const ModuleHandle pin = pinnedModule;
    delete this;
    return pin;
}

IGenericPluginInstanceList* GenericPluginInstanceList::join(InstanceListBlock* block, IGenericPluginInstance* instance)
{
    if (!block)
        return new GenericPluginInstanceList(nullptr, instance);

    BlockSpinLock spin(*block);
    auto published = publishedList(*block);
    if (!spin.acquire(blockWaitLimit))
        return new GenericPluginInstanceList(nullptr, instance);
    if (IGenericPluginInstanceList* list = published.load(std::memory_order_acquire)) {
        list->addInstance(instance);
        spin.release();
        return list;
    }
    spin.release();

    // Built and pinned outside the spin lock: loading the module once more
    // can take a while.
    auto* fresh = new GenericPluginInstanceList(nullptr, instance);
    ModuleHandle pin = nullptr;
    const bool pinned = pinOwnModule(&pin);
    if (!spin.acquire(blockWaitLimit)) {
        if (pinned)
            releaseModule(pin);
        return fresh;
    }
    IGenericPluginInstanceList* expected = nullptr;
    if (pinned) {
        // Nobody else knows the new list yet.
        fresh->sharedBlock = block;
        fresh->pinnedModule = pin;
        if (published.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
            spin.release();
            return fresh;
        }
        fresh->sharedBlock = nullptr;
        fresh->pinnedModule = nullptr;
    } else {
        expected = published.load(std::memory_order_acquire);
    }
    if (!expected) {
        // Cannot stay loaded for others: keep the list to this module.
        spin.release();
        return fresh;
    }
    // Another module published first: join its list and drop ours.
    expected->addInstance(instance);
    spin.release();
    fresh->removeInstance(instance);
    if (pinned)
        releaseModule(pin);
    return expected;
}

InstanceListBlock* openInstanceListBlock()
{
    return static_cast<InstanceListBlock*>(openProcessSharedMemory("KelvarineInstances2", sizeof(InstanceListBlock)));
}

void leaveInstanceList(IGenericPluginInstanceList* list, IGenericPluginInstance* instance)
{
    if (!list)
        return;
    if (const ModuleHandle module = list->removeInstance(instance))
        releaseModule(module);
}
