// The stand-in's registration entry: the library's only export. It hands the
// host's collection to the plug-in's GetEffectDescriptions.
#include "sdk/aax/aax_interfaces.h"

extern "C" __attribute__((visibility("default"))) AAX_Result ACFRegisterPlugin(AAX_ICollection* collection)
{
    if (collection == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    return GetEffectDescriptions(collection);
}
