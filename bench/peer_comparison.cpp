// Real-time factor of the built CLAP library against an open-source peer
// loaded through lilv, fed the same signal in interleaved rounds on one
// thread: LSP Compressor Stereo for 1x oversampling, LSP Limiter Stereo with
// 4x oversampling (Full x4) for our 4x. Stereo 48 kHz noise, threshold
// -30 dB, 4:1, attack 10 ms, release 100 ms.
//
// Counters: ours_x and peer_x are audio seconds per CPU second inside the
// process/run calls; ratio is ours_x / peer_x (above 1: we are faster).
// CallCost fits time per call = fixed + per_frame x frames from blocks of 16
// and 1024; Silence gives the CPU share of digital silence against signal;
// OursSilent the same once the release has decayed, at blocks 512 and 64.
#include "tools/offline_host.h"

#include "bench_clap_host.h"
#include "bench_clap_settings.h"
#include "core/channel_layout.h"
#include "plugin/parameters/quellix_value_types.h"
#include "sdk/clap/clap_ext.h"

#include <benchmark/benchmark.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef QX_CLAP_LIBRARY
#error "QX_CLAP_LIBRARY names the built CLAP library"
#endif

namespace {

constexpr double rate = 48000.0;
constexpr int maxBlock = 2048;
constexpr std::size_t programmeSeconds = 60;
constexpr std::size_t roundFrames = std::size_t(rate) * 2; // audio per round and plug-in

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// 60 s of stereo noise around -10 dBFS RMS; the two channels differ.
const std::vector<std::vector<float>>& noise()
{
    static const std::vector<std::vector<float>> signal = [] {
        std::vector<std::vector<float>> s(2, std::vector<float>(std::size_t(rate) * programmeSeconds));
        std::uint32_t seed = 1;
        for (std::size_t i = 0; i < s[0].size(); ++i)
            for (auto& channel : s) {
                seed = seed * 214013u + 2531011u;
                channel[i] = 0.5f * (float((seed >> 16) & 0x7fff) / 16384.0f - 1.0f);
            }
        return s;
    }();
    return signal;
}

const std::vector<std::vector<float>>& silence()
{
    static const std::vector<std::vector<float>> s(2, std::vector<float>(std::size_t(rate) * programmeSeconds, 0.0f));
    return s;
}

// A plug-in driven in blocks from one of the programmes.
class Runner
{
public:
    virtual ~Runner() = default;
    virtual void block(const float* left, const float* right, int frames) = 0;

    // Runs `frames` frames from `position` in blocks of `blockSize`; CPU seconds.
    double run(const std::vector<std::vector<float>>& source, std::size_t& position, std::size_t frames, int blockSize)
    {
        const double t0 = threadSeconds();
        for (std::size_t done = 0; done < frames; done += std::size_t(blockSize)) {
            if (position + std::size_t(blockSize) > source[0].size())
                position = 0;
            block(source[0].data() + position, source[1].data() + position, blockSize);
            position += std::size_t(blockSize);
        }
        return threadSeconds() - t0;
    }
};

// --- Quellix 3 through its CLAP library ---------------------------------------------------

const clap_plugin_entry_t* clapEntry()
{
    static const clap_plugin_entry_t* entry = [] {
        // QX_BENCH_CLAP names another build of the library (before/after runs).
        const char* other = std::getenv("QX_BENCH_CLAP");
        const char* path = other != nullptr && *other != '\0' ? other : QX_CLAP_LIBRARY;
        void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            throw std::runtime_error(std::string("cannot load ") + path);
        auto* e = static_cast<const clap_plugin_entry_t*>(::dlsym(handle, "clap_entry"));
        e->init(path);
        return e;
    }();
    return entry;
}

const clap_host_t* clapHost()
{
    static clap_host_t host = silentClapHost("Peer comparison");
    return &host;
}

class QuellixRunner : public Runner
{
public:
    QuellixRunner(int style, int oversampling)
    {
        const auto* factory = static_cast<const clap_plugin_factory_t*>(clapEntry()->get_factory(CLAP_PLUGIN_FACTORY_ID));
        plugin = factory->create_plugin(factory, clapHost(), factory->get_plugin_descriptor(factory, 0)->id);
        plugin->init(plugin);

        flushBenchSettings(plugin, rate, style, oversampling);

        plugin->activate(plugin, rate, 1, maxBlock);
        plugin->start_processing(plugin);
        // Settle: parameter smoothing and the oversampling switch.
        std::size_t position = 0;
        run(noise(), position, std::size_t(rate), 512);
    }
    ~QuellixRunner() override
    {
        plugin->stop_processing(plugin);
        plugin->deactivate(plugin);
        plugin->destroy(plugin);
    }

    void block(const float* left, const float* right, int frames) override
    {
        processStereoBlock(plugin, left, right, outL, outR, frames, steady);
        steady += frames;
        benchmark::DoNotOptimize(outL[0]);
    }

private:
    const clap_plugin_t* plugin = nullptr;
    std::int64_t steady = 0;
    float outL[maxBlock]{}, outR[maxBlock]{};
};

// --- LSP plug-ins through lilv ------------------------------------------------------------

class Lv2World
{
public:
    static Lv2World& get()
    {
        static Lv2World world;
        return world;
    }
    LilvWorld* world = lilv_world_new();
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<Lv2World*>(h)->id(uri); }};

    LV2_URID id(const char* uri)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto [it, added] = ids.emplace(uri, LV2_URID(ids.size() + 1));
        return it->second;
    }

private:
    Lv2World() { lilv_world_load_all(world); }
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
};

class LspRunner : public Runner
{
public:
    // Plug-in URI and control values by port symbol.
    LspRunner(const char* uri, const std::map<std::string, float>& settings)
    {
        Lv2World& w = Lv2World::get();
        LilvNode* uriNode = lilv_new_uri(w.world, uri);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w.world), uriNode);
        lilv_node_free(uriNode);
        if (plugin == nullptr)
            throw std::runtime_error(std::string("LV2 plug-in not installed: ") + uri);

        const std::int32_t blockLength = maxBlock;
        const LV2_URID intType = w.id(LV2_ATOM__Int);
        options[0] = {LV2_OPTIONS_INSTANCE, 0, w.id(LV2_BUF_SIZE__maxBlockLength), sizeof(std::int32_t), intType, &blockLength};
        options[1] = {LV2_OPTIONS_INSTANCE, 0, w.id(LV2_BUF_SIZE__minBlockLength), sizeof(std::int32_t), intType, &one};
        options[2] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        mapFeature = {LV2_URID__map, &w.map};
        optionsFeature = {LV2_OPTIONS__options, options};
        boundedFeature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
        const LV2_Feature* features[] = {&mapFeature, &optionsFeature, &boundedFeature, nullptr};
        instance = lilv_plugin_instantiate(plugin, rate, features);
        if (instance == nullptr)
            throw std::runtime_error(std::string("cannot instantiate ") + uri);

        const std::uint32_t ports = lilv_plugin_get_num_ports(plugin);
        controls.assign(ports, 0.0f);
        std::vector<float> defaults(ports);
        lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
        LilvNode* audioClass = lilv_new_uri(w.world, LILV_URI_AUDIO_PORT);
        LilvNode* controlClass = lilv_new_uri(w.world, LILV_URI_CONTROL_PORT);
        LilvNode* inputClass = lilv_new_uri(w.world, LILV_URI_INPUT_PORT);
        int audioIn = 0, audioOut = 0;
        for (std::uint32_t i = 0; i < ports; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
            if (lilv_port_is_a(plugin, port, controlClass)) {
                controls[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
                if (auto it = settings.find(symbol); it != settings.end())
                    controls[i] = it->second;
                lilv_instance_connect_port(instance, i, &controls[i]);
            } else if (lilv_port_is_a(plugin, port, audioClass)) {
                if (lilv_port_is_a(plugin, port, inputClass))
                    audioPorts[audioIn++ % 2] = i;
                else
                    audioPorts[2 + audioOut++ % 2] = i;
            } else {
                lilv_instance_connect_port(instance, i, nullptr);
            }
        }
        lilv_node_free(audioClass);
        lilv_node_free(controlClass);
        lilv_node_free(inputClass);
        lilv_instance_connect_port(instance, audioPorts[2], outL);
        lilv_instance_connect_port(instance, audioPorts[3], outR);
        lilv_instance_activate(instance);
        std::size_t position = 0;
        run(noise(), position, std::size_t(rate), 512);
    }
    ~LspRunner() override
    {
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }

    void block(const float* left, const float* right, int frames) override
    {
        lilv_instance_connect_port(instance, audioPorts[0], const_cast<float*>(left));
        lilv_instance_connect_port(instance, audioPorts[1], const_cast<float*>(right));
        lilv_instance_run(instance, std::uint32_t(frames));
        benchmark::DoNotOptimize(outL[0]);
    }

private:
    LilvInstance* instance = nullptr;
    std::vector<float> controls;
    std::uint32_t audioPorts[4]{};
    const std::int32_t one = 1;
    LV2_Options_Option options[3]{};
    LV2_Feature mapFeature{}, optionsFeature{}, boundedFeature{};
    float outL[maxBlock]{}, outR[maxBlock]{};
};

std::unique_ptr<Runner> peerFor(int oversampling)
{
    const float threshold = std::pow(10.0f, -30.0f / 20.0f);
    if (oversampling == oversamplingOff)
        return std::make_unique<LspRunner>("http://lsp-plug.in/plugins/lv2/compressor_stereo",
            std::map<std::string, float>{{"al", threshold}, {"cr", 4.0f}, {"at", 10.0f}, {"rt", 100.0f}});
    // Full x4 (2 lobes): the whole limiter runs oversampled, as ours does.
    return std::make_unique<LspRunner>("http://lsp-plug.in/plugins/lv2/limiter_stereo",
        std::map<std::string, float>{{"th", std::pow(10.0f, -6.0f / 20.0f)}, {"ovs", 15.0f}});
}

const char* styleName(int style)
{
    static const char* names[] = {"Clean", "Classic", "Opto", "Vocal", "Mastering", "Bus", "Punch", "Pumping",
        "Smooth", "Versatile", "VariMu", "OpEl", "Upward", "TTM"};
    return style >= 0 && style < compressorStyleCount ? names[style] : "?";
}

// range(0) style, range(1) oversampling option, range(2) block size.
void PeerComparison(benchmark::State& state)
{
    const int style = int(state.range(0)), oversampling = int(state.range(1)), blockSize = int(state.range(2));
    state.SetLabel(std::string(styleName(style)) + (oversampling == oversamplingOff ? " 1x" : " 4x"));
    QuellixRunner ours(style, oversampling);
    std::unique_ptr<Runner> peer = peerFor(oversampling);
    double oursTime = 0.0, peerTime = 0.0, audio = 0.0;
    std::size_t oursPosition = 0, peerPosition = 0;
    for (auto _ : state) {
        const double t = ours.run(noise(), oursPosition, roundFrames, blockSize);
        peerTime += peer->run(noise(), peerPosition, roundFrames, blockSize);
        oursTime += t;
        audio += double(roundFrames) / rate;
        state.SetIterationTime(t);
    }
    state.counters["ours_x"] = audio / oursTime;
    state.counters["peer_x"] = audio / peerTime;
    state.counters["ratio"] = peerTime / oursTime;
}

void comparisonArgs(benchmark::internal::Benchmark* b)
{
    for (int oversampling : {int(oversamplingOff), int(oversampling4x)})
        for (int blockSize : {512, 64})
            for (int style = 0; style < compressorStyleCount; ++style)
                b->Args({style, oversampling, blockSize});
    b->ArgNames({"style", "os", "block"})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
}

// Ours alone (for profiling and quick before/after): range(0) style,
// range(1) oversampling option, range(2) block size.
void Ours(benchmark::State& state)
{
    const int style = int(state.range(0)), oversampling = int(state.range(1)), blockSize = int(state.range(2));
    state.SetLabel(std::string(styleName(style)) + (oversampling == oversamplingOff ? " 1x" : " 4x"));
    QuellixRunner ours(style, oversampling);
    double time = 0.0, audio = 0.0;
    std::size_t position = 0;
    for (auto _ : state) {
        const double t = ours.run(noise(), position, roundFrames / 4, blockSize);
        time += t;
        audio += double(roundFrames / 4) / rate;
        state.SetIterationTime(t);
    }
    state.counters["ours_x"] = audio / time;
}

// Small host blocks, where the fixed cost of a call dominates.
BENCHMARK(Ours)
    ->ArgsProduct({benchmark::CreateDenseRange(0, compressorStyleCount - 1, 1), {0}, {16, 64, 512}})
    ->ArgNames({"style", "os", "block"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Fixed cost per call and cost per frame, from blocks of 16 and 1024 frames
// run alternately; the same fit for the peer.
void CallCost(benchmark::State& state)
{
    const int style = int(state.range(0));
    state.SetLabel(styleName(style));
    QuellixRunner ours(style, oversamplingOff);
    std::unique_ptr<Runner> peer = peerFor(oversamplingOff);
    const std::size_t frames = 48 * 1024;
    double ours16 = 0, ours1024 = 0, peer16 = 0, peer1024 = 0;
    std::size_t p1 = 0, p2 = 0, p3 = 0, p4 = 0;
    for (auto _ : state) {
        ours16 += ours.run(noise(), p1, frames, 16);
        ours1024 += ours.run(noise(), p2, frames, 1024);
        peer16 += peer->run(noise(), p3, frames, 16);
        peer1024 += peer->run(noise(), p4, frames, 1024);
    }
    const double rounds = double(state.iterations());
    auto fit = [&](double t16, double t1024, const char* fixed, const char* perFrame) {
        const double call16 = t16 / rounds / (double(frames) / 16), call1024 = t1024 / rounds / (double(frames) / 1024);
        const double slope = (call1024 - call16) / (1024.0 - 16.0);
        state.counters[fixed] = (call16 - slope * 16.0) * 1e6;
        state.counters[perFrame] = slope * 1e9;
    };
    fit(ours16, ours1024, "ours_call_us", "ours_frame_ns");
    fit(peer16, peer1024, "peer_call_us", "peer_frame_ns");
}

// CPU share of digital silence against noise, both in blocks of 512.
void Silence(benchmark::State& state)
{
    const int style = int(state.range(0));
    state.SetLabel(styleName(style));
    QuellixRunner ours(style, oversamplingOff);
    double signalTime = 0, silenceTime = 0;
    std::size_t p1 = 0, p2 = 0;
    for (auto _ : state) {
        signalTime += ours.run(noise(), p1, roundFrames, 512);
        silenceTime += ours.run(silence(), p2, roundFrames * 4, 512) / 4;
    }
    state.counters["silence_share"] = silenceTime / signalTime;
    state.counters["silence_x"] = double(state.iterations()) * double(roundFrames) / rate / silenceTime;
}

// Digital silence once the release has decayed, against noise, at one block
// size: one instance plays noise, another plays silence after 2 s of noise and
// `silenceSettleSeconds` of silence; their rounds alternate. silence_share is
// silence time / noise time; silence_x the real-time factor of the silence.
// range(0) style, range(1) block size. Iteration time is the silence (profiling).
constexpr std::size_t silenceSettleSeconds = 150;

void OursSilent(benchmark::State& state)
{
    const int style = int(state.range(0)), blockSize = int(state.range(1));
    state.SetLabel(styleName(style));
    QuellixRunner loud(style, oversamplingOff), quiet(style, oversamplingOff);
    std::size_t p1 = 0, p2 = 0, p3 = 0;
    quiet.run(noise(), p3, roundFrames, blockSize);
    quiet.run(silence(), p2, std::size_t(rate) * silenceSettleSeconds, blockSize);
    double signalTime = 0.0, silenceTime = 0.0, audio = 0.0;
    for (auto _ : state) {
        signalTime += loud.run(noise(), p1, roundFrames / 4, blockSize);
        const double t = quiet.run(silence(), p2, roundFrames / 4, blockSize);
        silenceTime += t;
        audio += double(roundFrames / 4) / rate;
        state.SetIterationTime(t);
    }
    state.counters["silence_share"] = silenceTime / signalTime;
    state.counters["silence_x"] = audio / silenceTime;
    state.counters["ours_x"] = audio / signalTime;
    // QX_SILENT_SECONDS: that much more silence, untimed, for a profiler.
    if (const char* more = std::getenv("QX_SILENT_SECONDS"))
        quiet.run(silence(), p2, std::size_t(rate * std::atof(more)), blockSize);
}

// How the cost of silence after noise falls while the release decays: the
// share of the noise cost in each stretch of silence (counters by second).
void SilenceDecay(benchmark::State& state)
{
    const int style = int(state.range(0)), blockSize = int(state.range(1));
    state.SetLabel(styleName(style));
    const std::size_t marks[] = {1, 2, 5, 10, 20, 40, 80};
    std::vector<double> share(std::size(marks), 0.0);
    for (auto _ : state) {
        QuellixRunner ours(style, oversamplingOff);
        std::size_t p1 = 0, p2 = 0;
        const double signalTime = ours.run(noise(), p1, std::size_t(rate), blockSize);
        std::size_t second = 0;
        for (std::size_t m = 0; m < std::size(marks); ++m) {
            double t = 0.0;
            for (; second < marks[m]; ++second)
                t = ours.run(silence(), p2, std::size_t(rate), blockSize);
            share[m] += t / signalTime;
        }
    }
    // Built by appending: GCC 12 flags "s" + a temporary as a possible overlap.
    for (std::size_t m = 0; m < std::size(marks); ++m) {
        std::string key = "s";
        key += std::to_string(marks[m]);
        state.counters[key] = share[m] / double(state.iterations());
    }
}

BENCHMARK(PeerComparison)->Apply(comparisonArgs);
BENCHMARK(Ours)
    ->ArgsProduct({benchmark::CreateDenseRange(0, compressorStyleCount - 1, 1), {0, 2}, {512, 64}})
    ->ArgNames({"style", "os", "block"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CallCost)->Arg(styleClean)->Arg(styleSmooth)->Arg(styleVariMu)->Arg(styleTtm)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(Silence)->DenseRange(0, compressorStyleCount - 1)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(OursSilent)
    ->ArgsProduct({benchmark::CreateDenseRange(0, compressorStyleCount - 1, 1), {512, 64}})
    ->ArgNames({"style", "block"})
    ->UseManualTime()
    ->Iterations(16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SilenceDecay)
    ->ArgsProduct({benchmark::CreateDenseRange(0, compressorStyleCount - 1, 1), {512}})
    ->ArgNames({"style", "block"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
