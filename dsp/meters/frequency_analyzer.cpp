/*
 * Turns blocks of live audio into magnitude spectra. The first shared lock pulls the unread blocks
 * of the inputs into one ring per measurement and channel; at each quarter of the transform size
 * the latest samples are windowed, transformed and folded into the measurement's output by
 * maximum. SpectrumFft holds the tables, window and pass costs that all frames share, while each
 * SpectrumFftFrame holds its own buffers and progress. A frame goes through load, run until
 * complete, then magnitudes, and a change of transform size calls for a new load.
 */
#include "dsp/meters/frequency_analyzer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "dsp/kernels/fft_kernels.h"
#include "dsp/kernels/window_function.h"

namespace {

// Complex values are stored as four real parts followed by their four imaginary parts: value 5 has
// its real part at 9 and its imaginary part at 13.
inline int groupedRe(int j) { return (j >> 2) * 8 + (j & 3); }
inline int groupedIm(int j) { return groupedRe(j) + 4; }

// Sizes below this are transformed directly in one pass.
constexpr int smallestFast = 16;

int powerOfTwoAtOrAbove(int n)
{
    return n < 2 ? 1 : static_cast<int>(std::bit_ceil(static_cast<unsigned>(n)));
}

} // namespace

SpectrumFft::SpectrumFft(int maxSize)
    : allocated(std::max(powerOfTwoAtOrAbove(maxSize), smallestFast)), windowValues(allocated)
{
    permutation.resize(static_cast<std::size_t>(allocated / 2));
    passCosts.reserve(32);
    // The tables of every half-size do not depend on N: build them all once.
    int floats = 0;
    for (int h = 1; h <= allocated / 2; h *= 2) {
        // Entry k belongs to half-size 2^k, which is why pass p later asks for twiddles(p - 1).
        twiddleOffsets.push_back(floats);
        floats += fftTwiddleFloats(h);
    }
    twiddleValues.resize(floats);
    int k = 0;
    for (int h = 1; h <= allocated / 2; h *= 2, ++k)
        fftBuildTwiddles(twiddleValues.data() + twiddleOffsets[static_cast<std::size_t>(k)], h);
    setSize(allocated);
}

// Rounds up to a power of two, then caps at the allocated size: 3000 becomes 4096 if that much was
// allocated. The early return saves rebuilding the permutation and window when nothing changes.
void SpectrumFft::setSize(int size)
{
    const int wanted = std::min(powerOfTwoAtOrAbove(size), allocated);
    if (wanted == n)
        return;
    n = wanted;
    bits = std::countr_zero(static_cast<unsigned>(n));
    rebuild();
}

void SpectrumFft::rebuild()
{
    inverse = 1.0f / static_cast<float>(n);
    passCosts.clear();
    if (n < smallestFast) {
        passCosts.push_back(3 * n);
    } else {
        const int halfBits = bits - 1;
        for (int i = 0; i < n / 2; ++i)
            permutation[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(fftBitReverse(static_cast<std::uint32_t>(i), halfBits));
        // Passes 1 .. bits - 1 are the complex passes of the packed half-size
        // transform, pass `bits` unpacks the real spectrum.
        for (int p = 1; p <= bits; ++p)
            passCosts.push_back(p == 1 ? 3 * n : p >= 10 ? 2 * n : n);
    }
    // For n = 1024 there are ten passes: 3n for the first, n for each of the next eight and 2n for
    // the last, 13n or 13312 in all.
    total = 0;
    for (int c : passCosts)
        total += c;
    rebuildWindow();
}

void SpectrumFft::setWindow(int type, float parameter)
{
    if (type == windowType && parameter == windowParameter)
        return;
    windowType = type;
    windowParameter = parameter;
    rebuildWindow();
}

void SpectrumFft::rebuildWindow()
{
    float sum = 0.0f;
    // Asking for n values of an n + 1 point window leaves out the closing point, so the window is
    // periodic over n.
    makeWindowFunction(windowType, windowValues.data(), 0, n, n + 1, windowParameter, &sum);
    // A sine of amplitude 1 centred on a bin gives a magnitude of sum / 2, so this scale brings it
    // back to 1. With a flat window and n = 8 that is 4 * 2 / 8. A sum of 0 gives scale 0 instead
    // of a division by zero.
    scale = sum > 0.0f ? 2.0f / sum : 0.0f;
}

// Buffers take the allocated size, not the current one, so a later setSize never outgrows them.
SpectrumFftFrame::SpectrumFftFrame(const SpectrumFft* fft)
    : bufferA(fft->allocatedSize()), fft(fft), bufferB(fft->allocatedSize())
{
}

int SpectrumFftFrame::lastPass() const
{
    return fft->passCount();
}

// A frame may be loaded in several pieces, each multiplied by its own stretch of the window.
// Together they must cover 0 .. n, as samples left out keep old buffer contents, and all must come
// before run, whose even passes overwrite bufferA. Null samples stand for silence.
void SpectrumFftFrame::load(int offset, const float* samples, int count)
{
    pass = 1;
    position = 0;
    workDone = 0;
    output = nullptr;
    const int n = fft->size();
    offset = std::clamp(offset, 0, n);
    count = std::clamp(count, 0, n - offset);
    const float* w = fft->window() + offset;
    float* dst = bufferA.data() + offset;
    if (samples == nullptr) {
        std::fill(dst, dst + count, 0.0f);
        return;
    }
    for (int i = 0; i < count; ++i)
        dst[i] = samples[i] * w[i];
}

// Spends at most `work` units and returns whether the transform is complete; pass, position and
// workDone let the next call resume where this one stopped.
bool SpectrumFftFrame::run(int work)
{
    while (work > 0 && pass <= lastPass()) {
        const int cost = fft->passCost(pass);
        const int use = std::min(work, cost - workDone);
        workDone += use;
        work -= use;
        const bool butterflies = fft->size() >= smallestFast && pass < lastPass();
        if (butterflies) {
            // Butterflies of the pass, advanced in groups of four (8 values).
            const int items = fft->size() / 4;
            // Progress follows the share of the cost paid, rounded down to whole groups of four.
            // For n = 1024, 1000 of the first pass's 3072 units give 83 of 256 butterflies, so 80
            // are done. Paying the full cost always reaches items.
            const int target = workDone == cost ? items
                : static_cast<int>(static_cast<std::int64_t>(workDone) * items / cost) & ~3;
            if (target > position) {
                runPass(position, target);
                position = target;
            }
        }
        if (workDone == cost) {
            // The direct transform and the final unpacking cannot be split, so they run in one go
            // once their whole cost is paid.
            if (!butterflies)
                runPass(0, 0);
            ++pass;
            position = 0;
            workDone = 0;
        }
    }
    return isComplete();
}

void SpectrumFftFrame::runPass(int first, int last)
{
    const int n = fft->size();
    float* a = bufferA.data();
    float* b = bufferB.data();
    if (n < smallestFast) {
        // Direct transform into split form.
        const int h = n / 2;
        for (int k = 0; k <= h; ++k) {
            double re = 0.0, im = 0.0;
            for (int t = 0; t < n; ++t) {
                const double angle = -2.0 * M_PI * k * t / n;
                re += a[t] * std::cos(angle);
                im += a[t] * std::sin(angle);
            }
            // Real parts fill b[0 .. h] and imaginary parts b[h + 1 .. n - 1]. Bins 0 and h have
            // no imaginary part for real input, so n values suffice: n = 8 keeps five real and
            // three imaginary.
            b[k] = static_cast<float>(re);
            if (k > 0 && k < h)
                b[h + k] = static_cast<float>(im);
        }
        output = b;
        return;
    }
    const int bits = fft->log2Size();
    if (pass == 1) {
        // Input in natural order is read as complex pairs (even real, odd
        // imaginary) in bit-reversed order; half-size 1 needs no twiddle.
        const std::int32_t* perm = fft->permutation.data();
        for (int j = first; j < last; ++j) {
            const int ea = 2 * j, eb = ea + 1;
            const int ia = 2 * perm[ea], ib = 2 * perm[eb];
            const float ar = a[ia], ai = a[ia + 1], br = a[ib], bi = a[ib + 1];
            b[groupedRe(ea)] = ar + br;
            b[groupedIm(ea)] = ai + bi;
            b[groupedRe(eb)] = ar - br;
            b[groupedIm(eb)] = ai - bi;
        }
        return;
    }
    // Odd passes wrote B, even passes A.
    const float* src = (pass - 1) % 2 == 1 ? b : a;
    // The two buffers swap roles on each pass, so a pass never overwrites values it has yet to
    // read.
    float* dst = src == b ? a : b;
    if (pass < bits) {
        const int half = 1 << (pass - 1);
        fftButterflyPass(src, dst, first, last, half, fft->twiddles(pass - 1));
        return;
    }
    // The result stays in whichever buffer this pass wrote; output points at it until the next
    // load clears it.
    fftRealUnpack(src, dst, n, fft->twiddles(bits - 1));
    output = dst;
}

void SpectrumFftFrame::magnitudes(float* dst, int count, bool keepMaximum) const
{
    const int n = fft->size();
    const int h = n / 2;
    const float scale = fft->outputScale();
    for (int i = 0; i < count; ++i) {
        float m = 0.0f;
        if (output != nullptr) {
            // Bins above the half mirror those below, as for any real input: with n = 8, index 6
            // reads bin 2. Without a finished transform the magnitude is 0.
            int k = i % n;
            if (k > h)
                k = n - k;
            if (k == 0 || k == h)
                m = std::fabs(output[k]);
            else
                m = std::sqrt(output[k] * output[k] + output[h + k] * output[h + k]);
            m *= scale;
        }
        dst[i] = keepMaximum ? std::max(dst[i], m) : m;
    }
}

RealTimeFrequencyAnalyzer::SpectrumMeasurement::SpectrumMeasurement(RealTimeFrequencyAnalyzer* owner)
    : owner(owner), output(maxSize)
{
}

void RealTimeFrequencyAnalyzer::SpectrumMeasurement::lock()
{
    owner->lockShared();
}

void RealTimeFrequencyAnalyzer::SpectrumMeasurement::unlock()
{
    owner->unlockShared();
}

RealTimeFrequencyAnalyzer::RealTimeFrequencyAnalyzer(std::unique_ptr<IntervalTimer> timer)
    : hopTimer(timer ? std::move(timer) : std::make_unique<WindowsIntervalTimer>())
{
    transform.setWindow(windowKaiser, 72.0f);
    for (auto& m : measurements)
        m = std::make_unique<SpectrumMeasurement>(this);
    const int streams = measurementCount * maxChannels;
    rings.reserve(streams);
    frames.reserve(streams);
    for (int i = 0; i < streams; ++i) {
        // Rings and frames share the index m * maxChannels + c. The frames point to transform and
        // the measurements to this object, so it must stay at one address.
        rings.emplace_back(maxSize);
        frames.push_back(std::make_unique<SpectrumFftFrame>(&transform));
    }
}

RealTimeFrequencyAnalyzer::~RealTimeFrequencyAnalyzer() = default;

// Sizes up to 8192 give 185 ms, 16384 gives 371 and 32768 is held at 500.
int RealTimeFrequencyAnalyzer::staleMilliseconds(int n)
{
    return std::clamp(std::max(n, 8192) * 1000 / 44100, 20, 500);
}

// Both measurements share this count, so nested locks see spectra from one analysis and the input
// is consumed once. A new analysis needs the count to return to 0 first.
void RealTimeFrequencyAnalyzer::lockShared()
{
    if (lockCount++ == 0)
        analyse();
}

void RealTimeFrequencyAnalyzer::unlockShared()
{
    if (lockCount > 0)
        --lockCount;
}

void RealTimeFrequencyAnalyzer::analyse()
{
    for (auto& m : measurements)
        if (m->input == nullptr)
            return;
    for (auto& m : measurements)
        m->input->lock();

    IAudioSource* first = measurements[0]->input;
    const int length = first->blockLength();
    const int blocks = first->blockCount();
    transform.setSize(fftSize.get());
    const int n = transform.size();

    // After a long pause, more than 555 ms for sizes up to 8192, the rings hold old audio.
    // Clearing primed keeps it from being joined to the new samples.
    if (blocks >= 1 && hopTimer->elapsedMs() > 3 * staleMilliseconds(n)) {
        primed = false;
        writePos = 0;
        hopTimer->restart();
    }
    const int hop = std::max(n / 4, 1);

    // The second source is read with the first one's block geometry; a source
    // whose blocks are shorter, or fewer, reads as silence where it has none.
    std::array<int, measurementCount> channels{};
    std::array<int, measurementCount> available{};
    for (int m = 0; m < measurementCount; ++m) {
        IAudioSource* s = measurements[static_cast<std::size_t>(m)]->input;
        channels[static_cast<std::size_t>(m)] = std::clamp(s->channelCount(), 0, maxChannels);
        available[static_cast<std::size_t>(m)] = s->blockLength() >= length ? s->blockCount() : 0;
    }

    bool firstHop = true;
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < length;) {
            // Pieces end at hop boundaries, even if a size change left writePos between two: with
            // hop 1024 and writePos 1500 the next piece is at most 548. The wrap is tested at
            // these boundaries alone, so hop must divide maxSize.
            const int k = std::min(length - i, hop - writePos % hop);
            for (int m = 0; m < measurementCount; ++m) {
                IAudioSource* s = measurements[static_cast<std::size_t>(m)]->input;
                for (int c = 0; c < channels[static_cast<std::size_t>(m)]; ++c) {
                    float* dst = rings[static_cast<std::size_t>(m * maxChannels + c)].data() + writePos;
                    const float* src = b < available[static_cast<std::size_t>(m)] ? s->blockData(b, c) : nullptr;
                    if (src != nullptr)
                        std::memcpy(dst, src + i, static_cast<std::size_t>(k) * sizeof(float));
                    else
                        std::fill(dst, dst + k, 0.0f);
                }
            }
            writePos += k;
            i += k;
            if (writePos % hop == 0) {
                analyseHop(firstHop);
                if (writePos >= maxSize) {
                    primed = true;
                    writePos = 0;
                }
                hopTimer->restart();
            }
        }
    }

    for (auto& m : measurements)
        m->input->unlock();
}

void RealTimeFrequencyAnalyzer::analyseHop(bool& firstHop)
{
    const int n = transform.size();
    const int k = writePos;
    for (int m = 0; m < measurementCount; ++m) {
        SpectrumMeasurement& measurement = *measurements[static_cast<std::size_t>(m)];
        ++measurement.frames;
        const int channels = std::clamp(measurement.input->channelCount(), 0, maxChannels);
        for (int c = 0; c < channels; ++c) {
            const float* ring = rings[static_cast<std::size_t>(m * maxChannels + c)].data();
            SpectrumFftFrame& frame = *frames[static_cast<std::size_t>(m * maxChannels + c)];
            // Once n samples lie before writePos they are read in one piece. Otherwise the older
            // part comes from the ring's end: n = 4096 and k = 1024 take its last 3072 samples,
            // then the first 1024.
            if (k >= n) {
                frame.load(0, ring + k - n, n);
            } else {
                // Before the first wrap the missing past is silence.
                frame.load(0, primed ? ring + maxSize - (n - k) : nullptr, n - k);
                frame.load(n - k, ring, k);
            }
            // load has reset the progress, so the total work finishes the transform in this one
            // call.
            frame.run(transform.totalWork());
            // The first hop's first channel overwrites the output, so peaks of an earlier analysis
            // do not linger; further channels and hops raise it to their maximum.
            frame.magnitudes(measurement.output.data(), n, !(firstHop && c == 0));
        }
    }
    firstHop = false;
}
