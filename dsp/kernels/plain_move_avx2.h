#pragma once
// The plain smoother's step on AVX2 registers, shared by the kernels that
// run plain pairs side by side (no fused multiply-add: the baseline's
// separate roundings).
#include "dsp/kernels/vector_kernels.h"

#include <immintrin.h>

// One step: both directions' moves are worked out (a coefficient of 1
// jumps) and the direction picks one last, as the baseline loop does; J
// leaves out the jump picks the run's coefficients rule out.
template <PlainJumps J, class V>
__attribute__((target("avx2"), always_inline)) inline V plainMove(V y, V x, V ka, V kr, V jumpA, V jumpR)
{
    if constexpr (sizeof(V) == 32) {
        const __m256d d = _mm256_sub_pd(x, y);
        const __m256d up = _mm256_cmp_pd(d, _mm256_setzero_pd(), _CMP_GT_OS);
        const __m256d rise = _mm256_add_pd(y, _mm256_mul_pd(ka, d));
        const __m256d fall = _mm256_add_pd(y, _mm256_mul_pd(kr, d));
        if constexpr (J == PlainJumps::none)
            return _mm256_blendv_pd(fall, rise, up);
        else if constexpr (J == PlainJumps::attack)
            return _mm256_blendv_pd(fall, x, up);
        else
            return _mm256_blendv_pd(_mm256_blendv_pd(fall, x, jumpR), _mm256_blendv_pd(rise, x, jumpA), up);
    } else {
        const __m128d d = _mm_sub_pd(x, y);
        const __m128d up = _mm_cmpgt_pd(d, _mm_setzero_pd());
        const __m128d rise = _mm_add_pd(y, _mm_mul_pd(ka, d));
        const __m128d fall = _mm_add_pd(y, _mm_mul_pd(kr, d));
        if constexpr (J == PlainJumps::none)
            return _mm_blendv_pd(fall, rise, up);
        else if constexpr (J == PlainJumps::attack)
            return _mm_blendv_pd(fall, x, up);
        else
            return _mm_blendv_pd(_mm_blendv_pd(fall, x, jumpR), _mm_blendv_pd(rise, x, jumpA), up);
    }
}
