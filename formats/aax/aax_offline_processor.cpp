/*
 * Renders source audio offline through the same processor the live instance uses. The host's
 * PreRender or PreAnalyze call lands in prepare, which sizes the buffers, resets the processor and
 * takes the tempo; RenderAudio then runs once per window, and AnalyzeAudio is the same render with
 * its output thrown away. RenderAudio reads ahead by the plug-in's latency and hands the audio to
 * processBlock, which maps host channels to layout channels and cuts the window into blocks.
 * Windows build on each other: the processor keeps its state between them, so only the first one
 * gets a pre-roll.
 */
#include "formats/aax/aax_offline_processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/aax/aax_stem_formats.h"
#include "plugin/generic_plugin.h"
#include "plugin/generic_plugin_processor.h"
#include "plugin/unified_plugin_adapter.h"

namespace {

// Used until the host reports a finite tempo above zero.
constexpr double fallbackTempo = 120.0;
constexpr int maxPointers = GenericPluginProcessor::maxChannels;

// The host's input buffers are where its reader puts the source.
float* writable(const float* buffer)
{
    return const_cast<float*>(buffer);
}

// Silences frames from..to-1 of each channel. An empty or reversed range does nothing, so a full
// read (from equal to to) needs no check at the caller, and null channels are skipped.
void clearFrames(const float* const inputs[], std::int32_t count, std::int32_t from, std::int32_t to)
{
    if (to <= from)
        return;
    for (std::int32_t c = 0; c < count; ++c)
        if (inputs[c] != nullptr)
            std::memset(writable(inputs[c]) + from, 0, std::size_t(to - from) * sizeof(float));
}

} // namespace

AaxOfflineProcessor* AaxOfflineProcessor::create()
{
    return new AaxOfflineProcessor();
}

// Fetches the plug-in object through the effect parameters' custom data block 0, which answers
// only when the size is exactly that of a pointer. The pointer is borrowed; the effect parameters
// keep the object.
GenericPlugin* AaxOfflineProcessor::pluginObject() const
{
    AAX_IEffectParameters* parameters = GetEffectParameters();
    if (parameters == nullptr)
        return nullptr;
    GenericPlugin* object = nullptr;
    std::uint32_t written = 0;
    if (parameters->GetCustomData(0, sizeof(object), &object, &written) != AAX_SUCCESS || written != sizeof(object))
        return nullptr;
    return object;
}

// Looked up again for each use instead of being stored, because the adapter can replace its
// processor during the life of the instance. Null when there is no plug-in object or its adapter
// is of another type.
GenericPluginProcessor* AaxOfflineProcessor::instanceProcessor() const
{
    GenericPlugin* object = pluginObject();
    auto* adapter = object != nullptr ? dynamic_cast<UnifiedPluginAdapter*>(object->adapter()) : nullptr;
    return adapter != nullptr ? adapter->processor() : nullptr;
}

// Clears what an earlier pass left in the processor, so that a new render starts from silence. A
// missing processor is not an error here; RenderAudio reports it.
AAX_Result AaxOfflineProcessor::prepare(std::int32_t windowSize)
{
    scratchBuffer.assign(std::size_t(std::max(windowSize, 0)), 0.0f);
    if (GenericPluginProcessor* processor = instanceProcessor()) {
        processor->reset();
        const std::size_t block = std::size_t(std::max(processor->maxBlockSize(), 1));
        discardedOutput.assign(block, 0.0f);
    }
    // Set first, so a host without a usable tempo gets the fallback and not the tempo of an
    // earlier pass.
    currentTempo = fallbackTempo;
    auto* parameters = dynamic_cast<AAX_CEffectParameters*>(GetEffectParameters());
    AAX_ITransport* transport = parameters != nullptr ? parameters->Transport() : nullptr;
    double bpm = 0.0;
    if (transport != nullptr && transport->GetCurrentTempo(&bpm) == AAX_SUCCESS && std::isfinite(bpm) && bpm > 0.0)
        currentTempo = bpm;
    return AAX_SUCCESS;
}

AAX_Result AaxOfflineProcessor::PreRender(std::int32_t, std::int32_t, std::int32_t windowSize)
{
    return prepare(windowSize);
}

AAX_Result AaxOfflineProcessor::PreAnalyze(std::int32_t, std::int32_t windowSize)
{
    return prepare(windowSize);
}

AAX_Result AaxOfflineProcessor::AnalyzeAudio(const float* const inputs[], std::int32_t inputCount,
    std::int32_t* windowSize)
{
    // The host may hand a window larger than the one it prepared for.
    if (windowSize != nullptr && *windowSize > 0 && std::size_t(*windowSize) > scratchBuffer.size())
        scratchBuffer.resize(std::size_t(*windowSize), 0.0f);
    // Every channel writes into the one scratch buffer; nothing reads it.
    float* outputs[maxPointers];
    // Must follow the resize above, which can move the buffer. All maxPointers outputs are filled,
    // so processBlock finds a buffer for each channel whatever the layout.
    std::fill(std::begin(outputs), std::end(outputs), scratchBuffer.data());
    return RenderAudio(inputs, inputCount, outputs, maxPointers, windowSize);
}

// GetAudio takes the wanted frame count and returns the delivered one in the same variable. The
// clamp keeps *got within 0..wanted, which the callers rely on for their loop and clearing ranges.
// *got is written even when the read fails.
AAX_Result AaxOfflineProcessor::readSource(const float* const inputs[], std::int32_t inputCount,
    std::int64_t location, std::int32_t wanted, std::int32_t* got)
{
    float* buffers[maxPointers] = {};
    const std::int32_t count = std::min(inputCount, maxPointers);
    for (std::int32_t c = 0; c < count; ++c)
        buffers[c] = writable(inputs[c]);
    std::int32_t frames = wanted;
    const AAX_Result result = GetAudio(buffers, count, location, &frames);
    *got = std::clamp(frames, 0, wanted);
    return result;
}

// With a latency of 1000 and windows of 512, the first call pre-rolls source frames 0..511 and
// 512..999, then reads 1000..1511 for the window itself. The processor's output for frame 1000 is
// source frame 0, so the result starts in line with the source. Without latency the host's input
// buffers are used as handed in, with no extra read.
AAX_Result AaxOfflineProcessor::RenderAudio(const float* const inputs[], std::int32_t inputCount,
    float* const outputs[], std::int32_t outputCount, std::int32_t* windowSize)
{
    // An empty request counts as done, not as an error.
    if (windowSize == nullptr || *windowSize <= 0 || inputs == nullptr || inputCount <= 0 || outputs == nullptr
        || outputCount <= 0)
        return AAX_SUCCESS;
    const std::int32_t w = *windowSize;
    GenericPluginProcessor* processor = instanceProcessor();
    GenericPlugin* object = pluginObject();
    if (processor == nullptr || object == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    const std::int32_t latency = std::max(object->latency(), 0);

    if (latency > 0) {
        // Later windows continue from the state the previous one left; a second pre-roll would
        // feed the source's start again.
        if (GetLocation() == 0) {
            for (std::int32_t missing = latency; missing > 0;) {
                // The host's buffers hold one window.
                const std::int32_t wanted = std::min(missing, w);
                std::int32_t got = 0;
                if (const AAX_Result result = readSource(inputs, inputCount, latency - missing, wanted, &got);
                    result != AAX_SUCCESS)
                    return result;
                // Past the end of the source: silence, so the pre-roll always ends.
                if (got == 0) {
                    clearFrames(inputs, inputCount, 0, wanted);
                    got = wanted;
                }
                // The pre-roll's output lands in the host's output buffers only for a moment: the
                // final processBlock overwrites the whole window. It fits because a pre-roll step
                // is never longer than w.
                processBlock(inputs, inputCount, outputs, outputCount, got);
                missing -= got;
            }
        }
        std::int32_t got = 0;
        if (const AAX_Result result = readSource(inputs, inputCount, GetLocation() + latency, w, &got);
            result != AAX_SUCCESS)
            return result;
        // Near the end of the source the look-ahead read comes up short. The rest must be silent,
        // or the processor would render stale buffer contents while its last delayed frames come
        // out.
        clearFrames(inputs, inputCount, got, w);
    }

    processBlock(inputs, inputCount, outputs, outputCount, w);
    return AAX_SUCCESS;
}

// Builds one pointer table for the whole call, then moves it forward slice by slice. An unknown
// layout or an empty size leaves the outputs untouched.
void AaxOfflineProcessor::processBlock(const float* const inputs[], std::int32_t inputCount,
    float* const outputs[], std::int32_t outputCount, std::int32_t frames)
{
    GenericPluginProcessor* processor = instanceProcessor();
    if (processor == nullptr || frames <= 0 || inputCount <= 0 || outputCount <= 0)
        return;
    // order[i] is the host's channel index for layout channel i, since the two sides may sort the
    // same speakers differently.
    const std::int32_t* order = aaxChannelOrder(processor->channelLayout());
    const int channels = std::min(processor->layoutChannelCount(), maxPointers);
    if (order == nullptr || channels <= 0)
        return;

    const float* in[2 * maxPointers] = {};
    float* out[maxPointers] = {};
    // An active side-chain makes the processor expect a second set of channels after the main
    // ones. Offline there is no separate key signal, so the main input fills both: for stereo,
    // in[0..1] and again in[2..3].
    const bool sideChain = processor->hasActiveSideChain();
    bool missing = false;
    for (int i = 0; i < channels; ++i) {
        const std::int32_t c = std::max(order[i], 0);
        // A mono source feeds every channel of a wider layout; an output the
        // host gave no buffer for is dropped rather than written over another.
        in[i] = inputs[std::min(c, inputCount - 1)];
        out[i] = c < outputCount ? outputs[c] : nullptr;
        missing = missing || out[i] == nullptr;
        if (sideChain)
            in[channels + i] = in[i];
    }
    const int inCount = sideChain ? 2 * channels : channels;

    std::int32_t slice = std::max(processor->maxBlockSize(), 1);
    if (missing) {
        // Only when the host skipped preparing.
        if (discardedOutput.empty())
            discardedOutput.assign(std::size_t(slice), 0.0f);
        // The buffer may have been sized for a smaller block than the processor has now, and a
        // slice must fit into it.
        slice = std::min(slice, std::int32_t(discardedOutput.size()));
    }
    processor->setTransport(float(currentTempo), 0.0f, 0, false);
    // A window of 1000 frames with a block of 512 runs as slices of 512 and 488. Unlike the host's
    // buffers, the discarded buffer is not advanced by done, as each slice may overwrite it from
    // its start.
    for (std::int32_t done = 0; done < frames;) {
        const std::int32_t n = std::min(slice, frames - done);
        const float* sliceIn[2 * maxPointers] = {};
        float* sliceOut[maxPointers] = {};
        for (int k = 0; k < inCount; ++k)
            sliceIn[k] = in[k] != nullptr ? in[k] + done : nullptr; // the processor reads silence
        for (int k = 0; k < channels; ++k)
            sliceOut[k] = out[k] != nullptr ? out[k] + done : discardedOutput.data();
        processor->process(sliceIn, inCount, sliceOut, channels, n, nullptr);
        done += n;
    }
}
