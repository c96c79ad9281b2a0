/*
 * Keeps a sliding window of curve samples, one per pixel column, and derives from it how far the
 * curve reaches up and down around the centre column. init fills the window except for its newest
 * slot, so next has to be called first with firstColumn and then with consecutive columns, each
 * call adding the sample h columns ahead.
 */
#include "gui/render/column_evaluator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gui/core/canvas.h"

namespace gui {

namespace {
constexpr std::int32_t monotoneMark = -1048576;
} // namespace

float ColumnEvaluator::sample(float column) const
{
    return curve->value(column * inverseScale) * scale + offset;
}

void ColumnEvaluator::init(float s, ICurve& c, float lineWidth, float edgeWidth, std::int32_t firstColumn, float o)
{
    scale = s;
    inverseScale = 1 / s;
    curve = &c;
    offset = o;
    edge = s * edgeWidth;
    line = s * lineWidth;
    const float half = std::trunc((edge + line) * 0.5f + 0.495f);
    if (!(half >= 0))
        window = 3;
    else if (half > 51)
        window = 105;
    else
        window = 2 * std::int32_t(half) + 3;
    const std::int32_t n = window, h = n / 2;
    std::memset(samples, 0, sizeof samples);
    std::memset(differences, 0, sizeof differences);
    start = 0;
    for (std::int32_t k = 1; k < n; ++k) {
        samples[k] = sample(float(firstColumn + k - h - 1));
        if (k >= 2)
            differences[k - 1] = samples[k] - samples[k - 1];
    }
    if (n >= 11) {
        monotoneCounter = curve->isComplex() ? monotoneMark : 0;
        sumBefore = 0;
        sumAfter = 0;
        for (std::int32_t k = 1; k <= h - 1; ++k)
            sumBefore += differences[k];
        for (std::int32_t k = h; k <= 2 * h - 2; ++k)
            sumAfter += differences[k];
    }
    // m is the stroke's half width in columns, and the weights share out 1 over it with a
    // fractional last one. For line + edge = 4, m is 2.5 and the weights are 0.4, 0.4 and 0.2.
    const float m = std::max(1.0f, (line + edge + 1) / 2);
    for (std::int32_t k = 0; k < h; ++k)
        weights[k] = std::min(std::max(m - float(k), 0.0f), 1.0f) / m;
}

ColumnEvaluator::Slopes ColumnEvaluator::next(std::int32_t column)
{
    const std::int32_t n = window, h = n / 2;
    start += 1;
    // Moves the window back to the front before it would run past the 128 slots.
    if (start + n >= 127) {
        std::memmove(samples, samples + start, sizeof(float) * std::size_t(n));
        std::memmove(differences, differences + start, sizeof(float) * std::size_t(n));
        start = 0;
    }
    const std::int32_t last = start + n - 1;
    samples[last] = sample(float(h + column));
    const float newest = samples[last] - samples[last - 1];
    const float previous = differences[last - 2];
    differences[last - 1] = newest;
    const std::int32_t centre = start + h;

    float backward = 0, forward = 0;
    bool useSums = false;
    if (n >= 11) {
        sumBefore += differences[centre - 1] - differences[start];
        sumAfter += differences[last - 2] - differences[centre - 1];
        // A change of sign between neighbouring differences switches to the loop below until n
        // further columns have passed without one, when the turn has left the window. Complex
        // curves start at the mark and stay on the running sums.
        if (monotoneCounter < monotoneMark + 1 || newest * previous >= 0) {
            if (monotoneCounter > -2147483647)
                --monotoneCounter;
            useSums = monotoneCounter < 1;
        } else {
            monotoneCounter = n;
        }
    }
    if (useSums) {
        backward = weights[0] * sumBefore + weights[h - 1] * differences[start];
        forward = weights[0] * sumAfter + weights[h - 1] * newest;
    } else {
        // Terms against the running direction count only if they are larger in magnitude, so a
        // peak does not cancel out: with a total of 0.4, a term of -0.1 is dropped and one of -0.5
        // gives -0.1.
        auto accumulate = [](float& total, float term) {
            if (term * total >= 0 || std::fabs(term) > std::fabs(total))
                total += term;
        };
        for (std::int32_t k = 0; k < h; ++k) {
            accumulate(backward, weights[k] * differences[centre - 1 - k]);
            accumulate(forward, weights[k] * differences[centre + k]);
        }
    }
    Slopes out {std::max(backward, 0.0f), std::max(-backward, 0.0f)};
    if (forward <= 0)
        out.up = std::max(out.up, -forward);
    else
        out.down = std::max(out.down, forward);
    return out;
}

} // namespace gui
