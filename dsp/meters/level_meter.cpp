#include "dsp/meters/level_meter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/kernels/vector_kernels.h"
#include "dsp/kernels/vector_kernels_avx2.h"

#include <immintrin.h>

namespace {

constexpr std::int32_t maxFrameCount = 0x3FFFFFFF; // 30 bits; the flags take the top two
// posted: samples in the low 48 bits, the count of reset posts above them.
constexpr int postedResetShift = 48;
constexpr std::int32_t maxAge = std::numeric_limits<std::int32_t>::max() / 2;

std::int32_t toSamples(double samples)
{
    if (!(samples > 0.0))
        return 0;
    return samples < double(maxAge) ? std::int32_t(samples) : maxAge;
}

std::int32_t addSaturated(std::int32_t a, std::int32_t b, std::int32_t limit)
{
    return a > limit - b ? limit : a + b;
}

// Up to shortBlock samples in SSE registers, without the kernels' call and
// set-up; a magnitude is never -0 and NaN never wins, so grouping the samples
// differently gives the same bits.
template <bool largest>
float magnitudeExtreme(const float* x, int n, float start)
{
    const auto pick = [](__m128 v, __m128 e) { return largest ? _mm_max_ps(v, e) : _mm_min_ps(v, e); };
    const __m128 magnitudeBits = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 m = _mm_set1_ps(start);
    int i = 0;
    for (; i + 4 <= n; i += 4)
        m = pick(_mm_and_ps(_mm_loadu_ps(x + i), magnitudeBits), m);
    m = pick(_mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)), m);
    m = pick(_mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)), m);
    for (; i < n; ++i)
        m = pick(_mm_and_ps(_mm_set_ss(x[i]), magnitudeBits), m);
    return _mm_cvtss_f32(m);
}

// The same, eight wide, for blocks up to wideBlock: one call where the
// kernels take two and a tail pass.
template <bool largest>
__attribute__((target("avx2"))) float magnitudeExtremeWide(const float* x, int n, float start)
{
    const __m256 magnitudeBits = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    __m256 m0 = _mm256_set1_ps(start);
    __m256 m1 = m0;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 a = _mm256_and_ps(_mm256_loadu_ps(x + i), magnitudeBits);
        const __m256 b = _mm256_and_ps(_mm256_loadu_ps(x + i + 8), magnitudeBits);
        m0 = largest ? _mm256_max_ps(a, m0) : _mm256_min_ps(a, m0);
        m1 = largest ? _mm256_max_ps(b, m1) : _mm256_min_ps(b, m1);
    }
    if (i + 8 <= n) {
        const __m256 a = _mm256_and_ps(_mm256_loadu_ps(x + i), magnitudeBits);
        m0 = largest ? _mm256_max_ps(a, m0) : _mm256_min_ps(a, m0);
        i += 8;
    }
    m0 = largest ? _mm256_max_ps(m1, m0) : _mm256_min_ps(m1, m0);
    const __m128 upper = _mm256_extractf128_ps(m0, 1);
    const __m128 lower = _mm256_castps256_ps128(m0);
    __m128 m = largest ? _mm_max_ps(upper, lower) : _mm_min_ps(upper, lower);
    const __m128 bits4 = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    if (i + 4 <= n) {
        const __m128 a = _mm_and_ps(_mm_loadu_ps(x + i), bits4);
        m = largest ? _mm_max_ps(a, m) : _mm_min_ps(a, m);
        i += 4;
    }
    __m128 t = _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2));
    m = largest ? _mm_max_ps(t, m) : _mm_min_ps(t, m);
    t = _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1));
    m = largest ? _mm_max_ps(t, m) : _mm_min_ps(t, m);
    for (; i < n; ++i) {
        const __m128 a = _mm_and_ps(_mm_set_ss(x[i]), bits4);
        m = largest ? _mm_max_ps(a, m) : _mm_min_ps(a, m);
    }
    return _mm_cvtss_f32(m);
}

// Inline in produce: the short path then costs no call at all.
[[gnu::always_inline]] inline float reduceMagnitudes(const float* x, int n, float start, bool largest)
{
    if (n <= LevelMeter::shortBlock)
        return largest ? magnitudeExtreme<true>(x, n, start) : magnitudeExtreme<false>(x, n, start);
    if (n <= LevelMeter::wideBlock && vectorAvx2Available())
        return largest ? magnitudeExtremeWide<true>(x, n, start) : magnitudeExtremeWide<false>(x, n, start);
    return largest ? vectorMaxAbs(x, n, start) : vectorMinAbs(x, n, start);
}

} // namespace

float LevelMeter::blockMagnitudeExtreme(const float* x, int n, float start, bool largest)
{
    return reduceMagnitudes(x, n, start, largest);
}

LevelMeter::LevelMeter(wave::Environment* environment) : wave::FilterBase(environment)
{
    registerForReset();
    setAlwaysRun(wave::runAfterFront);
    timer = IntervalTimer::create();
    updateConstants();
    adoptConstants();
    restValues();
    trackers[peakTracker].age = addSaturated(trackers[peakTracker].hold, 1, maxAge);
    clip = false;
}

LevelMeter::~LevelMeter() = default;

// ---------------------------------------------------------------------------
// Audio side

void LevelMeter::updateConstants()
{
    Constants c;
    c.sampleRate = env->sampleRate() > 0.0f ? env->sampleRate() : 44100.0f;
    c.detection = detection.get();
    c.maximum = c.detection == maximumType;
    c.top = top.get();
    c.bottom = bottom.get();
    c.rest = c.maximum ? c.bottom : c.top;
    c.inputDomain = inputDomain.get();
    c.displayDomain = displayDomain.get();
    c.start = c.rest;
    if (c.inputDomain != decibels && c.displayDomain == decibels) {
        const float a = std::pow(10.0f, c.rest / 20.0f);
        c.start = c.inputDomain == power ? a * a : a;
    }
    c.clipDetection = clipDetection.get();
    c.idleTimeoutMs = idleTimeout.get();
    const float direction = c.maximum ? -1.0f : 1.0f;
    c.fastHold = toSamples(double(c.sampleRate) * double(fastHoldTime.get()));
    c.peakHold = toSamples(double(c.sampleRate) * double(peakHoldTime.get()));
    c.fastChange = direction * fastDecay.get() / c.sampleRate;
    c.peakChange = direction * peakDecay.get() / c.sampleRate;
    audio = c;
    published.publish(c);
    publishedDetection.store(c.detection, std::memory_order_relaxed);
}

void LevelMeter::reset()
{
    updateConstants();
    post(audio.start, 0, frameReset, false);
}

void LevelMeter::propertyChanged(AbstractProperty* property)
{
    propertiesChanged(property);
}

void LevelMeter::propertiesChanged(AbstractProperty* changed)
{
    updateConstants();
    if (changed == &detection || changed == &inputDomain || changed == &displayDomain)
        post(audio.start, 0, frameReset, false);
    else if (changed == &top || changed == &bottom)
        post(audio.start, 0, frameRangeChanged, true);
}

inline std::uint64_t LevelMeter::pack(const Frame& frame)
{
    std::uint32_t valueBits = 0;
    std::memcpy(&valueBits, &frame.value, sizeof valueBits);
    const std::uint32_t high = std::uint32_t(frame.count) | (frame.flags << 30);
    return (std::uint64_t(high) << 32) | valueBits;
}

inline LevelMeter::Frame LevelMeter::unpack(std::uint64_t bits)
{
    Frame frame;
    const std::uint32_t valueBits = std::uint32_t(bits);
    std::memcpy(&frame.value, &valueBits, sizeof valueBits);
    const std::uint32_t high = std::uint32_t(bits >> 32);
    frame.count = std::int32_t(high & std::uint32_t(maxFrameCount));
    frame.flags = high >> 30;
    return frame;
}

// The writer fills the slot the counter does not point at and publishes it by
// moving the counter on; a frame still waiting is merged in first. When the
// reader claimed the waiting frame meanwhile the swap fails and the writer
// starts over without it. Frames carry no count: the reader takes it from
// posted, which only the writer stores, so a post that leaves the waiting
// frame's bits as they are (the usual case while nobody reads) stores no frame
// and needs no locked instruction; neither does a post after a take, as only
// the writer moves the counter on from -1.
// Inline: every block of every meter posts; the call and its register saves
// cost as much as the post.
[[gnu::always_inline]] inline void LevelMeter::post(float value, std::int32_t count, std::uint32_t flags, bool merge)
{
    const std::uint64_t before = posted.load(std::memory_order_relaxed);
    const std::uint64_t total = merge ? before + std::uint64_t(count)
                                      : ((before >> postedResetShift) + 1) << postedResetShift | std::uint64_t(count);
    posted.store(total, std::memory_order_release);
    for (;;) {
        std::int64_t c = counter.load(std::memory_order_acquire);
        Frame frame{value, 0, flags};
        if (c == -1) {
            slots[0].store(pack(frame), std::memory_order_relaxed);
            counter.store(0, std::memory_order_release);
            return;
        }
        if (merge) {
            const Frame waiting = unpack(slots[c & 1].load(std::memory_order_relaxed));
            const bool newer = audio.maximum ? value > waiting.value : value < waiting.value;
            if (!newer && (flags & ~waiting.flags) == 0)
                return;
            frame.value = newer ? value : waiting.value;
            frame.flags |= waiting.flags;
        }
        slots[(c + 1) & 1].store(pack(frame), std::memory_order_release);
        if (counter.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            return;
    }
}

void LevelMeter::produce(wave::Block* block, int count, int)
{
    wave::Block* in = pullInput(count);
    setOutput(in);
    if (count <= 0)
        return;
    const float* x = in->data();
    const int n = in->isConstant() ? 1 : count;
    float e = audio.start;
    if (audio.inputDomain == linear && audio.displayDomain != linear)
        e = reduceMagnitudes(x, n, e, audio.maximum);
    else
        e = audio.maximum ? vectorMax(x, n, e) : vectorMin(x, n, e);
    post(e, count, 0, true);
}

// ---------------------------------------------------------------------------
// Display side

ILevelSource::Detection LevelMeter::sourceDetection()
{
    return Detection(publishedDetection.load(std::memory_order_relaxed));
}

// Claims the newest frame by swapping the counter to -1; when the writer
// published meanwhile the slot may have been reused, so the read is retried.
bool LevelMeter::take(Frame& frame)
{
    std::int64_t c = counter.load(std::memory_order_acquire);
    while (c != -1) {
        const std::uint64_t bits = slots[c & 1].load(std::memory_order_acquire);
        if (counter.compare_exchange_weak(c, -1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            frame = unpack(bits);
            frame.count = takenCount();
            return true;
        }
    }
    return false;
}

// The samples posted since the last take. After a reset post (a new count of
// resets in the top bits) only the samples since it count, as the reset drops
// the frame that waited.
std::int32_t LevelMeter::takenCount()
{
    const std::uint64_t total = posted.load(std::memory_order_acquire);
    constexpr std::uint64_t samplesMask = (std::uint64_t(1) << postedResetShift) - 1;
    const bool sameReset = (total >> postedResetShift) == (takenPosted >> postedResetShift);
    const std::uint64_t n = (total & samplesMask) - (sameReset ? takenPosted & samplesMask : 0);
    takenPosted = total;
    return std::int32_t(std::min<std::uint64_t>(n, std::uint64_t(maxFrameCount)));
}

void LevelMeter::adoptConstants()
{
    live = published.read();
    trackers[fastTracker].hold = live.fastHold;
    trackers[fastTracker].change = live.fastChange;
    trackers[peakTracker].hold = live.peakHold;
    trackers[peakTracker].change = live.peakChange;
    trackers[maximumTracker].hold = 0;
    trackers[maximumTracker].change = 0.0f;
}

float LevelMeter::clampToRange(float v) const
{
    return std::min(std::max(v, live.bottom), live.top);
}

void LevelMeter::restValues()
{
    trackers[fastTracker].value = live.rest;
    if (!clip) {
        trackers[peakTracker].value = live.rest;
        trackers[maximumTracker].value = live.rest;
    }
    for (Tracker& t : trackers)
        t.age = 0;
    second = live.rest;
}

void LevelMeter::clampValues()
{
    for (Tracker& t : trackers)
        t.value = clampToRange(t.value);
}

float LevelMeter::level(Info info)
{
    Frame frame;
    const bool got = take(frame);
    const float previousRest = live.rest;
    adoptConstants();
    if (got) {
        if (frame.flags & frameReset) {
            restValues();
            if (frame.flags & frameRangeChanged)
                clampValues();
        } else if (frame.flags & frameRangeChanged) {
            if (trackers[maximumTracker].value == previousRest)
                restValues();
            else
                clampValues();
        }
        applyFrame(frame.value, frame.count);
        idle = false;
    } else {
        const std::int32_t t = timer->elapsedMs();
        if (float(t) > live.idleTimeoutMs || (idle && t > 0)) {
            if (trackers[fastTracker].value != live.rest || trackers[peakTracker].value != live.rest)
                applyFrame(live.start, toSamples(double(live.sampleRate) * double(t) * 0.001));
            idle = true;
        }
    }
    if (info >= currentLevel && info <= maximumLevel)
        return trackers[info].value;
    return live.rest;
}

void LevelMeter::resetPeak()
{
    trackers[maximumTracker].value = live.rest;
    second = live.rest;
    clip = false;
    trackers[peakTracker].age = addSaturated(trackers[peakTracker].hold, 1, maxAge);
}

void LevelMeter::applyFrame(float v, std::int32_t n)
{
    if (std::isnan(v))
        v = live.start;
    if (live.inputDomain != decibels && live.displayDomain == decibels) {
        const float a = live.inputDomain == power ? std::sqrt(std::max(v, 0.0f)) : std::fabs(v);
        v = a > 1e-10f ? std::max(20.0f * std::log10(a), -180.0f) : -180.0f;
    }
    for (int i = 0; i < 3; ++i)
        updateTracker(i, v, n);
    timer->restart();
}

void LevelMeter::updateTracker(int index, float v, std::int32_t n)
{
    Tracker& t = trackers[index];
    t.age = addSaturated(t.age, n, maxAge);

    bool mayDecay = index == fastTracker;
    if (index == peakTracker) {
        if (v > 0.0f && live.clipDetection && live.maximum && live.top > 0.0f)
            clip = true;
        mayDecay = !clip;
    }

    if (mayDecay && float(n) > live.sampleRate) {
        // A long gap: whatever was shown has long since fallen.
        v = live.rest;
        if (index == peakTracker)
            second = live.rest;
    }

    if (beyond(v, t.value)) {
        t.value = clampToRange(v);
        t.age = 0;
        return;
    }
    if (mayDecay && t.age > t.hold) {
        float y = t.value + float(n) * t.change;
        y = live.maximum ? std::max(y, v) : std::min(y, v);
        if (index == peakTracker && beyond(second, y)) {
            y = second;
            t.age = 0;
            second = live.rest;
        }
        t.value = clampToRange(y);
        return;
    }
    if (index == peakTracker && t.hold / 2 < t.age && t.age < t.hold)
        second = extreme(second, v);
}
