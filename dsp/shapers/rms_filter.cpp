#include "dsp/shapers/rms_filter.h"

#include <algorithm>
#include <cmath>

RMSFilter::RMSFilter(wave::Environment* environment, float longestWindowMs)
    : wave::Filter(environment)
    , windowTime(environment, 0.0f)
    , longestMs(std::isfinite(longestWindowMs) ? std::max(longestWindowMs, 0.0f) : 0.0f)
    , squares(environment, 1)
{
    windowTime.setSmoothedValueRange(0.0f, longestMs);
    squares.setMaxDelay(longestWindowSamples());
    registerForReset();
}

int RMSFilter::longestWindowSamples() const
{
    const double n = 1.0 + std::floor(double(longestMs) * double(env->sampleRate()) / 1000.0);
    return n < double(1 << 26) ? int(n) : (1 << 26);
}

void RMSFilter::reset()
{
    squares.setMaxDelay(longestWindowSamples());
    squares.clear();
    sum = 0.0;
    written = 0;
    zeroSquares = 0;
    length = 0;
}

void RMSFilter::propertyChanged(AbstractProperty* property)
{
    if (property == &gain)
        length = 0;
}

void RMSFilter::process(wave::Block* input, wave::Block* output, int count, int)
{
    const wave::Block* window = windowTime.pull(count);
    const double wanted = 1.0 + std::floor(double(window->data()[0]) * 0.001 * double(env->sampleRate()));
    int n = wanted >= 1.0 ? int(std::min(wanted, double(squares.maxDelay()))) : 1;
    n = std::max(n, 1);
    const float g = gain.get();

    if (n != length) {
        length = n;
        squares.setDelay(n);
        scale = g * g / float(n);
        squares.clear();
        sum = 0.0;
        written = 0;
        zeroSquares = 0;
    }

    const float* x = input->data();
    float* y = output->data();
    const bool root = domain.get() == rootMeanSquare;
    if (n < 2) {
        if (input->isConstant()) {
            const float v = x[0];
            output->fillConstant(root ? g * v : v * v * g * g, count);
            return;
        }
        for (int i = 0; i < count; ++i)
            y[i] = root ? g * x[i] : x[i] * x[i] * g * g;
        output->setConstant(false);
        return;
    }

    // Squares go into the line; the ones leaving the window come out n back.
    float* sq = y;
    const int stride = input->isConstant() ? 0 : 1;
    for (int i = 0; i < count; ++i) {
        // A broken sample counts as silence; letting it into the line would
        // leave the running sum out of step with the window for good.
        const float v = x[i * stride];
        const float q = v * v;
        sq[i] = std::isfinite(q) ? q : 0.0f;
    }
    squares.write(sq, count);
    int last = count - 1;
    while (last >= 0 && sq[last] == 0.0f)
        --last;
    const std::int64_t zerosBefore = zeroSquares;
    zeroSquares = last < 0 ? std::min<std::int64_t>(zeroSquares + count, std::int64_t(1) << 40) : count - 1 - last;
    if (last < 0 && zerosBefore >= std::min<std::int64_t>(n, written)) {
        // Only zeros come in and only zeros leave: the sum stays as it is,
        // exactly, so every output sample is the last one again.
        written = std::min<std::int64_t>(written + count, std::int64_t(1) << 40);
        double s = sum;
        if (!(s > 0.0))
            s = 0.0;
        sum = s;
        const double m = double(scale) * s;
        std::fill(y, y + count, static_cast<float>(root ? std::sqrt(m) : m));
        output->setConstant(false);
        return;
    }
    // Nothing leaves before the window has filled; the squares leaving after
    // that are read straight from the line (as its read would copy them).
    const int fresh = int(std::min<std::int64_t>(std::max<std::int64_t>(n - written, 0), count));
    const int later = count - fresh;
    const int mask = squares.ringSize() - 1;
    const int start = int((std::int64_t(squares.writePosition()) + squares.base() - n - later) & mask);
    const float* ring = start < squares.filled() ? squares.ringData() : nullptr;
    written = std::min<std::int64_t>(written + count, std::int64_t(1) << 40);

    double s = sum;
    const double k = scale;
    for (int i = 0; i < count; ++i) {
        const float old = i < fresh || ring == nullptr ? 0.0f : ring[(start + i - fresh) & mask];
        s = s + double(sq[i]) - double(old);
        if (!(s > 0.0))
            s = 0.0; // rounding can take the sum just below zero
        const double m = k * s;
        y[i] = static_cast<float>(root ? std::sqrt(m) : m);
    }
    sum = s;
    output->setConstant(false);
}
