// Cost of one processing frame of the signal graph: an input and a chain of
// gain filters pulled per 256-sample block, then the end-of-block step.
#include "dsp/graph/wave.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Minimal filter whose own work is one multiplication per sample, so that the cost of the graph
// around it shows in the timings.
class Gain : public wave::Filter
{
public:
    Gain(wave::Environment* e, float gain) : Filter(e), gain(gain) {}

    void process(wave::BasicBlock<float>* in, wave::BasicBlock<float>* out, int count, int) override
    {
        const float* x = in->data();
        float* y = out->data();
        // Rounds up to a multiple of four: 1 becomes 4, 33 becomes 36 and 256 stays 256. The loop
        // therefore reads and writes up to three samples past count, and both blocks need room for
        // them.
        const int n = (count + 3) & ~3;
        for (int i = 0; i < n; ++i)
            y[i] = x[i] * gain;
        out->setConstant(false);
    }

private:
    float gain;
};

void BM_FilterChain(benchmark::State& state)
{
    const int filters = static_cast<int>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    wave::Environment env(256, true);
    env.setSampleRate(48000.0f);
    wave::Input input(&env);
    // The filters are linked by raw pointer, so each one lives in its own allocation and does not
    // move when the vector grows.
    std::vector<std::unique_ptr<Gain>> chain;
    wave::Producer* last = &input;
    for (int i = 0; i < filters; ++i) {
        // Gains of 2 and 0.5 alternate, so the signal swings between 0.25 and 0.5 however long the
        // chain is and never drifts towards overflow or denormals.
        chain.push_back(std::make_unique<Gain>(&env, i % 2 ? 0.5f : 2.0f));
        chain.back()->setInput(last);
        last = chain.back().get();
    }
    std::vector<float> host(256, 0.25f);

    for (auto _ : state) {
        env.advanceFrame();
        input.setReadPointer(host.data(), count);
        benchmark::DoNotOptimize(last->pull(count)->data());
        env.processBlock(count, 0);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
// The first argument is the chain length and the second the block size, which must not exceed the
// 256 samples of the host buffer. The runs with 1 and 33 samples show how much of the cost is per
// block.
BENCHMARK(BM_FilterChain)->Args({1, 256})->Args({4, 256})->Args({8, 256})->Args({4, 1})->Args({4, 33});

// Pull overhead alone: every consumer after the first finds the block current.
void BM_RepeatedPull(benchmark::State& state)
{
    wave::Environment env(256, true);
    wave::Input input(&env);
    Gain gain(&env, 2.0f);
    gain.setInput(&input);
    std::vector<float> host(256, 0.25f);
    for (auto _ : state) {
        env.advanceFrame();
        input.setReadPointer(host.data(), 256);
        // No item count is set here, so the result is the time of a whole iteration: frame
        // advance, 16 pulls and the end-of-block step.
        for (int i = 0; i < 16; ++i)
            benchmark::DoNotOptimize(gain.pull(256));
        env.processBlock(256, 0);
    }
}
BENCHMARK(BM_RepeatedPull);

} // namespace
