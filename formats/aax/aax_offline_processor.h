#pragma once
// AudioSuite (offline) rendering of one AAX instance: the host hands windows
// of source audio and the instance's processor renders them, with a pre-roll
// of the plug-in's latency at the start of the source so that the rendered
// audio lines up with it. Analysis runs the same path into a scratch buffer.
//
// Host main (or render) thread only; never at the same time as the native
// process procedure of the same instance.
#include <cstdint>
#include <vector>

#include "sdk/aax/aax_effect.h"

class GenericPlugin;
class GenericPluginProcessor;

class AaxOfflineProcessor final : public AAX_CHostProcessor
{
public:
    // What the host's create-offline-processor entry returns.
    static AaxOfflineProcessor* create();

    AAX_Result RenderAudio(const float* const inputs[], std::int32_t inputCount, float* const outputs[],
        std::int32_t outputCount, std::int32_t* windowSize) override;
    AAX_Result PreRender(std::int32_t inputCount, std::int32_t outputCount, std::int32_t windowSize) override;
    AAX_Result AnalyzeAudio(const float* const inputs[], std::int32_t inputCount, std::int32_t* windowSize) override;
    AAX_Result PreAnalyze(std::int32_t inputCount, std::int32_t windowSize) override;

    double tempo() const { return currentTempo; }
    const std::vector<float>& scratch() const { return scratchBuffer; }

private:
    AaxOfflineProcessor() = default;

    // Scratch sized for the window, processor reset, tempo from the host.
    AAX_Result prepare(std::int32_t windowSize);
    // The instance's plug-in object (custom data block 0), or null.
    GenericPlugin* pluginObject() const;
    GenericPluginProcessor* instanceProcessor() const;
    // Runs frames through the processor with the host's buffers mapped to the
    // layout's channels, in slices no longer than the processor's block. A
    // channel beyond the host's inputs reads the last one; a null input reads
    // silence; a channel the host has no output for writes into a discarded
    // buffer, never into another channel's.
    void processBlock(const float* const inputs[], std::int32_t inputCount, float* const outputs[],
        std::int32_t outputCount, std::int32_t frames);
    // Reads up to wanted frames of source into the host's input buffers;
    // *got is what the host gave (0..wanted).
    AAX_Result readSource(const float* const inputs[], std::int32_t inputCount, std::int64_t location,
        std::int32_t wanted, std::int32_t* got);

    std::vector<float> scratchBuffer;
    // One processor block, sized when preparing.
    std::vector<float> discardedOutput;
    double currentTempo = 120.0;
};
