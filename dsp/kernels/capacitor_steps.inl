// The level-dependent capacitor loops, included inside an anonymous namespace
// by each translation unit that builds them for one instruction set. The
// includer defines struct Ops with:
//   static __m128d madd(__m128d a, __m128d b, __m128d c);   // a * b + c
//   static __m128d nmadd(__m128d a, __m128d b, __m128d c);  // c - a * b
//   static __m128d truncate(__m128d v, __m128i& f);          // trunc (v), as double and as int32
//   static __m128i mantissas(__m128i index);                 // fastExp2Mantissas[index], two lanes
//   static __m128d select(__m128d mask, __m128d a, __m128d b); // mask ? a : b (mask all ones or zeros)
// and includes <emmintrin.h>, <type_traits>, "core/maths/numeric.h" and vector_kernels.h.
//
// One sample is one dependency chain through y. Everything that does not
// depend on y (the times scaled to samples, the shape factors) is worked out
// beside it: with D = t * S the divisor is A + B |u| (+ weight * E), A =
// shape tau S, B = (1 - shape) 0.1 tau S, E = extra S, for both directions;
// the direction only picks. The exponential is the table form of fastExp with
// the same argument, table entry and correction, so coefficients keep their
// bits but for rare last-place roundings.

// fastExp of two lanes known to hold numbers in [-88, 88] (v = a * 2954.6394)
// in two factors: the table entry 2^(F / 2048) and the first-order
// correction, which is ready first.
struct TableExp
{
    __m128d entry, correction;
};

[[gnu::always_inline]] inline TableExp tableExp(__m128d a, __m128d v)
{
    __m128i f;
    const __m128d fd = Ops::truncate(v, f);
    const __m128i index = _mm_and_si128(f, _mm_set1_epi32(2047));
    const __m128i exponent = _mm_add_epi32(_mm_srai_epi32(f, 11), _mm_set1_epi32(1023));
    const __m128i high = _mm_slli_epi64(_mm_unpacklo_epi32(exponent, _mm_setzero_si128()), 52);
    const __m128d r = Ops::nmadd(fd, _mm_set1_pd(fastExp2Step), a);
    return {_mm_castsi128_pd(_mm_or_si128(high, Ops::mantissas(index))), _mm_add_pd(_mm_set1_pd(1.0), r)};
}

// double (float (v)) for positive v in the float normals: the low 29
// mantissa bits rounded off, to nearest and ties to even, in integer steps
// that wait less than the two conversions. Below the normals it keeps 24
// bits where the conversions keep fewer (or flush to 0): used only where
// such a value is lost again (in 1 - e, or times an extra time in a
// divisor floored at 0.0261658).
[[gnu::always_inline]] inline __m128d roundedToFloat(__m128d v)
{
    const __m128i t = _mm_castpd_si128(v);
    const __m128i odd = _mm_and_si128(_mm_srli_epi64(t, 29), _mm_set1_epi64x(1));
    const __m128i up = _mm_add_epi64(_mm_add_epi64(t, _mm_set1_epi64x(0x0FFFFFFF)), odd);
    return _mm_castsi128_pd(_mm_and_si128(up, _mm_set1_epi64x(~0x1FFFFFFFLL)));
}

[[gnu::always_inline]] inline __m128d loadLanes(const float* a, const float* b, int i)
{
    return _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(a + i), _mm_load_ss(b + i)));
}

// The arrays and factors of one pair of lanes (two channels of one capacitor).
struct Lanes
{
    const float* const* in;
    const float* const* attack;
    const float* const* release;
    const float* const* extraAttack;
    const float* const* extraRelease;
    float* const* out;
    __m128d shapeA, restA, shapeR, restR, scale; // shape S, (1 - shape) 0.1 S, S
    // With fixed times: every sample's divisor terms and scaled extras,
    // made once by the operations linkedAdvance makes them with.
    __m128d fixedAa, fixedBa, fixedAr, fixedBr, fixedExtraA, fixedExtraR;

    Lanes(const float* const* in_, const float* const* attack_, const float* const* release_,
          const float* const* extraAttack_, const float* const* extraRelease_, float* const* out_,
          float attackShape, float releaseShape, float s, bool fixed)
        : in(in_), attack(attack_), release(release_), extraAttack(extraAttack_), extraRelease(extraRelease_),
          out(out_), shapeA(_mm_set1_pd(double(attackShape) * s)),
          restA(_mm_set1_pd((1.0 - attackShape) * 0.1 * s)), shapeR(_mm_set1_pd(double(releaseShape) * s)),
          restR(_mm_set1_pd((1.0 - releaseShape) * 0.1 * s)), scale(_mm_set1_pd(s)), fixedAa(), fixedBa(),
          fixedAr(), fixedBr(), fixedExtraA(), fixedExtraR()
    {
        if (!fixed)
            return;
        const __m128d ta = loadLanes(attack[0], attack[1], 0);
        const __m128d tr = loadLanes(release[0], release[1], 0);
        fixedAa = _mm_mul_pd(ta, shapeA);
        fixedBa = _mm_mul_pd(ta, restA);
        fixedAr = _mm_mul_pd(tr, shapeR);
        fixedBr = _mm_mul_pd(tr, restR);
        if (extraAttack != nullptr && extraRelease != nullptr) {
            fixedExtraA = _mm_mul_pd(loadLanes(extraAttack[0], extraAttack[1], 0), scale);
            fixedExtraR = _mm_mul_pd(loadLanes(extraRelease[0], extraRelease[1], 0), scale);
        }
    }
};

// One sample of a linked pair with its input x given; f gets the outputs
// as floats (lanes 0 and 1). fixed: the pair's times are fixed (Lanes made
// their terms).
template <bool weighted, bool fixed>
[[gnu::always_inline]] inline __m128d linkedAdvance(const Lanes& c, __m128d y, __m128d x, int i, __m128& f)
{
    const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    // Off the chain: both directions' divisor terms.
    __m128d aa = c.fixedAa, ba = c.fixedBa, ar = c.fixedAr, br = c.fixedBr;
    if constexpr (!fixed) {
        const __m128d ta = loadLanes(c.attack[0], c.attack[1], i);
        const __m128d tr = loadLanes(c.release[0], c.release[1], i);
        aa = _mm_mul_pd(ta, c.shapeA);
        ba = _mm_mul_pd(ta, c.restA);
        ar = _mm_mul_pd(tr, c.shapeR);
        br = _mm_mul_pd(tr, c.restR);
    }

    const __m128d u = _mm_sub_pd(x, y);
    const __m128d mag = _mm_and_pd(u, absMask);
    const __m128d rising = _mm_cmpgt_pd(u, _mm_setzero_pd());
    auto pick = [&](__m128d a, __m128d b) { return Ops::select(rising, a, b); };
    __m128d d = pick(Ops::madd(ba, mag, aa), Ops::madd(br, mag, ar));
    if constexpr (weighted) {
        // -|u| is at most 0: only the lower clamp can act; a NaN u reads as -88.
        const __m128d e = _mm_max_pd(_mm_xor_pd(mag, _mm_set1_pd(-0.0)), _mm_set1_pd(-88.0));
        // e * 2954.6394 one step sooner: rounding is monotonic and odd, so
        // max (-|u * C|, round (-88 C)) is that product bit for bit.
        const __m128d scaled = _mm_or_pd(_mm_mul_pd(u, _mm_set1_pd(2954.6394)), _mm_set1_pd(-0.0));
        const TableExp w = tableExp(e, _mm_max_pd(scaled, _mm_set1_pd(-88.0 * 2954.6394)));
        const __m128d weight = roundedToFloat(_mm_mul_pd(w.correction, w.entry));
        __m128d extra;
        if constexpr (fixed)
            extra = pick(c.fixedExtraA, c.fixedExtraR);
        else
            extra = pick(_mm_mul_pd(loadLanes(c.extraAttack[0], c.extraAttack[1], i), c.scale),
                         _mm_mul_pd(loadLanes(c.extraRelease[0], c.extraRelease[1], i), c.scale));
        d = Ops::madd(weight, extra, d);
    }
    // maxpd gives its second operand for a NaN, so the divisor is a number of
    // at least 0.0261658 and a lies in [-87.9998, 0]. An infinite or NaN step
    // or time made t NaN, the divisor that floor and the coefficient 1 (1 minus
    // an exponential of about 6e-39 is 1): the exponential is 0 there. Here
    // such a divisor term is infinite or NaN; the compare runs beside the
    // division.
    const __m128d finite = _mm_cmplt_pd(d, _mm_set1_pd(HUGE_VAL));
    const __m128d divisor = _mm_max_pd(d, _mm_set1_pd(0.0261658));
    const __m128d a = _mm_div_pd(_mm_set1_pd(-2.3025851), divisor);
    // The table position as its own quotient, beside a: it can differ from
    // a * 2954.6394 in the last place, which moves the truncation only
    // within two units of an integer (the correction from a then follows).
    const TableExp x2 = tableExp(a, _mm_div_pd(_mm_set1_pd(-2.3025851 * 2954.6394), divisor));
    // The correction is ready before the table entry: masking it costs no time.
    const __m128d e = roundedToFloat(_mm_mul_pd(_mm_and_pd(x2.correction, finite), x2.entry));
    y = Ops::madd(_mm_sub_pd(_mm_set1_pd(1.0), e), u, y);
    f = _mm_cvtpd_ps(y);
    _mm_store_ss(c.out[0] + i, f);
    _mm_store_ss(c.out[1] + i, _mm_shuffle_ps(f, f, 1));
    return y;
}

template <bool weighted, bool fixed = false>
inline __m128d step(const Lanes& c, __m128d y, int i)
{
    __m128 f;
    return linkedAdvance<weighted, fixed>(c, y, loadLanes(c.in[0], c.in[1], i), i, f);
}

// Calls f with std::bool_constant<b>.
template <class F>
inline void withFlag(bool b, F&& f)
{
    if (b)
        f(std::true_type{});
    else
        f(std::false_type{});
}

template <bool weighted>
void runOne(const Lanes& c, double state[2], int count)
{
    __m128d y = _mm_loadu_pd(state);
    for (int i = 0; i < count; ++i)
        y = step<weighted>(c, y, i);
    _mm_storeu_pd(state, y);
}

// Two pairs in one loop: their recursions are independent, so the processor
// overlaps their latencies.
template <bool weighted0, bool weighted1, bool fixed>
void runTwo(const Lanes& c0, const Lanes& c1, double state0[2], double state1[2], int count)
{
    __m128d y0 = _mm_loadu_pd(state0);
    __m128d y1 = _mm_loadu_pd(state1);
    for (int i = 0; i < count; ++i) {
        y0 = step<weighted0, fixed>(c0, y0, i);
        y1 = step<weighted1, fixed>(c1, y1, i);
    }
    _mm_storeu_pd(state0, y0);
    _mm_storeu_pd(state1, y1);
}

// One sample of a plain pair: y moves by c (d) towards x, c the attack
// coefficient for a rise, else the release one; a coefficient of 1 jumps.
// Operation for operation the plain capacitor's own loop (no fused forms;
// the library is built without contraction).
// Both directions' moves are worked out and the direction picks one last,
// which keeps the pick off the multiply and add. jumpA / jumpR: ka / kr == 1.
[[gnu::always_inline]] inline __m128d plainAdvance(const PlainCapacitorPair& p, __m128d y, __m128d x, __m128d ka,
                                                   __m128d kr, __m128d jumpA, __m128d jumpR, int i, __m128& f)
{
    const __m128d d = _mm_sub_pd(x, y);
    const __m128d up = _mm_cmpgt_pd(d, _mm_setzero_pd());
    const __m128d ya = Ops::select(jumpA, x, _mm_add_pd(y, _mm_mul_pd(ka, d)));
    const __m128d yr = Ops::select(jumpR, x, _mm_add_pd(y, _mm_mul_pd(kr, d)));
    y = Ops::select(up, ya, yr);
    f = _mm_cvtpd_ps(y);
    p.out[0][i] = _mm_cvtss_f32(f);
    p.out[1][i] = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 1));
    return y;
}

inline __m128d plainStep(const PlainCapacitorPair& p, __m128d y, __m128d ka, __m128d kr, int i)
{
    __m128 f;
    const __m128d one = _mm_set1_pd(1.0);
    return plainAdvance(p, y, _mm_cvtps_pd(_mm_setr_ps(p.in[0][i], p.in[1][i], 0.0f, 0.0f)), ka, kr,
                        _mm_cmpeq_pd(ka, one), _mm_cmpeq_pd(kr, one), i, f);
}

// A linked pair and a plain pair: the plain recursion is short and runs in
// the shadow of the linked one.
template <bool weighted, bool fixed>
void runWithPlain(const Lanes& c, const PlainCapacitorPair& p, double state[2], int count)
{
    const __m128d ka = _mm_loadu_pd(p.attack), kr = _mm_loadu_pd(p.release);
    __m128d y = _mm_loadu_pd(state);
    __m128d yp = _mm_loadu_pd(p.state);
    for (int i = 0; i < count; ++i) {
        y = step<weighted, fixed>(c, y, i);
        yp = plainStep(p, yp, ka, kr, i);
    }
    _mm_storeu_pd(state, y);
    _mm_storeu_pd(p.state, yp);
}

// Two slew limiters in the lanes of one register, each lane the scalar
// steps' value: s + rise above the rise, s - fall below the fall, else x (s
// for a NaN x). Every choice is a select, so no branch follows the signal.
struct SlewLanes
{
    const SlewLimiterPair& p;
    __m128 s, rise, fall, negativeFall;

    explicit SlewLanes(const SlewLimiterPair& pair)
        : p(pair), s(_mm_setr_ps(pair.state[0], pair.state[1], 0.0f, 0.0f)),
          rise(_mm_setr_ps(pair.rise[0], pair.rise[1], 0.0f, 0.0f)),
          fall(_mm_setr_ps(pair.fall[0], pair.fall[1], 0.0f, 0.0f)),
          negativeFall(_mm_xor_ps(fall, _mm_set1_ps(-0.0f)))
    {
    }
    static __m128 pick(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
    [[gnu::always_inline]] void advance(int i)
    {
        const __m128 x = _mm_unpacklo_ps(_mm_load_ss(p.in[0] + i), _mm_load_ss(p.in[1] + i));
        const __m128 d = _mm_sub_ps(x, s);
        __m128 y = pick(_mm_cmpord_ps(d, d), x, s);
        y = pick(_mm_cmplt_ps(d, negativeFall), _mm_sub_ps(s, fall), y);
        s = pick(_mm_cmpgt_ps(d, rise), _mm_add_ps(s, rise), y);
        _mm_store_ss(p.out[0] + i, s);
        _mm_store_ss(p.out[1] + i, _mm_shuffle_ps(s, s, 1));
    }
    void finish(SlewLimiterPair& pair) const
    {
        alignas(16) float t[4];
        _mm_store_ps(t, s);
        pair.state[0] = t[0];
        pair.state[1] = t[1];
    }
};

// A linked pair and a slew-limiter pair: the slew recursion is short and runs
// in the shadow of the linked one.
template <bool weighted, bool fixed>
void runWithSlew(const Lanes& c, SlewLimiterPair& p, double state[2], int count)
{
    SlewLanes l(p);
    __m128d y = _mm_loadu_pd(state);
    for (int i = 0; i < count; ++i) {
        y = step<weighted, fixed>(c, y, i);
        l.advance(i);
    }
    _mm_storeu_pd(state, y);
    l.finish(p);
}

// runWithSlew on inputs that ahead.fill makes group by group
// (capacitorFillGroup samples, in order): a group's parts go between the
// recursions' steps on the group before, spread out, so that the window of
// the processor holds both and their work overlaps.
template <bool weighted, bool fixed>
void runWithSlewFilled(const Lanes& c, SlewLimiterPair& p, const CapacitorPartsFill& ahead, double state[2],
                       int count)
{
    constexpr int group = capacitorFillGroup;
    const int parts = ahead.parts;
    SlewLanes l(p);
    __m128d y = _mm_loadu_pd(state);
    auto steps = [&](int from, int to) __attribute__((always_inline)) {
        for (int i = from; i < to; ++i) {
            y = step<weighted, fixed>(c, y, i);
            l.advance(i);
        }
    };
    for (int part = 0; part < parts; ++part)
        ahead.fill(ahead.context, part, 0, std::min(group, count));
    int start = 0;
    for (; start + group < count; start += group) {
        // Part k of the next group, then the steps up to (k + 1) group / parts.
        const int next = std::min(start + 2 * group, count);
        for (int part = 0; part < parts; ++part) {
            ahead.fill(ahead.context, part, start + group, next);
            steps(start + part * group / parts, start + (part + 1) * group / parts);
        }
    }
    steps(start, count);
    _mm_storeu_pd(state, y);
    l.finish(p);
}

// runOne on inputs that ahead.fill makes group by group, as runWithSlewFilled
// does for its pair (the slew limiters aside).
template <bool weighted, bool fixed>
void runOneFilled(const Lanes& c, const CapacitorPartsFill& ahead, double state[2], int count)
{
    constexpr int group = capacitorLinkedFillGroup;
    const int parts = ahead.parts;
    __m128d y = _mm_loadu_pd(state);
    auto steps = [&](int from, int to) __attribute__((always_inline)) {
        for (int i = from; i < to; ++i)
            y = step<weighted, fixed>(c, y, i);
    };
    for (int part = 0; part < parts; ++part)
        ahead.fill(ahead.context, part, 0, std::min(group, count));
    int start = 0;
    for (; start + group < count; start += group) {
        const int next = std::min(start + 2 * group, count);
        for (int part = 0; part < parts; ++part) {
            ahead.fill(ahead.context, part, start + group, next);
            steps(start + part * group / parts, start + (part + 1) * group / parts);
        }
    }
    steps(start, count);
    _mm_storeu_pd(state, y);
}

inline bool hasExtras(const float* const* extraAttack, const float* const* extraRelease)
{
    return extraAttack != nullptr && extraRelease != nullptr;
}

inline Lanes lanesOf(const CapacitorPair& p, float scale)
{
    return Lanes(p.in, p.attack, p.release, p.extraAttack, p.extraRelease, p.out, p.attackShape, p.releaseShape,
                 scale, p.fixedTimes);
}

inline void linkedOne(const float* const in[2], const float* const attack[2], const float* const release[2],
                      const float* const extraAttack[2], const float* const extraRelease[2], float* const out[2],
                      float attackShape, float releaseShape, float scale, double state[2], int count)
{
    const Lanes c(in, attack, release, extraAttack, extraRelease, out, attackShape, releaseShape, scale, false);
    if (hasExtras(extraAttack, extraRelease))
        runOne<true>(c, state, count);
    else
        runOne<false>(c, state, count);
}

inline void linkedTwo(const CapacitorPair& first, const CapacitorPair& second, float scale, int count)
{
    const Lanes c0 = lanesOf(first, scale), c1 = lanesOf(second, scale);
    withFlag(hasExtras(first.extraAttack, first.extraRelease), [&](auto w0) {
        withFlag(hasExtras(second.extraAttack, second.extraRelease), [&](auto w1) {
            withFlag(first.fixedTimes && second.fixedTimes, [&](auto fixed) {
                runTwo<decltype(w0)::value, decltype(w1)::value, decltype(fixed)::value>(c0, c1, first.state,
                                                                                         second.state, count);
            });
        });
    });
}

inline void linkedWithPlain(const CapacitorPair& linked, const PlainCapacitorPair& plain, float scale, int count)
{
    const Lanes c = lanesOf(linked, scale);
    withFlag(hasExtras(linked.extraAttack, linked.extraRelease), [&](auto weighted) {
        withFlag(linked.fixedTimes, [&](auto fixed) {
            runWithPlain<decltype(weighted)::value, decltype(fixed)::value>(c, plain, linked.state, count);
        });
    });
}

inline void linkedWithSlew(const CapacitorPair& linked, SlewLimiterPair& slew, float scale, int count)
{
    const Lanes c = lanesOf(linked, scale);
    withFlag(hasExtras(linked.extraAttack, linked.extraRelease), [&](auto weighted) {
        withFlag(linked.fixedTimes, [&](auto fixed) {
            runWithSlew<decltype(weighted)::value, decltype(fixed)::value>(c, slew, linked.state, count);
        });
    });
}

inline void linkedWithSlewFilled(const CapacitorPair& linked, SlewLimiterPair& slew, const CapacitorPartsFill& ahead,
                                 float scale, int count)
{
    if (count <= 0)
        return;
    const Lanes c = lanesOf(linked, scale);
    withFlag(hasExtras(linked.extraAttack, linked.extraRelease), [&](auto weighted) {
        withFlag(linked.fixedTimes, [&](auto fixed) {
            runWithSlewFilled<decltype(weighted)::value, decltype(fixed)::value>(c, slew, ahead, linked.state,
                                                                                 count);
        });
    });
}

inline void linkedFilled(const CapacitorPair& linked, const CapacitorPartsFill& ahead, float scale, int count)
{
    if (count <= 0)
        return;
    const Lanes c = lanesOf(linked, scale);
    withFlag(hasExtras(linked.extraAttack, linked.extraRelease), [&](auto weighted) {
        withFlag(linked.fixedTimes, [&](auto fixed) {
            runOneFilled<decltype(weighted)::value, decltype(fixed)::value>(c, ahead, linked.state, count);
        });
    });
}

// --- Chains: stages in series, each stage's input made from the one before ----

// A plain pair as a chain stage.
struct PlainStage
{
    const PlainCapacitorPair& p;
    __m128d ka, kr, jumpA, jumpR, y;

    explicit PlainStage(const PlainCapacitorPair& pair)
        : p(pair), ka(_mm_loadu_pd(pair.attack)), kr(_mm_loadu_pd(pair.release)),
          jumpA(_mm_cmpeq_pd(ka, _mm_set1_pd(1.0))), jumpR(_mm_cmpeq_pd(kr, _mm_set1_pd(1.0))),
          y(_mm_loadu_pd(pair.state))
    {
    }
    [[gnu::always_inline]] __m128d input(int i) const { return _mm_cvtps_pd(_mm_setr_ps(p.in[0][i], p.in[1][i], 0.0f, 0.0f)); }
    [[gnu::always_inline]] __m128 advance(__m128d x, int i)
    {
        __m128 f;
        y = plainAdvance(p, y, x, ka, kr, jumpA, jumpR, i, f);
        return f;
    }
    void finish() const { _mm_storeu_pd(p.state, y); }
};

// A linked pair as a chain stage.
template <bool weighted, bool fixed>
struct LinkedStage
{
    Lanes c;
    double* state;
    __m128d y;

    LinkedStage(const CapacitorPair& pair, float scale)
        : c(lanesOf(pair, scale)), state(pair.state), y(_mm_loadu_pd(pair.state))
    {
    }
    [[gnu::always_inline]] __m128d input(int i) const { return loadLanes(c.in[0], c.in[1], i); }
    [[gnu::always_inline]] __m128 advance(__m128d x, int i)
    {
        __m128 f;
        y = linkedAdvance<weighted, fixed>(c, y, x, i, f);
        return f;
    }
    void finish() const { _mm_storeu_pd(state, y); }
};

// The input of the stage after one whose outputs are f: max (|detector|, |f|)
// per lane in float, stored where the stage's input block would hold it; a
// NaN output passes (a NaN detector sample does not), as the mixer's max does.
// Without a detector the outputs themselves.
[[gnu::always_inline]] inline __m128d chainInput(const CapacitorChainLink& link, __m128 f, int i)
{
    if (link.detector == nullptr)
        return _mm_cvtps_pd(f);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 d = _mm_unpacklo_ps(_mm_load_ss(link.detector[0] + i), _mm_load_ss(link.detector[1] + i));
    const __m128 m = _mm_max_ps(_mm_and_ps(d, absMask), _mm_and_ps(f, absMask));
    _mm_store_ss(link.mixed[0] + i, m);
    _mm_store_ss(link.mixed[1] + i, _mm_shuffle_ps(m, m, 1));
    return _mm_cvtps_pd(m);
}

template <class S0, class S1>
void runChain2(S0 s0, S1 s1, const CapacitorChainLink& l1, int count)
{
    for (int i = 0; i < count; ++i) {
        const __m128 f0 = s0.advance(s0.input(i), i);
        s1.advance(chainInput(l1, f0, i), i);
    }
    s0.finish();
    s1.finish();
}

template <class S0, class S1, class S2>
void runChain3(S0 s0, S1 s1, S2 s2, const CapacitorChainLink& l1, const CapacitorChainLink& l2, int count)
{
    for (int i = 0; i < count; ++i) {
        const __m128 f0 = s0.advance(s0.input(i), i);
        const __m128 f1 = s1.advance(chainInput(l1, f0, i), i);
        s2.advance(chainInput(l2, f1, i), i);
    }
    s0.finish();
    s1.finish();
    s2.finish();
}

// Calls f with the stage object of stage s. fixed: every linked stage of
// the chain has fixed times (one flag for the chain keeps the kinds of
// loop few).
template <bool fixed, class F>
inline void withStage(const CapacitorChainStage& s, float scale, F&& f)
{
    switch (s.kind) {
    case CapacitorChainStage::plainPair: f(PlainStage(s.plain)); break;
    case CapacitorChainStage::linkedPair: f(LinkedStage<false, fixed>(s.linked, scale)); break;
    default: f(LinkedStage<true, fixed>(s.linked, scale)); break;
    }
}

inline bool chainFixed(const CapacitorChainStage* stages, int n)
{
    for (int k = 0; k < n; ++k)
        if (stages[k].kind != CapacitorChainStage::plainPair && !stages[k].linked.fixedTimes)
            return false;
    return true;
}

template <bool fixed>
inline void chainOf(const CapacitorChainStage* stages, int n, float scale, int count)
{
    if (n == 2)
        withStage<fixed>(stages[0], scale, [&](auto s0) {
            withStage<fixed>(stages[1], scale, [&](auto s1) { runChain2(s0, s1, stages[1].link, count); });
        });
    else if (n == 3)
        withStage<fixed>(stages[0], scale, [&](auto s0) {
            withStage<fixed>(stages[1], scale, [&](auto s1) {
                withStage<fixed>(stages[2], scale,
                                 [&](auto s2) { runChain3(s0, s1, s2, stages[1].link, stages[2].link, count); });
            });
        });
}

inline void chain(const CapacitorChainStage* stages, int n, float scale, int count)
{
    withFlag(chainFixed(stages, n), [&](auto fixed) { chainOf<decltype(fixed)::value>(stages, n, scale, count); });
}

// --- Series with steps between: earlier pairs, then later pairs a piece behind ---

// One loop for both: later (i) runs one piece behind front (i), on inputs
// that between.fill makes from the front's outputs once a piece of them is
// done. Every recursion keeps its own order of operations.
template <class Front, class Later>
[[gnu::always_inline]] inline void pieceBehind(const CapacitorPieceFill& between, int count, Front front, Later later)
{
    constexpr int piece = capacitorPiece;
    int start = std::min(piece, count);
    for (int i = 0; i < start; ++i)
        front(i);
    between.fill(between.context, 0, start);
    while (start < count) {
        const int end = std::min(start + piece, count);
        const int lag = start - piece;
        for (int j = 0; j < end - start; ++j) {
            front(start + j);
            later(lag + j);
        }
        for (int j = end - start; j < piece; ++j)
            later(lag + j);
        between.fill(between.context, start, end);
        start = end;
    }
    for (int i = (count - 1) / piece * piece; i < count; ++i)
        later(i);
}

// Two linked pairs, then a linked and a plain pair a piece behind.
template <bool w0, bool w1, bool w2, bool fixed>
void runTwiceThenWithPlain(const Lanes& a, const Lanes& b, const CapacitorPieceFill& between, const Lanes& c,
                           const PlainCapacitorPair& p, double stateA[2], double stateB[2], double stateC[2],
                           int count)
{
    const __m128d ka = _mm_loadu_pd(p.attack), kr = _mm_loadu_pd(p.release);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d jumpA = _mm_cmpeq_pd(ka, one), jumpR = _mm_cmpeq_pd(kr, one);
    __m128d ya = _mm_loadu_pd(stateA), yb = _mm_loadu_pd(stateB), yc = _mm_loadu_pd(stateC),
            yp = _mm_loadu_pd(p.state);
    pieceBehind(
        between, count,
        [&](int i) __attribute__((always_inline)) {
            ya = step<w0, fixed>(a, ya, i);
            yb = step<w1, fixed>(b, yb, i);
        },
        [&](int i) __attribute__((always_inline)) {
            __m128 f;
            const __m128d x = loadLanes(p.in[0], p.in[1], i);
            yc = linkedAdvance<w2, fixed>(c, yc, loadLanes(c.in[0], c.in[1], i), i, f);
            yp = plainAdvance(p, yp, x, ka, kr, jumpA, jumpR, i, f);
        });
    _mm_storeu_pd(stateA, ya);
    _mm_storeu_pd(stateB, yb);
    _mm_storeu_pd(stateC, yc);
    _mm_storeu_pd(p.state, yp);
}

// A plain pair, then a linked pair a piece behind whose inputs and times
// between.fill makes (so they are read per sample, never as fixed).
template <bool weighted>
void runPlainThenLinked(const PlainCapacitorPair& p, const CapacitorPieceFill& between, const Lanes& c,
                        double state[2], int count)
{
    const __m128d ka = _mm_loadu_pd(p.attack), kr = _mm_loadu_pd(p.release);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d jumpA = _mm_cmpeq_pd(ka, one), jumpR = _mm_cmpeq_pd(kr, one);
    __m128d y = _mm_loadu_pd(state), yp = _mm_loadu_pd(p.state);
    pieceBehind(
        between, count,
        [&](int i) __attribute__((always_inline)) {
            __m128 f;
            yp = plainAdvance(p, yp, _mm_cvtps_pd(_mm_setr_ps(p.in[0][i], p.in[1][i], 0.0f, 0.0f)), ka, kr, jumpA,
                              jumpR, i, f);
        },
        [&](int i) __attribute__((always_inline)) { y = step<weighted, false>(c, y, i); });
    _mm_storeu_pd(state, y);
    _mm_storeu_pd(p.state, yp);
}

inline void plainThenLinked(const PlainCapacitorPair& plain, const CapacitorPieceFill& between,
                            const CapacitorPair& linked, float scale, int count)
{
    if (count <= 0)
        return;
    const Lanes c(linked.in, linked.attack, linked.release, linked.extraAttack, linked.extraRelease, linked.out,
                  linked.attackShape, linked.releaseShape, scale, false);
    withFlag(hasExtras(linked.extraAttack, linked.extraRelease), [&](auto weighted) {
        runPlainThenLinked<decltype(weighted)::value>(plain, between, c, linked.state, count);
    });
}

inline void twiceThenWithPlain(const CapacitorPair& first, const CapacitorPair& second,
                               const CapacitorPieceFill& between, const CapacitorPair& linked,
                               const PlainCapacitorPair& plain, float scale, int count)
{
    if (count <= 0)
        return;
    const Lanes a = lanesOf(first, scale), b = lanesOf(second, scale), c = lanesOf(linked, scale);
    withFlag(hasExtras(first.extraAttack, first.extraRelease), [&](auto w0) {
        withFlag(hasExtras(second.extraAttack, second.extraRelease), [&](auto w1) {
            withFlag(hasExtras(linked.extraAttack, linked.extraRelease), [&](auto w2) {
                withFlag(first.fixedTimes && second.fixedTimes && linked.fixedTimes, [&](auto fixed) {
                    runTwiceThenWithPlain<decltype(w0)::value, decltype(w1)::value, decltype(w2)::value,
                                          decltype(fixed)::value>(a, b, between, c, plain, first.state,
                                                                  second.state, linked.state, count);
                });
            });
        });
    });
}
