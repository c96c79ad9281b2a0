#pragma once
// Per-sample arrays of parameter blocks for kernels that read every sample.
// A constant block promises its value in sample 0 only, so its value is
// spread over a work block of the same environment first.
#include "dsp/graph/wave.h"

class SampleSpreader
{
public:
    explicit SampleSpreader(wave::Environment* environment) : work(environment) {}

    const float* samples(const wave::Block* block, int count)
    {
        if (!block->isConstant())
            return block->data();
        return constant(block->data()[0], count);
    }

    // count samples of value.
    const float* constant(float value, int count)
    {
        const bool same = value == spread || (value != value && spread != spread);
        if (!same || count > filled || work.data() != filledData) {
            work.fillConstant(value, count);
            spread = value;
            filled = count;
            filledData = work.data();
        }
        return work.data();
    }

private:
    wave::Block work;
    float spread = 0.0f;
    int filled = 0;
    const float* filledData = nullptr;
};
