// Cost of the biquad cascade per 256-sample block (static design, one run per
// section; and a design that changes every 4 samples), and of designing an
// analog prototype with its bilinear sections.
#include "dsp/filters/analog_filter_prototype.h"
#include "dsp/filters/biquad_filter.h"
#include "dsp/graph/wave.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Low-pass cascade built from a Butterworth prototype of order 2 * sections. The prototype is
// designed once; its sections are transformed again in each coefficient call, and runStep sets how
// many samples share one result.
class DesignedFilter : public BiquadFilter
{
public:
    DesignedFilter(wave::Environment* env, int sections, int runStep)
        : BiquadFilter(env, sections, 4, 0), runStep(runStep)
    {
        proto.setFrequency(0.1, 10.0);
        proto.design(AnalogFilterPrototype::Butterworth, AnalogFilterPrototype::LowPass, float(2 * sections),
                     0.70710677f, 1.0f);
    }

    void computeCoefficients(int count, BiquadState& state) override
    {
        state.setActiveSections(proto.sectionCount());
        // Cuts count samples into runs of runStep, the last one shorter if needed. The tangent's
        // argument alternates between 0.05 and 0.0501, so neighbouring runs differ: a count of 256
        // gives 64 runs at step 4 and one at step 256.
        for (int start = 0; start < count; start += runStep)
        {
            const double k = std::tan(0.05 + 0.0001 * (start / runStep % 2));
            for (int s = 0; s < proto.sectionCount(); ++s)
                proto.section(s).bilinear(k, state.structure(), coefficients + 5 * s);
            state.pushRun(std::min(runStep, count - start), coefficients, 1.0f);
        }
    }

private:
    AnalogFilterPrototype proto;
    // Five values per section, so 40 holds eight sections, the most the benches ask for. Raise it
    // along with that count.
    double coefficients[40] = {};
    int runStep;
};

void BM_BiquadBlock(benchmark::State& state)
{
    const int sections = static_cast<int>(state.range(0));
    const int runStep = static_cast<int>(state.range(1));
    wave::Environment env(256, true);
    env.setSampleRate(48000.0f);
    wave::Input input(&env);
    DesignedFilter filter(&env, sections, runStep);
    filter.setInput(&input);
    std::vector<float> x(256);
    for (int i = 0; i < 256; ++i)
        x[i] = std::sin(0.01f * i);
    for (auto _ : state)
    {
        // The new frame and its input come before the pull, so the pull works on this block's
        // samples.
        env.advanceFrame();
        input.setReadPointer(x.data(), 256);
        benchmark::DoNotOptimize(filter.pull(256)->data());
        env.processBlock(256, 0);
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
// Args: sections, then samples per run.
BENCHMARK(BM_BiquadBlock)->Args({ 1, 256 })->Args({ 4, 256 })->Args({ 8, 256 })->Args({ 4, 4 });

void BM_PrototypeDesign(benchmark::State& state)
{
    const auto family = static_cast<int32_t>(state.range(0));
    AnalogFilterPrototype proto;
    proto.setFrequency(0.2, 5.0);
    double coefficients[5];
    for (auto _ : state)
    {
        // The design sits inside the loop because it is part of the measured cost. Sections
        // overwrite the same five values, as no filter runs on them.
        proto.design(family, AnalogFilterPrototype::HighPass, 12.0f, 0.70710677f, 1.0f);
        for (int s = 0; s < proto.sectionCount(); ++s)
            proto.section(s).bilinear(0.1, BiquadStructure::DirectForm, coefficients);
        benchmark::DoNotOptimize(coefficients);
    }
}
BENCHMARK(BM_PrototypeDesign)->Arg(AnalogFilterPrototype::Butterworth)->Arg(AnalogFilterPrototype::Elliptic);

} // namespace
