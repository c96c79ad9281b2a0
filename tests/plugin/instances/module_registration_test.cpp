// Two plug-in modules in one process: both register their instances in the
// one process-wide list that the first module publishes.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include "plugin/instances/generic_plugin_instance.h"
#include "plugin/instances/generic_plugin_instance_list.h"

namespace {

class Module
{
public:
    explicit Module(const char* path) : path(path), handle(dlopen(path, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle == nullptr)
            return;
        create = reinterpret_cast<IGenericPluginInstance* (*)()>(dlsym(handle, "qxtmCreate"));
        destroy = reinterpret_cast<void (*)(IGenericPluginInstance*)>(dlsym(handle, "qxtmDestroy"));
        count = reinterpret_cast<std::int32_t (*)()>(dlsym(handle, "qxtmInstanceCount"));
        list = reinterpret_cast<IGenericPluginInstanceList* (*)()>(dlsym(handle, "qxtmInstanceList"));
        globalsAlive = reinterpret_cast<bool (*)()>(dlsym(handle, "qxtmGlobalsAlive"));
    }
    ~Module() { close(); }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    bool loaded() const { return handle != nullptr && create && destroy && count && list && globalsAlive; }
    void close()
    {
        if (handle != nullptr)
            dlclose(handle);
        handle = nullptr;
    }
    // Whether the library is still mapped (someone holds a reference).
    bool stillLoaded() const
    {
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h != nullptr)
            dlclose(h);
        return h != nullptr;
    }

    std::string path;
    void* handle;
    IGenericPluginInstance* (*create)() = nullptr;
    void (*destroy)(IGenericPluginInstance*) = nullptr;
    std::int32_t (*count)() = nullptr;
    IGenericPluginInstanceList* (*list)() = nullptr;
    bool (*globalsAlive)() = nullptr;
};

// Runs a call on a thread of its own. The plug-in core keeps per-thread data
// in the module, which holds a library in memory until that thread ends; work
// done this way leaves only the references under test.
template <typename F>
void onOwnThread(F&& f)
{
    std::thread(std::forward<F>(f)).join();
}

IGenericPluginInstanceList* published()
{
    InstanceListBlock* block = openInstanceListBlock();
    return block != nullptr ? block->list : nullptr;
}

TEST(ModuleRegistration, TwoModulesShareOneListAndTheLastInstanceWithdrawsIt)
{
    ASSERT_NE(openInstanceListBlock(), nullptr);
    ASSERT_EQ(published(), nullptr);
    Module a(QX_TEST_MODULE_A);
    Module b(QX_TEST_MODULE_B);
    ASSERT_TRUE(a.loaded()) << dlerror();
    ASSERT_TRUE(b.loaded()) << dlerror();

    IGenericPluginInstance* a1 = nullptr;
    onOwnThread([&] { a1 = a.create(); });
    EXPECT_EQ(a.count(), 1);
    EXPECT_TRUE(a.globalsAlive());
    EXPECT_FALSE(b.globalsAlive());
    IGenericPluginInstanceList* list = a.list();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(published(), list);

    IGenericPluginInstance* b1 = b.create();
    IGenericPluginInstance* b2 = b.create();
    EXPECT_EQ(b.count(), 2);
    EXPECT_TRUE(b.globalsAlive());
    EXPECT_EQ(b.list(), list);
    EXPECT_EQ(list->instanceCount(), 3);
    // Names are unique across the modules; numbers are drawn from the one list.
    EXPECT_STREQ(a1->instanceName(), "Module a");
    EXPECT_STREQ(b1->instanceName(), "Module b");
    EXPECT_STREQ(b2->instanceName(), "Module b (2)");
    EXPECT_EQ(list->findInstanceByName("Module b (2)"), b2);
    EXPECT_NE(a1->instanceNumber(), b1->instanceNumber());
    EXPECT_NE(b1->instanceNumber(), b2->instanceNumber());

    // The publishing module's last instance leaves: its globals go, the list
    // stays published, and the library stays loaded while others use its list.
    onOwnThread([&] { a.destroy(a1); });
    EXPECT_EQ(a.count(), 0);
    EXPECT_FALSE(a.globalsAlive());
    EXPECT_EQ(a.list(), nullptr);
    EXPECT_EQ(published(), list);
    EXPECT_EQ(list->instanceCount(), 2);
    a.close();
    EXPECT_TRUE(a.stillLoaded());
    EXPECT_EQ(list->getInstance(0), b1); // sorted by name
    EXPECT_EQ(list->newInstanceNumber(), 3);

    b.destroy(b1);
    EXPECT_EQ(published(), list);
    b.destroy(b2);
    // The last instance of the process withdraws the list and releases the pin.
    EXPECT_EQ(published(), nullptr);
    EXPECT_EQ(b.count(), 0);
    EXPECT_FALSE(b.globalsAlive());
    EXPECT_FALSE(a.stillLoaded());
}

TEST(ModuleRegistration, FirstInstancesOfTwoModulesAtOnceEndInOneList)
{
    Module a(QX_TEST_MODULE_A);
    Module b(QX_TEST_MODULE_B);
    ASSERT_TRUE(a.loaded() && b.loaded());
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(published(), nullptr);
        IGenericPluginInstance* fromA = nullptr;
        IGenericPluginInstance* fromB = nullptr;
        std::thread ta([&] { fromA = a.create(); });
        std::thread tb([&] { fromB = b.create(); });
        ta.join();
        tb.join();
        IGenericPluginInstanceList* list = published();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(a.list(), list);
        EXPECT_EQ(b.list(), list);
        EXPECT_EQ(list->instanceCount(), 2);
        a.destroy(fromA);
        b.destroy(fromB);
        EXPECT_EQ(published(), nullptr);
    }
}

} // namespace
