// Output of two builds of the CLAP library side by side, for speed work that
// must not change the audio: every style at 1x and 4x oversampling, several
// sample rates and block sizes, on noise, on a programme of tone, noise,
// level jumps and silence, and on digital silence after signal long enough
// for every release to come to rest. Prints, per case, the largest deviation
// relative to the case's peak output and whether the two outputs are
// bit-identical.
//
// clap_output_diff <before.clap> <after.clap> [style ...]
// QX_DIFF_SECONDS sets the length of noise and programme (default 6),
// QX_DIFF_TAIL_SECONDS that of the silence after signal (default 30; 0: none).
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
#include <string>
#include <vector>

namespace {

using Signal = std::vector<std::vector<float>>;

const clap_plugin_entry_t* load(const char* path)
{
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, ::dlerror());
        std::exit(2);
    }
    auto* e = static_cast<const clap_plugin_entry_t*>(::dlsym(handle, "clap_entry"));
    e->init(path);
    return e;
}

Signal render(const clap_plugin_entry_t* entry, int style, int oversampling, double rate, int blockSize,
              const Signal& input)
{
    static clap_host_t host = silentClapHost("Output diff");
    const auto* factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    const clap_plugin_t* plugin = factory->create_plugin(factory, &host, factory->get_plugin_descriptor(factory, 0)->id);
    plugin->init(plugin);

    flushBenchSettings(plugin, rate, style, oversampling);
    plugin->activate(plugin, rate, 1, std::uint32_t(blockSize));
    plugin->start_processing(plugin);

    Signal output(2, std::vector<float>(input[0].size()));
    std::int64_t steady = 0;
    for (std::size_t at = 0; at < input[0].size(); at += std::size_t(blockSize)) {
        const int n = int(std::min(std::size_t(blockSize), input[0].size() - at));
        processStereoBlock(plugin, input[0].data() + at, input[1].data() + at, output[0].data() + at,
                           output[1].data() + at, n, steady);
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

    double overall = 0.0;
    for (int style : styles)
        for (int oversampling : {int(oversamplingOff), int(oversampling4x)})
            for (double rate : {44100.0, 48000.0, 96000.0})
                for (int blockSize : {1, 37, 250, 256})
                    for (int which = 0; which < 3; ++which) {
                        // Block 1 is slow: a shorter signal. The long silence
                        // runs at blocks 37 and 250 (the others: 37 and 256).
                        const bool tail = which == 2;
                        if (tail ? (tailSeconds <= 0.0 || (blockSize != 37 && blockSize != 250)) : blockSize == 250)
                            continue;
                        const double s = blockSize == 1 ? std::min(seconds, 2.0) : seconds;
                        const Signal input = which == 0 ? noise(rate, s)
                                             : which == 1 ? programme(rate, s)
                                                          : silenceAfterSignal(rate, tailSeconds);
                        const Signal a = render(before, style, oversampling, rate, blockSize, input);
                        const Signal b = render(after, style, oversampling, rate, blockSize, input);
                        float peak = 0.0f, worst = 0.0f;
                        bool identical = true;
                        for (int c = 0; c < 2; ++c)
                            for (std::size_t i = 0; i < a[0].size(); ++i) {
                                peak = std::max(peak, std::fabs(a[c][i]));
                                worst = std::max(worst, std::fabs(a[c][i] - b[c][i]));
                                identical = identical && std::memcmp(&a[c][i], &b[c][i], sizeof(float)) == 0;
                            }
                        const double relative = peak > 0.0f ? double(worst) / double(peak) : double(worst);
                        overall = std::max(overall, relative);
                        std::printf("style %2d os %d rate %6.0f block %3d %s: %s max deviation %.3g of peak %.3g\n",
                                    style, oversampling, rate, blockSize, which == 0 ? "noise    " : which == 1 ? "programme" : "tail     ",
                                    identical ? "bit-exact" : "differs  ", relative, double(peak));
                        std::fflush(stdout);
                    }
    std::printf("largest deviation %.3g of peak\n", overall);
    return overall <= 1e-6 ? 0 : 1;
}
