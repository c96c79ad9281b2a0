#pragma once
// The procedures registration hands to the host: the factories of the
// effect-parameters, GUI and AudioSuite objects and the native process procedure.
#include "sdk/aax/aax_interfaces.h"

void* aaxCreateEffectParameters();
void* aaxCreateEffectGUI();
void* aaxCreateHostProcessor();
void aaxAlgorithmProcess(void* const* contextsBegin, void* const* contextsEnd);
