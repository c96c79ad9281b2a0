#pragma once
// The states a host stores for the VST 3 objects and the component state
// reader both sides share. Every reader checks a state whole before it
// applies anything: a state that fails changes nothing.
#include <cstdint>
#include <string>

#include "sdk/vst3/vst3_vst.h"

class GenericPlugin;
class GenericPluginBase;

namespace vst3 {

// The plug-in's feature flag that selects the chunk forms.
inline constexpr std::int32_t featureProgramChunks = 0x80;

struct ComponentStateResult
{
    std::string presetName;
    float bypass = 0.0f;
    std::int32_t flag = 0;
    bool listForm = false;
};

// Reads a component state from the stream's position to its end into owner
// (the processor, or the plug-in object when plugin is given; then a chunk in
// a wrapper state also carries the instance header). kResultFalse, with
// nothing changed, when the state is not whole or not of the expected form.
Steinberg::tresult readComponentState(Steinberg::IBStream* stream, GenericPluginBase& owner, GenericPlugin* plugin,
    ComponentStateResult& result);

// The chunk-form component state: the parameter block, "KLpr", 1, bypass; or
// the parameter-list form ("Kelv", 2, ...).
std::string writeComponentState(GenericPluginBase& owner, const std::string& presetName, float bypass,
    std::int32_t flag);

// The controller state: instance header and string map, then "KLed", 0, scale.
bool writeControllerState(GenericPlugin& plugin, float scale, std::string& bytes);
// Checks and applies a controller state; scale receives the stored scale
// (when the block holds one). False, with nothing changed, on a bad state.
bool readControllerState(GenericPlugin& plugin, const std::string& bytes, float& scale, bool& hasScale);

// Whether bytes hold a whole parameter block at offset; end receives where it ends.
bool checkParameterBlock(const std::string& bytes, std::size_t offset, std::size_t& end);
// Whether bytes hold a whole instance header and string map at offset;
// end receives where it ends.
bool checkInstanceState(GenericPlugin& plugin, const std::string& bytes, std::size_t offset, std::size_t& end);

} // namespace vst3
