/*
 * Reduces the FFT bins to a sparse list of anchors, one at each column where the bin under the
 * axis changes, and lets those anchors carry all state over time. update() drives everything: it
 * rebuilds the map when the axis or FFT size has changed, folds a new frame into each anchor's
 * value, moves display towards value, and ends in buildCurve(). That interpolates between anchors
 * into work and smooths the result into output, which spectrum() hands out, so callers see the
 * state of the latest update().
 */
#include "editor/displays/analyser_presenter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/threads/interval_timer.h"
#include "dsp/kernels/vector_kernels.h"
#include "dsp/kernels/window_function.h"
#include "dsp/meters/display_sources.h"
#include "gui/core/canvas.h"
#include "gui/curves/curve.h"

namespace {

constexpr float log2Of1kHz = 9.965784f;
constexpr float silenceDb = -180.0f;
constexpr float averagePeakThreshold = 3.1622778e-5f;

float toDb(float magnitude)
{
    const float m = std::fabs(magnitude);
    // The negated test also catches NaN, which would otherwise pass through log10 into the curve.
    if (!(m > 1e-10f))
        return silenceDb;
    return std::max(20.0f * std::log10(m), silenceDb);
}

} // namespace

SpectrumPresenter::SpectrumPresenter(SpectrumSource* source)
    : source(source), timer(std::make_unique<WindowsIntervalTimer>())
{
    smoothingWidth.reclamp();
    recomputeGeometry();
    buildSmoothingKernel();
}

SpectrumPresenter::~SpectrumPresenter() = default;

void SpectrumPresenter::propertyChanged(AbstractProperty* property)
{
    if (property == &smoothingWidth) {
        buildSmoothingKernel();
        return;
    }
    if (property == &average) {
        // Averaging sums linear magnitudes from zero while live mode holds dB, so old values mean
        // nothing after a switch and the sum restarts.
        averagedFrames = 0;
        for (Anchor& a : anchors) {
            a.value = average.get() ? 0.0f : floorDb.get();
            a.display = floorDb.get();
        }
        return;
    }
    recomputeGeometry();
    // Tilt is added to levels after the bins are read, so the map stays valid.
    if (property != &tilt)
        mapDirty = true;
}

void SpectrumPresenter::recomputeGeometry()
{
    const int n = pointCount.get();
    const float range = maxLogFrequency.get() - minLogFrequency.get();
    // One point or an empty range has no slope; keep the terms finite.
    octavesPerPoint = n > 1 ? range / float(n - 1) : 0.0f;
    // The fractional point of 1 kHz, where tilt adds nothing. The default axis with 101 points
    // gives 5.643856 * 100 / 9.965784, about 56.6.
    pivot = range != 0.0f ? (log2Of1kHz - minLogFrequency.get()) * float(n - 1) / range : 0.0f;
}

void SpectrumPresenter::buildSmoothingKernel()
{
    const int w = std::clamp(smoothingWidth.get(), 1, 16);
    float sum = 0.0f;
    makeWindowFunction(windowHann, kernel.data(), 1, w, w + 2, 0.0f, &sum);
    const float scale = sum > 0.0f ? 1.0f / sum : 1.0f;
    for (int i = 0; i < w; ++i)
        kernel[i] *= scale;
    for (int i = w; i < 16; ++i)
        kernel[i] = 0.0f;
}

const float* SpectrumPresenter::spectrum(int& count, float& floor, float& slope)
{
    count = pointCount.get();
    floor = floorDb.get();
    slope = tilt.get();
    return output.data();
}

float SpectrumPresenter::riseTimeConstant() const
{
    // An FFT size of 2048 at 44100 Hz gives responseTime itself; 4096 doubles the default 0.025 s
    // to 0.05 s.
    return float(mapFftSize) * responseTime.get() * 21.533203f / sampleRate.get();
}

float SpectrumPresenter::focusWeight(std::int32_t point) const
{
    if (focusPoint.get() < 0)
        return 0.0f;
    const float width = float(pointCount.get()) * 0.1f;
    // Points within a fifth of width count as distance 0. With 500 points width is 50 and that
    // flat part 10, so a point 35 away has d = 25 and weight 1 - 0.25 = 0.75.
    const int d = std::max(std::abs(point - focusPoint.get()) - int(width * 0.2f), 0);
    if (float(d) < width) {
        const float r = float(d) / width;
        return 1.0f - r * r;
    }
    return 0.0f;
}

void SpectrumPresenter::rebuildBinMap()
{
    const std::int32_t n = std::max(pointCount.get(), 0);
    const std::int32_t fft = source != nullptr ? std::max(source->fftSize(), 0) : 0;
    const double lo = minLogFrequency.get();
    const double step = n > 1 ? (double(maxLogFrequency.get()) - lo) / double(n - 1) : 0.0;
    const double rate = sampleRate.get();

    spareAnchors.clear();
    std::size_t cursor = 0;
    std::int32_t previous = -1;
    if (fft > 0 && rate > 0.0) {
        for (std::int32_t i = 0; i < n; ++i) {
            const double f = std::exp2(lo + double(i) * step);
            const double raw = std::clamp(double(fft) * f / rate, -1.0, double(fft));
            const std::int32_t bin = std::min(std::int32_t(raw), fft / 2 - 1);
            if (bin != previous && bin >= 0) {
                Anchor a;
                a.point = i;
                a.lastBin = bin;
                a.value = average.get() ? 0.0f : floorDb.get();
                a.display = floorDb.get();
                // Old anchors are indexed by the old FFT size, so mapFftSize may change only after
                // this loop: going from 2048 to 4096, new bin 100 looks for old bin 50. The
                // forward-only cursor relies on ascending bins.
                const std::int64_t m = std::int64_t(bin) * mapFftSize / fft;
                while (cursor < anchors.size() && anchors[cursor].lastBin < m)
                    ++cursor;
                // Carrying levels over keeps the curve from collapsing at a rebuild. Anchors
                // resting near the old floor are not carried, so they start at the new one.
                if (cursor < anchors.size() && !stale && anchors[cursor].display > mapFloor + 1.0f
                    && (cursor != 0 || anchors[cursor].lastBin == m)) {
                    a.value = anchors[cursor].value;
                    a.display = anchors[cursor].display;
                }
                spareAnchors.push_back(a);
            }
            previous = bin;
        }
    }
    anchors.swap(spareAnchors);
    mapFftSize = fft;
    mapFloor = floorDb.get();
    // The buffers only grow. The 16 extra slots in work hold the history that the smoothing filter
    // needs before column 0.
    if (output.size() < n) {
        work.resize(n + 16);
        output.resize(std::max(n, 1));
    }
    mapDirty = false;
}

void SpectrumPresenter::update(int milliseconds)
{
    const std::int32_t fft = source != nullptr ? source->fftSize() : 0;
    if (mapDirty || fft != mapFftSize)
        rebuildBinMap();

    // Input. A presenter without a source takes no frames, as a stopped one.
    const bool live = !average.get();
    bool taken = false;
    if (source != nullptr && acquire.get()) {
        const std::int32_t c = source->frameCount();
        const float* magnitudes = source->spectrum();
        if (c != lastFrame && magnitudes != nullptr) {
            taken = true;
            lastFrame = c;
            std::int32_t b = 0;
            float peak = 0.0f;
            for (Anchor& a : anchors) {
                float m = 0.0f;
                // b runs on from anchor to anchor, so an anchor covers the bins skipped since the
                // previous one and a narrow peak between two columns still counts.
                for (; b <= a.lastBin; ++b)
                    m = std::max(m, magnitudes[b]);
                b = std::max(b, a.lastBin + 1);
                if (live) {
                    const float level = toDb(m) + (float(a.point) - pivot) * octavesPerPoint * tilt.get();
                    a.value = std::max(level, floorDb.get());
                } else {
                    a.value += m;
                    peak = std::max(peak, m);
                }
            }
            timer->restart();
            stale = false;
            // Quieter frames do not raise the divisor, so silence does not pull the average down.
            if (peak > averagePeakThreshold)
                ++averagedFrames;
        }
    }
    if (!taken && !stale && live) {
        // Sizes up to 8192 give t = 185, so input counts as lost after 555 ms; the cap of 500
        // limits that to 1500 ms. The values then drop to the floor and display follows at the
        // normal fall rate.
        const std::int32_t t = std::clamp(std::max(mapFftSize, 8192) * 1000 / 44100, 20, 500);
        if (timer->elapsedMs() > 3 * t) {
            stale = true;
            for (Anchor& a : anchors)
                a.value = floorDb.get();
        }
    }

    // Displayed values.
    const float seconds = float(milliseconds) / 1000.0f;
    if (!live) {
        // The sum is divided by the frame count, and faded in until size times count reaches half
        // a second of samples. With 2048 at 44100 Hz, 5 frames are scaled by 0.46 / 5 and 11
        // frames by 1 / 11.
        const std::int32_t k = averagedFrames;
        const float factor = std::min(2.0f * float(mapFftSize) * float(k) / sampleRate.get(), 1.0f)
            / float(std::max(k, 1));
        for (Anchor& a : anchors)
            a.display = toDb(factor * a.value) + (float(a.point) - pivot) * octavesPerPoint * tilt.get();
    } else {
        const float ta = riseTimeConstant();
        const float rise = ta > 0.0f ? 1.0f - std::pow(10.0f, -seconds / ta) : 1.0f;
        // Holding fades the decay out over 350 ms and letting go fades it in over one second, so
        // the fall does not stop or start abruptly.
        if (holdPeaks.get()) {
            if (!(std::fabs(fallAmount) <= FLT_EPSILON))
                fallAmount = std::max(fallAmount - float(milliseconds) * 0.0028571428f, 0.0f);
        } else if (!(std::fabs(fallAmount - 1.0f) <= FLT_EPSILON)) {
            fallAmount = std::min(fallAmount + float(milliseconds) * 0.001f, 1.0f);
        }
        const float release = releaseTime.get();
        const float fall = (release > 0.0f ? 1.0f - std::pow(10.0f, -seconds / release) : 1.0f) * fallAmount;
        for (Anchor& a : anchors) {
            const float weight = focusWeight(a.point);
            const float e = a.value - a.display;
            if (e > 0.0f)
                a.display += (1.0f - focusRiseDamping.get() * weight) * rise * e;
            else
                a.display += (1.0f - focusFallDamping.get() * weight) * fall * e;
        }
    }
    buildCurve();
}

void SpectrumPresenter::buildCurve()
{
    const std::size_t n = anchors.size();
    if (n < 4) {
        for (std::int32_t i = 0; i < output.size(); ++i)
            output[i] = floorDb.get();
        return;
    }
    const std::int32_t count = pointCount.get();
    float* y = work.data() + 16;
    auto anchorY = [this](const Anchor& a) {
        float v = a.display;
        for (gui::ICurve* c : offsetCurves)
            v += c->value(float(a.point));
        return v;
    };
    gui::Cubic segment;
    float yPrev = anchorY(anchors[0]);
    float yk = yPrev;
    float yNext = anchorY(anchors[1]);
    float yNext2 = anchorY(anchors[2]);
    // Slides a window of four anchors along the curve, with x counted from x0. The first segment
    // has no left neighbour, so its own height is repeated at column -1. Afterwards yk and yNext
    // hold the last two anchors, which the code below relies on.
    for (std::size_t k = 0; k + 2 < n; ++k) {
        const std::int32_t x0 = anchors[k].point;
        const std::int32_t x1 = anchors[k + 1].point;
        if (x1 - x0 < 2) {
            y[x0] = yk;
        } else {
            const float xp = k == 0 ? -1.0f - float(x0) : float(anchors[k - 1].point - x0);
            segment.fitSegment({xp, yPrev}, {0.0f, yk}, {float(x1 - x0), yNext},
                               {float(anchors[k + 2].point - x0), yNext2});
            for (std::int32_t j = x0; j < x1; ++j)
                y[j] = segment.value(float(j - x0));
        }
        yPrev = yk;
        yk = yNext;
        yNext = yNext2;
        if (k + 3 < n)
            yNext2 = anchorY(anchors[k + 3]);
    }
    // The last pair is flat.
    const std::int32_t xa = anchors[n - 2].point;
    const std::int32_t xb = anchors[n - 1].point;
    for (std::int32_t j = xa; j < xb; ++j)
        y[j] = yk;
    y[xb] = yNext;
    for (int i = 1; i <= 16; ++i)
        y[-i] = y[0];
    for (std::int32_t j = xb + 1; j < count; ++j)
        y[j] = floorDb.get();

    const std::int32_t w = std::clamp(smoothingWidth.get(), 1, 16);
    // Each column takes the highest of itself and the w - 1 columns to its right; going left to
    // right reads only columns not yet replaced. A peak at column 20 with w = 3 thus fills 18 to
    // 20, and the filter, looking back over those with taps that sum to 1, returns its full height
    // there.
    for (std::int32_t j = 0; j < count; ++j) {
        const std::int32_t end = std::min(j + w, count);
        float m = y[j];
        for (std::int32_t t = j + 1; t < end; ++t)
            m = std::max(m, y[t]);
        y[j] = m;
    }
    vectorFir(y, output.data(), count, kernel.data(), w);
}
