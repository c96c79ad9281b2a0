#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/threads/lock_free_queue.h"

namespace {

struct ParamRecord {
    int32_t index;
    float value;
};

// One push and one pop on a warm queue: the per-record cost the audio thread
// pays when it drains the parameter queue.
void BM_PushPop(benchmark::State& state) {
    LockFreeQueue<ParamRecord> q(1024, 0);
    ParamRecord r{};
    int32_t i = 0;
    for (auto _ : state) {
        q.push({i++, 0.5f});
        q.pop(r);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_PushPop);

// Filling and draining a block's worth of parameter changes.
void BM_Burst(benchmark::State& state) {
    LockFreeQueue<ParamRecord> q(8192, 0);
    const int n = int(state.range(0));
    ParamRecord r{};
    for (auto _ : state) {
        for (int i = 0; i < n; ++i)
            q.push({i, 1.0f});
        while (q.pop(r))
            benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Burst)->Arg(16)->Arg(256)->Arg(4096);

}  // namespace
