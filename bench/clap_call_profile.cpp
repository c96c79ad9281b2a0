// One style of the built CLAP library run in fixed blocks for a profiler:
// settles 1 s at block 512, then zeroes callgrind's counters and runs
// `calls` blocks of noise (or silence) and dumps them, so instructions per
// call are the dump's total over `calls`.
// Usage: clap_call_profile <library.clap> <style> <block> <calls> [silent]
// QX_BENCH_OVERSAMPLING (or QX_PROFILE_OVERSAMPLING) picks the oversampling
// (0 = 1x, 1 = 2x, 2 = 4x, 3 = 8x).
// Run as: valgrind --tool=callgrind --collect-atstart=no --cache-sim=yes ...
#include "bench_clap_host.h"
#include "bench_clap_settings.h"

#include <valgrind/callgrind.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <library.clap> <style> <block> <calls> [silent]\n", argv[0]);
        return 2;
    }
    const int style = std::atoi(argv[2]), block = std::atoi(argv[3]), calls = std::atoi(argv[4]);
    const bool silent = argc > 5 && std::strcmp(argv[5], "silent") == 0;
    void* handle = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr || block < 1 || block > 4096) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    auto* entry = static_cast<const clap_plugin_entry_t*>(::dlsym(handle, "clap_entry"));
    entry->init(argv[1]);
    static clap_host_t host = silentClapHost("Call profile");
    const auto* factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    const clap_plugin_t* plugin = factory->create_plugin(factory, &host, factory->get_plugin_descriptor(factory, 0)->id);
    plugin->init(plugin);
    const double rate = 48000.0;
    const char* oversamplingEnv = std::getenv("QX_BENCH_OVERSAMPLING");
    if (oversamplingEnv == nullptr)
        oversamplingEnv = std::getenv("QX_PROFILE_OVERSAMPLING");
    flushBenchSettings(plugin, rate, style, oversamplingEnv != nullptr ? std::atoi(oversamplingEnv) : 0);
    const char* maxEnv = std::getenv("QX_PROFILE_MAX_BLOCK");
    plugin->activate(plugin, rate, 1, maxEnv != nullptr ? std::uint32_t(std::atoi(maxEnv)) : 4096u);
    plugin->start_processing(plugin);

    const std::size_t total = std::size_t(rate) + std::size_t(block) * std::size_t(calls) + 4096;
    std::vector<float> left(total), right(total), outL(4096), outR(4096);
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < total; ++i) {
        seed = seed * 214013u + 2531011u;
        left[i] = 0.5f * (float((seed >> 16) & 0x7fff) / 16384.0f - 1.0f);
        seed = seed * 214013u + 2531011u;
        right[i] = 0.5f * (float((seed >> 16) & 0x7fff) / 16384.0f - 1.0f);
    }
    std::int64_t steady = 0;
    std::size_t at = 0;
    for (; at + 512 <= std::size_t(rate); at += 512, steady += 512)
        processStereoBlock(plugin, &left[at], &right[at], outL.data(), outR.data(), 512, steady);
    if (silent) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        for (int k = 0; k < 48000 * 60 / 512; ++k, steady += 512)
            processStereoBlock(plugin, &left[0], &right[0], outL.data(), outR.data(), 512, steady);
    }
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    for (int k = 0; k < calls; ++k, at += std::size_t(block), steady += block)
        processStereoBlock(plugin, &left[at], &right[at], outL.data(), outR.data(), block, steady);
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS;
    plugin->stop_processing(plugin);
    plugin->deactivate(plugin);
    plugin->destroy(plugin);
    return 0;
}
