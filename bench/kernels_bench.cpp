// Vector kernels against plain per-sample loops on 256-sample blocks.
#include "dsp/kernels/vector_kernels.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Times each kernel on buffers of noise, in several cases beside a scalar loop for the same job.
// Buffers are filled before timing starts, and filter or smoothing state lives outside the timed
// loop so it runs on from block to block. DoNotOptimize on the outputs keeps the compiler from
// dropping the work. Items are counted in samples, per channel for stereo, so rates can be
// compared between benchmarks.
constexpr int block = 256;

// Inputs are noise from -1 to 1 inclusive, with constant attack and release times of 5 and 80. The
// seed is fixed, so two Buffers hold identical input, as the left and right channels do in the
// stereo benchmarks.
struct Buffers
{
    std::vector<float> in, out, attack, release;
    Buffers() : in(block), out(block), attack(block, 5.0f), release(block, 80.0f)
    {
        std::uint32_t s = 1;
        for (auto& v : in) {
            s = s * 1103515245u + 12345u;
            v = static_cast<float>((s >> 16) & 0x7FFF) / 32767.0f * 2.0f - 1.0f;
        }
    }
};

void BM_GainToDecibels_Scalar(benchmark::State& state)
{
    Buffers b;
    for (auto _ : state) {
        // A zero sample is first raised to 1e-10, which is -200 dB, and then clamped to -180. An
        // input of 0.5 gives about -6.02.
        for (int i = 0; i < block; ++i)
            b.out[i] = std::max(20.0f * std::log10(std::max(std::fabs(b.in[i]), 1e-10f)), -180.0f);
        benchmark::DoNotOptimize(b.out.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void BM_GainToDecibels_Kernel(benchmark::State& state)
{
    Buffers b;
    for (auto _ : state) {
        vectorGainToDecibels(b.in.data(), b.out.data(), block);
        benchmark::DoNotOptimize(b.out.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// The fixed-settings detector knee (Op-El, Versatile): range(0) the knee width.
void BM_DetectorKneeFixed(benchmark::State& state)
{
    Buffers b;
    const float knee = float(state.range(0));
    for (auto _ : state) {
        vectorDetectorKneeFixed(b.in.data(), -20.0f, knee, 4.0f, 60.0f, b.out.data(), block);
        benchmark::DoNotOptimize(b.out.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// The meters' scans: range(0) 0 maximum magnitude, 1 minimum magnitude, 2 maximum.
void BM_MeterScan(benchmark::State& state)
{
    Buffers b;
    const int kind = int(state.range(0));
    for (auto _ : state) {
        float e = kind == 0 ? vectorMaxAbs(b.in.data(), block, 0.0f)
                  : kind == 1 ? vectorMinAbs(b.in.data(), block, 1.0f)
                              : vectorMax(b.in.data(), block, -180.0f);
        // The scan yields a single number that nothing else reads, so it has to be passed here or
        // the call could be optimised away.
        benchmark::DoNotOptimize(e);
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void BM_DecibelsToGain_Scalar(benchmark::State& state)
{
    Buffers b;
    // Widens the noise to -60 to 60, so the conversion covers gains from 0.001 to 1000. The factor
    // 0.115129255 is ln(10)/20: -20 dB gives exp(-2.3025851), or 0.1.
    for (auto& v : b.in)
        v *= 60.0f;
    for (auto _ : state) {
        for (int i = 0; i < block; ++i)
            b.out[i] = std::exp(0.115129255f * b.in[i]);
        benchmark::DoNotOptimize(b.out.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void BM_DecibelsToGain_Kernel(benchmark::State& state)
{
    Buffers b;
    for (auto& v : b.in)
        v *= 60.0f;
    for (auto _ : state) {
        vectorDecibelsToGain(b.in.data(), b.out.data(), block);
        benchmark::DoNotOptimize(b.out.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// Per-sample times (the engine's automated case): the coefficients are
// recomputed for every sample.
void BM_Capacitor_Scalar(benchmark::State& state)
{
    Buffers b;
    double y = 0.0;
    const float scale = 48.0f;
    for (auto _ : state) {
        for (int i = 0; i < block; ++i) {
            const double x = std::fabs(b.in[i]);
            const double d = x - y;
            // A rising input uses the attack time, a falling or equal one the release time.
            const float t = d > 0 ? b.attack[i] : b.release[i];
            // Since exp(-2.3025851) is 0.1, a steady input closes 90% of the gap in t * scale
            // samples. With t = 5 that is 240 samples and k is about 0.00955; with t = 80 it is
            // 3840 samples and about 0.0006. A time of zero would divide by zero, so k is 1 and
            // the output jumps straight to the input.
            const double k = t == 0.0f ? 1.0 : 1.0 - std::exp(-2.3025851 / (t * scale));
            y += k * d;
            b.out[i] = static_cast<float>(y);
        }
        benchmark::DoNotOptimize(b.out.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void BM_Capacitor_Kernel(benchmark::State& state)
{
    Buffers b;
    // Rectified before timing, since the kernel is handed magnitudes; the scalar loop takes the
    // absolute value as it goes.
    for (auto& v : b.in)
        v = std::fabs(v);
    double y = 0.0;
    for (auto _ : state) {
        vectorCapacitor(b.in.data(), b.attack.data(), b.release.data(), b.out.data(), 48.0f, y, block);
        benchmark::DoNotOptimize(b.out.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// Ramped times: the kernel computes both coefficient sets once per group of four.
void BM_CapacitorRamped_Kernel(benchmark::State& state)
{
    Buffers b;
    // Attack climbs from 5 to 7.55 and release falls from 80 to 54.5 across the block, so
    // neighbouring samples have different times and both stay above zero.
    for (int i = 0; i < block; ++i) {
        b.in[i] = std::fabs(b.in[i]);
        b.attack[i] = 5.0f + 0.01f * i;
        b.release[i] = 80.0f - 0.1f * i;
    }
    double y = 0.0;
    for (auto _ : state) {
        vectorCapacitor(b.in.data(), b.attack.data(), b.release.data(), b.out.data(), 48.0f, y, block);
        benchmark::DoNotOptimize(b.out.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// Reuses the loop with constant times: it computes an exponential for each sample whether or not
// the times change, so it stands as the baseline for ramped times too.
void BM_CapacitorRamped_Scalar(benchmark::State& state)
{
    BM_Capacitor_Scalar(state);
}

// Three feedforward coefficients, then two feedback ones, which the scalar loop subtracts. Gain at
// zero frequency is 0.0144 / 0.0145, about 0.99.
const double lowPass[5] = {0.0036, 0.0072, 0.0036, -1.8227, 0.8372};

void BM_BiquadStereo_Scalar(benchmark::State& state)
{
    Buffers l, r;
    double s[2][4] = {};
    for (auto _ : state) {
        for (int c = 0; c < 2; ++c) {
            Buffers& b = c ? r : l;
            double* st = s[c];
            for (int i = 0; i < block; ++i) {
                const double x = b.in[i];
                const double y = lowPass[0] * x + lowPass[1] * st[0] + lowPass[2] * st[1] - lowPass[3] * st[2] -
                                 lowPass[4] * st[3];
                // State holds the last two inputs, then the last two outputs. The older slot of
                // each pair is written first; the other order would lose the previous value.
                st[1] = st[0];
                st[0] = x;
                st[3] = st[2];
                st[2] = y;
                b.out[i] = static_cast<float>(y);
            }
        }
        benchmark::DoNotOptimize(l.out.data());
        benchmark::DoNotOptimize(r.out.data());
    }
    state.SetItemsProcessed(state.iterations() * block * 2);
}

void BM_BiquadStereo_Kernel(benchmark::State& state)
{
    Buffers l, r;
    double s0[4] = {}, s1[4] = {};
    // A single run spans the whole block, so one set of five coefficients serves all 256 samples.
    const std::int32_t runs[1] = {block};
    for (auto _ : state) {
        vectorBiquadSegmentsStereo(l.in.data(), r.in.data(), l.out.data(), r.out.data(), block, runs, lowPass, 5, s0,
                                   s1);
        benchmark::DoNotOptimize(l.out.data());
        benchmark::DoNotOptimize(r.out.data());
    }
    state.SetItemsProcessed(state.iterations() * block * 2);
}

void BM_BiquadMono_Kernel(benchmark::State& state)
{
    Buffers b;
    double s[4] = {};
    const std::int32_t runs[1] = {block};
    for (auto _ : state) {
        vectorBiquadSegments(b.in.data(), b.out.data(), block, runs, lowPass, 5, s);
        benchmark::DoNotOptimize(b.out.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}

} // namespace

BENCHMARK(BM_DetectorKneeFixed)->Arg(0)->Arg(30);
BENCHMARK(BM_MeterScan)->DenseRange(0, 2);
BENCHMARK(BM_GainToDecibels_Scalar);
BENCHMARK(BM_GainToDecibels_Kernel);
BENCHMARK(BM_DecibelsToGain_Scalar);
BENCHMARK(BM_DecibelsToGain_Kernel);
BENCHMARK(BM_Capacitor_Scalar);
BENCHMARK(BM_Capacitor_Kernel);
BENCHMARK(BM_CapacitorRamped_Scalar);
BENCHMARK(BM_CapacitorRamped_Kernel);
BENCHMARK(BM_BiquadStereo_Scalar);
BENCHMARK(BM_BiquadStereo_Kernel);
BENCHMARK(BM_BiquadMono_Kernel);
