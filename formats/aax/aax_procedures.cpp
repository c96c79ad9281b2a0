#include "formats/aax/aax_procedures.h"

// The instance objects are not part of the library yet: the factories give
// none, which hosts treat as a failed instantiation, and processing leaves
// the buffers as they are.
void* aaxCreateEffectParameters()
{
    return nullptr;
}

void* aaxCreateEffectGUI()
{
    return nullptr;
}

void* aaxCreateHostProcessor()
{
    return nullptr;
}

void aaxAlgorithmProcess(void* const*, void* const*)
{
}
