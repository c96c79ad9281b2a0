#pragma once
// Where the tests get their VST 3 objects: linked in, or (with
// QX_VST3_BUNDLE) from the factory of the built bundle loaded by its path.
#include "sdk/vst3/vst3_vst.h"

namespace testsupport {

// A new processor component with one reference, or null.
Steinberg::Vst::IComponent* createComponent();

} // namespace testsupport

#ifndef QX_VST3_BUNDLE
#include "formats/vst/vst3_plugin_processor.h"

namespace testsupport {

inline Steinberg::Vst::IComponent* createComponent()
{
    return new Vst3PluginProcessor;
}

} // namespace testsupport
#endif
