#include "formats/aax/aax_procedures.h"

#include "formats/aax/aax_plugin_adapter.h"
#include "sdk/aax/aax_effect.h"

namespace {

// Until the editor exists, the GUI object serves the host's periodic idle call
// only, which is where an instance's main-thread work is taken in.
class AaxIdleGUI final : public AAX_CEffectGUI
{
public:
    AAX_Result Idle() override
    {
        if (auto* adapter = dynamic_cast<AaxPluginAdapter*>(GetEffectParameters()))
            adapter->idle();
        return AAX_SUCCESS;
    }
};

} // namespace

void* aaxCreateEffectParameters()
{
    return static_cast<AAX_IEffectParameters*>(AaxPluginAdapter::create());
}

void* aaxCreateEffectGUI()
{
    return static_cast<AAX_IEffectGUI*>(new AaxIdleGUI());
}

// AudioSuite rendering is not part of the library yet: hosts treat the missing
// object as a failed instantiation.
void* aaxCreateHostProcessor()
{
    return nullptr;
}
