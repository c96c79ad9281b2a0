#pragma once
// Drives single-rate signal graphs block by block from sample vectors, for
// tests of graph blocks at several sample rates and block sizes.
#include "dsp/graph/wave.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <vector>

namespace testsupport {

// A producer of one constant block value.
class ConstantSource : public wave::Source
{
public:
    ConstantSource(wave::Environment* environment, float value) : wave::Source(environment), value(value) {}

    void produce(wave::Block* block, int count, int) override { block->fillConstant(value, count); }

    float value;
};

// Plays a prepared signal at its environment's rate, then zeros; counts its
// produce calls. A reset starts it over.
class SignalPlayer : public wave::Source
{
public:
    SignalPlayer(wave::Environment* environment, const std::vector<float>* signal)
        : wave::Source(environment), signal(signal)
    {
    }

    void produce(wave::Block* block, int count, int) override
    {
        for (int i = 0; i < count; ++i) {
            const std::size_t k = position + std::size_t(i);
            block->data()[i] = k < signal->size() ? (*signal)[k] : 0.0f;
        }
        position += std::size_t(count);
        ++calls;
        block->setConstant(false);
    }
    void reset() override { position = 0; }

    const std::vector<float>* signal;
    std::size_t position = 0;
    int calls = 0;
};

class BlockRunner
{
public:
    explicit BlockRunner(float sampleRate, int maxBlockSize = 256) : env(maxBlockSize, false)
    {
        env.setSampleRate(sampleRate);
    }

    // A graph input that reads the given samples (kept alive by the runner).
    wave::Input* input(std::vector<float> samples)
    {
        inputs.emplace_back(&env);
        data.push_back(std::move(samples));
        return &inputs.back();
    }

    // Pulls every output for frames of blockSize samples until `length`
    // samples have run. before(position) runs ahead of each block, after(position,
    // count) after the outputs were read.
    std::vector<std::vector<float>> run(const std::vector<wave::Producer*>& outputs, std::size_t length,
                                        int blockSize, const std::function<void(std::size_t)>& before = {},
                                        const std::function<void(std::size_t, int)>& after = {})
    {
        std::vector<std::vector<float>> ys(outputs.size(), std::vector<float>(length, 0.0f));
        for (std::size_t pos = 0; pos < length;) {
            const int count = static_cast<int>(std::min<std::size_t>(std::size_t(blockSize), length - pos));
            if (before)
                before(pos);
            frame(outputs, pos, count, &ys);
            if (after)
                after(pos, count);
            pos += std::size_t(count);
        }
        return ys;
    }

    // One frame of count samples at input position pos; stores the outputs
    // into ys when given. Allocates nothing.
    void frame(const std::vector<wave::Producer*>& outputs, std::size_t pos, int count,
               std::vector<std::vector<float>>* ys = nullptr)
    {
        env.advanceFrame();
        std::size_t k = 0;
        for (wave::Input& in : inputs) {
            const std::vector<float>& d = data[k++];
            const std::size_t start = std::min(pos, d.size());
            in.setReadPointer(d.data() + start, static_cast<int>(std::min<std::size_t>(count, d.size() - start)));
        }
        for (std::size_t o = 0; o < outputs.size(); ++o) {
            const wave::Block* b = outputs[o]->pull(count);
            if (ys != nullptr)
                for (int i = 0; i < count; ++i)
                    (*ys)[o][pos + std::size_t(i)] = b->isConstant() ? b->data()[0] : b->data()[i];
        }
        env.processBlock(count, 0);
    }

    std::vector<float> run(wave::Producer& output, std::size_t length, int blockSize,
                           const std::function<void(std::size_t)>& before = {})
    {
        return run(std::vector<wave::Producer*>{&output}, length, blockSize, before)[0];
    }

    wave::Environment env;

private:
    std::deque<wave::Input> inputs;
    std::vector<std::vector<float>> data;
};

// Uniform noise in [-amplitude, amplitude] from a fixed linear congruential sequence.
inline std::vector<float> noise(std::size_t n, float amplitude = 1.0f, std::uint32_t seed = 12345)
{
    std::vector<float> v(n);
    for (float& x : v) {
        seed = seed * 1103515245u + 12345u;
        x = amplitude * (static_cast<float>((seed >> 16) & 0x7fff) / 16384.0f - 1.0f);
    }
    return v;
}

// Level-like input: noise stretches, digital silence, a NaN and a jump.
inline std::vector<float> levelProgramme(std::size_t n, std::uint32_t seed)
{
    std::vector<float> v = noise(n, 1.0f, seed);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t part = (i / 500) % 5;
        v[i] = part == 1 ? 0.0f : std::fabs(v[i]) * (part == 3 ? 8.0f : 1.0f);
    }
    v[n / 3] = std::numeric_limits<float>::quiet_NaN();
    return v;
}

inline double maxAbsDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double worst = 0.0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(double(a[i]) - double(b[i])));
    return worst;
}

inline const float testSampleRates[] = {44100.0f, 48000.0f, 96000.0f};
inline const int testBlockSizes[] = {1, 7, 64, 256};

} // namespace testsupport
