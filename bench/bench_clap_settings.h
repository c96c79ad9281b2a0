/*
 * Builds CLAP parameter events, sends a loaded plug-in one set of values through its params
 * extension, and runs single stereo blocks through it. The stored values come from a separate
 * in-process instance's parameter maps, so the loaded library must use the same ids and ranges for
 * them to mean the same. flushBenchSettings gathers its events in a ParamEvents, whose list()
 * sorts them and exposes them through CLAP's callback struct. processStereoBlock does no setup:
 * the caller must already have activated the plug-in and started processing.
 */
#pragma once
// The compressor settings the CLAP benches compare with: one style and
// oversampling choice, threshold -30 dB, 4:1, attack 10 ms, release 100 ms.
#include "core/channel_layout.h"
#include "plugin/parameters/quellix_value_types.h"
#include "sdk/clap/clap_ext.h"
#include "tools/offline_host.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Parameter events, handed to process in time order.
class ParamEvents
{
public:
    void add(clap_id id, double value) { add(0, id, value); }
    // Time is a sample offset within the block. Calls may come in any time order because list()
    // sorts.
    void add(std::uint32_t time, clap_id id, double value)
    {
        clap_event_param_value_t e{};
        e.header = {sizeof(e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        e.param_id = id;
        // In CLAP -1 is the wildcard, so the value addresses the parameter as a whole, not one
        // note, port, channel or key.
        e.note_id = e.port_index = e.channel = e.key = -1;
        e.value = value;
        events.push_back(e);
    }
    void clear() { events.clear(); }
    const clap_input_events_t* list()
    {
        // The stable sort keeps events of equal time in the order they were added, so a maximum
        // added before the value it limits stays ahead of it.
        std::stable_sort(events.begin(), events.end(),
                         [](const auto& a, const auto& b) { return a.header.time < b.header.time; });
        // The struct points back at this object, which must stay in place and unchanged while the
        // plug-in reads: add() can reallocate the storage behind the headers.
        in.ctx = this;
        in.size = [](const clap_input_events_t* l) {
            return std::uint32_t(static_cast<const ParamEvents*>(l->ctx)->events.size());
        };
        in.get = [](const clap_input_events_t* l, std::uint32_t i) -> const clap_event_header_t* {
            return &static_cast<const ParamEvents*>(l->ctx)->events[i].header;
        };
        return &in;
    }

private:
    std::vector<clap_event_param_value_t> events;
    clap_input_events_t in{};
};

// Sends the settings through the plug-in's params flush, with values as its
// own parameters map them (style by menu position).
inline void flushBenchSettings(const clap_plugin_t* plugin, double rate, int style, int oversampling)
{
    OfflineHost values(chl::layoutStereo, float(rate));
    QuellixPlugin& q = values.quellixPlugin();
    ParamEvents events;
    // The parameter stores a menu position, so the order table is searched for the style. A number
    // not in the table adds no event and leaves the style as it was.
    for (int position = 0; position < compressorStyleCount; ++position)
        if (styleDisplayOrder[position] == style)
            events.add(QuellixParameters::paramStyle, position);
    events.add(QuellixParameters::paramOversampling, oversampling);
    events.add(QuellixParameters::paramThreshold, q.thresholdParam.plainToValue(-30.0f));
    events.add(QuellixParameters::paramRatio, q.ratioParam.plainToValue(4.0f));
    // Attack and release are in ms only through their display maps.
    const float attack = q.attackParam.displayToValue(10.0f), release = q.releaseParam.displayToValue(100.0f);
    // Mapping back shows whether the wanted times were reached; a map that clamps or rounds too
    // far would bench other settings, so the run stops here.
    if (std::fabs(q.attackParam.valueToDisplay(attack) - 10.0f) > 0.1f ||
        std::fabs(q.releaseParam.valueToDisplay(release) - 100.0f) > 1.0f) {
        std::fprintf(stderr, "bench settings: attack/release do not map to 10/100 ms\n");
        std::abort();
    }
    events.add(QuellixParameters::paramAttack, attack);
    events.add(QuellixParameters::paramRelease, release);
    // Optional extras for output comparisons: QX_BENCH_LOOKAHEAD and QX_BENCH_HOLD (ms).
    // The look-ahead is capped by its maximum, which is off by default.
    if (const char* v = std::getenv("QX_BENCH_LOOKAHEAD")) {
        events.add(QuellixParameters::paramMaximumLookahead,
                   q.maximumLookaheadParam.plainToValue(float(QuellixParameters::lookahead20ms)));
        events.add(QuellixParameters::paramLookahead, q.lookaheadParam.plainToValue(float(std::atof(v))));
    }
    if (const char* v = std::getenv("QX_BENCH_HOLD"))
        events.add(QuellixParameters::paramHold, q.holdParam.plainToValue(float(std::atof(v))));
    clap_output_events_t out{};
    out.try_push = [](const clap_output_events_t*, const clap_event_header_t*) { return true; };
    const auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    params->flush(plugin, events.list(), &out);
}

// One stereo block through the plug-in, without events in or out.
inline void processStereoBlock(const clap_plugin_t* plugin, const float* left, const float* right, float* outLeft,
                               float* outRight, int frames, std::int64_t steadyTime)
{
    static const clap_input_events_t noInput{
        nullptr, [](const clap_input_events_t*) { return std::uint32_t(0); },
        [](const clap_input_events_t*, std::uint32_t) -> const clap_event_header_t* { return nullptr; }};
    static const clap_output_events_t discard{
        nullptr, [](const clap_output_events_t*, const clap_event_header_t*) { return true; }};
    // CLAP's buffer struct takes non-const pointers for inputs too, hence the casts.
    float* in[2] = {const_cast<float*>(left), const_cast<float*>(right)};
    float* out[2] = {outLeft, outRight};
    clap_audio_buffer_t inputs[1]{};
    inputs[0].data32 = in;
    inputs[0].channel_count = 2;
    clap_audio_buffer_t outputs[1]{};
    outputs[0].data32 = out;
    outputs[0].channel_count = 2;
    clap_process_t p{};
    // The caller advances this by each block's frames. The zeroed struct leaves transport null,
    // which in CLAP means a free-running host.
    p.steady_time = steadyTime;
    p.frames_count = std::uint32_t(frames);
    p.audio_inputs = inputs;
    p.audio_inputs_count = 1;
    p.audio_outputs = outputs;
    p.audio_outputs_count = 1;
    p.in_events = &noInput;
    p.out_events = &discard;
    plugin->process(plugin, &p);
}
