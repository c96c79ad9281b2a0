// Two builds of the CLAP library timed side by side in one process: both
// run the same noise, their blocks alternate (the order swapped each call and
// pass), and each call's fastest time over the passes is kept, so load on
// the machine and the order of runs cancel out. Prints ticks per frame and
// B / A (below 1: B is faster).
// Usage: clap_ab_time <A.clap> <B.clap> <style> <block> <calls> <passes>
// QX_BENCH_OVERSAMPLING picks the oversampling (0 = 1x, 1 = 2x, 2 = 4x, 3 = 8x).
#include "bench/bench_clap_host.h"
#include "bench/bench_clap_settings.h"
#include <dlfcn.h>
#include <x86intrin.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>
struct Lib { const clap_plugin_factory_t* factory; };
static const clap_plugin_t* make(const Lib& l, int style, clap_host_t* host)
{
    const clap_plugin_t* p = l.factory->create_plugin(l.factory, host, l.factory->get_plugin_descriptor(l.factory, 0)->id);
    p->init(p);
    const char* oversampling = std::getenv("QX_BENCH_OVERSAMPLING");
    flushBenchSettings(p, 48000.0, style, oversampling != nullptr ? std::atoi(oversampling) : 0);
    p->activate(p, 48000.0, 1, 4096u);
    p->start_processing(p);
    return p;
}
int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: clap_ab_time <A.clap> <B.clap> <style> <block> <calls> <passes>\n");
        return 2;
    }
    const int style = std::atoi(argv[3]), block = std::atoi(argv[4]), calls = std::atoi(argv[5]), passes = std::atoi(argv[6]);
    if (block < 1 || block > 4096 || calls < 1 || passes < 1) {
        std::fprintf(stderr, "block must be 1..4096, calls and passes at least 1\n");
        return 2;
    }
    Lib libs[2];
    for (int k = 0; k < 2; ++k) {
        void* h = dlopen(argv[1 + k], RTLD_NOW | RTLD_LOCAL);
        if (!h) { std::printf("%s\n", dlerror()); return 1; }
        auto* entry = static_cast<const clap_plugin_entry_t*>(dlsym(h, "clap_entry"));
        if (entry == nullptr || !entry->init(argv[1 + k])) { std::printf("%s: no usable clap_entry\n", argv[1 + k]); return 1; }
        libs[k].factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    }
    static clap_host_t host = silentClapHost("ab");
    const std::size_t total = 48000 + std::size_t(block) * calls + 4096;
    std::vector<float> left(total), right(total), outL(4096), outR(4096);
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < total; ++i) {
        seed = seed * 214013u + 2531011u; left[i] = 0.5f * (float((seed >> 16) & 0x7fff) / 16384.0f - 1.0f);
        seed = seed * 214013u + 2531011u; right[i] = 0.5f * (float((seed >> 16) & 0x7fff) / 16384.0f - 1.0f);
    }
    std::vector<std::uint64_t> best[2] = {std::vector<std::uint64_t>(calls, ~0ull), std::vector<std::uint64_t>(calls, ~0ull)};
    for (int p = 0; p < passes; ++p) {
        const clap_plugin_t* pl[2] = {make(libs[0], style, &host), make(libs[1], style, &host)};
        std::int64_t steady = 0;
        std::size_t at = 0;
        for (; at + 512 <= 48000; at += 512, steady += 512)
            for (int k = 0; k < 2; ++k) processStereoBlock(pl[k], &left[at], &right[at], outL.data(), outR.data(), 512, steady);
        for (int c = 0; c < calls; ++c, at += block, steady += block)
            for (int k0 = 0; k0 < 2; ++k0) {
                const int k = (c + p) % 2 ? 1 - k0 : k0;
                unsigned aux;
                _mm_lfence();
                const std::uint64_t t0 = __rdtscp(&aux);
                processStereoBlock(pl[k], &left[at], &right[at], outL.data(), outR.data(), block, steady);
                const std::uint64_t t1 = __rdtscp(&aux);
                best[k][c] = std::min(best[k][c], t1 - t0);
            }
        for (int k = 0; k < 2; ++k) { pl[k]->stop_processing(pl[k]); pl[k]->deactivate(pl[k]); pl[k]->destroy(pl[k]); }
    }
    double s[2] = {0, 0};
    for (int k = 0; k < 2; ++k) for (auto v : best[k]) s[k] += double(v);
    std::printf("style %d block %d ticks/frame A %.2f B %.2f B/A %.4f\n", style, block, s[0] / (double(calls) * block), s[1] / (double(calls) * block), s[1] / s[0]);
}
