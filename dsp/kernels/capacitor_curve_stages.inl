// CapacitorCurveParts made eight (or four) samples at a time in eight stages, one
// after each step of a recursion: their work, independent of it, fills the
// processor's window around the long chains where the parts made between
// the pieces waited for their own. Included inside the anonymous namespace
// of an AVX2 translation unit built without contraction. Every lane takes
// vectorEnvelopeGainAvx2's and vectorDetectorCurveAvx2's operations in their
// order (the knee's and the ratio's picks as selects, not branches), so the
// bits are theirs.

// The operations of the stages on eight lanes (FloatLanes8) or four
// (FloatLanes4): each lane's operation is the same either way, so are its bits.
struct FloatLanes8
{
    using F = __m256;
    using I = __m256i;
    static constexpr int width = 8;
    [[gnu::always_inline]] static F set(float v) { return _mm256_set1_ps(v); }
    [[gnu::always_inline]] static I set32(int v) { return _mm256_set1_epi32(v); }
    [[gnu::always_inline]] static F load(const float* p) { return _mm256_loadu_ps(p); }
    [[gnu::always_inline]] static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
    [[gnu::always_inline]] static F asFloat(I v) { return _mm256_castsi256_ps(v); }
    [[gnu::always_inline]] static I asInt(F v) { return _mm256_castps_si256(v); }
    [[gnu::always_inline]] static F and_(F a, F b) { return _mm256_and_ps(a, b); }
    [[gnu::always_inline]] static F or_(F a, F b) { return _mm256_or_ps(a, b); }
    [[gnu::always_inline]] static F xor_(F a, F b) { return _mm256_xor_ps(a, b); }
    [[gnu::always_inline]] static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    [[gnu::always_inline]] static F div(F a, F b) { return _mm256_div_ps(a, b); }
    [[gnu::always_inline]] static F add(F a, F b) { return _mm256_add_ps(a, b); }
    [[gnu::always_inline]] static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
    [[gnu::always_inline]] static F max(F a, F b) { return _mm256_max_ps(a, b); }
    [[gnu::always_inline]] static F min(F a, F b) { return _mm256_min_ps(a, b); }
    [[gnu::always_inline]] static F blendv(F a, F b, F mask) { return _mm256_blendv_ps(a, b, mask); }
    [[gnu::always_inline]] static F greater(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
    [[gnu::always_inline]] static F greaterQuiet(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    [[gnu::always_inline]] static F atLeast(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OS); }
    [[gnu::always_inline]] static F less(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
    [[gnu::always_inline]] static F atMost(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OS); }
    [[gnu::always_inline]] static F floor(F a) { return _mm256_floor_ps(a); }
    [[gnu::always_inline]] static F toFloat(I a) { return _mm256_cvtepi32_ps(a); }
    [[gnu::always_inline]] static I truncate(F a) { return _mm256_cvttps_epi32(a); }
    template <int n>
    [[gnu::always_inline]] static I shiftRight(I a) { return _mm256_srli_epi32(a, n); }
    template <int n>
    [[gnu::always_inline]] static I shiftLeft(I a) { return _mm256_slli_epi32(a, n); }
    [[gnu::always_inline]] static I add32(I a, I b) { return _mm256_add_epi32(a, b); }
    [[gnu::always_inline]] static I sub32(I a, I b) { return _mm256_sub_epi32(a, b); }
};

struct FloatLanes4
{
    using F = __m128;
    using I = __m128i;
    static constexpr int width = 4;
    [[gnu::always_inline]] static F set(float v) { return _mm_set1_ps(v); }
    [[gnu::always_inline]] static I set32(int v) { return _mm_set1_epi32(v); }
    [[gnu::always_inline]] static F load(const float* p) { return _mm_loadu_ps(p); }
    [[gnu::always_inline]] static void store(float* p, F v) { _mm_storeu_ps(p, v); }
    [[gnu::always_inline]] static F asFloat(I v) { return _mm_castsi128_ps(v); }
    [[gnu::always_inline]] static I asInt(F v) { return _mm_castps_si128(v); }
    [[gnu::always_inline]] static F and_(F a, F b) { return _mm_and_ps(a, b); }
    [[gnu::always_inline]] static F or_(F a, F b) { return _mm_or_ps(a, b); }
    [[gnu::always_inline]] static F xor_(F a, F b) { return _mm_xor_ps(a, b); }
    [[gnu::always_inline]] static F mul(F a, F b) { return _mm_mul_ps(a, b); }
    [[gnu::always_inline]] static F div(F a, F b) { return _mm_div_ps(a, b); }
    [[gnu::always_inline]] static F add(F a, F b) { return _mm_add_ps(a, b); }
    [[gnu::always_inline]] static F sub(F a, F b) { return _mm_sub_ps(a, b); }
    [[gnu::always_inline]] static F max(F a, F b) { return _mm_max_ps(a, b); }
    [[gnu::always_inline]] static F min(F a, F b) { return _mm_min_ps(a, b); }
    [[gnu::always_inline]] static F blendv(F a, F b, F mask) { return _mm_blendv_ps(a, b, mask); }
    [[gnu::always_inline]] static F greater(F a, F b) { return _mm_cmp_ps(a, b, _CMP_GT_OS); }
    [[gnu::always_inline]] static F greaterQuiet(F a, F b) { return _mm_cmp_ps(a, b, _CMP_GT_OQ); }
    [[gnu::always_inline]] static F atLeast(F a, F b) { return _mm_cmp_ps(a, b, _CMP_GE_OS); }
    [[gnu::always_inline]] static F less(F a, F b) { return _mm_cmp_ps(a, b, _CMP_LT_OS); }
    [[gnu::always_inline]] static F atMost(F a, F b) { return _mm_cmp_ps(a, b, _CMP_LE_OS); }
    [[gnu::always_inline]] static F floor(F a) { return _mm_floor_ps(a); }
    [[gnu::always_inline]] static F toFloat(I a) { return _mm_cvtepi32_ps(a); }
    [[gnu::always_inline]] static I truncate(F a) { return _mm_cvttps_epi32(a); }
    template <int n>
    [[gnu::always_inline]] static I shiftRight(I a) { return _mm_srli_epi32(a, n); }
    template <int n>
    [[gnu::always_inline]] static I shiftLeft(I a) { return _mm_slli_epi32(a, n); }
    [[gnu::always_inline]] static I add32(I a, I b) { return _mm_add_epi32(a, b); }
    [[gnu::always_inline]] static I sub32(I a, I b) { return _mm_sub_epi32(a, b); }
};

template <class W>
struct CurveStagesOf
{
    using F = typename W::F;
    using I = typename W::I;
    [[gnu::always_inline]] static F set(float v) { return W::set(v); }

    explicit CurveStagesOf(const CapacitorCurveParts& c) : parts(c)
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
            half[k] = W::mul(knee[k], set(0.5f));
            minusHalf[k] = W::xor_(half[k], set(-0.0f));
            bent[k] = W::greater(knee[k], set(1.1920929e-7f));
            ratio[k] = set(c.ratio[k]);
            whole[k] = W::atLeast(ratio[k], set(100.0f));
            range[k] = set(c.range[k]);
            scale[k] = set(c.scaleOut[k]);
            threshold[k] = set(c.threshold[k][0]);
        }
    }

    [[gnu::always_inline]] static F select(F mask, F a, F b) { return W::blendv(b, a, mask); }

    // The envelope gain of the group at i and the log's argument.
    [[gnu::always_inline]] void start(int i)
    {
        at = i;
        const F absMask = W::asFloat(W::set32(0x7FFFFFFF));
        for (int k = 0; k < 2; ++k) {
            const F first = W::mul(W::and_(W::load(parts.a[k] + i), absMask), ga[k]);
            const F second = W::mul(W::and_(W::load(parts.b[k] + i), absMask), gb[k]);
            const F e = W::max(first, second);
            const F c = W::blendv(low[k], W::min(e, high[k]), W::greaterQuiet(e, low[k]));
            const F g = W::add(
                W::div(W::mul(W::sub(c, low[k]), span[k]), width[k]), atLow[k]);
            const F l = W::mul(W::load(parts.x[k] + i), g);
            W::store(parts.envelope[k] + i, e);
            W::store(parts.gain[k] + i, g);
            W::store(parts.level[k] + i, l);
            level[k] = l;
        }
    }
    // The log's split and its first term.
    [[gnu::always_inline]] void split()
    {
        const F absMask = W::asFloat(W::set32(0x7FFFFFFF));
        for (int k = 0; k < 2; ++k) {
            const F a = W::max(W::and_(level[k], absMask), set(1e-10f));
            const I bits = W::asInt(a);
            const F f = W::or_(W::and_(a, W::asFloat(W::set32(~0x7F800000))),
                                          set(0.5f));
            const F small = W::less(f, set(0.70710677f));
            e[k] = W::toFloat(W::add32(
                W::sub32(W::template shiftRight<23>(bits), W::set32(126)), W::asInt(small)));
            v[k] = W::add(W::sub(f, set(1.0f)), W::and_(f, small));
            z[k] = W::mul(v[k], v[k]);
            p[k] = W::add(W::mul(set(0.070376836f), v[k]), set(-0.1151461f));
        }
    }
    template <std::size_t n>
    [[gnu::always_inline]] void terms(const float (&c)[n])
    {
        for (float x : c)
            for (int k = 0; k < 2; ++k)
                p[k] = W::add(W::mul(p[k], v[k]), set(x));
    }
    // The level over the threshold in dB, through the knee.
    [[gnu::always_inline]] void excess()
    {
        for (int k = 0; k < 2; ++k) {
            F y = W::mul(W::mul(p[k], v[k]), z[k]);
            y = W::add(y, W::mul(e[k], set(-0.00021219444f)));
            y = W::sub(y, W::mul(z[k], set(0.5f)));
            const F l = W::add(W::add(v[k], y), W::mul(e[k], set(0.6933594f)));
            const F t = parts.moving[k] ? W::load(parts.threshold[k] + at) : threshold[k];
            const F o = W::sub(W::max(W::mul(l, set(8.685889f)), set(-180.0f)), t);
            const F inside = W::and_(bent[k], W::and_(W::atLeast(o, minusHalf[k]),
                                                                       W::atMost(o, half[k])));
            const F q = W::div(W::add(half[k], o), knee[k]);
            v[k] = select(inside, W::mul(W::mul(q, q), half[k]), o);
        }
    }
    // The reduction, kept inside the range, and the exponential's argument split.
    [[gnu::always_inline]] void reduction()
    {
        for (int k = 0; k < 2; ++k) {
            const F x = v[k];
            F b = select(whole[k], x, W::sub(x, W::div(x, ratio[k])));
            b = select(W::greater(b, range[k]), range[k], b);
            b = select(W::greater(b, W::set(0.0f)), b, W::set(0.0f));
            const F a =
                W::min(W::max(W::mul(b, scale[k]), set(-88.37626f)), set(88.37626f));
            const F r = W::floor(W::add(W::mul(a, set(1.442695f)), set(0.5f)));
            v[k] = W::add(W::sub(a, W::mul(r, set(0.6933594f))),
                                 W::mul(r, set(0.00021219444f)));
            pow2[k] = W::template shiftLeft<23>(W::add32(W::truncate(r), W::set32(127)));
            p[k] = W::add(W::mul(set(0.00019875691f), v[k]), set(0.0013981999f));
        }
    }
    [[gnu::always_inline]] void store()
    {
        const F one = set(1.0f);
        for (int k = 0; k < 2; ++k) {
            F y = W::mul(p[k], W::mul(v[k], v[k]));
            y = W::add(W::add(y, v[k]), one);
            W::store(parts.out[k] + at, W::sub(one, W::mul(y, W::asFloat(pow2[k]))));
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
    F ga[2], gb[2], low[2], high[2], span[2], width[2], atLow[2];
    F knee[2], half[2], minusHalf[2], bent[2], ratio[2], whole[2], range[2], scale[2], threshold[2];
    F level[2], v[2], p[2], z[2], e[2];
    I pow2[2];
    int at = 0;
};

using CurveStages = CurveStagesOf<FloatLanes8>;
