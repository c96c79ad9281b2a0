#include "dsp/shapers/rms_filter.h"

#include <algorithm>
#include <cmath>

RMSFilter::RMSFilter(wave::Environment* environment, float longestWindowMs)
    : wave::Filter(environment)
    , windowTime(environment, 0.0f)
    , longestMs(std::isfinite(longestWindowMs) ? std::max(longestWindowMs, 0.0f) : 0.0f)
    , squares(environment, 1)
    , leaving(environment)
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
    // Nothing leaves before the window has filled.
    float* old = leaving.data();
    const int fresh = int(std::min<std::int64_t>(std::max<std::int64_t>(n - written, 0), count));
    std::fill(old, old + fresh, 0.0f);
    squares.read(n, old + fresh, count - fresh);
    written = std::min<std::int64_t>(written + count, std::int64_t(1) << 40);

    double s = sum;
    const double k = scale;
    for (int i = 0; i < count; ++i) {
        s = s + double(sq[i]) - double(old[i]);
        if (!(s > 0.0))
            s = 0.0; // rounding can take the sum just below zero
        const double m = k * s;
        y[i] = static_cast<float>(root ? std::sqrt(m) : m);
    }
    sum = s;
    output->setConstant(false);
}
