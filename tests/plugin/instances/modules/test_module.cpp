// A small plug-in module built twice by the tests (two libraries in one
// process). Each carries its own copy of the plug-in core; only this C
// interface is exported.
#include <cstdint>
#include <memory>

#include "core/channel_layout.h"
#include "plugin/generic_plugin.h"

#ifndef QX_TEST_MODULE_NAME
#error "QX_TEST_MODULE_NAME names the module's product"
#endif

#define QX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

GenericPluginInfo moduleInfo()
{
    GenericPluginInfo info;
    info.type = GenericPluginInfo::effect;
    info.featureFlags = GenericPluginInfo::featureInstanceList | GenericPluginInfo::featureHostContext;
    info.code = "QXtm";
    info.productName = QX_TEST_MODULE_NAME;
    return info;
}

class ModulePlugin final : public GenericPlugin
{
public:
    ModulePlugin() : GenericPlugin(moduleInfo(), chl::layoutStereo) { registerInstance(); }
    ~ModulePlugin() override { unregisterInstance(); }
};

} // namespace

QX_EXPORT IGenericPluginInstance* qxtmCreate()
{
    return new ModulePlugin();
}

QX_EXPORT void qxtmDestroy(IGenericPluginInstance* instance)
{
    delete static_cast<ModulePlugin*>(instance);
}

QX_EXPORT std::int32_t qxtmInstanceCount()
{
    return GenericPlugin::moduleInstanceCount();
}

QX_EXPORT IGenericPluginInstanceList* qxtmInstanceList()
{
    return GenericPlugin::moduleInstanceList();
}

// Whether the module globals exist (made by the first instance, deleted by the last).
QX_EXPORT bool qxtmGlobalsAlive()
{
    return GenericPlugin::sharedSettings() != nullptr;
}
