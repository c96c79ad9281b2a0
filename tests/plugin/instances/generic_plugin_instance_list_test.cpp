#include "plugin/instances/generic_plugin_instance_list.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/fake_plugin_instance.h"

namespace {

std::int32_t spinWord(InstanceListBlock& block)
{
    return std::atomic_ref<std::int32_t>(block.spinLock).load();
}

IGenericPluginInstanceList* publishedList(InstanceListBlock& block)
{
    return std::atomic_ref<IGenericPluginInstanceList*>(block.list).load();
}

std::vector<std::string> names(IGenericPluginInstanceList& list)
{
    std::vector<std::string> out;
    std::lock_guard guard(list);
    for (std::int32_t i = 0; i < list.instanceCount(); ++i)
        out.push_back(list.getInstance(i)->instanceName());
    return out;
}

// A private list that goes away with its last instance.
struct PrivateList
{
    explicit PrivateList(IGenericPluginInstance* first) : list(new GenericPluginInstanceList(nullptr, first)) {}
    GenericPluginInstanceList* operator->() const { return list; }
    GenericPluginInstanceList& operator*() const { return *list; }
    GenericPluginInstanceList* list;
};

} // namespace

TEST(InstanceListNumbers, CountFromZero)
{
    FakePluginInstance a("a");
    PrivateList list(&a);
    EXPECT_EQ(0, list->newInstanceNumber());
    EXPECT_EQ(1, list->newInstanceNumber());
    EXPECT_EQ(2, list->newInstanceNumber());
    EXPECT_EQ(nullptr, list->removeInstance(&a));
}

TEST(InstanceListNumbers, Reserve)
{
    FakePluginInstance a("a");
    FakePluginInstance b("b");
    PrivateList list(&a);
    list->addInstance(&b);
    list->newInstanceNumber();
    list->newInstanceNumber(); // next is 2

    EXPECT_TRUE(list->reserveInstanceNumber(5));
    a.number = 5;
    EXPECT_FALSE(list->reserveInstanceNumber(5)) << "held by an instance";
    EXPECT_EQ(6, list->newInstanceNumber());
    EXPECT_TRUE(list->reserveInstanceNumber(3)) << "free number below the counter";
    EXPECT_EQ(7, list->newInstanceNumber()) << "counter left alone";
    EXPECT_FALSE(list->reserveInstanceNumber(-1));
    EXPECT_FALSE(list->reserveInstanceNumber(-7));

    list->removeInstance(&a);
    list->removeInstance(&b);
}

TEST(InstanceListNumbers, RestoredNumbersNearTheTopDoNotOverflow)
{
    struct Case
    {
        std::int32_t reserved;
    };
    for (const Case c : {Case{INT_MAX - 1}, Case{INT_MAX}}) {
        SCOPED_TRACE(c.reserved);
        FakePluginInstance a("a");
        FakePluginInstance b("b", 0);
        PrivateList list(&a);
        list->addInstance(&b);
        ASSERT_TRUE(list->reserveInstanceNumber(c.reserved));
        a.number = c.reserved;
        EXPECT_FALSE(list->reserveInstanceNumber(c.reserved));
        // The counter has no room left: the lowest free numbers come next,
        // never a negative one and never one that is held.
        const std::int32_t first = list->newInstanceNumber();
        EXPECT_EQ(1, first);
        FakePluginInstance c1("c", first);
        list->addInstance(&c1);
        EXPECT_EQ(2, list->newInstanceNumber());
        list->removeInstance(&a);
        list->removeInstance(&b);
        list->removeInstance(&c1);
    }
}

TEST(InstanceListOrder, AddPutsNewestFirstAndSortIsNatural)
{
    FakePluginInstance x10("x10"), x2("x2"), upper("Abc"), lower("abc"), comp("Comp 1");
    PrivateList list(&x10);
    list->addInstance(&lower);
    list->addInstance(&x2);
    list->addInstance(&comp);
    list->addInstance(&upper);
    EXPECT_EQ((std::vector<std::string>{"Abc", "Comp 1", "x2", "abc", "x10"}), names(*list));

    list->sortInstances();
    EXPECT_EQ((std::vector<std::string>{"Abc", "abc", "Comp 1", "x2", "x10"}), names(*list));

    EXPECT_TRUE(GenericPluginInstanceList::instanceNameLess(&x2, &x10));
    EXPECT_FALSE(GenericPluginInstanceList::instanceNameLess(&x10, &x2));
    EXPECT_TRUE(GenericPluginInstanceList::instanceNameLess(&upper, &lower));
    EXPECT_FALSE(GenericPluginInstanceList::instanceNameLess(&upper, &upper));

    for (auto* i : std::initializer_list<IGenericPluginInstance*>{&x10, &x2, &upper, &lower, &comp})
        list->removeInstance(i);
}

TEST(InstanceListOrder, FindByNameIsExactAndNeedsNoSortedList)
{
    FakePluginInstance a("Comp"), b("Comp (2)"), c("Comp (3)");
    PrivateList list(&a);
    list->addInstance(&b);
    list->addInstance(&c);
    list->sortInstances();

    EXPECT_EQ(&b, list->findInstanceByName("Comp (2)"));
    EXPECT_EQ(nullptr, list->findInstanceByName("comp (2)")) << "case counts";
    EXPECT_EQ(nullptr, list->findInstanceByName("Comp (4)"));
    EXPECT_EQ(nullptr, list->findInstanceByName(nullptr));

    // A restored state renames an instance without re-sorting the list.
    a.name = "Zeta";
    c.name = "Alpha";
    EXPECT_EQ(&a, list->findInstanceByName("Zeta"));
    EXPECT_EQ(&c, list->findInstanceByName("Alpha"));
    // And a new instance goes in front without sorting.
    FakePluginInstance d("Beta");
    list->addInstance(&d);
    EXPECT_EQ(&d, list->findInstanceByName("Beta"));
    EXPECT_EQ(&b, list->findInstanceByName("Comp (2)"));

    for (auto* i : std::initializer_list<IGenericPluginInstance*>{&a, &b, &c, &d})
        list->removeInstance(i);
}

TEST(InstanceListRemove, UnlistedAndRepeatedInstances)
{
    FakePluginInstance a("a"), b("b"), stranger("s");
    PrivateList list(&a);
    list->addInstance(&b);
    list->addInstance(&a);
    EXPECT_EQ(nullptr, list->removeInstance(&stranger));
    EXPECT_EQ(3, list->instanceCount());
    EXPECT_EQ(nullptr, list->removeInstance(&a)) << "every occurrence goes";
    EXPECT_EQ(1, list->instanceCount());
    EXPECT_EQ(&b, list->getInstance(0));
    EXPECT_EQ(nullptr, list->getInstance(1));
    EXPECT_EQ(nullptr, list->getInstance(-1));
    // The last one deletes the private list (the leak checker would notice otherwise).
    EXPECT_EQ(nullptr, list->removeInstance(&b));
}

TEST(InstanceListPublishing, PublishJoinAndWithdraw)
{
    InstanceListBlock block{};
    FakePluginInstance a("a"), b("b"), c("c");

    IGenericPluginInstanceList* first = GenericPluginInstanceList::join(&block, &a);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, publishedList(block));
    EXPECT_EQ(0, spinWord(block));

    // Another module registering finds the published list.
    EXPECT_EQ(first, GenericPluginInstanceList::join(&block, &b));
    EXPECT_EQ(2, first->instanceCount());
    EXPECT_EQ(&b, first->getInstance(0));
    first->addInstance(&c); // a later instance of a module that knows the list

    EXPECT_EQ(nullptr, first->removeInstance(&a));
    EXPECT_EQ(nullptr, first->removeInstance(&c));
    EXPECT_EQ(first, publishedList(block));

    // The last one withdraws the list and hands back the pin to release.
    const ModuleHandle pin = first->removeInstance(&b);
    EXPECT_NE(nullptr, pin);
    releaseModule(pin);
    EXPECT_EQ(nullptr, publishedList(block));
    EXPECT_EQ(0, spinWord(block));

    // The next registration publishes a new list whose numbers start again.
    IGenericPluginInstanceList* second = GenericPluginInstanceList::join(&block, &a);
    EXPECT_EQ(second, publishedList(block));
    EXPECT_EQ(0, second->newInstanceNumber());
    leaveInstanceList(second, &a);
    EXPECT_EQ(nullptr, publishedList(block));
}

TEST(InstanceListPublishing, WithoutBlockTheListIsPrivate)
{
    InstanceListBlock block{};
    FakePluginInstance a("a"), b("b");
    IGenericPluginInstanceList* own = GenericPluginInstanceList::join(nullptr, &a);
    IGenericPluginInstanceList* shared = GenericPluginInstanceList::join(&block, &b);
    EXPECT_NE(own, shared);
    EXPECT_EQ(1, own->instanceCount());
    EXPECT_EQ(nullptr, own->removeInstance(&a));
    leaveInstanceList(shared, &b);
}

TEST(InstanceListPublishing, ProcessBlock)
{
    InstanceListBlock* block = openInstanceListBlock();
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(block, openInstanceListBlock());
    FakePluginInstance a("a"), b("b");
    IGenericPluginInstanceList* list = GenericPluginInstanceList::join(block, &a);
    EXPECT_EQ(list, GenericPluginInstanceList::join(block, &b));
    EXPECT_EQ(list, publishedList(*block));
    leaveInstanceList(list, &a);
    leaveInstanceList(list, &b);
    EXPECT_EQ(nullptr, publishedList(*block));
}

// A caller that holds the list lock while it removes the last instance, at the
// moment another module joins (holding the block's spin lock and waiting for
// the list lock): neither waits for the other forever, the list stays
// published for the joiner.
TEST(InstanceListPublishing, RemoveUnderHeldLockWhileAnotherModuleJoins)
{
    InstanceListBlock block{};
    FakePluginInstance a("a"), b("b");
    IGenericPluginInstanceList* list = GenericPluginInstanceList::join(&block, &a);

    list->lock();
    IGenericPluginInstanceList* joined = nullptr;
    std::thread joiner([&] { joined = GenericPluginInstanceList::join(&block, &b); });
    while (spinWord(block) == 0)
        std::this_thread::yield();
    EXPECT_EQ(nullptr, list->removeInstance(&a));
    list->unlock();
    joiner.join();

    EXPECT_EQ(list, joined);
    EXPECT_EQ(list, publishedList(block));
    EXPECT_EQ(1, list->instanceCount());
    leaveInstanceList(list, &b);
    EXPECT_EQ(nullptr, publishedList(block));
    EXPECT_EQ(0, spinWord(block));
}

// A spin lock that is never released (a broken block) costs a bounded wait,
// never a hang: removal keeps the list published, joining keeps a private list.
TEST(InstanceListPublishing, StuckSpinLockIsWaitedForOnlySoLong)
{
    InstanceListBlock block{};
    FakePluginInstance a("a"), b("b"), c("c");
    IGenericPluginInstanceList* list = GenericPluginInstanceList::join(&block, &a);
    std::atomic_ref<std::int32_t>(block.spinLock).store(1);

    EXPECT_EQ(nullptr, list->removeInstance(&a));
    EXPECT_EQ(list, publishedList(block)) << "kept, empty";

    IGenericPluginInstanceList* own = GenericPluginInstanceList::join(&block, &b);
    EXPECT_NE(list, own);
    EXPECT_EQ(nullptr, own->removeInstance(&b)) << "a private list never touches the block";

    std::atomic_ref<std::int32_t>(block.spinLock).store(0);
    EXPECT_EQ(list, GenericPluginInstanceList::join(&block, &c)) << "the kept list is used again";
    leaveInstanceList(list, &c);
    EXPECT_EQ(nullptr, publishedList(block));
}

// Modules registering their first instance and removing their last one on
// several threads at once. Each round has to finish; at the end nothing is
// published and the spin lock is free.
TEST(InstanceListPublishing, ConcurrentJoinAndWithdraw)
{
    InstanceListBlock block{};
    constexpr int threads = 4;
    constexpr int rounds = 2000;
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            FakePluginInstance self("module " + std::to_string(t));
            ++ready;
            while (ready.load() < threads)
                std::this_thread::yield();
            for (int r = 0; r < rounds; ++r) {
                IGenericPluginInstanceList* list = GenericPluginInstanceList::join(&block, &self);
                ASSERT_NE(nullptr, list);
                self.number = list->newInstanceNumber();
                list->sortInstances();
                EXPECT_EQ(&self, list->findInstanceByName(self.name.c_str()));
                leaveInstanceList(list, &self);
                self.number = -1;
            }
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(nullptr, publishedList(block));
    EXPECT_EQ(0, spinWord(block));
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
namespace {

// The vtable slot of a virtual member function under the Itanium C++ ABI: the
// member pointer holds 1 + the byte offset of the slot.
template <class F>
std::ptrdiff_t slotOf(F function)
{
    struct
    {
        std::uintptr_t pointer;
        std::ptrdiff_t adjust;
    } raw;
    static_assert(sizeof(function) == sizeof(raw));
    std::memcpy(&raw, &function, sizeof raw);
    return static_cast<std::ptrdiff_t>((raw.pointer - 1) / sizeof(void*));
}

} // namespace

// Other modules call these through their own copy of the declarations.
TEST(InstanceListInterface, SlotOrder)
{
    using L = IGenericPluginInstanceList;
    const std::ptrdiff_t slots[] = {slotOf(&L::lock), slotOf(&L::unlock), slotOf(&L::addInstance),
        slotOf(&L::findInstanceByName), slotOf(&L::getInstance), slotOf(&L::instanceCount),
        slotOf(&L::newInstanceNumber), slotOf(&L::reserveInstanceNumber), slotOf(&L::sortInstances),
        slotOf(&L::removeInstance)};
    for (std::size_t i = 1; i < std::size(slots); ++i)
        EXPECT_EQ(slots[0] + static_cast<std::ptrdiff_t>(i), slots[i]) << i;

    using I = IGenericPluginInstance;
    EXPECT_EQ(0, slotOf(&I::interfaceVersion));
    EXPECT_EQ(6, slotOf(&I::instanceName));
    EXPECT_EQ(16, slotOf(&I::hasInstanceNumber));
    EXPECT_EQ(23, slotOf(&I::idleTick));
}
#endif
