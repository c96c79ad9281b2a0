#pragma once
// The product's factory presets that later versions stopped shipping. The
// product plug-in returns this list from obsoleteFactoryPresets, so a first
// start of a new version removes the copies the user never changed.
#include <vector>

#include "plugin/generic_plugin.h"

std::vector<GenericPlugin::ObsoletePreset> quellixObsoleteFactoryPresets();
