#include "dsp/filters/biquad_filter.h"

#include "dsp/kernels/vector_kernels.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>

// ---------------------------------------------------------------------------
// Run queue

template <typename T>
void BiquadRunQueue<T>::allocate(int capacityRuns, int maximumWidth)
{
    runCapacity = std::max(capacityRuns, 1);
    runLengths.assign(static_cast<size_t>(runCapacity), 0);
    store.assign(static_cast<size_t>(runCapacity) * static_cast<size_t>(std::max(maximumWidth, 1)), T());
    runs = 0;
}

template <typename T>
int BiquadRunQueue<T>::totalLength() const
{
    int total = 0;
    for (int i = 0; i < runs; ++i)
        total += runLengths[i];
    return total;
}

template <typename T>
void BiquadRunQueue<T>::pushMore(int count, const T* values)
{
    if (count <= 0)
        return;
    if (runs > 0)
    {
        T* last = store.data() + (runs - 1) * entryWidth;
        bool same = true;
        for (int i = 0; i < entryWidth && same; ++i)
            same = last[i] == values[i];
        if (same)
        {
            runLengths[runs - 1] += count;
            return;
        }
        if (runs == runCapacity)
        {
            // Full: the last run takes the newest values and absorbs the excess.
            std::copy(values, values + entryWidth, last);
            runLengths[runs - 1] += count;
            return;
        }
    }
    std::copy(values, values + entryWidth, store.data() + runs * entryWidth);
    runLengths[runs] = count;
    ++runs;
}

template <typename T>
void BiquadRunQueue<T>::fitTo(int count, const T* fallback)
{
    if (runs == 0)
    {
        if (count > 0)
            push(count, fallback);
        return;
    }
    int excess = totalLength() - count;
    if (excess < 0)
    {
        runLengths[runs - 1] -= excess;
        return;
    }
    while (excess > 0)
    {
        const int take = std::min(excess, runLengths[runs - 1]);
        runLengths[runs - 1] -= take;
        excess -= take;
        if (runLengths[runs - 1] == 0 && runs > 1)
            --runs;
    }
}

template class BiquadRunQueue<double>;
template class BiquadRunQueue<float>;

// ---------------------------------------------------------------------------
// Kernels by structure

namespace {

void runSingle(BiquadStructure structure, const float* in, float* out, int count, const int32_t* lengths,
               const double* table, int stride, double* state)
{
    if (structure == BiquadStructure::DirectForm)
        vectorBiquadSegments(in, out, count, lengths, table, stride, state);
    else
        vectorSvfSegments(in, out, count, lengths, table, stride, state);
}

void runStereo(BiquadStructure structure, const float* in0, const float* in1, float* out0, float* out1, int count,
               const int32_t* lengths, const double* table, int stride, double* state0, double* state1)
{
    if (structure == BiquadStructure::DirectForm)
        vectorBiquadSegmentsStereo(in0, in1, out0, out1, count, lengths, table, stride, state0, state1);
    else
        vectorSvfSegmentsStereo(in0, in1, out0, out1, count, lengths, table, stride, state0, state1);
}

void runDual(BiquadStructure structure, const float* in0, const float* in1, float* out0, float* out1, int count,
             const int32_t* lengths0, const double* table0, const int32_t* lengths1, const double* table1,
             int stride, double* state0, double* state1)
{
    if (structure == BiquadStructure::DirectForm)
        vectorBiquadSegmentsDual(in0, in1, out0, out1, count, lengths0, table0, lengths1, table1, stride, state0,
                                 state1);
    else
        vectorSvfSegmentsDual(in0, in1, out0, out1, count, lengths0, table0, lengths1, table1, stride, state0,
                              state1);
}

// No NaN or infinity among the values: no exponent field all ones. Bit tests
// two at a time instead of a sum of values x 0, whose additions form one long
// latency chain.
template <int Count>
inline __attribute__((always_inline)) bool finiteWords(const double* values)
{
    const __m128i exponent = _mm_set1_epi64x(0x7FF0000000000000ll);
    __m128i bad = _mm_setzero_si128();
    for (int i = 0; i < Count; i += 2) {
        const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i)), exponent);
        bad = _mm_or_si128(bad, _mm_cmpeq_epi32(v, exponent));
    }
    return (_mm_movemask_ps(_mm_castsi128_ps(bad)) & 0xA) == 0;
}

inline __attribute__((always_inline)) bool isFinite(const double* values, int count)
{
    // Section states come in fours: those counts unrolled, without the loop's set-up.
    switch (count) {
    case 4: return finiteWords<4>(values);
    case 8: return finiteWords<8>(values);
    case 12: return finiteWords<12>(values);
    case 16: return finiteWords<16>(values);
    default: break;
    }
    const __m128i exponent = _mm_set1_epi64x(0x7FF0000000000000ll);
    __m128i bad = _mm_setzero_si128();
    int i = 0;
    for (; i + 2 <= count; i += 2) {
        const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i)), exponent);
        // The high half of each lane holds the exponent; the low halves always compare equal.
        bad = _mm_or_si128(bad, _mm_cmpeq_epi32(v, exponent));
    }
    bool finite = (_mm_movemask_ps(_mm_castsi128_ps(bad)) & 0xA) == 0;
    for (; i < count; ++i)
        finite = finite && std::isfinite(values[i]);
    return finite;
}

// The mirror's records: a set of 5 and a state of 4 doubles per section, up
// to four sections. Copied and compared inline, bit for bit as memcpy and
// memcmp would, without a library call for a few dozen bytes.
inline void copyRecordWords(const double* from, int n, double* to)
{
    switch (n) {
    case 4: __builtin_memcpy(to, from, 4 * sizeof(double)); return;
    case 8: __builtin_memcpy(to, from, 8 * sizeof(double)); return;
    case 12: __builtin_memcpy(to, from, 12 * sizeof(double)); return;
    case 16: __builtin_memcpy(to, from, 16 * sizeof(double)); return;
    default: copyBiquadEntry(from, n, to); return;
    }
}

// Whether n doubles have the same bits (as memcmp finds them: -0 differs
// from 0, NaNs match by payload).
template <int N>
inline __attribute__((always_inline)) bool sameRecordWordsOf(const double* a, const double* b)
{
    __m128i diff = _mm_setzero_si128();
    for (int i = 0; i + 2 <= N; i += 2)
        diff = _mm_or_si128(diff, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
    if constexpr (N % 2 != 0)
        diff = _mm_or_si128(diff, _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + N - 1)),
                                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + N - 1))));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
}

inline bool sameRecordWords(const double* a, const double* b, int n)
{
    // The record's widths (5 and 4 per section, one to four sections)
    // unrolled, without the loop's steps.
    switch (n) {
    case 4: return sameRecordWordsOf<4>(a, b);
    case 5: return sameRecordWordsOf<5>(a, b);
    case 8: return sameRecordWordsOf<8>(a, b);
    case 10: return sameRecordWordsOf<10>(a, b);
    case 12: return sameRecordWordsOf<12>(a, b);
    case 15: return sameRecordWordsOf<15>(a, b);
    case 16: return sameRecordWordsOf<16>(a, b);
    case 20: return sameRecordWordsOf<20>(a, b);
    default: break;
    }
    __m128i diff = _mm_setzero_si128();
    int i = 0;
    for (; i + 2 <= n; i += 2)
        diff = _mm_or_si128(diff, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
    if (i < n)
        diff = _mm_or_si128(diff, _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i)),
                                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i))));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
}

int rampLength(const wave::Environment* env, double seconds)
{
    return std::max(1, static_cast<int>(static_cast<double>(env->sampleRate()) * seconds));
}

} // namespace

// One channel of a render: the state whose sections run, the state whose runs,
// wet amounts, ramp and crossfade drive it, and the coefficient plan.
struct BiquadState::Channel
{
    BiquadState* state;
    BiquadState* control;
    const float* in;
    float* out;
    const int32_t* lengths;
    const double* table;
    int stride;
    int sections;
};

namespace {

// Two cascades of the same section count in the two lanes of one register:
// each lane does what vectorBiquadCascade does for one cascade, operation for
// operation, so either output is bit for bit the lone run's.
template <int Sections>
void biquadCascadePair(const float* in0, const float* in1, float* out0, float* out1, int count, const double* c0,
                       const double* c1, double* st0, double* st1)
{
    __m128d b0[Sections], b1[Sections], b2[Sections], a1[Sections], a2[Sections];
    __m128d x1[Sections], x2[Sections], y1[Sections], y2[Sections];
    for (int s = 0; s < Sections; ++s) {
        b0[s] = _mm_setr_pd(c0[5 * s], c1[5 * s]);
        b1[s] = _mm_setr_pd(c0[5 * s + 1], c1[5 * s + 1]);
        b2[s] = _mm_setr_pd(c0[5 * s + 2], c1[5 * s + 2]);
        a1[s] = _mm_setr_pd(c0[5 * s + 3], c1[5 * s + 3]);
        a2[s] = _mm_setr_pd(c0[5 * s + 4], c1[5 * s + 4]);
        x1[s] = _mm_setr_pd(st0[4 * s], st1[4 * s]);
        x2[s] = _mm_setr_pd(st0[4 * s + 1], st1[4 * s + 1]);
        y1[s] = _mm_setr_pd(st0[4 * s + 2], st1[4 * s + 2]);
        y2[s] = _mm_setr_pd(st0[4 * s + 3], st1[4 * s + 3]);
    }
    for (int i = 0; i < count; ++i) {
        __m128d x = _mm_cvtps_pd(_mm_setr_ps(in0[i], in1[i], 0.0f, 0.0f));
        for (int s = 0; s < Sections; ++s) {
            __m128d y = _mm_add_pd(_mm_mul_pd(b0[s], x), _mm_mul_pd(b1[s], x1[s]));
            y = _mm_add_pd(y, _mm_mul_pd(b2[s], x2[s]));
            y = _mm_sub_pd(y, _mm_mul_pd(a2[s], y2[s]));
            y = _mm_sub_pd(y, _mm_mul_pd(a1[s], y1[s]));
            x2[s] = x1[s];
            x1[s] = x;
            y2[s] = y1[s];
            y1[s] = y;
            // Between sections the signal is float, as in the lone cascade.
            x = _mm_cvtps_pd(_mm_cvtpd_ps(y));
        }
        const __m128 f = _mm_cvtpd_ps(x);
        out0[i] = _mm_cvtss_f32(f);
        out1[i] = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 1));
    }
    for (int s = 0; s < Sections; ++s) {
        alignas(16) double t[2];
        _mm_store_pd(t, x1[s]); st0[4 * s] = t[0]; st1[4 * s] = t[1];
        _mm_store_pd(t, x2[s]); st0[4 * s + 1] = t[0]; st1[4 * s + 1] = t[1];
        _mm_store_pd(t, y1[s]); st0[4 * s + 2] = t[0]; st1[4 * s + 2] = t[1];
        _mm_store_pd(t, y2[s]); st0[4 * s + 3] = t[0]; st1[4 * s + 3] = t[1];
    }
}

void biquadCascadePair(const float* in0, const float* in1, float* out0, float* out1, int count, const double* c0,
                       const double* c1, double* st0, double* st1, int sections)
{
    switch (sections) {
    case 2: biquadCascadePair<2>(in0, in1, out0, out1, count, c0, c1, st0, st1); break;
    case 3: biquadCascadePair<3>(in0, in1, out0, out1, count, c0, c1, st0, st1); break;
    case 4: biquadCascadePair<4>(in0, in1, out0, out1, count, c0, c1, st0, st1); break;
    default: break;
    }
}

// Four cascades of the same section count in the four lanes of one AVX
// register: each lane does what biquadCascadePair (one section: the direct
// form pair run) does for its lane, operation for operation (no fused
// multiply-add), so every output is bit for bit the pair run's.
__attribute__((target("avx"))) inline __m256d lanes(const double* const* v, int index)
{
    return _mm256_setr_pd(v[0][index], v[1][index], v[2][index], v[3][index]);
}

template <int Sections>
__attribute__((target("avx"))) void biquadCascadeQuad(const float* const* in, float* const* out, int count,
                                                      const double* const* c, double* const* st)
{
    __m256d b0[Sections], b1[Sections], b2[Sections], a1[Sections], a2[Sections];
    __m256d x1[Sections], x2[Sections], y1[Sections], y2[Sections];
    for (int s = 0; s < Sections; ++s) {
        b0[s] = lanes(c, 5 * s);
        b1[s] = lanes(c, 5 * s + 1);
        b2[s] = lanes(c, 5 * s + 2);
        a1[s] = lanes(c, 5 * s + 3);
        a2[s] = lanes(c, 5 * s + 4);
        x1[s] = lanes(st, 4 * s);
        x2[s] = lanes(st, 4 * s + 1);
        y1[s] = lanes(st, 4 * s + 2);
        y2[s] = lanes(st, 4 * s + 3);
    }
    const float* in0 = in[0];
    const float* in1 = in[1];
    const float* in2 = in[2];
    const float* in3 = in[3];
    float* out0 = out[0];
    float* out1 = out[1];
    float* out2 = out[2];
    float* out3 = out[3];
    // One sample of one section; its output goes on as float.
    auto section = [&](int s, __m256d x) __attribute__((always_inline, target("avx"))) {
        __m256d y = _mm256_add_pd(_mm256_mul_pd(b0[s], x), _mm256_mul_pd(b1[s], x1[s]));
        y = _mm256_add_pd(y, _mm256_mul_pd(b2[s], x2[s]));
        y = _mm256_sub_pd(y, _mm256_mul_pd(a2[s], y2[s]));
        y = _mm256_sub_pd(y, _mm256_mul_pd(a1[s], y1[s]));
        x2[s] = x1[s];
        x1[s] = x;
        y2[s] = y1[s];
        y1[s] = y;
        return _mm256_cvtpd_ps(y);
    };
    // One sample of the four cascades; the same operations whether the
    // samples come one by one or four at a time through a transpose.
    auto sample = [&](__m128 in) __attribute__((always_inline, target("avx"))) {
        for (int s = 0; s < Sections; ++s)
            in = section(s, _mm256_cvtps_pd(in));
        return in;
    };
    int i = 0;
    if constexpr (Sections == 2) {
        // The second section runs one step of four samples behind the first,
        // so it no longer waits on the first's results of the same step: the
        // two recursions overlap. Each section sees the same samples in the
        // same order, so every bit is as before.
        auto first = [&](int at, __m128* u) __attribute__((always_inline, target("avx"))) {
            __m128 r0 = _mm_loadu_ps(in0 + at);
            __m128 r1 = _mm_loadu_ps(in1 + at);
            __m128 r2 = _mm_loadu_ps(in2 + at);
            __m128 r3 = _mm_loadu_ps(in3 + at);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            u[0] = section(0, _mm256_cvtps_pd(r0));
            u[1] = section(0, _mm256_cvtps_pd(r1));
            u[2] = section(0, _mm256_cvtps_pd(r2));
            u[3] = section(0, _mm256_cvtps_pd(r3));
        };
        auto second = [&](int at, const __m128* u) __attribute__((always_inline, target("avx"))) {
            __m128 o0 = section(1, _mm256_cvtps_pd(u[0]));
            __m128 o1 = section(1, _mm256_cvtps_pd(u[1]));
            __m128 o2 = section(1, _mm256_cvtps_pd(u[2]));
            __m128 o3 = section(1, _mm256_cvtps_pd(u[3]));
            _MM_TRANSPOSE4_PS(o0, o1, o2, o3);
            _mm_storeu_ps(out0 + at, o0);
            _mm_storeu_ps(out1 + at, o1);
            _mm_storeu_ps(out2 + at, o2);
            _mm_storeu_ps(out3 + at, o3);
        };
        if (count >= 4) {
            // Two sets of four floats taken in turn: the step's first section
            // fills one while the second section reads the other.
            __m128 u[2][4];
            first(0, u[0]);
            for (i = 4; i + 4 <= count; i += 4) {
                first(i, u[(i >> 2) & 1]);
                second(i - 4, u[((i >> 2) & 1) ^ 1]);
            }
            second(i - 4, u[((i >> 2) & 1) ^ 1]);
        }
    }
    // Four samples of each cascade per step: four loads and a transpose in
    // place of sixteen scalar moves, the same for the stores.
    for (; Sections != 2 && i + 4 <= count; i += 4) {
        __m128 r0 = _mm_loadu_ps(in0 + i);
        __m128 r1 = _mm_loadu_ps(in1 + i);
        __m128 r2 = _mm_loadu_ps(in2 + i);
        __m128 r3 = _mm_loadu_ps(in3 + i);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        __m128 o0 = sample(r0);
        __m128 o1 = sample(r1);
        __m128 o2 = sample(r2);
        __m128 o3 = sample(r3);
        _MM_TRANSPOSE4_PS(o0, o1, o2, o3);
        _mm_storeu_ps(out0 + i, o0);
        _mm_storeu_ps(out1 + i, o1);
        _mm_storeu_ps(out2 + i, o2);
        _mm_storeu_ps(out3 + i, o3);
    }
    for (; i < count; ++i) {
        const __m128 f = sample(_mm_setr_ps(in0[i], in1[i], in2[i], in3[i]));
        _mm_store_ss(out0 + i, f);
        _mm_store_ss(out1 + i, _mm_shuffle_ps(f, f, 1));
        _mm_store_ss(out2 + i, _mm_shuffle_ps(f, f, 2));
        _mm_store_ss(out3 + i, _mm_shuffle_ps(f, f, 3));
    }
    for (int s = 0; s < Sections; ++s) {
        alignas(32) double t[4][4];
        _mm256_store_pd(t[0], x1[s]);
        _mm256_store_pd(t[1], x2[s]);
        _mm256_store_pd(t[2], y1[s]);
        _mm256_store_pd(t[3], y2[s]);
        for (int k = 0; k < 4; ++k)
            for (int v = 0; v < 4; ++v)
                st[k][4 * s + v] = t[v][k];
    }
}

bool avxAvailable()
{
    static const bool available = __builtin_cpu_supports("avx");
    return available;
}

// Runs four cascades of `sections` sections side by side; false where no kernel has that many.
[[gnu::always_inline]] inline bool runQuadCascade(int sections, const float* const* in, float* const* out, int n,
                                                  const double* const* c, double* const* st)
{
    switch (sections) {
    case 1: biquadCascadeQuad<1>(in, out, n, c, st); return true;
    case 2: biquadCascadeQuad<2>(in, out, n, c, st); return true;
    case 3: biquadCascadeQuad<3>(in, out, n, c, st); return true;
    case 4: biquadCascadeQuad<4>(in, out, n, c, st); return true;
    default: return false;
    }
}

} // namespace

inline __attribute__((always_inline)) void BiquadState::restartIfNotFinite()
{
    if (!isFinite(stateBlock.data(), 4 * maxSections))
    {
        pendingRestart = 2;
        primeOnRestart = false;
    }
    if (crossfadeOutput != nullptr && !isFinite(secondary.data(), 4 * maxSections))
        std::fill(secondary.data(), secondary.data() + 4 * maxSections, 0.0);
}

// ---------------------------------------------------------------------------
// State

BiquadState::BiquadState(wave::Environment* environment, int maximumSections, int granularity, bool crossfade,
                         BiquadState* shareRunsWith)
    : env(environment),
      ownsRuns(shareRunsWith == nullptr),
      maxSections(std::max(maximumSections, 0)),
      stateBlock(4 * std::max(maximumSections, 1)),
      saved(5 * std::max(maximumSections, 1)),
      oldSet(5 * std::max(maximumSections, 1)),
      secondary(4 * std::max(maximumSections, 1))
{
    if (ownsRuns)
    {
        const int capacity = std::max(1, environment->maxBlockSize() / std::max(granularity, 1));
        coefficients = new BiquadRunQueue<double>();
        coefficients->allocate(capacity, 5 * std::max(maxSections, 1));
        factors = new BiquadRunQueue<float>();
        factors->allocate(capacity, 1);
        factors->setWidth(1);
    }
    else
    {
        coefficients = shareRunsWith->coefficients;
        factors = shareRunsWith->factors;
    }
    if (crossfade)
        crossfadeOutput = new wave::Block(environment);
    xfadeRequest = crossfade ? 0 : 2;
    for (int s = 0; s < maxSections; ++s)
        BiquadCoefficients::setUnity(saved.data() + 5 * s, BiquadStructure::DirectForm);
}

BiquadState::~BiquadState()
{
    setMirror(nullptr);
    delete record;
    if (partnerState != nullptr && partnerState->partnerState == this)
    {
        partnerState->partnerState = nullptr;
        partnerState->link = 0;
    }
    if (ownsRuns)
    {
        delete coefficients;
        delete factors;
    }
    delete crossfadeOutput;
}

void BiquadState::setActiveSections(int sections)
{
    active = std::clamp(sections, 0, maxSections);
    coefficients->setWidth(5 * active);
}

void BiquadState::pushRun(int runCount, const double* values, float wet)
{
    coefficients->push(runCount, values);
    factors->push(runCount, &wet);
}

void BiquadState::requestRedesign(bool prime)
{
    if (hasCrossfade())
    {
        xfadeRequest = 1;
        primeOnRestart = prime;
        return;
    }
    if (pendingRestart == 0)
    {
        pendingRestart = 1;
        primeOnRestart = prime;
    }
}

void BiquadState::requestReset()
{
    auto resetOne = [](BiquadState& s) {
        if (s.pendingRestart == 0)
            s.primeOnRestart = false;
        s.pendingRestart = 2;
        s.xfadePosition = -1;
        s.xfadeRequest = s.hasCrossfade() ? 0 : 2;
        s.rampValue = s.rampTarget;
        s.rampRemaining = 0;
    };
    resetOne(*this);
    if (link == 2 && partnerState != nullptr)
        resetOne(*partnerState);
}

void BiquadState::setEnabled(bool enabled)
{
    const float target = enabled ? 1.0f : 0.0f;
    if (target == rampTarget)
        return;
    rampTarget = target;
    if (env->rampResetPosition() == env->samplePosition())
    {
        // Nothing processed since the last reset: take effect at once.
        rampValue = target;
        rampRemaining = 0;
        rampStep = 0.0f;
    }
    else
    {
        rampRemaining = rampLength(env, 0.02);
        rampStep = (target - rampValue) / static_cast<float>(rampRemaining);
    }
    lastSeen = std::max(lastSeen, env->samplePosition());
    if (link == 1 && partnerState != nullptr)
    {
        BiquadState& p = *partnerState;
        p.rampTarget = rampTarget;
        p.rampValue = rampValue;
        p.rampRemaining = rampRemaining;
        p.rampStep = rampStep;
        p.lastSeen = std::max(p.lastSeen, env->samplePosition());
    }
}

void BiquadState::advanceRamp(int samples)
{
    const int k = std::min(samples, rampRemaining);
    if (k <= 0)
        return;
    rampRemaining -= k;
    rampValue = rampRemaining == 0 ? rampTarget : rampValue + static_cast<float>(k) * rampStep;
}

void BiquadState::beginBlock(const float* input, float* output, int blockCount)
{
    const std::uint64_t position = env->samplePosition();
    if (env->rampResetPosition() < lastSeen)
    {
        if (position > lastSeen)
            advanceRamp(static_cast<int>(std::min<std::uint64_t>(position - lastSeen, 0x7fffffff)));
    }
    else
    {
        // A reset of some kind happened since: ramps end.
        rampValue = rampTarget;
        rampRemaining = 0;
    }
    lastSeen = position + static_cast<std::uint64_t>(blockCount);
    inPtr = input;
    outPtr = output;
    count = blockCount;
    runOffset = 0;
}

void BiquadState::fitRuns(int blockCount)
{
    if (coefficients->runCount() == 0 && active != savedSections)
        setActiveSections(savedSections);
    coefficients->fitTo(blockCount, saved.data());
    const float unity = 1.0f;
    factors->fitTo(blockCount, &unity);
}

bool BiquadState::isPassive() const
{
    return !isActive() || (factors->runCount() == 1 && factors->entry(0)[0] == 0.0f);
}

void BiquadState::prime(int section, float value)
{
    double* s = sectionState(section);
    const double v = (primeOnRestart && pendingRestart != 2 && currentStructure == BiquadStructure::DirectForm) ? value : 0.0;
    s[0] = s[1] = s[2] = s[3] = v;
}

namespace {

// A direct-form section's state stays put over a sample of input x only when
// it holds x1 = x2 = x and y1 = y2 already (bit for bit, as memcmp compares):
// a state that does not cannot settle, and a held block skips the check.
inline bool mayStayPut(const double* state, float x)
{
    std::uint64_t w[4], v;
    std::memcpy(w, state, sizeof w);
    const double d = x;
    std::memcpy(&v, &d, sizeof v);
    return ((w[0] ^ v) | (w[1] ^ w[0]) | (w[3] ^ w[2])) == 0;
}

// Whether a block may take the settled shortcut: held input on a state that
// may stay put.
inline bool maySettle(const float* in, int n, const double* state)
{
    return n > 1 && mayStayPut(state, in[0]) && vectorRepeatsFirst(in, n);
}

} // namespace

// A block of one repeated input (digital silence, typically) on a filter whose
// state no longer moves: after one sample the state is what it was, so every
// further sample gives the same output. Checked bit for bit, so the result is
// exactly that of the full run.
void BiquadState::runSettledOrCascade(const Channel& ch, int n)
{
    double* state = ch.state->sectionState(0);
    const int words = 4 * ch.sections;
    if (!maySettle(ch.in, n, state)) {
        vectorBiquadCascade(ch.in, ch.out, n, ch.table, state, ch.sections);
        return;
    }
    // The fused path takes at most four sections of four state words.
    double before[16];
    assert(words <= 16);
    std::memcpy(before, state, sizeof(double) * std::size_t(words));
    vectorBiquadCascade(ch.in, ch.out, 1, ch.table, state, ch.sections);
    if (std::memcmp(before, state, sizeof(double) * std::size_t(words)) == 0)
        std::fill(ch.out + 1, ch.out + n, ch.out[0]);
    else
        vectorBiquadCascade(ch.in + 1, ch.out + 1, n - 1, ch.table, state, ch.sections);
}

void BiquadState::runCascade(const Channel* channels, int channelCount, int n)
{
    int most = 0;
    for (int c = 0; c < channelCount; ++c)
        most = std::max(most, channels[c].sections);
    for (int c = 0; c < channelCount; ++c)
    {
        if (channels[c].sections == 0 && channels[c].in != channels[c].out)
            std::copy(channels[c].in, channels[c].in + n, channels[c].out);
    }
    if (n <= 0)
        return;

    // One coefficient set over the block, no restart pending, direct form:
    // the sections of each channel run in one pass.
    bool fused = true;
    for (int c = 0; c < channelCount && fused; ++c) {
        const Channel& ch = channels[c];
        fused = ch.sections == 0 ||
                (ch.sections >= 2 && ch.sections <= 4 && ch.state->pendingRestart == 0 &&
                 ch.state->currentStructure == BiquadStructure::DirectForm && ch.lengths[0] >= n);
    }
    if (fused) {
        // Two cascades of one size (a joint pair) share the lanes of one pass,
        // unless one of them can take the settled shortcut.
        if (channelCount == 2 && channels[0].sections == channels[1].sections && channels[0].sections >= 2 &&
            !maySettle(channels[0].in, n, channels[0].state->sectionState(0)) &&
            !maySettle(channels[1].in, n, channels[1].state->sectionState(0))) {
            const Channel& a = channels[0];
            const Channel& b = channels[1];
            biquadCascadePair(a.in, b.in, a.out, b.out, n, a.table, b.table, a.state->sectionState(0),
                              b.state->sectionState(0), a.sections);
            return;
        }
        for (int c = 0; c < channelCount; ++c) {
            const Channel& ch = channels[c];
            if (ch.sections > 0)
                runSettledOrCascade(ch, n);
        }
        return;
    }

    const bool pair = channelCount == 2 && channels[0].sections == channels[1].sections
        && channels[0].stride == channels[1].stride
        && channels[0].state->currentStructure == channels[1].state->currentStructure;
    const bool shared = pair && channels[0].lengths == channels[1].lengths && channels[0].table == channels[1].table;

    for (int s = 0; s < most; ++s)
    {
        for (int c = 0; c < channelCount; ++c)
        {
            const Channel& ch = channels[c];
            if (s < ch.sections && ch.state->pendingRestart != 0)
                ch.state->prime(s, s == 0 ? ch.in[0] : ch.out[0]);
        }
        if (pair)
        {
            const Channel& a = channels[0];
            const Channel& b = channels[1];
            const float* inA = s == 0 ? a.in : a.out;
            const float* inB = s == 0 ? b.in : b.out;
            double* stateA = a.state->sectionState(s);
            double* stateB = b.state->sectionState(s);
            auto run = [&](int from, int count) {
                if (shared)
                    runStereo(a.state->currentStructure, inA + from, inB + from, a.out + from, b.out + from, count,
                              a.lengths, a.table + 5 * s, a.stride, stateA, stateB);
                else
                    runDual(a.state->currentStructure, inA + from, inB + from, a.out + from, b.out + from, count,
                            a.lengths, a.table + 5 * s, b.lengths, b.table + 5 * s, a.stride, stateA, stateB);
            };
            // Settled (see runSettledOrCascade): both inputs held, one
            // coefficient set over the block, states unmoved by a sample.
            const bool direct = a.state->currentStructure == BiquadStructure::DirectForm;
            if (n > 1 && a.lengths[0] >= n && b.lengths[0] >= n && (!direct || (mayStayPut(stateA, inA[0]) &&
                mayStayPut(stateB, inB[0]))) && vectorRepeatsFirst(inA, n) && vectorRepeatsFirst(inB, n)) {
                double before[8];
                std::memcpy(before, stateA, sizeof(double) * 4);
                std::memcpy(before + 4, stateB, sizeof(double) * 4);
                run(0, 1);
                if (std::memcmp(before, stateA, sizeof(double) * 4) == 0 &&
                    std::memcmp(before + 4, stateB, sizeof(double) * 4) == 0) {
                    std::fill(a.out + 1, a.out + n, a.out[0]);
                    std::fill(b.out + 1, b.out + n, b.out[0]);
                } else {
                    run(1, n - 1);
                }
                continue;
            }
            run(0, n);
            continue;
        }
        for (int c = 0; c < channelCount; ++c)
        {
            const Channel& ch = channels[c];
            if (s >= ch.sections)
                continue;
            const float* in = s == 0 ? ch.in : ch.out;
            double* state = ch.state->sectionState(s);
            auto run = [&](int from, int count) {
                runSingle(ch.state->currentStructure, in + from, ch.out + from, count, ch.lengths, ch.table + 5 * s,
                          ch.stride, state);
            };
            if (n > 1 && ch.lengths[0] >= n &&
                (ch.state->currentStructure != BiquadStructure::DirectForm || mayStayPut(state, in[0])) &&
                vectorRepeatsFirst(in, n)) {
                double before[4];
                std::memcpy(before, state, sizeof before);
                run(0, 1);
                if (std::memcmp(before, state, sizeof before) == 0)
                    std::fill(ch.out + 1, ch.out + n, ch.out[0]);
                else
                    run(1, n - 1);
                continue;
            }
            run(0, n);
        }
    }
}

void BiquadState::mixChannel(const float* in, float* out, int n, const BiquadState& control)
{
    const BiquadRunQueue<float>& f = *control.factors;
    if (f.runCount() == 1 && f.entry(0)[0] == 1.0f && control.isFullyOn())
        return;
    const float* multiplier = dryMultiplier != nullptr ? dryMultiplier->data() + runOffset : nullptr;
    auto dry = [&](int i) { return multiplier != nullptr ? in[i] * multiplier[i] : in[i]; };

    float value = control.rampValue;
    int remaining = control.rampRemaining;
    int position = 0;
    for (int r = 0; r < f.runCount() && position < n; ++r)
    {
        const int length = std::min(f.lengths()[r], n - position);
        const float x = f.entry(r)[0];
        const int ramped = std::min(length, remaining);
        if (ramped > 0)
        {
            float gain = x * value;
            const float delta = x * control.rampStep;
            for (int i = position; i < position + ramped; ++i)
            {
                const float d = dry(i);
                out[i] = d + (out[i] - d) * gain;
                gain += delta;
            }
            remaining -= ramped;
            value = remaining == 0 ? control.rampTarget : value + static_cast<float>(ramped) * control.rampStep;
        }
        const float gain = x * value;
        for (int i = position + ramped; i < position + length; ++i)
        {
            const float d = dry(i);
            out[i] = d + (out[i] - d) * gain;
        }
        position += length;
    }
}

bool BiquadState::render(int n)
{
    BiquadState* p = link != 0 ? partnerState : nullptr;
    const bool joint = p != nullptr && link == 2;
    const int offset = runOffset;

    if (p != nullptr && link == 1 && pendingRestart != 0 && p->pendingRestart == 0)
    {
        p->pendingRestart = pendingRestart;
        p->primeOnRestart = primeOnRestart;
    }

    Channel channels[2];
    int channelCount = 0;
    channels[channelCount++] = { this, this, inPtr + offset, outPtr + offset, nullptr, nullptr, 0, 0 };
    if (p != nullptr)
        channels[channelCount++] = { p, joint ? p : this, p->inPtr + offset, p->outPtr + offset, nullptr, nullptr, 0, 0 };

    // 1. Pass-through when nothing would be heard of the filter.
    const bool passThrough = joint ? (isPassive() && p->isPassive()) : isPassive();
    if (passThrough)
    {
        const bool handOn = offset == 0 && n == count && dryMultiplier == nullptr
            && (p == nullptr || p->dryMultiplier == nullptr);
        for (int c = 0; c < channelCount && !handOn; ++c)
        {
            const Channel& ch = channels[c];
            const float* m = ch.state->dryMultiplier != nullptr ? ch.state->dryMultiplier->data() + offset : nullptr;
            for (int i = 0; i < n; ++i)
                ch.out[i] = m != nullptr ? ch.in[i] * m[i] : ch.in[i];
        }
        for (int c = 0; c < channelCount; ++c)
        {
            channels[c].state->restartWithoutPriming();
            if (channels[c].control == channels[c].state)
                channels[c].state->advanceRamp(n);
        }
        if (p != nullptr && link == 1)
        {
            p->rampValue = rampValue;
            p->rampRemaining = rampRemaining;
        }
        finishBlock();
        runOffset += n;
        return handOn;
    }

    // 3. Crossfade start, or a redesign that must wait for the running one.
    BiquadState* controls[2] = { this, joint ? p : nullptr };
    bool useSaved[2] = { false, false };
    for (int k = 0; k < 2; ++k)
    {
        BiquadState* control = controls[k];
        if (control == nullptr || !control->hasCrossfade() || control->xfadeRequest != 1)
            continue;
        if (control->xfadePosition >= 0)
        {
            useSaved[k] = true;
            continue;
        }
        std::copy(control->saved.data(), control->saved.data() + 5 * control->savedSections, control->oldSet.data());
        control->oldSections = control->savedSections;
        control->xfadePosition = 0;
        control->xfadeRequest = 0;
        for (int c = 0; c < channelCount; ++c)
        {
            BiquadState* s = channels[c].state;
            if (channels[c].control != control || s->crossfadeOutput == nullptr)
                continue;
            std::copy(s->stateBlock.data(), s->stateBlock.data() + 4 * s->maxSections, s->secondary.data());
            if (s->pendingRestart == 0)
            {
                s->pendingRestart = 1;
                s->primeOnRestart = control->primeOnRestart;
            }
        }
    }

    // 4. The cascade.
    int32_t wholeBlock[1] = { n };
    for (int c = 0; c < channelCount; ++c)
    {
        Channel& ch = channels[c];
        BiquadState* control = ch.control;
        if (useSaved[control == this ? 0 : 1])
        {
            ch.lengths = wholeBlock;
            ch.table = control->saved.data();
            ch.sections = std::min(control->savedSections, ch.state->maxSections);
            ch.stride = 5 * control->savedSections;
        }
        else
        {
            ch.lengths = control->coefficients->lengths();
            ch.table = control->coefficients->values();
            ch.sections = std::min(control->active, ch.state->maxSections);
            ch.stride = control->coefficients->width();
        }
    }
    if (cascadesDone)
        cascadesDone = false;
    else
        runCascade(channels, channelCount, n);

    // 5. Wet amounts and the enable ramp.
    for (int c = 0; c < channelCount; ++c)
        channels[c].state->mixChannel(channels[c].in, channels[c].out, n, *channels[c].control);
    advanceRamp(n);
    if (p != nullptr)
    {
        if (joint)
        {
            p->advanceRamp(n);
        }
        else
        {
            p->rampTarget = rampTarget;
            p->rampStep = rampStep;
            p->rampValue = rampValue;
            p->rampRemaining = rampRemaining;
        }
    }

    // 6. Restarts are done; the fading-out cascade is mixed in.
    for (int c = 0; c < channelCount; ++c)
        channels[c].state->pendingRestart = 0;
    for (BiquadState* control : controls)
    {
        if (control == nullptr || control->xfadePosition < 0)
            continue;
        const int length = rampLength(env, 0.1);
        const double h = 2.0 / length;
        const int fade = std::min(length - control->xfadePosition, n);
        const int32_t oldRun[1] = { n };
        for (int c = 0; c < channelCount; ++c)
        {
            const Channel& ch = channels[c];
            BiquadState* s = ch.state;
            if (ch.control != control || s->crossfadeOutput == nullptr)
                continue;
            float* old = s->crossfadeOutput->data();
            const int sections = std::min(control->oldSections, s->maxSections);
            if (sections == 0)
                std::copy(ch.in, ch.in + n, old);
            for (int k = 0; k < sections; ++k)
                runSingle(s->currentStructure, k == 0 ? ch.in : old, old, n, oldRun, control->oldSet.data() + 5 * k,
                          5 * control->oldSections, s->secondary.data() + 4 * k);
            double ramp = control->xfadePosition * h - 1.0;
            for (int i = 0; i < fade; ++i)
            {
                const float weight = static_cast<float>(std::max(ramp, 0.0));
                ch.out[i] = old[i] + (ch.out[i] - old[i]) * weight;
                ramp += h;
            }
        }
        control->xfadePosition += fade;
        if (control->xfadePosition >= length)
            control->xfadePosition = -1;
    }

    // A non-finite input sample would stay in the recursion for good: such a
    // cascade starts again from silence at the next call.
    for (int c = 0; c < channelCount; ++c)
        channels[c].state->restartIfNotFinite();

    // 7. End of the call.
    finishBlock();
    runOffset += n;
    return false;
}

bool BiquadState::isSteady(int n) const
{
    const BiquadRunQueue<double>& c = *coefficients;
    const BiquadRunQueue<float>& f = *factors;
    return c.runCount() == 1 && c.lengths()[0] == n && f.runCount() == 1 && f.lengths()[0] == n &&
           f.entry(0)[0] == 1.0f && rampValue == 1.0f && rampRemaining == 0 && pendingRestart == 0 &&
           runOffset == 0 && dryMultiplier == nullptr && currentStructure == BiquadStructure::DirectForm && active >= 1 && active <= 4 &&
           (crossfadeOutput == nullptr || (xfadeRequest != 1 && xfadePosition < 0));
}

void BiquadState::renderSteady(int n)
{
    // What render does for such a block: the cascade; mixing, ramps,
    // restarts and crossfades have nothing to do.
    BiquadState* p = link == 2 ? partnerState : nullptr;
    // A repeated run's set is saved, its queues empty: one run of n samples.
    const std::int32_t whole = n;
    auto channelOf = [&whole](BiquadState& s) -> Channel {
        if (s.repeatedRun)
            return { &s, &s, s.inPtr, s.outPtr, &whole, s.saved.data(), 5 * s.active, s.active };
        return { &s, &s, s.inPtr, s.outPtr, s.coefficients->lengths(), s.coefficients->values(),
                 s.coefficients->width(), s.active };
    };
    Channel channels[2];
    int channelCount = 0;
    channels[channelCount++] = channelOf(*this);
    if (p != nullptr)
        channels[channelCount++] = channelOf(*p);
    runCascade(channels, channelCount, n);
    finishSteady(n);
}

void BiquadState::setMirror(BiquadState* other)
{
    if (other == this)
        other = nullptr;
    if (mirrorState != nullptr && mirrorState->mirrorState == this)
        mirrorState->mirrorState = nullptr;
    mirrorState = other;
    if (other == nullptr)
        return;
    if (other->mirrorState != nullptr && other->mirrorState != this && other->mirrorState->mirrorState == other)
        other->mirrorState->mirrorState = nullptr;
    other->mirrorState = this;
    for (BiquadState* s : {this, other})
        if (s->record == nullptr)
            s->record = new PassRecord();
}

const float* BiquadState::mirroredOutput(const float* input, const double* set, int n, bool inputChecked) const
{
    const BiquadState* m = mirrorState;
    if (m == nullptr || m->mirrorState != this || m->env != env || record == nullptr || m->record == nullptr)
        return nullptr;
    const PassRecord& r = *m->record;
    if (r.frame != env->frame() || r.count != n || r.sections != active || n <= 0 ||
        !sameRecordWords(r.words, set, 5 * active) || !sameRecordWords(r.before(active), stateBlock.data(), 4 * active) ||
        (!inputChecked && r.input != input && std::memcmp(r.input, input, static_cast<size_t>(n) * sizeof(float)) != 0))
        return nullptr;
    return r.output;
}

void BiquadState::takeMirrored(const float* output, int n)
{
    // The mirror's own block holds the output: its filter hands it on.
    wave::Block* mirrorBlock = mirrorState->record->outputBlock;
    takenBlock = ownOutput != nullptr && mirrorBlock != nullptr && mirrorBlock->data() == output ? mirrorBlock : nullptr;
    if (takenBlock == nullptr && output != outPtr)
        std::memcpy(outPtr, output, static_cast<size_t>(n) * sizeof(float));
    copyRecordWords(mirrorState->record->after(active), 4 * active, stateBlock.data());
    // The mirror's pass of this frame ended in finishSteady, whose check of
    // the same words left no restart pending only when they were finite (no
    // later call of that frame clears one). A repeated run checks no more
    // words than these.
    takenFinite = repeatedRun && mirrorState->pendingRestart == 0;
    ++mirroredBlocks;
}

inline void BiquadState::recordBefore(const float* input, const double* set, int n)
{
    PassRecord& r = *record;
    if (active > 4) {
        r.frame = ~0u;
        return;
    }
    r.frame = env->frame();
    r.count = n;
    r.sections = active;
    r.input = input;
    r.output = outPtr;
    r.outputBlock = ownOutput != nullptr && ownOutput->data() == outPtr ? ownOutput : nullptr;
    copyRecordWords(set, 5 * active, r.words);
    copyRecordWords(stateBlock.data(), 4 * active, r.before(active));
}

inline void BiquadState::recordAfter()
{
    copyRecordWords(stateBlock.data(), 4 * active, record->after(active));
}

bool BiquadState::renderSteadyWith(BiquadState& other, int n)
{
    BiquadState* p = link == 2 ? partnerState : nullptr;
    BiquadState* q = other.link == 2 ? other.partnerState : nullptr;
    if (p == nullptr || q == nullptr || !avxAvailable())
        return false;
    BiquadState* four[4] = {this, p, &other, q};
    for (BiquadState* s : four)
        if (s->active != active || (n > 1 && vectorRepeatsFirst(s->inPtr, n)))
            return false;
    const float* in[4];
    float* out[4];
    const double* c[4];
    double* st[4];
    for (int k = 0; k < 4; ++k) {
        in[k] = four[k]->inPtr;
        out[k] = four[k]->outPtr;
        c[k] = four[k]->steadySet();
        st[k] = four[k]->sectionState(0);
    }
    // The mirrors' pass gave all four blocks already.
    const float* mirrored[4];
    bool all = true;
    for (int k = 0; k < 4 && all; ++k) {
        const BiquadState* m = four[k]->mirrorState;
        if (m == nullptr || m->record == nullptr) {
            all = false;
            break;
        }
        // A joint pair's two states read one input: compared once.
        const bool sameInput = (k & 1) != 0 && in[k] == in[k - 1] &&
                               m->record->input == four[k - 1]->mirrorState->record->input;
        mirrored[k] = four[k]->mirroredOutput(in[k], c[k], n, sameInput);
        all = mirrored[k] != nullptr;
    }
    if (all) {
        for (int k = 0; k < 4; ++k)
            four[k]->takeMirrored(mirrored[k], n);
        finishSteady(n);
        other.finishSteady(n);
        return true;
    }
    for (int k = 0; k < 4; ++k)
        if (four[k]->record != nullptr)
            four[k]->recordBefore(in[k], c[k], n);
    if (!runQuadCascade(active, in, out, n, c, st)) {
        for (int k = 0; k < 4; ++k)
            if (four[k]->record != nullptr)
                four[k]->record->frame = ~0u;
        return false;
    }
    for (int k = 0; k < 4; ++k)
        if (four[k]->record != nullptr)
            four[k]->recordAfter();
    finishSteady(n);
    other.finishSteady(n);
    return true;
}

bool BiquadState::isSteadyShared(int n) const
{
    const BiquadState* p = partnerState;
    return link == 1 && p != nullptr && isSteady(n) && p->pendingRestart == 0 &&
           p->currentStructure == BiquadStructure::DirectForm && p->maxSections >= active;
}

void BiquadState::renderSteadyShared(int n)
{
    // What render does for such a block: both cascades on this state's set,
    // the partner following its ramp and taking its set; mixing, ramps,
    // restarts and crossfades have nothing to do.
    BiquadState& p = *partnerState;
    const std::int32_t whole = n;
    const bool repeated = repeatedRun;
    const std::int32_t* lengths = repeated ? &whole : coefficients->lengths();
    const double* table = repeated ? saved.data() : coefficients->values();
    const int stride = repeated ? 5 * active : coefficients->width();
    const Channel channels[2] = {{this, this, inPtr, outPtr, lengths, table, stride, active},
                                 {&p, this, p.inPtr, p.outPtr, lengths, table, stride, active}};
    runCascade(channels, 2, n);
    p.rampTarget = rampTarget;
    p.rampStep = rampStep;
    p.rampValue = rampValue;
    p.rampRemaining = rampRemaining;
    // The partner's block ends as render's does: its whole state checked,
    // this state's set kept as its own, its queues emptied.
    p.restartIfNotFinite();
    finishSteadyState(n);
    copyBiquadEntry(saved.data(), 5 * active, p.saved.data());
    p.savedSections = active;
    p.steadyLast = false;
    p.repeatedRun = false;
    p.coefficients->finishBlock();
    p.factors->finishBlock();
}

bool BiquadState::runCascadesSharedWith(BiquadState& other, int n)
{
    BiquadState* four[4] = {this, partnerState, &other, other.partnerState};
    if (!avxAvailable() || other.active != active)
        return false;
    for (BiquadState* s : four)
        if (n > 1 && vectorRepeatsFirst(s->inPtr, n))
            return false;
    // Both states of a pair run on their control's one set.
    const double* c[4] = {coefficients->values(), coefficients->values(), other.coefficients->values(),
                          other.coefficients->values()};
    const float* in[4];
    float* out[4];
    double* st[4];
    for (int k = 0; k < 4; ++k) {
        in[k] = four[k]->inPtr;
        out[k] = four[k]->outPtr;
        st[k] = four[k]->sectionState(0);
    }
    if (!runQuadCascade(active, in, out, n, c, st))
        return false;
    cascadesDone = true;
    other.cascadesDone = true;
    return true;
}

void BiquadState::finishSteady(int n)
{
    finishSteadyState(n);
    if (link == 2 && partnerState != nullptr)
        partnerState->finishSteadyState(n);
}

void BiquadState::finishSteadyState(int n)
{
    // A repeated run left the sections past the active ones as the last
    // block's check found them (finite, or it restarted the cascade). A
    // mirror's end state taken over those sections was found finite by the
    // mirror's own check.
    if (!takenFinite && !isFinite(stateBlock.data(), 4 * (repeatedRun ? active : maxSections)))
    {
        pendingRestart = 2;
        primeOnRestart = false;
    }
    takenFinite = false;
    if (crossfadeOutput != nullptr && !isFinite(secondary.data(), 4 * maxSections))
        std::fill(secondary.data(), secondary.data() + 4 * maxSections, 0.0);
    // finishBlock: the one set is the one in use; the queues empty (one run
    // needs no copy to the front). A repeated run's set is saved already and
    // its queues were never filled.
    if (!repeatedRun)
    {
        copyBiquadEntry(coefficients->values(), 5 * active, saved.data());
        savedSections = active;
        coefficients->finishBlock();
        factors->finishBlock();
    }
    repeatedRun = false;
    steadyLast = true;
    runOffset += n;
}

void BiquadState::finishBlock()
{
    BiquadState* p = link != 0 ? partnerState : nullptr;
    const bool joint = p != nullptr && link == 2;

    auto keep = [](BiquadState& target, const BiquadState& source, const BiquadState& control) {
        const BiquadRunQueue<double>& q = *source.coefficients;
        if (control.xfadeRequest == 1 || q.runCount() == 0)
            return;
        const int sections = std::min(source.active, target.maxSections);
        const double* last = q.entry(q.runCount() - 1);
        std::copy(last, last + 5 * sections, target.saved.data());
        target.savedSections = sections;
    };
    keep(*this, *this, *this);
    steadyLast = false;
    repeatedRun = false;
    if (p != nullptr)
    {
        p->steadyLast = false;
        p->repeatedRun = false;
        if (joint)
            keep(*p, *p, *p);
        else
            keep(*p, *this, *this);
    }
    coefficients->finishBlock();
    factors->finishBlock();
    if (p != nullptr)
    {
        p->coefficients->finishBlock();
        p->factors->finishBlock();
    }
}

void BiquadState::convertSections(double* state, double* coefficientSet, int sections, BiquadStructure to)
{
    const BiquadStructure from = to == BiquadStructure::DirectForm ? BiquadStructure::StateVariable
                                                                     : BiquadStructure::DirectForm;
    for (int s = 0; s < sections; ++s)
    {
        BiquadStateConverter converter(coefficientSet + 5 * s, from);
        if (state != nullptr)
            converter.convert(state + 4 * s);
        std::copy(converter.convertedCoefficients(), converter.convertedCoefficients() + 5, coefficientSet + 5 * s);
    }
}

void BiquadState::setStructure(BiquadStructure structure)
{
    if (structure == currentStructure)
        return;
    currentStructure = structure;
    steadyLast = false; // saved is converted below
    const int sections = std::min(savedSections, maxSections);
    convertSections(pendingRestart == 0 ? stateBlock.data() : nullptr, saved.data(), sections, structure);
    if (xfadePosition >= 0)
        convertSections(secondary.data(), oldSet.data(), std::min(oldSections, maxSections), structure);
    if (link == 1 && partnerState != nullptr)
        partnerState->setStructure(structure);
}

// ---------------------------------------------------------------------------
// Filter

BiquadFilter::BiquadFilter(wave::Environment* environment, int maximumSections, int granularity, int flags,
                           BiquadFilter* shareRunsWith)
    : wave::Filter(environment),
      enabled(this, true),
      st(environment, maximumSections, granularity, (flags & crossfadeSupport) != 0,
         shareRunsWith != nullptr ? &shareRunsWith->st : nullptr)
{
    registerForReset();
    partnerFilter = nullptr;
    st.ownOutput = block();
}

BiquadFilter::~BiquadFilter()
{
    if (partnerFilter != nullptr && partnerFilter->partnerFilter == this)
        partnerFilter->partnerFilter = nullptr;
    if (twinFilter != nullptr && twinFilter->twinFilter == this)
        twinFilter->twinFilter = nullptr;
}

void BiquadFilter::reset()
{
    st.requestReset();
}

void BiquadFilter::propertyChanged(AbstractProperty* property)
{
    if (property == &enabled)
        st.setEnabled(enabled.get());
}

void BiquadFilter::link(int mode)
{
    if (partnerFilter == nullptr)
        return;
    BiquadState& other = partnerFilter->st;
    if (mode == 1 || mode == 2)
    {
        st.link = mode;
        st.partnerState = &other;
        other.link = mode;
        other.partnerState = &st;
    }
    else
    {
        st.link = 0;
        st.partnerState = nullptr;
        other.link = 0;
        other.partnerState = nullptr;
    }
}

void BiquadFilter::resyncEnabled()
{
    if (partnerFilter != nullptr)
    {
        partnerFilter->st.link = 0;
        partnerFilter->st.partnerState = nullptr;
    }
    st.link = 0;
    st.partnerState = nullptr;
    st.setEnabled(enabled.get());
    if (partnerFilter != nullptr)
        partnerFilter->st.setEnabled(partnerFilter->enabled.get());
}

void BiquadFilter::setStructure(Structure structure, const double* currentCoefficients)
{
    if (structure == st.structure())
        return;
    if (currentCoefficients != nullptr)
    {
        const int sections = std::max(st.active, st.savedSections);
        std::copy(currentCoefficients, currentCoefficients + 5 * sections, st.saved.data());
        st.savedSections = sections;
    }
    st.setStructure(structure);
}

BiquadFilter* BiquadFilter::twinToPull(int mode) const
{
    BiquadFilter* q = twinFilter;
    const std::uint32_t now = env->frame();
    if (q == nullptr || q == this || q == partnerFilter || q->environment() != env || q->partnerFilter == nullptr ||
        q->partnerFilter == this || q->partnerFilter == partnerFilter || q->lastFrame() == now ||
        q->partnerFilter->lastFrame() == now || q->st.link != mode || q->st.partnerState != &q->partnerFilter->st)
        return nullptr;
    return q;
}

void BiquadFilter::runWithSharedTwin(int count)
{
    BiquadFilter* q = twinToPull(1);
    if (q == nullptr)
        return;
    q->pulledByTwin = true;
    q->leftToTwin = false;
    q->pull(count);
    q->pulledByTwin = false;
    if (!q->leftToTwin)
        return;
    q->leftToTwin = false;
    // Not in one pass: the twin's render runs its cascades itself.
    if (st.runCascadesSharedWith(q->st, count))
        ++sharedPasses;
    q->st.render(count);
}

bool BiquadFilter::runWithTwin(int count)
{
    BiquadFilter* q = twinToPull(2);
    if (q == nullptr)
        return false;
    // The twin's own process, up to its cascades when its block is steady.
    q->pulledByTwin = true;
    q->leftToTwin = false;
    q->pull(count);
    q->pulledByTwin = false;
    if (!q->leftToTwin)
        return false;
    q->leftToTwin = false;
    if (st.renderSteadyWith(q->st, count)) {
        q->handOnTaken();
        q->partnerFilter->handOnTaken();
        return true;
    }
    // Not in one pass: the twin's pair alone, ours by the caller.
    q->st.renderSteady(count);
    return false;
}

bool BiquadFilter::repeatJointRuns(BiquadFilter* p, int count)
{
    // A held pair (the common block) skips the pushes, copies and checks of
    // computeCoefficients, fitRuns and isSteady: the same runs result.
    if (!jointRunsRepeat(*p, count))
        return false;
    st.repeatSteadyRun();
    p->st.repeatSteadyRun();
    return true;
}

wave::Block* BiquadFilter::partnerInput(int count)
{
    if (partnerInputOverride != nullptr)
        return partnerInputOverride;
    return partnerFilter->pullInput(count);
}

void BiquadFilter::produce(wave::Block* block, int count, int mode)
{
    if (chainFilters != nullptr)
    {
        // A partner that ends a chain of our filters' partners rests with ours,
        // as a pair's leader hands on its partner's input.
        BiquadFilter* other = partnerFilter;
        BiquadFilter* const* others = nullptr;
        if (other != nullptr && other->chainLength == chainLength)
            others = other->chainFilters;
        bool resting = true;
        for (int i = 0; i < chainLength && resting; ++i)
        {
            const BiquadFilter* f = chainFilters[i];
            const BiquadFilter* p = f->partnerFilter;
            resting = f->restsOff() && (p == nullptr || p->restsOff());
            if (others != nullptr && (others[i] != p || p->partnerFilter != f))
                others = nullptr;
        }
        if (resting)
        {
            setOutput(chainFilters[0]->pullInput(count));
            if (others != nullptr && other->lastFrame() != env->frame())
            {
                other->setOutput(others[0]->pullInput(count));
                other->stamp();
            }
            return;
        }
    }
    process(pullInput(count), block, count, mode);
}

void BiquadFilter::process(wave::Block* input, wave::Block* block, int count, int mode)
{
    wave::Environment* e = environment();
    const std::uint64_t position = e->samplePosition();
    const std::uint64_t previousEnd = lastEnd;
    lastEnd = position + static_cast<std::uint64_t>(count);
    if (previousEnd == e->producerResetPosition() || previousEnd != position)
    {
        // Not run since the producers were reset, or a block was missed.
        st.restartWithoutPriming();
        if (st.link != 0 && st.partnerState != nullptr)
            st.partnerState->restartWithoutPriming();
    }

    if (st.link == 2 && partnerFilter != nullptr)
    {
        processJoint(input, block, count);
        return;
    }

    // Automatic pairing of a shared-coefficient partner.
    if (partnerFilter != nullptr)
    {
        if (st.link == 1 && partnerFilter->enabled.get() != enabled.get())
            partnerFilter->resyncEnabled();
        else if (partnerFilter->st.link == 0 && st.link == 0 && partnerFilter->lastFrame() != e->frame()
                 && st.isFullyOn() && partnerFilter->st.isFullyOn())
            partnerFilter->link(1);
    }

    BiquadFilter* p = st.link == 1 ? partnerFilter : nullptr;
    wave::Block* otherInput = p != nullptr ? partnerInput(count) : nullptr;
    if (p != nullptr)
        p->lastEnd = lastEnd;

    if (!st.isActive())
    {
        st.restartWithoutPriming();
        setOutput(input);
        if (p != nullptr)
        {
            p->st.restartWithoutPriming();
            p->setOutput(otherInput);
            p->stamp();
        }
        return;
    }

    st.beginBlock(input->data(), block->data(), count);
    if (p != nullptr)
        p->st.beginBlock(otherInput->data(), p->block()->data(), count);
    // A shared pair without a twin: a held block repeats the last steady run
    // without computeCoefficients and fitRuns; a steady one skips render's
    // bookkeeping.
    const bool alone = p != nullptr && twinFilter == nullptr && !pulledByTwin;
    bool sharedSteady = alone && st.repeatsSharedRun() && repeatsCoefficients(count, st);
    if (sharedSteady)
        st.repeatSteadyRun();
    else
    {
        computeCoefficients(count, st);
        if (p == nullptr && st.link == 0 && st.isSteady(count))
        {
            st.renderSteady(count);
            block->setConstant(false);
            return;
        }
        st.fitRuns(count);
        sharedSteady = alone && st.isSteadyShared(count);
    }
    if (sharedSteady)
    {
        st.renderSteadyShared(count);
        block->setConstant(false);
        p->block()->setConstant(false);
        p->setOutput(p->block());
        p->stamp();
        return;
    }
    // Only a twin's pairs take the one pass.
    if (p != nullptr && (pulledByTwin || twinFilter != nullptr) && st.isSteadyShared(count))
    {
        if (pulledByTwin)
        {
            // The twin runs both pairs' cascades, then this render.
            leftToTwin = true;
            block->setConstant(false);
            p->block()->setConstant(false);
            p->setOutput(p->block());
            p->stamp();
            return;
        }
        runWithSharedTwin(count);
    }
    const bool handedOn = st.render(count);
    if (handedOn)
    {
        setOutput(input);
    }
    else
    {
        block->setConstant(false);
    }
    if (p != nullptr)
    {
        if (handedOn)
        {
            p->setOutput(otherInput);
        }
        else
        {
            p->block()->setConstant(false);
            p->setOutput(p->block());
        }
        p->stamp();
    }
}

void BiquadFilter::processJoint(wave::Block* input, wave::Block* block, int count)
{
    BiquadFilter* p = partnerFilter;
    wave::Block* otherInput = partnerInput(count);
    p->lastEnd = lastEnd;
    if (!st.isActive() && !p->st.isActive())
    {
        st.restartWithoutPriming();
        p->st.restartWithoutPriming();
        setOutput(input);
        p->setOutput(otherInput);
        p->stamp();
        return;
    }
    st.beginBlock(input->data(), block->data(), count);
    p->st.beginBlock(otherInput->data(), p->block()->data(), count);
    bool steady = repeatJointRuns(p, count);
    if (!steady)
    {
        computeCoefficients(count, st);
        // fitRuns does nothing to a steady block.
        steady = st.isSteady(count);
        if (!steady)
            st.fitRuns(count);
        p->computeCoefficients(count, p->st);
        // The partner's pushes change this state's runs only through shared queues.
        steady = steady && st.partnerState == &p->st &&
                 (p->st.coefficients != st.coefficients || st.isSteady(count)) && p->st.isSteady(count);
    }
    if (steady)
    {
        if (pulledByTwin)
            leftToTwin = true; // the twin renders both pairs next
        else if (!runWithTwin(count))
            st.renderSteady(count);
        block->setConstant(false);
        p->block()->setConstant(false);
        p->setOutput(p->block());
        p->stamp();
        handOnTaken();
        p->handOnTaken();
        return;
    }
    p->st.fitRuns(count);
    const bool handedOn = st.render(count);
    if (handedOn)
    {
        setOutput(input);
        p->setOutput(otherInput);
    }
    else
    {
        block->setConstant(false);
        p->block()->setConstant(false);
        p->setOutput(p->block());
    }
    p->stamp();
}

bool BiquadFilter::renderHeldWithTwin(int count)
{
    // The checks process, processJoint and runWithTwin make, in their order,
    // for the block in which all four repeat their runs.
    const std::uint32_t now = env->frame();
    BiquadFilter* p = partnerFilter;
    if (p == nullptr || st.link != 2 || st.partnerState != &p->st || lastFrame() == now || p->lastFrame() == now ||
        chainFilters != nullptr)
        return false;
    BiquadFilter* q = twinToPull(2);
    if (q == nullptr || q->chainFilters != nullptr)
        return false;
    BiquadFilter* qp = q->partnerFilter;
    const std::uint64_t position = env->samplePosition();
    const std::uint64_t resetPosition = env->producerResetPosition();
    // A missed block or a reset restarts the cascades: the full path.
    if (lastEnd != position || lastEnd == resetPosition || q->lastEnd != position || q->lastEnd == resetPosition)
        return false;
    wave::Block* input = pullInput(count);
    wave::Block* otherInput = partnerInput(count);
    wave::Block* twinInput = q->pullInput(count);
    wave::Block* twinOtherInput = q->partnerInput(count);
    // Both pulls above may have rendered us (an input fed back): then done.
    if (lastFrame() == now || p->lastFrame() == now || q->lastFrame() == now || qp->lastFrame() == now)
        return false;
    // beginBlock again on a later full pull of this frame changes nothing.
    st.beginBlock(input->data(), block()->data(), count);
    p->st.beginBlock(otherInput->data(), p->block()->data(), count);
    q->st.beginBlock(twinInput->data(), q->block()->data(), count);
    qp->st.beginBlock(twinOtherInput->data(), qp->block()->data(), count);
    if (!jointRunsRepeat(*p, count) || !q->jointRunsRepeat(*qp, count))
        return false;
    st.repeatSteadyRun();
    p->st.repeatSteadyRun();
    q->st.repeatSteadyRun();
    qp->st.repeatSteadyRun();
    const std::uint64_t end = position + static_cast<std::uint64_t>(count);
    for (BiquadFilter* f : {this, p, q, qp}) {
        f->lastEnd = end;
        f->setOutput(f->block());
        f->block()->setConstant(false);
    }
    if (st.renderSteadyWith(q->st, count)) {
        q->handOnTaken();
        qp->handOnTaken();
    } else {
        q->st.renderSteady(count);
        st.renderSteady(count);
    }
    handOnTaken();
    p->handOnTaken();
    for (BiquadFilter* f : {this, p, q, qp})
        f->stamp();
    return true;
}
