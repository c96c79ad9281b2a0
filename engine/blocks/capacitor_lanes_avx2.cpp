#include "engine/blocks/capacitor_lanes_avx2.h"

#include "dsp/kernels/plain_move_avx2.h"
#include "dsp/kernels/vector_kernels.h"
#include "dsp/kernels/vector_kernels_avx2.h"

#include <immintrin.h>

namespace {

bool wideLanesWanted = true;

template <PlainJumps J>
__attribute__((target("avx2"))) void plainLanes(const CapacitorPlainLane* lanes, int n, int count)
{
    // Missing lanes repeat lane 0: they store its bits over its own.
    const CapacitorPlainLane& l0 = lanes[0];
    const CapacitorPlainLane& l1 = lanes[n > 1 ? 1 : 0];
    const CapacitorPlainLane& l2 = lanes[n > 2 ? 2 : 0];
    const CapacitorPlainLane& l3 = lanes[n > 3 ? 3 : 0];
    const float *in0 = l0.in, *in1 = l1.in, *in2 = l2.in, *in3 = l3.in;
    float *out0 = l0.out, *out1 = l1.out, *out2 = l2.out, *out3 = l3.out;
    const __m256d ka = _mm256_setr_pd(l0.attack, l1.attack, l2.attack, l3.attack);
    const __m256d kr = _mm256_setr_pd(l0.release, l1.release, l2.release, l3.release);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d jumpA = _mm256_cmp_pd(ka, one, _CMP_EQ_OQ), jumpR = _mm256_cmp_pd(kr, one, _CMP_EQ_OQ);
    __m256d y = _mm256_setr_pd(*l0.state, *l1.state, *l2.state, *l3.state);
    for (int i = 0; i < count; ++i) {
        const __m256d x = _mm256_cvtps_pd(_mm_setr_ps(in0[i], in1[i], in2[i], in3[i]));
        y = plainMove<J>(y, x, ka, kr, jumpA, jumpR);
        const __m128 f = _mm256_cvtpd_ps(y);
        out0[i] = _mm_cvtss_f32(f);
        out1[i] = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 1));
        out2[i] = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 2));
        out3[i] = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 3));
    }
    alignas(32) double t[4];
    _mm256_store_pd(t, y);
    for (int k = 0; k < n; ++k)
        *lanes[k].state = t[k];
}

} // namespace

void capacitorPlainLanesAvx2(const CapacitorPlainLane* lanes, int n, int count)
{
    if (n < 1 || n > 4)
        return;
    double a[4], r[4];
    for (int k = 0; k < n; ++k) {
        a[k] = lanes[k].attack;
        r[k] = lanes[k].release;
    }
    switch (plainJumpsOf(a, r, n)) {
    case PlainJumps::none: plainLanes<PlainJumps::none>(lanes, n, count); break;
    case PlainJumps::attack: plainLanes<PlainJumps::attack>(lanes, n, count); break;
    default: plainLanes<PlainJumps::some>(lanes, n, count); break;
    }
}

bool capacitorLanesWide()
{
    return wideLanesWanted && vectorAvx2Available();
}

void capacitorUseWideLanes(bool use)
{
    wideLanesWanted = use;
}
