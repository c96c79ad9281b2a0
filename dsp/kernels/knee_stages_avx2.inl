// The detector's fixed knee law (vectorDetectorKneeFixed, eight wide) on four
// parts cut into eight stages, for loops that run them beside a recursion.
// Included inside an anonymous namespace by translation units built for AVX2
// that include <immintrin.h> and vector_kernels.h.

// The parts of the group ahead are cut into eight stages, one after each step
// of the recursion: their work, independent of it, fills the processor's
// window around the long chain where a whole part made first waited for its
// own chains. Every lane takes the operations of the kernel's lockstep form,
// so the bits are its. The stages make only the parts in Made (bit k: part
// k): a part left out is one its caller takes from another with the same
// input and settings.

// Shared: the four parts take part 0's settings, whose constants are then
// held once (fewer registers beside the recursion's).
template <bool Shared = false>
struct KneeStagesOf
{
    static constexpr int setOf(int k) { return Shared ? 0 : k; }
    __m256 t[4], w[4], half[4], slope[4], m[4];
    const float* in[4];
    float* out[4];
    __m256 v[4], p[4], z[4], e[4], o[4], inKnee[4];
    __m256i pow2[4];
    int at = 0;

    static __m256 set(float v) { return _mm256_set1_ps(v); }
    static __m256 abs(__m256 x) { return _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF))); }

    explicit KneeStagesOf(const CapacitorKneeParts& k)
    {
        const __m256 one = set(1.0f);
        for (int j = 0; j < 4; ++j) {
            in[j] = k.in[j];
            out[j] = k.out[j];
        }
        for (int j = 0; j < (Shared ? 1 : 4); ++j) {
            w[j] = set(k.knee[j]);
            t[j] = set(k.threshold[j]);
            m[j] = set(k.range[j]);
            const __m256 r = set(k.ratio[j]);
            half[j] = _mm256_mul_ps(w[j], set(0.5f));
            const __m256 below = _mm256_cmp_ps(r, set(99.9999f), _CMP_LT_OS);
            slope[j] = _mm256_or_ps(_mm256_and_ps(below, _mm256_sub_ps(one, _mm256_div_ps(one, r))),
                                    _mm256_andnot_ps(below, one));
        }
    }
    // The log's argument and first term of samples i .. i + 7.
    template <unsigned Made>
    [[gnu::always_inline]] void start(int i)
    {
        at = i;
        for (int k = 0; k < 4; ++k) {
            if (!((Made >> k) & 1u))
                continue;
            const __m256 a = _mm256_max_ps(abs(_mm256_loadu_ps(in[k] + i)), set(1e-10f));
            const __m256i bits = _mm256_castps_si256(a);
            const __m256 f = _mm256_or_ps(_mm256_and_ps(a, _mm256_castsi256_ps(_mm256_set1_epi32(~0x7F800000))),
                                          set(0.5f));
            const __m256 small = _mm256_cmp_ps(f, set(0.70710677f), _CMP_LT_OS);
            e[k] = _mm256_cvtepi32_ps(_mm256_add_epi32(
                _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(126)), _mm256_castps_si256(small)));
            v[k] = _mm256_add_ps(_mm256_sub_ps(f, set(1.0f)), _mm256_and_ps(f, small));
            z[k] = _mm256_mul_ps(v[k], v[k]);
            p[k] = set(0.070376836f);
        }
    }
    template <unsigned Made>
    [[gnu::always_inline]] void logTerms(float c0, float c1, float c2, float c3)
    {
        for (float c : {c0, c1, c2, c3})
            for (int k = 0; k < 4; ++k)
                if ((Made >> k) & 1u)
                    p[k] = _mm256_add_ps(_mm256_mul_ps(p[k], v[k]), set(c));
    }
    // The level over the threshold in dB.
    template <unsigned Made>
    [[gnu::always_inline]] void level()
    {
        for (int k = 0; k < 4; ++k) {
            if (!((Made >> k) & 1u))
                continue;
            __m256 y = _mm256_mul_ps(_mm256_mul_ps(p[k], v[k]), z[k]);
            y = _mm256_add_ps(y, _mm256_mul_ps(e[k], set(-0.00021219444f)));
            y = _mm256_sub_ps(y, _mm256_mul_ps(z[k], set(0.5f)));
            const __m256 l = _mm256_add_ps(_mm256_add_ps(v[k], y), _mm256_mul_ps(e[k], set(0.6933594f)));
            o[k] = _mm256_sub_ps(_mm256_max_ps(_mm256_mul_ps(l, set(8.685889f)), set(-180.0f)), t[setOf(k)]);
            inKnee[k] = _mm256_cmp_ps(abs(o[k]), half[setOf(k)], _CMP_LE_OS);
        }
    }
    // The knee, the reduction and the exponential's argument split; part k
    // takes the knee where bit k of WideParts is set.
    template <unsigned WideParts, bool Clamp, unsigned Made>
    [[gnu::always_inline]] void reduction()
    {
        // No branch on the knee's lanes: a mispredicted one here would also
        // throw away the recursion's steps behind it.
        for (int k = 0; k < 4; ++k)
            if ((WideParts & Made) >> k & 1u) {
                const __m256 q = _mm256_div_ps(_mm256_add_ps(o[k], half[setOf(k)]), w[setOf(k)]);
                o[k] = _mm256_blendv_ps(o[k], _mm256_mul_ps(_mm256_mul_ps(q, q), half[setOf(k)]), inKnee[k]);
            }
        for (int k = 0; k < 4; ++k) {
            if (!((Made >> k) & 1u))
                continue;
            const __m256 g =
                _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(o[k], slope[setOf(k)]), _mm256_setzero_ps()), m[setOf(k)]);
            __m256 a = _mm256_mul_ps(g, set(-0.115129255f));
            if constexpr (Clamp)
                a = _mm256_min_ps(_mm256_max_ps(a, set(-88.37626f)), set(88.37626f));
            const __m256 r = _mm256_floor_ps(_mm256_add_ps(_mm256_mul_ps(a, set(1.442695f)), set(0.5f)));
            v[k] = _mm256_add_ps(_mm256_sub_ps(a, _mm256_mul_ps(r, set(0.6933594f))),
                                 _mm256_mul_ps(r, set(0.00021219444f)));
            pow2[k] = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvttps_epi32(r), _mm256_set1_epi32(127)), 23);
            p[k] = set(0.00019875691f);
        }
    }
    template <unsigned Made>
    [[gnu::always_inline]] void expTerms(float c0, float c1, float c2)
    {
        for (float c : {c0, c1, c2})
            for (int k = 0; k < 4; ++k)
                if ((Made >> k) & 1u)
                    p[k] = _mm256_add_ps(_mm256_mul_ps(p[k], v[k]), set(c));
    }
    template <unsigned Made>
    [[gnu::always_inline]] void expTerms(float c0, float c1)
    {
        for (float c : {c0, c1})
            for (int k = 0; k < 4; ++k)
                if ((Made >> k) & 1u)
                    p[k] = _mm256_add_ps(_mm256_mul_ps(p[k], v[k]), set(c));
    }
    // The outputs of part k over the group.
    [[gnu::always_inline]] __m256 result(int k) const
    {
        const __m256 one = set(1.0f);
        __m256 y = _mm256_mul_ps(p[k], _mm256_mul_ps(v[k], v[k]));
        y = _mm256_add_ps(_mm256_add_ps(y, v[k]), one);
        return _mm256_sub_ps(one, _mm256_mul_ps(y, _mm256_castsi256_ps(pow2[k])));
    }
    template <unsigned Made>
    [[gnu::always_inline]] void store()
    {
        for (int k = 0; k < 4; ++k)
            if ((Made >> k) & 1u)
                _mm256_storeu_ps(out[k] + at, result(k));
    }
    // Stage s (0 .. 7) of the group at i.
    template <int s, unsigned WideParts, bool Clamp, unsigned Made = 15u>
    [[gnu::always_inline]] void stage(int i)
    {
        if constexpr (s == 0)
            start<Made>(i);
        else if constexpr (s == 1)
            logTerms<Made>(-0.1151461f, 0.116769984f, -0.12420141f, 0.14249323f);
        else if constexpr (s == 2)
            logTerms<Made>(-0.16668057f, 0.20000714f, -0.24999994f, 0.3333333f);
        else if constexpr (s == 3)
            level<Made>();
        else if constexpr (s == 4)
            reduction<WideParts, Clamp, Made>();
        else if constexpr (s == 5)
            expTerms<Made>(0.0013981999f, 0.008333452f, 0.041665796f);
        else if constexpr (s == 6)
            expTerms<Made>(0.16666666f, 0.5f);
        else
            store<Made>();
    }
    template <unsigned WideParts, bool Clamp>
    [[gnu::always_inline]] void group(int i)
    {
        stage<0, WideParts, Clamp>(i);
        stage<1, WideParts, Clamp>(i);
        stage<2, WideParts, Clamp>(i);
        stage<3, WideParts, Clamp>(i);
        stage<4, WideParts, Clamp>(i);
        stage<5, WideParts, Clamp>(i);
        stage<6, WideParts, Clamp>(i);
        stage<7, WideParts, Clamp>(i);
    }
};
using KneeStages = KneeStagesOf<>;
