#pragma once
// Small graph nodes shared by the signal-graph tests. None of them allocates
// while producing.
#include "dsp/graph/wave.h"

#include <array>
#include <cmath>

namespace wavetest {

using wave::BasicBlock;
using wave::Environment;

// Writes start, start + 1, ... (or a constant) and records each produce call.
class CountingSource : public wave::Source
{
public:
    explicit CountingSource(Environment* e, float start = 1.0f, bool constant = false)
        : Source(e), start(start), constant(constant)
    {
    }

    void produce(BasicBlock<float>* block, int count, int mode) override
    {
        if (calls < static_cast<int>(modes.size()))
            modes[static_cast<std::size_t>(calls)] = mode;
        ++calls;
        lastCount = count;
        if (constant) {
            block->fillConstant(start, count);
            return;
        }
        for (int i = 0; i < count; ++i)
            block->data()[i] = start + static_cast<float>(i);
        block->setConstant(false);
    }

    void reset() override { ++resets; }
    bool isIdle() const override { return idle; }

    float start;
    bool constant;
    bool idle = true;
    int calls = 0;
    int resets = 0;
    int lastCount = 0;
    std::array<int, 8> modes{};
};

// out = gain * in; a constant input gives a constant output.
class GainFilter : public wave::Filter
{
public:
    GainFilter(Environment* e, float gain) : Filter(e), gain(gain) {}

    void process(BasicBlock<float>* in, BasicBlock<float>* out, int count, int) override
    {
        ++calls;
        if (in->isConstant()) {
            out->fillConstant(in->data()[0] * gain, count);
            return;
        }
        const float* x = in->data();
        float* y = out->data();
        const int n = (count + 3) & ~3;
        for (int i = 0; i < n; ++i)
            y[i] = x[i] * gain;
        out->setConstant(false);
    }

    void reset() override { ++resets; }

    float gain;
    int calls = 0;
    int resets = 0;
};

// Lives in a sub-environment of factor F: pulls its parent-rate input with
// count / F and repeats every sample F times.
class HoldUpsampler : public wave::Filter
{
public:
    HoldUpsampler(wave::SubEnvironment* e) : Filter(e), sub(e) {}

    void produce(BasicBlock<float>* block, int count, int) override
    {
        const int f = sub->factor();
        BasicBlock<float>* in = pullInput(count / f);
        for (int i = 0; i < count; ++i)
            block->data()[i] = in->data()[i / f];
        block->setConstant(in->isConstant());
    }
    void process(BasicBlock<float>*, BasicBlock<float>*, int, int) override {}

    wave::SubEnvironment* sub;
};

// Lives in the parent: pulls its oversampled input with count x F and keeps
// the first sample of each group.
class PickDecimator : public wave::Filter
{
public:
    PickDecimator(Environment* e, wave::SubEnvironment* sub) : Filter(e), sub(sub) {}

    void produce(BasicBlock<float>* block, int count, int) override
    {
        const int f = sub->factor();
        BasicBlock<float>* in = pullInput(count * f);
        for (int i = 0; i < count; ++i)
            block->data()[i] = in->data()[i * f];
        block->setConstant(in->isConstant());
    }
    void process(BasicBlock<float>*, BasicBlock<float>*, int, int) override {}

    wave::SubEnvironment* sub;
};

// Three outputs: x, 2x and, handed on, the input block itself.
class SplitFilter : public wave::MultiFilter
{
public:
    explicit SplitFilter(Environment* e) : MultiFilter(e, 3) {}

    void process(BasicBlock<float>* const* in, BasicBlock<float>** out, int count, int) override
    {
        ++calls;
        for (int i = 0; i < count; ++i) {
            out[0]->data()[i] = in[0]->data()[i];
            out[1]->data()[i] = 2.0f * in[1]->data()[i];
        }
        out[0]->setConstant(false);
        out[1]->setConstant(false);
        out[2] = in[2];
    }

    void reset() override { ++resets; }

    int calls = 0;
    int resets = 0;
};

// Swaps channels 0 and 1.
class SwapFilter : public wave::MultiFilter
{
public:
    explicit SwapFilter(Environment* e) : MultiFilter(e, 2, wave::noOwnBlock) {}

    void process(BasicBlock<float>* const* in, BasicBlock<float>** out, int, int) override
    {
        ++calls;
        out[0] = in[1];
        out[1] = in[0];
    }

    int calls = 0;
};

} // namespace wavetest
