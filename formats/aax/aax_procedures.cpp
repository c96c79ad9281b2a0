#include "formats/aax/aax_procedures.h"

#include "formats/aax/aax_offline_processor.h"
#include "formats/aax/aax_plugin_adapter.h"
#include "formats/aax/aax_plugin_editor.h"

void* aaxCreateEffectParameters()
{
    return static_cast<AAX_IEffectParameters*>(AaxPluginAdapter::create());
}

void* aaxCreateEffectGUI()
{
    return static_cast<AAX_IEffectGUI*>(AaxWindowsEditor::create());
}

// Registered only with the host-processor feature, which the product does not set.
void* aaxCreateHostProcessor()
{
    return static_cast<AAX_IHostProcessor*>(AaxOfflineProcessor::create());
}
