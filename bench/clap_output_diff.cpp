// Output of two builds of the CLAP library side by side, for speed work that
// must not change the audio: every style at 1x, 4x, 2x and 8x oversampling,
// several sample rates and block sizes. Prints, per case, the largest
// deviation relative to the case's peak output and whether the two outputs
// are bit-identical. The cases:
//   noise      stereo noise, fixed settings
//   programme  tone, noise, level jumps and silence, fixed settings
//   tail       digital silence after signal, long enough for every release to rest
//   automate   the programme with threshold, ratio, attack, release, knee, wet
//              gain and mix ramped by parameter events inside the blocks (at
//              sample 0, a third, two thirds and the last sample)
//   curve      as automate with attack and release left fixed, so the paths
//              that need fixed times run while the curve's settings move
//   mix        the programme at a mix of 40 %
//   switch     the programme; mid-block the style goes to the next one and later back
//   reset      the programme with the plug-in's reset entry called between blocks
//   restart    the programme with stop, deactivate, activate and start between blocks
//   mono       the programme's left channel through the mono port configuration
//   sidechain  quiet noise keyed by bursts on the side-chain port (side chain external)
//   wake       a second of programme, digital silence, a second more; the ramps
//              of automate arrive every 0.75 s, so rests between them end on events
// Mono and sidechain run where the library offers them (audio-ports-config, audio-ports).
//
// clap_output_diff <before.clap> <after.clap> [style ...]
// QX_DIFF_SECONDS sets the length of noise and programme (default 6),
// QX_DIFF_TAIL_SECONDS that of the silence after signal and in wake (default 30; 0: none).
// Lists (comma or space separated) narrow the run: QX_DIFF_CASES (names above),
// QX_DIFF_OVERSAMPLING (modes: 0 1x, 1 2x, 2 4x, 3 8x), QX_DIFF_RATES, QX_DIFF_BLOCKS.
#include "tools/offline_host.h"

#include "bench_clap_host.h"
#include "bench_clap_settings.h"
#include "core/channel_layout.h"
#include "plugin/parameters/quellix_value_types.h"
#include "sdk/clap/clap_ext.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using Signal = std::vector<std::vector<float>>;

// Instances of one library share its process-wide state (random modulators
// seed from one shared generator), so the two builds must be two files, each
// loaded once, and both see the same sequence of instances.
const clap_plugin_entry_t* load(const char* path)
{
    static void* loaded = nullptr;
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, ::dlerror());
        std::exit(2);
    }
    if (handle == loaded) {
        std::fprintf(stderr, "%s is already loaded: compare two files (copy one build to compare it with itself)\n", path);
        std::exit(2);
    }
    loaded = handle;
    auto* e = static_cast<const clap_plugin_entry_t*>(::dlsym(handle, "clap_entry"));
    e->init(path);
    return e;
}

constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

// What a case does beyond the fixed settings and stereo blocks.
struct Scenario
{
    bool mono = false;
    const Signal* sideChain = nullptr; // on input port 1
    std::vector<std::pair<clap_id, double>> settings; // flushed after the fixed ones
    // Events for the block of n frames starting at frame `at` (times within the block).
    std::function<void(std::size_t at, int n, ParamEvents&)> events;
    std::size_t resetAt = never; // the reset entry before the first block starting at or after this frame
    std::size_t restartAt = never; // stop, deactivate, activate, start there
};

// The id of the library's mono port configuration; false where it has none.
bool monoConfiguration(const clap_plugin_t* plugin, clap_id& id)
{
    const auto* configs =
        static_cast<const clap_plugin_audio_ports_config_t*>(plugin->get_extension(plugin, CLAP_EXT_AUDIO_PORTS_CONFIG));
    if (configs == nullptr)
        return false;
    for (std::uint32_t i = 0; i < configs->count(plugin); ++i) {
        clap_audio_ports_config_t c{};
        if (configs->get(plugin, i, &c) && c.has_main_input && c.main_input_channel_count == 1
            && c.has_main_output && c.main_output_channel_count == 1) {
            id = c.id;
            return true;
        }
    }
    return false;
}

// Whether the library has a second (side-chain) input port of the main port's width.
bool sideChainPort(const clap_plugin_t* plugin)
{
    const auto* ports = static_cast<const clap_plugin_audio_ports_t*>(plugin->get_extension(plugin, CLAP_EXT_AUDIO_PORTS));
    clap_audio_port_info_t main{}, side{};
    return ports != nullptr && ports->count(plugin, true) >= 2 && ports->get(plugin, 0, true, &main)
        && ports->get(plugin, 1, true, &side) && (side.flags & CLAP_AUDIO_PORT_IS_MAIN) == 0
        && side.channel_count == main.channel_count;
}

const clap_plugin_t* createPlugin(const clap_plugin_entry_t* entry)
{
    static clap_host_t host = silentClapHost("Output diff");
    const auto* factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    const clap_plugin_t* plugin = factory->create_plugin(factory, &host, factory->get_plugin_descriptor(factory, 0)->id);
    plugin->init(plugin);
    return plugin;
}

// Empty: the case does not run on this library.
Signal render(const clap_plugin_entry_t* entry, int style, int oversampling, double rate, int blockSize,
              const Signal& input, const Scenario& scenario = {})
{
    const clap_plugin_t* plugin = createPlugin(entry);
    const int channels = scenario.mono ? 1 : 2;
    if (scenario.mono) {
        clap_id id = 0;
        const auto* configs = static_cast<const clap_plugin_audio_ports_config_t*>(
            plugin->get_extension(plugin, CLAP_EXT_AUDIO_PORTS_CONFIG));
        if (!monoConfiguration(plugin, id) || !configs->select(plugin, id)) {
            plugin->destroy(plugin);
            return {};
        }
    }
    if (scenario.sideChain != nullptr && !sideChainPort(plugin)) {
        plugin->destroy(plugin);
        return {};
    }

    flushBenchSettings(plugin, rate, style, oversampling);
    if (!scenario.settings.empty()) {
        ParamEvents settings;
        for (const auto& [id, value] : scenario.settings)
            settings.add(0, id, value);
        clap_output_events_t out{};
        out.try_push = [](const clap_output_events_t*, const clap_event_header_t*) { return true; };
        const auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
        params->flush(plugin, settings.list(), &out);
    }
    plugin->activate(plugin, rate, 1, std::uint32_t(blockSize));
    plugin->start_processing(plugin);

    static const clap_input_events_t noInput{
        nullptr, [](const clap_input_events_t*) { return std::uint32_t(0); },
        [](const clap_input_events_t*, std::uint32_t) -> const clap_event_header_t* { return nullptr; }};
    static const clap_output_events_t discard{
        nullptr, [](const clap_output_events_t*, const clap_event_header_t*) { return true; }};
    ParamEvents events;
    Signal output(std::size_t(channels), std::vector<float>(input[0].size()));
    std::int64_t steady = 0;
    bool resetDone = false, restartDone = false;
    for (std::size_t at = 0; at < input[0].size(); at += std::size_t(blockSize)) {
        const int n = int(std::min(std::size_t(blockSize), input[0].size() - at));
        if (!resetDone && at >= scenario.resetAt) {
            plugin->reset(plugin);
            resetDone = true;
        }
        if (!restartDone && at >= scenario.restartAt) {
            plugin->stop_processing(plugin);
            plugin->deactivate(plugin);
            plugin->activate(plugin, rate, 1, std::uint32_t(blockSize));
            plugin->start_processing(plugin);
            restartDone = true;
        }
        float* in[2] = {};
        float* side[2] = {};
        float* out[2] = {};
        for (int c = 0; c < channels; ++c) {
            in[c] = const_cast<float*>(input[std::size_t(c)].data()) + at;
            out[c] = output[std::size_t(c)].data() + at;
            if (scenario.sideChain != nullptr)
                side[c] = const_cast<float*>((*scenario.sideChain)[std::size_t(c)].data()) + at;
        }
        clap_audio_buffer_t inputs[2]{};
        inputs[0].data32 = in;
        inputs[0].channel_count = std::uint32_t(channels);
        inputs[1].data32 = side;
        inputs[1].channel_count = std::uint32_t(channels);
        clap_audio_buffer_t outputs[1]{};
        outputs[0].data32 = out;
        outputs[0].channel_count = std::uint32_t(channels);
        clap_process_t p{};
        p.steady_time = steady;
        p.frames_count = std::uint32_t(n);
        p.audio_inputs = inputs;
        p.audio_inputs_count = scenario.sideChain != nullptr ? 2 : 1;
        p.audio_outputs = outputs;
        p.audio_outputs_count = 1;
        p.in_events = &noInput;
        if (scenario.events) {
            events.clear();
            scenario.events(at, n, events);
            p.in_events = events.list();
        }
        p.out_events = &discard;
        plugin->process(plugin, &p);
        steady += n;
    }
    plugin->stop_processing(plugin);
    plugin->deactivate(plugin);
    plugin->destroy(plugin);
    return output;
}

std::uint32_t nextRandom(std::uint32_t& seed)
{
    seed = seed * 214013u + 2531011u;
    return (seed >> 16) & 0x7fff;
}

Signal noise(double rate, double seconds)
{
    Signal s(2, std::vector<float>(std::size_t(rate * seconds)));
    std::uint32_t seed = 3;
    for (std::size_t i = 0; i < s[0].size(); ++i)
        for (auto& c : s)
            c[i] = 0.5f * (float(nextRandom(seed)) / 16384.0f - 1.0f);
    return s;
}

// Tones and noise with level jumps every 0.3 s, short bursts, and half a
// second of digital silence in the middle.
Signal programme(double rate, double seconds)
{
    Signal s(2, std::vector<float>(std::size_t(rate * seconds)));
    std::uint32_t seed = 11;
    const std::size_t silenceFrom = s[0].size() / 2, silenceTo = silenceFrom + std::size_t(rate / 2);
    for (std::size_t i = 0; i < s[0].size(); ++i) {
        if (i >= silenceFrom && i < silenceTo)
            continue;
        const double t = double(i) / rate;
        const int section = int(t / 0.3);
        static constexpr float levels[] = {0.9f, 0.05f, 0.3f, 1.4f, 0.01f, 0.6f, 0.15f};
        const float level = levels[section % 7];
        const float burst = std::fmod(t, 0.7) < 0.01 ? 3.0f : 1.0f;
        const float n0 = float(nextRandom(seed)) / 16384.0f - 1.0f;
        const float n1 = float(nextRandom(seed)) / 16384.0f - 1.0f;
        const float tone = float(std::sin(t * 2.0 * 3.141592653589793 * (110.0 + 40.0 * section)));
        const float high = float(std::sin(t * 2.0 * 3.141592653589793 * 3150.0));
        s[0][i] = level * burst * (0.5f * tone + 0.2f * high + 0.2f * n0);
        s[1][i] = level * burst * (0.4f * tone - 0.3f * high + 0.25f * n1);
    }
    return s;
}

// Two seconds of the programme, then digital silence.
Signal silenceAfterSignal(double rate, double seconds)
{
    Signal s = programme(rate, 4.0);
    const std::size_t signalFrames = std::size_t(rate * 2.0);
    for (auto& c : s) {
        c.resize(signalFrames);
        c.resize(signalFrames + std::size_t(rate * seconds), 0.0f);
    }
    return s;
}

// Quiet noise for the main input of the side-chain case.
Signal quietNoise(double rate, double seconds)
{
    Signal s = noise(rate, seconds);
    for (auto& c : s)
        for (float& v : c)
            v *= 0.2f;
    return s;
}

// Side-chain key: 80 ms bursts of a low tone with noise, at changing levels,
// every 250 ms.
Signal keyBursts(double rate, double seconds)
{
    Signal s(2, std::vector<float>(std::size_t(rate * seconds)));
    std::uint32_t seed = 29;
    for (std::size_t i = 0; i < s[0].size(); ++i) {
        const double t = double(i) / rate;
        const int burst = int(t / 0.25);
        const double inBurst = t - 0.25 * burst;
        const float n0 = float(nextRandom(seed)) / 16384.0f - 1.0f;
        const float n1 = float(nextRandom(seed)) / 16384.0f - 1.0f;
        if (inBurst >= 0.08)
            continue;
        static constexpr float levels[] = {1.0f, 0.3f, 0.05f, 0.7f};
        const float level = levels[burst % 4];
        const float tone = float(std::sin(inBurst * 2.0 * 3.141592653589793 * 60.0));
        s[0][i] = level * (0.8f * tone + 0.1f * n0);
        s[1][i] = level * (0.7f * tone + 0.1f * n1);
    }
    return s;
}

// One second of the programme, digital silence, then the programme's next second.
Signal wakeAfterSilence(double rate, double seconds)
{
    Signal s = programme(rate, 2.0);
    const std::size_t half = std::size_t(rate);
    for (auto& c : s)
        c.insert(c.begin() + std::ptrdiff_t(half), std::size_t(rate * seconds), 0.0f);
    return s;
}

// The programme's left channel alone.
Signal monoProgramme(double rate, double seconds)
{
    Signal s = programme(rate, seconds);
    s.resize(1);
    return s;
}

enum CaseKind
{
    caseNoise,
    caseProgramme,
    caseTail,
    caseAutomate,
    caseMix,
    caseSwitch,
    caseReset,
    caseRestart,
    caseMono,
    caseSideChain,
    caseWake,
    caseCurve,
    caseCount
};
const char* const caseNames[caseCount] = {"noise", "programme", "tail", "automate", "mix",
                                          "switch", "reset", "restart", "mono", "sidechain", "wake",
                                          "curve"};

// Menu position of a style: the style parameter's stored value.
int stylePosition(int style)
{
    for (int position = 0; position < compressorStyleCount; ++position)
        if (styleDisplayOrder[position] == style)
            return position;
    return 0;
}

// 0 .. 1 .. 0 over each period.
double triangle(double t, double period, double phase)
{
    const double x = std::fmod(t / period + phase, 1.0);
    return x < 0.5 ? 2.0 * x : 2.0 - 2.0 * x;
}

// Stored values of the ramped parameters at a time, from their plain or display values.
struct Automation
{
    struct Ramp
    {
        clap_id id;
        double period, phase;
        std::function<double(double)> value; // 0 .. 1 to stored value
    };
    std::vector<Ramp> ramps;

    explicit Automation(bool fixedTimes = false)
    {
        static OfflineHost values(chl::layoutStereo, 48000.0f);
        const QuellixPlugin& q = values.quellixPlugin();
        auto lerp = [](double a, double b, double x) { return a + (b - a) * x; };
        ramps = {
            {QuellixParameters::paramThreshold, 1.3, 0.0,
             [&q, lerp](double x) { return q.thresholdParam.plainToValue(float(lerp(-45.0, -10.0, x))); }},
            {QuellixParameters::paramRatio, 0.9, 0.25,
             [&q, lerp](double x) { return q.ratioParam.plainToValue(float(lerp(1.5, 12.0, x))); }},
            {QuellixParameters::paramAttack, 0.7, 0.5,
             [&q, lerp](double x) { return q.attackParam.displayToValue(float(lerp(0.5, 60.0, x))); }},
            {QuellixParameters::paramRelease, 1.7, 0.1,
             [&q, lerp](double x) { return q.releaseParam.displayToValue(float(lerp(20.0, 800.0, x))); }},
            {QuellixParameters::paramKnee, 1.1, 0.6,
             [&q, lerp](double x) { return q.kneeParam.plainToValue(float(lerp(0.0, 24.0, x))); }},
            {QuellixParameters::paramWetGain, 2.3, 0.3,
             [&q, lerp](double x) { return q.wetGainParam.displayToValue(float(lerp(-6.0, 6.0, x))); }},
            {QuellixParameters::paramMix, 1.9, 0.8, [lerp](double x) { return lerp(0.3, 1.0, x); }},
        };
        if (fixedTimes)
            std::erase_if(ramps, [](const Ramp& r) {
                return r.id == QuellixParameters::paramAttack || r.id == QuellixParameters::paramRelease;
            });
    }

    // Each event point sets three of the ramps, in turn.
    void add(ParamEvents& events, std::uint32_t time, double seconds, std::size_t point) const
    {
        for (std::size_t k = 0; k < 3; ++k) {
            const Ramp& r = ramps[(point * 3 + k) % ramps.size()];
            events.add(time, r.id, r.value(triangle(seconds, r.period, r.phase)));
        }
    }
};

Scenario scenarioFor(int kind, int style, double rate, std::size_t frames, const Signal& sideChain)
{
    Scenario s;
    switch (kind) {
    case caseAutomate:
    case caseCurve: {
        static const Automation moving, fixedTimes(true);
        const Automation* automation = kind == caseCurve ? &fixedTimes : &moving;
        // Blocks shorter than 64 frames get events at most every 64 frames.
        s.events = [rate, automation](std::size_t at, int n, ParamEvents& events) {
            const std::size_t every = std::max<std::size_t>(1, 64 / std::size_t(n));
            const std::size_t block = at / std::size_t(n);
            if (block % every != 0)
                return;
            const std::uint32_t last = std::uint32_t(n - 1);
            const std::uint32_t times[] = {0u, last / 3, 2 * last / 3, last};
            for (std::size_t j = 0; j < 4; ++j)
                automation->add(events, times[j], double(at + times[j]) / rate, block * 4 + j);
        };
        break;
    }
    case caseWake: {
        static const Automation automation;
        s.events = [rate](std::size_t at, int n, ParamEvents& events) {
            const std::size_t every = std::size_t(rate * 0.75);
            const std::size_t next = (at + every - 1) / every * every;
            if (next >= at + std::size_t(n))
                return;
            const std::uint32_t times[] = {0u, std::uint32_t(next - at), std::uint32_t(n - 1)};
            for (std::size_t j = 0; j < 3; ++j)
                automation.add(events, times[j], double(at + times[j]) / rate, next / every * 3 + j);
        };
        break;
    }
    case caseMix:
        s.settings = {{QuellixParameters::paramMix, 0.4}};
        break;
    case caseSwitch: {
        const double next = stylePosition((style + 1) % compressorStyleCount);
        const double back = stylePosition(style);
        const std::size_t there = frames / 3 + 17, again = 2 * frames / 3 + 5;
        s.events = [=](std::size_t at, int n, ParamEvents& events) {
            for (auto [frame, value] : {std::pair{there, next}, std::pair{again, back}})
                if (frame >= at && frame < at + std::size_t(n))
                    events.add(std::uint32_t(frame - at), QuellixParameters::paramStyle, value);
        };
        break;
    }
    case caseReset:
        s.resetAt = frames / 3;
        break;
    case caseRestart:
        s.restartAt = frames / 3;
        break;
    case caseMono:
        s.mono = true;
        break;
    case caseSideChain:
        s.sideChain = &sideChain;
        s.settings = {{QuellixParameters::paramSideChainInput, double(triggerExternal)}};
        break;
    default:
        break;
    }
    return s;
}

Signal inputFor(int kind, double rate, double seconds, double tailSeconds)
{
    switch (kind) {
    case caseNoise: return noise(rate, seconds);
    case caseTail: return silenceAfterSignal(rate, tailSeconds);
    case caseWake: return wakeAfterSilence(rate, tailSeconds);
    case caseMono: return monoProgramme(rate, seconds);
    case caseSideChain: return quietNoise(rate, seconds);
    default: return programme(rate, seconds);
    }
}

// The words of a list variable (comma or space separated); empty if unset.
std::vector<std::string> listOf(const char* variable)
{
    std::vector<std::string> words;
    const char* v = std::getenv(variable);
    if (v == nullptr)
        return words;
    std::string word;
    for (const char* c = v;; ++c) {
        if (*c == '\0' || *c == ',' || *c == ' ') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
            if (*c == '\0')
                break;
        } else {
            word += *c;
        }
    }
    return words;
}

template <class T>
std::vector<T> numbersOr(const char* variable, std::vector<T> fallback)
{
    const std::vector<std::string> words = listOf(variable);
    if (words.empty())
        return fallback;
    std::vector<T> numbers;
    for (const std::string& w : words)
        numbers.push_back(T(std::atof(w.c_str())));
    return numbers;
}

// The parameters the cases address, by our ids: both libraries must name them alike.
bool sameParameters(const clap_plugin_entry_t* before, const clap_plugin_entry_t* after)
{
    const clap_id ids[] = {QuellixParameters::paramStyle, QuellixParameters::paramThreshold,
        QuellixParameters::paramRatio, QuellixParameters::paramKnee, QuellixParameters::paramAttack,
        QuellixParameters::paramRelease, QuellixParameters::paramWetGain, QuellixParameters::paramSideChainInput,
        QuellixParameters::paramMix, QuellixParameters::paramOversampling};
    const clap_plugin_t* a = createPlugin(before);
    const clap_plugin_t* b = createPlugin(after);
    const auto* pa = static_cast<const clap_plugin_params_t*>(a->get_extension(a, CLAP_EXT_PARAMS));
    const auto* pb = static_cast<const clap_plugin_params_t*>(b->get_extension(b, CLAP_EXT_PARAMS));
    bool same = true;
    for (clap_id id : ids) {
        clap_param_info_t ia{}, ib{};
        if (!pa->get_info(a, id, &ia) || !pb->get_info(b, id, &ib) || ia.id != id || ib.id != id
            || std::strcmp(ia.name, ib.name) != 0 || ia.min_value != ib.min_value || ia.max_value != ib.max_value) {
            std::fprintf(stderr, "parameter %u differs between the libraries: \"%s\" and \"%s\"\n", id, ia.name,
                         ib.name);
            same = false;
        }
    }
    a->destroy(a);
    b->destroy(b);
    return same;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <before.clap> <after.clap> [style ...]\n", argv[0]);
        return 2;
    }
    const clap_plugin_entry_t* before = load(argv[1]);
    const clap_plugin_entry_t* after = load(argv[2]);
    std::vector<int> styles;
    for (int i = 3; i < argc; ++i)
        styles.push_back(std::atoi(argv[i]));
    if (styles.empty())
        for (int s = 0; s < compressorStyleCount; ++s)
            styles.push_back(s);
    const char* length = std::getenv("QX_DIFF_SECONDS");
    const double seconds = length != nullptr ? std::atof(length) : 6.0;
    const char* tailLength = std::getenv("QX_DIFF_TAIL_SECONDS");
    const double tailSeconds = tailLength != nullptr ? std::atof(tailLength) : 30.0;

    std::vector<int> kinds;
    const std::vector<std::string> caseWords = listOf("QX_DIFF_CASES");
    for (int k = 0; k < caseCount; ++k)
        if (caseWords.empty() || std::find(caseWords.begin(), caseWords.end(), caseNames[k]) != caseWords.end())
            kinds.push_back(k);
    for (const std::string& w : caseWords)
        if (std::find_if(std::begin(caseNames), std::end(caseNames), [&](const char* n) { return w == n; })
            == std::end(caseNames)) {
            std::fprintf(stderr, "unknown case %s\n", w.c_str());
            return 2;
        }
    const std::vector<int> oversamplings = numbersOr<int>(
        "QX_DIFF_OVERSAMPLING", {int(oversamplingOff), int(oversampling4x), int(oversampling2x), int(oversampling8x)});
    const std::vector<double> rates = numbersOr<double>("QX_DIFF_RATES", {44100.0, 48000.0, 96000.0});
    const std::vector<int> blockSizes = numbersOr<int>("QX_DIFF_BLOCKS", {1, 37, 250, 256});

    if (!sameParameters(before, after))
        return 2;

    double overall = 0.0;
    for (int style : styles)
        for (int oversampling : oversamplings)
            for (double rate : rates)
                for (int blockSize : blockSizes)
                    for (int which : kinds) {
                        // Block 1 is slow: a shorter signal. The long silence
                        // runs at blocks 37 and 250 (the others: 37 and 256).
                        const bool tail = which == caseTail || which == caseWake;
                        if (tail ? (tailSeconds <= 0.0 || (blockSize != 37 && blockSize != 250)) : blockSize == 250)
                            continue;
                        const double s = blockSize == 1 ? std::min(seconds, 2.0) : seconds;
                        const Signal input = inputFor(which, rate, s, tailSeconds);
                        const Signal key = which == caseSideChain ? keyBursts(rate, s) : Signal{};
                        const Scenario scenario = scenarioFor(which, style, rate, input[0].size(), key);
                        const Signal a = render(before, style, oversampling, rate, blockSize, input, scenario);
                        const Signal b = render(after, style, oversampling, rate, blockSize, input, scenario);
                        char name[16];
                        std::snprintf(name, sizeof name, "%-9s", caseNames[which]);
                        if (a.empty() || b.empty()) {
                            // Offered by neither: nothing to compare; by one only: a difference.
                            const bool differs = a.empty() != b.empty();
                            std::printf("style %2d os %d rate %6.0f block %3d %s: %s\n", style, oversampling, rate,
                                        blockSize, name, differs ? "offered by one library only" : "not offered");
                            if (differs)
                                overall = std::numeric_limits<double>::infinity();
                            continue;
                        }
                        float peak = 0.0f, worst = 0.0f;
                        bool identical = true;
                        std::size_t first = never;
                        for (std::size_t c = 0; c < a.size(); ++c)
                            for (std::size_t i = 0; i < a[0].size(); ++i) {
                                peak = std::max(peak, std::fabs(a[c][i]));
                                worst = std::max(worst, std::fabs(a[c][i] - b[c][i]));
                                if (std::memcmp(&a[c][i], &b[c][i], sizeof(float)) != 0) {
                                    identical = false;
                                    first = std::min(first, i);
                                }
                            }
                        const double relative = peak > 0.0f ? double(worst) / double(peak) : double(worst);
                        overall = std::max(overall, relative);
                        std::printf("style %2d os %d rate %6.0f block %3d %s: %s max deviation %.3g of peak %.3g",
                                    style, oversampling, rate, blockSize, name,
                                    identical ? "bit-exact" : "differs  ", relative, double(peak));
                        if (!identical)
                            std::printf(" from frame %zu (abs %.3g)", first, double(worst));
                        std::printf("\n");
                        std::fflush(stdout);
                    }
    std::printf("largest deviation %.3g of peak\n", overall);
    return overall <= 1e-6 ? 0 : 1;
}
