#pragma once
// Where the tests get their VST 3 objects: linked in, or (with
// QX_VST3_BUNDLE) from the factory of the built bundle loaded by its path.
#include "sdk/vst3/vst3_vst.h"

namespace testsupport {

// A new processor component / edit controller with one reference, or null.
Steinberg::Vst::IComponent* createComponent();
Steinberg::Vst::IEditController* createController();

} // namespace testsupport

#ifndef QX_VST3_BUNDLE
#include "formats/vst/vst3_plugin_controller.h"
#include "formats/vst/vst3_plugin_processor.h"

namespace testsupport {

inline Steinberg::Vst::IComponent* createComponent()
{
    return new Vst3PluginProcessor;
}

inline Steinberg::Vst::IEditController* createController()
{
    return new Vst3PluginController;
}

} // namespace testsupport
#endif

#ifdef QX_VST3_BUNDLE
#include <dlfcn.h>

#include <cstring>

namespace testsupport {

// The factory of the built bundle, loaded once by its path and entered.
inline Steinberg::IPluginFactory* bundleFactory()
{
    static Steinberg::IPluginFactory* factory = [] {
        void* handle = ::dlopen(QX_VST3_BUNDLE, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return static_cast<Steinberg::IPluginFactory*>(nullptr);
        auto entry = reinterpret_cast<ModuleEntryProc>(::dlsym(handle, "ModuleEntry"));
        auto get = reinterpret_cast<GetFactoryProc>(::dlsym(handle, "GetPluginFactory"));
        if (entry == nullptr || get == nullptr || !entry(handle))
            return static_cast<Steinberg::IPluginFactory*>(nullptr);
        return get();
    }();
    return factory;
}

template <class Interface>
Interface* createFromBundle(Steinberg::int32 classIndex, const Steinberg::InterfaceId& iid)
{
    Steinberg::IPluginFactory* factory = bundleFactory();
    Steinberg::PClassInfo info{};
    if (factory == nullptr || factory->getClassInfo(classIndex, &info) != Steinberg::kResultOk)
        return nullptr;
    void* object = nullptr;
    if (factory->createInstance(info.cid, Steinberg::iidOf(iid), &object) != Steinberg::kResultOk)
        return nullptr;
    return static_cast<Interface*>(object);
}

inline Steinberg::Vst::IComponent* createComponent()
{
    return createFromBundle<Steinberg::Vst::IComponent>(0, Steinberg::Vst::IComponent_iid);
}

inline Steinberg::Vst::IEditController* createController()
{
    return createFromBundle<Steinberg::Vst::IEditController>(1, Steinberg::Vst::IEditController_iid);
}

} // namespace testsupport
#endif
