// What the CLAP process call costs on top of the processor: stereo 256-frame
// blocks through ClapPluginAdapter against the same processor driven directly
// (main input, silent side chain, transport each block). The counter "ratio"
// is CLAP time over direct time, measured block by block in alternation.
#include "formats/clap/clap_plugin_adapter.h"
#include "tools/offline_host.h"

#include "bench_clap_host.h"
#include "core/channel_layout.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace {

// A Rig owns the same looped test signal, a CLAP plugin instance and a directly driven processor,
// and the three benchmarks step through it one block index at a time. clapBlock wraps the samples
// in CLAP process structures and calls through the plugin's function table, while directBlock
// hands raw channel pointers to the processor. The two paths write to separate output buffers and
// share the source, so a given index feeds both the same input. Building a Rig happens before the
// timed loop and is not measured.
constexpr float rate = 48000.0f;
constexpr int frames = 256;
constexpr int blocks = 64;

// Builds two channels of 64 * 256 = 16384 samples, about a third of a second at 48 kHz. The fixed
// seed makes runs repeatable. Noise lies in [-1, 1) and the tone is close to 440 Hz (0.0576 *
// 48000 / 2 pi), so the left channel stays within 0.5 * (0.4 + 0.3) = 0.35. Both channels share
// the noise and tone and differ only in noise gain.
std::vector<std::vector<float>> programme()
{
    std::vector<std::vector<float>> p(2, std::vector<float>(std::size_t(frames * blocks)));
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < p[0].size(); ++i) {
        seed = seed * 214013u + 2531011u;
        const float noise = float((seed >> 16) & 0x7fff) / 16384.0f - 1.0f;
        const float tone = 0.3f * float(std::sin(double(i) * 0.0576));
        p[0][i] = 0.5f * (0.4f * noise + tone);
        p[1][i] = 0.5f * (0.3f * noise + tone);
    }
    return p;
}

// Input events with a few parameter values inside the block (or none).
class Events
{
public:
    // Count must not exceed 4, the size of the values array, since nothing checks it here. The
    // list stores this object's address as its context, so an Events must stay where it was built;
    // Rig keeps it behind a unique_ptr.
    explicit Events(int count, clap_id id, double value)
    {
        for (int k = 0; k < count; ++k) {
            clap_event_param_value_t& e = values[std::size_t(k)];
            // Spreads events over the block in ascending time order: a count of 3 gives offsets 0,
            // 64 and 128. The size is that of the whole parameter event, not just its header.
            e.header = {sizeof(e), std::uint32_t(k * frames / (count + 1)), CLAP_CORE_EVENT_SPACE_ID,
                CLAP_EVENT_PARAM_VALUE, 0};
            e.param_id = id;
            // In CLAP, -1 is the wildcard, so the value addresses the parameter as a whole and no
            // single note or key.
            e.note_id = e.port_index = e.channel = e.key = -1;
            e.value = value;
        }
        n = count;
        list.ctx = this;
        list.size = [](const clap_input_events_t* l) { return std::uint32_t(static_cast<const Events*>(l->ctx)->n); };
        list.get = [](const clap_input_events_t* l, std::uint32_t i) -> const clap_event_header_t* {
            return &static_cast<const Events*>(l->ctx)->values[i].header;
        };
    }
    const clap_input_events_t* get() const { return &list; }

private:
    clap_event_param_value_t values[4]{};
    int n = 0;
    clap_input_events_t list{};
};

const clap_host_t* benchHost()
{
    // Static, so the returned pointer stays valid for every Rig built during the run.
    static clap_host_t host = silentClapHost("Bench");
    return &host;
}

struct Rig
{
    explicit Rig(int eventCount) : source(programme()), direct(chl::layoutStereo, rate)
    {
        adapter = new ClapPluginAdapter(benchHost(), &descriptor);
        plugin = adapter->clapPlugin();
        // CLAP requires this order: init, then activate with the rate and block size limits, then
        // start_processing before the first process call.
        plugin->init(plugin);
        plugin->activate(plugin, double(rate), 1, frames);
        plugin->start_processing(plugin);
        direct.processor()->reset();
        direct.processor()->setSideChainConnected(false);
        const AbstractPluginParameter* p = adapter->plugin()->parameter(QuellixParameters::paramThreshold);
        // The events repeat the value the parameter holds at setup, so they add event handling
        // without asking for a different setting.
        events = std::make_unique<Events>(eventCount, clap_id(QuellixParameters::paramThreshold), double(p->value()));
        out.try_push = [](const clap_output_events_t*, const clap_event_header_t*) { return true; };
    }
    // The adapter is not deleted here; destroy is the plugin's own release call. It runs before
    // the members go, so the descriptor and event list still exist at that point.
    ~Rig() { plugin->destroy(plugin); }

    void clapBlock(int b)
    {
        float* in[2] = {source[0].data() + b * frames, source[1].data() + b * frames};
        float* o[2] = {ol.data(), orr.data()};
        clap_audio_buffer_t inputs[2]{};
        inputs[0].data32 = in;
        inputs[0].channel_count = 2;
        inputs[1].data32 = in;
        // Zero channels present the side-chain port as unconnected, matching
        // setSideChainConnected(false) on the direct path.
        inputs[1].channel_count = 0;
        clap_audio_buffer_t outputs[1]{};
        outputs[0].data32 = o;
        outputs[0].channel_count = 2;
        clap_process_t p{};
        p.steady_time = std::int64_t(b) * frames;
        p.frames_count = frames;
        p.audio_inputs = inputs;
        p.audio_inputs_count = 2;
        p.audio_outputs = outputs;
        p.audio_outputs_count = 1;
        p.in_events = events->get();
        p.out_events = &out;
        plugin->process(plugin, &p);
    }
    void directBlock(int b)
    {
        const float* in[4] = {source[0].data() + b * frames, source[1].data() + b * frames, silence.data(),
            silence.data()};
        float* o[2] = {dl.data(), dr.data()};
        direct.processor()->setTransport(120.0f, 0.0f, std::int64_t(b) * frames, false);
        std::int32_t flags = 0;
        direct.processor()->process(in, 4, o, 2, frames, &flags);
    }

    std::vector<std::vector<float>> source;
    std::vector<float> ol = std::vector<float>(frames), orr = std::vector<float>(frames);
    std::vector<float> dl = std::vector<float>(frames), dr = std::vector<float>(frames);
    std::vector<float> silence = std::vector<float>(frames, 0.0f);
    OfflineHost direct;
    clap_plugin_descriptor_t descriptor{};
    ClapPluginAdapter* adapter = nullptr;
    const clap_plugin_t* plugin = nullptr;
    std::unique_ptr<Events> events;
    clap_output_events_t out{};
};

void directProcess(benchmark::State& state)
{
    Rig rig(0);
    int b = 0;
    for (auto _ : state) {
        rig.directBlock(b);
        // Wraps after block 63, so b * frames + frames never passes the end of the source.
        b = (b + 1) % blocks;
        benchmark::DoNotOptimize(rig.dl.data());
    }
    // Items are frames, not individual channel samples, so items per second divided by 48000 gives
    // the multiple of real time.
    state.SetItemsProcessed(state.iterations() * frames);
}

void clapProcess(benchmark::State& state)
{
    Rig rig(int(state.range(0)));
    int b = 0;
    for (auto _ : state) {
        rig.clapBlock(b);
        b = (b + 1) % blocks;
        benchmark::DoNotOptimize(rig.ol.data());
    }
    state.SetItemsProcessed(state.iterations() * frames);
}

// Both paths block by block in alternation, so the ratio sees the same
// machine state; range(0) parameter events per CLAP block.
void clapOverheadRatio(benchmark::State& state)
{
    Rig rig(int(state.range(0)));
    using clock = std::chrono::steady_clock;
    clock::duration clapTime{}, directTime{};
    int b = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        rig.clapBlock(b);
        const auto t1 = clock::now();
        rig.directBlock(b);
        const auto t2 = clock::now();
        // Sums are kept instead of per-block ratios, so slow blocks weigh by their duration:
        // totals of 30 and 20 us give 1.5.
        clapTime += t1 - t0;
        directTime += t2 - t1;
        b = (b + 1) % blocks;
        benchmark::DoNotOptimize(rig.ol.data());
        benchmark::DoNotOptimize(rig.dl.data());
    }
    state.counters["ratio"] = directTime.count() > 0 ? double(clapTime.count()) / double(directTime.count()) : 0.0;
}

} // namespace

BENCHMARK(directProcess);
// The argument is the event count per block and has to stay within the four slots in Events.
BENCHMARK(clapProcess)->Arg(0)->Arg(3);
BENCHMARK(clapOverheadRatio)->Arg(0)->Arg(3);
