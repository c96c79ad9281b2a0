#pragma once
// One number for a meter that has a source per channel: the deepest gain
// reduction or the loudest level across the layout's channels. The host
// adapters' gain-reduction and level readouts share it. Audio or main thread;
// reads only, allocates nothing.
#include <cstdint>

class GenericPluginProcessor;

enum class LevelCombine
{
    lowest, // gain reduction: the channel reducing most
    highest // levels: the loudest channel
};

// The current level in dB of level source `index`; when the index lies in the
// per-channel block, combined over the other channels of the layout. False
// (and out untouched) when the processor has no such source.
bool combinedChannelLevel(GenericPluginProcessor& processor, std::int32_t index, LevelCombine combine, float& out);
