// The native process procedure: runs each instance's processor over the
// host's buffers. Audio thread; takes no lock and allocates nothing (the
// pointer arrays live on the stack).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/channel_layout.h"
#include "dsp/meters/level_source.h"
#include "formats/aax/aax_plugin_adapter.h"
#include "formats/aax/aax_procedures.h"
#include "formats/aax/aax_stem_formats.h"
#include "plugin/generic_plugin_processor.h"
#include "plugin/level_readout.h"
#include "plugin/parameters/plugin_parameter.h"

namespace {

// Stack room for the channel pointers: the longest order row in the stem table has 16 entries, and
// a side chain adds one input per output channel, so 16 + 16 inputs fit in 32.
constexpr int maxInputPointers = 32;
constexpr int maxOutputPointers = 16;
constexpr float rateTolerance = 1.0f / 8388608.0f; // 2^-23
constexpr double ln10Over20 = 0.1151292546497023;

template <typename T>
const T* fieldAs(void* const* fields, AAX_CFieldIndex index)
{
    return static_cast<const T*>(fields[index]);
}

// The adapter field points at a packet that begins with the adapter's address. Copying it out
// bytewise needs no particular alignment of the packet.
AaxPluginAdapter* adapterOf(void* const* fields)
{
    const void* packet = fields[aaxfield::adapter];
    if (packet == nullptr)
        return nullptr;
    AaxPluginAdapter* adapter = nullptr;
    std::memcpy(&adapter, packet, sizeof(adapter));
    return adapter;
}

// Copies the block's events into the processor's queue and, when there is one, the display queue.
// The gate holds events back from the processor only; the display still gets them.
void deliverMidi(GenericPluginProcessor& p, AAX_IMIDINode* node)
{
    if (node == nullptr)
        return;
    const AAX_CMidiStream* stream = node->GetNodeBuffer();
    if (stream == nullptr || stream->mBuffer == nullptr)
        return;
    bool gated = false;
    if (const AbstractPluginParameter* state = p.midiStateParameter())
        gated = std::lround(state->value()) != 0;
    LockFreeQueue<MidiRecord>* display = p.displayEventQueue();
    for (std::uint32_t i = 0; i < stream->mBufferSize; ++i) {
        const AAX_CMidiPacket& packet = stream->mBuffer[i];
        if (packet.mLength == 0)
            continue;
        // Missing data bytes become 0, so a two-byte message 0xC0, 5 is stored as 0xC0, 5, 0; a
        // longer packet keeps its first three bytes. The timestamp is clamped before the cast
        // because a larger unsigned value would turn negative.
        const MidiRecord record{packet.mData[0], packet.mLength >= 2 ? packet.mData[1] : std::uint8_t(0),
            packet.mLength >= 3 ? packet.mData[2] : std::uint8_t(0),
            std::int32_t(std::min<std::uint32_t>(packet.mTimestamp, std::uint32_t(INT32_MAX)))};
        if (!gated)
            p.midiQueue().push(record); // a full queue drops it
        if (display != nullptr)
            display->push(record);
    }
}

// Prefers the transport of this block's node to the one the adapter saved. With neither, the
// processor is told 120 BPM, beat 0, sample 0, stopped.
void deliverTransport(GenericPluginProcessor& p, const AaxPluginAdapter& adapter, AAX_IMIDINode* node)
{
    const AAX_ITransport* transport = node != nullptr ? node->GetTransport() : nullptr;
    if (transport == nullptr)
        transport = adapter.savedTransport();
    double tempo = 120.0;
    float beats = 0.0f;
    std::int64_t location = 0;
    bool playing = false;
    if (transport != nullptr) {
        std::int32_t numerator = 4, denominator = 4, bars = 1, beat = 1;
        std::int64_t ticks = 0;
        std::uint32_t ticksPerBeat = 0, ticksPerQuarter = 0;
        // A failed query gets its default back, in case the call wrote something first. The
        // location is asked first because the bar and beat query takes it as input.
        if (transport->GetCurrentNativeSampleLocation(&location) != AAX_SUCCESS)
            location = 0;
        if (transport->GetCurrentTempo(&tempo) != AAX_SUCCESS || !std::isfinite(tempo))
            tempo = 120.0;
        const bool meter = transport->GetCurrentMeter(&numerator, &denominator) == AAX_SUCCESS;
        const bool position = transport->GetBarBeatPosition(&bars, &beat, &ticks, location) == AAX_SUCCESS;
        if (transport->GetCurrentTicksPerBeat(&ticksPerBeat) != AAX_SUCCESS)
            ticksPerBeat = 0;
        if (transport->GetTicksPerQuarter(&ticksPerQuarter) != AAX_SUCCESS)
            ticksPerQuarter = 0;
        if (transport->IsTransportPlaying(&playing) != AAX_SUCCESS)
            playing = false;
        // The divisions need nonzero values, so a failed or zero answer leaves beats at 0. In 6/8
        // at bar 2, beat 4, tick 0, quarters is (1 * 6 + 3) * 4/8 = 4.5; with 960000 ticks per
        // quarter and 480000 per beat, beats becomes 9.
        if (meter && position && denominator >= 1 && ticksPerBeat != 0 && ticksPerQuarter != 0) {
            const float quarters = float((bars - 1) * numerator + beat - 1) * (4.0f / float(denominator))
                + float(ticks) / float(ticksPerQuarter);
            beats = quarters * (float(ticksPerQuarter) / float(ticksPerBeat));
            if (!std::isfinite(beats))
                beats = 0.0f;
        }
    }
    p.setTransport(float(tempo), beats, location, playing);
}

// Taps are packed: with kind 0 unmarked, kind 1 goes to taps[0], so whoever reads the taps has to
// count the same way.
void writeMeters(GenericPluginProcessor& p, float* const* taps)
{
    if (taps == nullptr)
        return;
    int tap = 0;
    for (int kind = 0; kind < 3; ++kind) {
        const std::int32_t index = p.markedLevelSource(kind);
        if (index < 0)
            continue;
        float level = ILevelSource::silence;
        combinedChannelLevel(p, index, kind == 0 ? LevelCombine::lowest : LevelCombine::highest, level);
        // Decibels to linear gain: -20 gives 0.1 and 0 gives 1. Kind 0 is written as 1 - g, so -20
        // becomes 0.9 and 0 becomes 0.
        const float g = float(std::exp(double(level) * ln10Over20));
        if (float* target = taps[tap])
            *target = kind == 0 ? 1.0f - g : g;
        ++tap;
    }
}

// Runs one instance for one block. Bypass, rate, MIDI and transport are set before the audio so
// that process works with this block's values; the meters are read after it.
void processContext(void* const* fields)
{
    AaxPluginAdapter* adapter = adapterOf(fields);
    GenericPluginProcessor* processor = adapter != nullptr ? adapter->processor() : nullptr;
    if (processor == nullptr)
        return; // an instance that failed to initialise
    GenericPluginProcessor& p = *processor;

    if (const auto* bypass = fieldAs<std::int32_t>(fields, aaxfield::masterBypass))
        p.setBypassed(*bypass != 0, 0);

    wave::Environment* environment = p.environment();
    if (const auto* rate = fieldAs<float>(fields, aaxfield::sampleRate)) {
        if (environment != nullptr && *rate > 0.0f && std::isfinite(*rate)
            && std::fabs(*rate - environment->sampleRate()) > rateTolerance) {
            environment->setSampleRate(*rate);
            adapter->postSampleRate(*rate); // the plug-in object resizes on the main thread
        }
    }

    deliverMidi(p, static_cast<AAX_IMIDINode*>(fields[aaxfield::midiIn]));
    deliverTransport(p, *adapter, static_cast<AAX_IMIDINode*>(fields[aaxfield::transport]));

    // Clearing the field afterwards makes one request cause one reset rather than one in each
    // following block.
    if (auto* reset = static_cast<std::int32_t*>(fields[aaxfield::resetRequest]); reset != nullptr && *reset != 0) {
        p.reset();
        *reset = 0;
    }

    const auto* frameField = fieldAs<std::int32_t>(fields, aaxfield::frameCount);
    const std::int32_t frames = frameField != nullptr ? *frameField : 0;
    const auto* hostInputs = static_cast<const float* const*>(fields[aaxfield::audioIn]);
    const auto* hostOutputs = static_cast<float* const*>(fields[aaxfield::audioOut]);

    const std::int32_t layout = p.channelLayout();
    const std::int32_t* order = aaxChannelOrder(layout);
    if (frames > 0 && hostOutputs != nullptr && order != nullptr) {
        // Stays None without a controller; the layout is then -1 and the input count 0, so the
        // main inputs read silence.
        std::uint32_t stem = AAX_eStemFormat_None;
        if (AAX_IController* controller = adapter->Controller())
            controller->GetInputStemFormat(&stem);
        const std::int32_t inLayout = layoutOfStemFormat(stem);
        const std::int32_t cin = hostInputs != nullptr ? stemSpeakerCount(inLayout) : 0;
        const std::int32_t cout = std::min(stemSpeakerCount(layout), maxOutputPointers);
        // With fewer inputs than outputs some channels may be fed silence, so the block is cut
        // into slices of at most this many frames.
        const std::int32_t slice = cin < cout ? adapter->maximumSliceLength() : frames;
        const float* zeros = adapter->silence();

        const float* inputs[maxInputPointers];
        float* outputs[maxOutputPointers];
        int inputCount = 0;
        const bool soundSource = p.info().type == GenericPluginInfo::soundSource;
        const std::int32_t* inOrder = aaxChannelOrder(inLayout);
        // Processor channel j sits at host position order[j]: in layout 6, channel 1 uses pointer
        // 2. A sound source gets outputs but no main inputs.
        for (std::int32_t j = 0; j < cout; ++j) {
            const std::int32_t c = order[j];
            outputs[j] = hostOutputs[c];
            if (soundSource)
                continue;
            // Equal layouts share one order. Otherwise the mapping gives the host position of the
            // input speaker that feeds channel j, or -1 for silence.
            const std::int32_t J = inLayout == layout ? c : mapStemChannel(inLayout, layout, j, inOrder);
            const std::int32_t at = std::min(J, cin - 1);
            inputs[inputCount++] = J < 0 || at < 0 ? zeros : hostInputs[at];
        }
        if (p.hasActiveSideChain()) {
            const auto* sideChain = fieldAs<std::int32_t>(fields, aaxfield::sideChain);
            const std::int32_t s = sideChain != nullptr ? *sideChain : -1;
            // The side chain follows the main channels in the host's inputs.
            const bool present = hostInputs != nullptr && s >= 0 && s <= cin;
            p.setSideChainConnected(present && (soundSource || s >= cout));
            // The single side-chain channel is repeated once per output channel behind the main
            // inputs; for a sound source, which has none, it starts at inputs[0].
            for (std::int32_t j = 0; j < cout && inputCount < maxInputPointers; ++j)
                inputs[inputCount++] = present ? hostInputs[s] : zeros;
        }
        for (int k = 0; k < inputCount; ++k)
            if (inputs[k] == nullptr)
                inputs[k] = zeros;

        // 1000 frames in slices of 256 run as 256, 256, 256 and 232. The break keeps the pointers
        // from being moved after the last slice.
        for (std::int32_t done = 0; done < frames;) {
            const std::int32_t n = std::min(slice, frames - done);
            p.process(inputs, inputCount, outputs, cout, n, nullptr);
            done += n;
            if (done >= frames)
                break;
            // The silence buffer is not advanced, so each slice reads it from its start.
            for (int k = 0; k < inputCount; ++k)
                if (inputs[k] != zeros)
                    inputs[k] += slice;
            for (int k = 0; k < cout; ++k)
                if (outputs[k] != nullptr)
                    outputs[k] += slice;
        }
    }

    writeMeters(p, static_cast<float* const*>(fields[aaxfield::meters]));
}

} // namespace

// Each element of the range is one instance's field table; null elements are passed over.
void aaxAlgorithmProcess(void* const* contextsBegin, void* const* contextsEnd)
{
    if (contextsBegin == nullptr)
        return;
    for (void* const* it = contextsBegin; it != contextsEnd; ++it)
        if (*it != nullptr)
            processContext(static_cast<void* const*>(*it));
}
