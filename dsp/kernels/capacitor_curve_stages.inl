// CapacitorCurveParts made eight samples at a time in eight stages, one
// after each step of a recursion: their work, independent of it, fills the
// processor's window around the long chains where the parts made between
// the pieces waited for their own. Included inside the anonymous namespace
// of an AVX2 translation unit built without contraction. Every lane takes
// vectorEnvelopeGainAvx2's and vectorDetectorCurveAvx2's operations in their
// order (the knee's and the ratio's picks as selects, not branches), so the
// bits are theirs.

struct CurveStages
{
    static __m256 set(float v) { return _mm256_set1_ps(v); }

    explicit CurveStages(const CapacitorCurveParts& c) : parts(c)
    {
        for (int k = 0; k < 2; ++k) {
            ga[k] = set(c.ga[k]);
            gb[k] = set(c.gb[k]);
            low[k] = set(c.low[k]);
            high[k] = set(c.high[k]);
            span[k] = set(c.atHigh[k] - c.atLow[k]);
            width[k] = set(c.high[k] - c.low[k]);
            atLow[k] = set(c.atLow[k]);
            knee[k] = set(c.knee[k]);
            half[k] = _mm256_mul_ps(knee[k], set(0.5f));
            minusHalf[k] = _mm256_xor_ps(half[k], set(-0.0f));
            bent[k] = _mm256_cmp_ps(knee[k], set(1.1920929e-7f), _CMP_GT_OS);
            ratio[k] = set(c.ratio[k]);
            whole[k] = _mm256_cmp_ps(ratio[k], set(100.0f), _CMP_GE_OS);
            range[k] = set(c.range[k]);
            scale[k] = set(c.scaleOut[k]);
            threshold[k] = set(c.threshold[k][0]);
        }
    }

    static __m256 select(__m256 mask, __m256 a, __m256 b) { return _mm256_blendv_ps(b, a, mask); }

    // The envelope gain of samples i .. i + 7 and the log's argument.
    [[gnu::always_inline]] void start(int i)
    {
        at = i;
        const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
        for (int k = 0; k < 2; ++k) {
            const __m256 first = _mm256_mul_ps(_mm256_and_ps(_mm256_loadu_ps(parts.a[k] + i), absMask), ga[k]);
            const __m256 second = _mm256_mul_ps(_mm256_and_ps(_mm256_loadu_ps(parts.b[k] + i), absMask), gb[k]);
            const __m256 e = _mm256_max_ps(first, second);
            const __m256 c = _mm256_blendv_ps(low[k], _mm256_min_ps(e, high[k]), _mm256_cmp_ps(e, low[k], _CMP_GT_OQ));
            const __m256 g = _mm256_add_ps(
                _mm256_div_ps(_mm256_mul_ps(_mm256_sub_ps(c, low[k]), span[k]), width[k]), atLow[k]);
            const __m256 l = _mm256_mul_ps(_mm256_loadu_ps(parts.x[k] + i), g);
            _mm256_storeu_ps(parts.envelope[k] + i, e);
            _mm256_storeu_ps(parts.gain[k] + i, g);
            _mm256_storeu_ps(parts.level[k] + i, l);
            level[k] = l;
        }
    }
    // The log's split and its first term.
    [[gnu::always_inline]] void split()
    {
        const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
        for (int k = 0; k < 2; ++k) {
            const __m256 a = _mm256_max_ps(_mm256_and_ps(level[k], absMask), set(1e-10f));
            const __m256i bits = _mm256_castps_si256(a);
            const __m256 f = _mm256_or_ps(_mm256_and_ps(a, _mm256_castsi256_ps(_mm256_set1_epi32(~0x7F800000))),
                                          set(0.5f));
            const __m256 small = _mm256_cmp_ps(f, set(0.70710677f), _CMP_LT_OS);
            e[k] = _mm256_cvtepi32_ps(_mm256_add_epi32(
                _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(126)), _mm256_castps_si256(small)));
            v[k] = _mm256_add_ps(_mm256_sub_ps(f, set(1.0f)), _mm256_and_ps(f, small));
            z[k] = _mm256_mul_ps(v[k], v[k]);
            p[k] = _mm256_add_ps(_mm256_mul_ps(set(0.070376836f), v[k]), set(-0.1151461f));
        }
    }
    template <std::size_t n>
    [[gnu::always_inline]] void terms(const float (&c)[n])
    {
        for (float x : c)
            for (int k = 0; k < 2; ++k)
                p[k] = _mm256_add_ps(_mm256_mul_ps(p[k], v[k]), set(x));
    }
    // The level over the threshold in dB, through the knee.
    [[gnu::always_inline]] void excess()
    {
        for (int k = 0; k < 2; ++k) {
            __m256 y = _mm256_mul_ps(_mm256_mul_ps(p[k], v[k]), z[k]);
            y = _mm256_add_ps(y, _mm256_mul_ps(e[k], set(-0.00021219444f)));
            y = _mm256_sub_ps(y, _mm256_mul_ps(z[k], set(0.5f)));
            const __m256 l = _mm256_add_ps(_mm256_add_ps(v[k], y), _mm256_mul_ps(e[k], set(0.6933594f)));
            const __m256 t = parts.moving[k] ? _mm256_loadu_ps(parts.threshold[k] + at) : threshold[k];
            const __m256 o = _mm256_sub_ps(_mm256_max_ps(_mm256_mul_ps(l, set(8.685889f)), set(-180.0f)), t);
            const __m256 inside = _mm256_and_ps(bent[k], _mm256_and_ps(_mm256_cmp_ps(o, minusHalf[k], _CMP_GE_OS),
                                                                       _mm256_cmp_ps(o, half[k], _CMP_LE_OS)));
            const __m256 q = _mm256_div_ps(_mm256_add_ps(half[k], o), knee[k]);
            v[k] = select(inside, _mm256_mul_ps(_mm256_mul_ps(q, q), half[k]), o);
        }
    }
    // The reduction, kept inside the range, and the exponential's argument split.
    [[gnu::always_inline]] void reduction()
    {
        for (int k = 0; k < 2; ++k) {
            const __m256 x = v[k];
            __m256 b = select(whole[k], x, _mm256_sub_ps(x, _mm256_div_ps(x, ratio[k])));
            b = select(_mm256_cmp_ps(b, range[k], _CMP_GT_OS), range[k], b);
            b = select(_mm256_cmp_ps(b, _mm256_setzero_ps(), _CMP_GT_OS), b, _mm256_setzero_ps());
            const __m256 a =
                _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(b, scale[k]), set(-88.37626f)), set(88.37626f));
            const __m256 r = _mm256_floor_ps(_mm256_add_ps(_mm256_mul_ps(a, set(1.442695f)), set(0.5f)));
            v[k] = _mm256_add_ps(_mm256_sub_ps(a, _mm256_mul_ps(r, set(0.6933594f))),
                                 _mm256_mul_ps(r, set(0.00021219444f)));
            pow2[k] = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvttps_epi32(r), _mm256_set1_epi32(127)), 23);
            p[k] = _mm256_add_ps(_mm256_mul_ps(set(0.00019875691f), v[k]), set(0.0013981999f));
        }
    }
    [[gnu::always_inline]] void store()
    {
        const __m256 one = set(1.0f);
        for (int k = 0; k < 2; ++k) {
            __m256 y = _mm256_mul_ps(p[k], _mm256_mul_ps(v[k], v[k]));
            y = _mm256_add_ps(_mm256_add_ps(y, v[k]), one);
            _mm256_storeu_ps(parts.out[k] + at, _mm256_sub_ps(one, _mm256_mul_ps(y, _mm256_castsi256_ps(pow2[k]))));
        }
    }
    // Stage s (0 .. 7) of the group at i.
    template <int s>
    [[gnu::always_inline]] void stage(int i)
    {
        static constexpr float log0[] = {0.116769984f, -0.12420141f, 0.14249323f, -0.16668057f};
        static constexpr float log1[] = {0.20000714f, -0.24999994f, 0.3333333f};
        static constexpr float exp0[] = {0.008333452f, 0.041665796f};
        static constexpr float exp1[] = {0.16666666f, 0.5f};
        if constexpr (s == 0)
            start(i);
        else if constexpr (s == 1)
            split();
        else if constexpr (s == 2)
            terms(log0);
        else if constexpr (s == 3)
            terms(log1);
        else if constexpr (s == 4)
            excess();
        else if constexpr (s == 5)
            reduction();
        else if constexpr (s == 6)
            terms(exp0);
        else {
            terms(exp1);
            store();
        }
    }

    const CapacitorCurveParts& parts;
    __m256 ga[2], gb[2], low[2], high[2], span[2], width[2], atLow[2];
    __m256 knee[2], half[2], minusHalf[2], bent[2], ratio[2], whole[2], range[2], scale[2], threshold[2];
    __m256 level[2], v[2], p[2], z[2], e[2];
    __m256i pow2[2];
    int at = 0;
};
