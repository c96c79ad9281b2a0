#pragma once
// The process-wide list of running instances. Every module of the maker's
// plug-ins in the process (whatever library it came from) registers its
// instances with one list. The module that came first created it and
// published it in a named per-process shared block; the others reach it
// through that block and call only its virtual operations, so their order
// must never change.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/threads/lock.h"
#include "platform/module.h"

class IGenericPluginInstance;
class IGenericPluginInstanceList;

// The shared block, "KelvarineInstances2.<pid>": 16 bytes, zero when new.
// Only the pointer is shared state; it is read and changed under the spin lock.
struct InstanceListBlock
{
    IGenericPluginInstanceList* list; // the published list, null when none
    std::int32_t spinLock;            // 0 free, 1 held
    std::int32_t reserved;
};
static_assert(sizeof(void*) == 8, "the block layout is that of 64-bit modules");
static_assert(sizeof(InstanceListBlock) == 16);
static_assert(offsetof(InstanceListBlock, spinLock) == 8);

// The list as every module sees it. lock and unlock come from ILock; the
// lock is recursive, and every operation but getInstance and instanceCount
// takes it itself.
class IGenericPluginInstanceList : public ILock
{
public:
    // Inserts at the front; does not sort.
    virtual void addInstance(IGenericPluginInstance* instance) = 0;
    // The instance whose name equals the text byte for byte, or null.
    virtual IGenericPluginInstance* findInstanceByName(const char* name) = 0;
    // Callers hold the lock while they walk the list; null outside the range.
    virtual IGenericPluginInstance* getInstance(std::int32_t index) = 0;
    virtual std::int32_t instanceCount() = 0;
    // 0 first, then counting up; process-unique.
    virtual std::int32_t newInstanceNumber() = 0;
    // For a number restored from saved state: false when an instance holds it,
    // else numbers drawn later will lie above it.
    virtual bool reserveInstanceNumber(std::int32_t number) = 0;
    // Natural order of the instance names.
    virtual void sortInstances() = 0;
    // Removes every occurrence. The removal that empties the list deletes it;
    // when it was the published list, it is withdrawn from the block and the
    // handle of the module pinned for it is returned: the caller releases it.
    // Call it without holding the list's lock.
    virtual ModuleHandle removeInstance(IGenericPluginInstance* instance) = 0;
};

class GenericPluginInstanceList final : public IGenericPluginInstanceList
{
public:
    // A list holding `first`; `block` is the block it is published in, or null.
    GenericPluginInstanceList(InstanceListBlock* block, IGenericPluginInstance* first);
    ~GenericPluginInstanceList() override;

    GenericPluginInstanceList(const GenericPluginInstanceList&) = delete;
    GenericPluginInstanceList& operator=(const GenericPluginInstanceList&) = delete;

    void lock() override;
    void unlock() override;
    void addInstance(IGenericPluginInstance* instance) override;
    IGenericPluginInstance* findInstanceByName(const char* name) override;
    IGenericPluginInstance* getInstance(std::int32_t index) override;
    std::int32_t instanceCount() override;
    std::int32_t newInstanceNumber() override;
    bool reserveInstanceNumber(std::int32_t number) override;
    void sortInstances() override;
    ModuleHandle removeInstance(IGenericPluginInstance* instance) override;

    // Natural order of the names (digit runs by value, other characters
    // without case); names equal in that order are ordered byte-wise.
    static bool instanceNameLess(IGenericPluginInstance* a, IGenericPluginInstance* b);

    // Registers the first instance of a module. With a block, joins the list
    // published there or publishes a new one (pinning this module while it is
    // published); without one, or when publishing cannot be done, the module
    // gets a private list. Returns the list now holding the instance.
    static IGenericPluginInstanceList* join(InstanceListBlock* block, IGenericPluginInstance* instance);

private:
    bool holdsNumber(std::int32_t number) const;

    std::vector<IGenericPluginInstance*> instances;
    InstanceListBlock* sharedBlock;
    std::int32_t nextNumber = 0;
    std::unique_ptr<CriticalSection> section;
    // Touched only by the thread that holds the section.
    int lockDepth = 0;
    bool withdrawing = false;
    // The pin taken when the list was published; null for a private list.
    ModuleHandle pinnedModule = nullptr;
};

// The process's shared block, opened or created; null when it cannot be had.
InstanceListBlock* openInstanceListBlock();

// Removes an instance from its list and releases the module handle that the
// list hands back.
void leaveInstanceList(IGenericPluginInstanceList* list, IGenericPluginInstance* instance);
