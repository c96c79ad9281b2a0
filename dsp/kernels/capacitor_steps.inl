// The level-dependent capacitor loops, included inside an anonymous namespace
// by each translation unit that builds them for one instruction set. The
// includer defines struct Ops with:
//   static __m128d madd(__m128d a, __m128d b, __m128d c);   // a * b + c
//   static __m128d nmadd(__m128d a, __m128d b, __m128d c);  // c - a * b
//   static __m128d truncate(__m128d v, __m128i& f);          // trunc (v), as double and as int32
//   static __m128d truncateAbove(__m128d v, double limit, __m128i& f); // truncate (max (v, limit)), v <= 0 or NaN
//   static __m128i mantissas(__m128i index);                 // fastExp2Mantissas[index], two lanes
//   static __m128i mantissasAt(__m128d v, __m128i f);        // mantissas (f & 2047), f = truncate (v)
//   static __m128d select(__m128d mask, __m128d a, __m128d b); // mask ? a : b (mask all ones or zeros)
//   static constexpr bool guessesTruncation;                 // runPlainThenLinked guesses (TruncationGuess)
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

// With v's truncation given, as a double (fd) and as int32 (f), and the
// table's mantissas m at f & 2047.
[[gnu::always_inline]] inline TableExp tableExp(__m128d a, __m128d fd, __m128i f, __m128i m)
{
    const __m128i exponent = _mm_add_epi32(_mm_srai_epi32(f, 11), _mm_set1_epi32(1023));
    const __m128i high = _mm_slli_epi64(_mm_unpacklo_epi32(exponent, _mm_setzero_si128()), 52);
    const __m128d r = Ops::nmadd(fd, _mm_set1_pd(fastExp2Step), a);
    return {_mm_castsi128_pd(_mm_or_si128(high, m)), _mm_add_pd(_mm_set1_pd(1.0), r)};
}

[[gnu::always_inline]] inline TableExp tableExp(__m128d a, __m128d fd, __m128i f)
{
    return tableExp(a, fd, f, Ops::mantissas(_mm_and_si128(f, _mm_set1_epi32(2047))));
}

[[gnu::always_inline]] inline TableExp tableExp(__m128d a, __m128d v)
{
    __m128i f;
    const __m128d fd = Ops::truncate(v, f);
    return tableExp(a, fd, f, Ops::mantissasAt(v, f));
}

// double (float (v)) for positive v in the float normals: the low 29
// mantissa bits rounded off, to nearest and ties to even, in integer steps
// that wait less than the two conversions. Below the normals it keeps 24
// bits where the conversions keep fewer (or flush to 0): used only where
// such a value is lost again (in 1 - e, or times an extra time in a
// divisor floored at 0.0261658).
// keep: lanes of all ones keep the result, lanes of zeros give +0.
[[gnu::always_inline]] inline __m128d roundedToFloat(__m128d v, __m128i keep = _mm_set1_epi64x(-1))
{
    const __m128i t = _mm_castpd_si128(v);
    const __m128i odd = _mm_and_si128(_mm_srli_epi64(t, 29), _mm_set1_epi64x(1));
    // t + 0x0FFFFFFF beside the shift: added to odd first (as the compiler
    // would reorder it), the sum would wait on the shift.
    __m128i half = _mm_add_epi64(t, _mm_set1_epi64x(0x0FFFFFFF));
    __asm__("" : "+x"(half));
    const __m128i up = _mm_add_epi64(half, odd);
    return _mm_castsi128_pd(_mm_and_si128(up, _mm_and_si128(keep, _mm_set1_epi64x(~0x1FFFFFFFLL))));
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

// The exponential's truncation and table entry last seen in each direction,
// per lane. With per-sample times the truncation of a run's divisors
// seldom changes within a direction, so a step can start its correction
// from the guess while the truncation is checked beside it. fd +1 never
// matches (the position is negative): the first step of a direction reads.
struct TruncationGuess
{
    __m128d fdA = _mm_set1_pd(1.0), fdR = _mm_set1_pd(1.0), entryA = _mm_setzero_pd(), entryR = _mm_setzero_pd();
};

// One sample of a linked pair with its input x given; f gets the outputs
// as floats (lanes 0 and 1), linkedAdvance also stores them. fixed: the
// pair's times are fixed (Lanes made their terms). wideMove, lowWeightedMove,
// pairedRest, pairedAttackOnlyRest and chainStep in capacitor_kernels_avx2.cpp
// repeat the fixed forms lane for lane: a change here goes to all of them.
// guess: the truncation guessed per direction, the same bits either way.
// late: y for the step's end (an opaque copy lets y itself stay in a
// register).
template <bool weighted, bool fixed>
[[gnu::always_inline]] inline __m128d linkedMoveFrom(const Lanes& c, __m128d y, __m128d late, __m128d x, int i,
                                                     __m128& f, TruncationGuess* guess = nullptr,
                                                     const __m128d* risingGuess = nullptr)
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
    // |u| is u where the attack is picked and -u where the release is (a
    // zero's sign is lost in the divisor's floor): one step fewer on the chain.
    __m128d d;
    if (risingGuess != nullptr) {
        // Terms picked from a guess made before y is ready: the chain takes
        // one multiply-add, and ar - br u is ar + (-br) u bit for bit.
        const __m128d g = *risingGuess;
        d = Ops::madd(Ops::select(g, ba, _mm_xor_pd(br, _mm_set1_pd(-0.0))), u, Ops::select(g, aa, ar));
        if (_mm_movemask_pd(_mm_xor_pd(g, rising)) != 0) [[unlikely]]
            d = pick(Ops::madd(ba, u, aa), Ops::nmadd(br, u, ar));
    } else
        d = pick(Ops::madd(ba, u, aa), Ops::nmadd(br, u, ar));
    if constexpr (weighted) {
        // -|u| is at most 0: only the lower clamp can act; a NaN u reads as -88.
        const __m128d e = _mm_max_pd(_mm_xor_pd(mag, _mm_set1_pd(-0.0)), _mm_set1_pd(-88.0));
        // e * 2954.6394 one step sooner: rounding is monotonic and odd, so
        // max (-|u * C|, round (-88 C)) is that product bit for bit.
        const __m128d scaled = _mm_or_pd(_mm_mul_pd(u, _mm_set1_pd(2954.6394)), _mm_set1_pd(-0.0));
        __m128i f;
        const __m128d fd = Ops::truncateAbove(scaled, -88.0 * 2954.6394, f);
        const TableExp w = tableExp(e, fd, f);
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
    const __m128d v = _mm_div_pd(_mm_set1_pd(-2.3025851 * 2954.6394), divisor);
    TableExp x2;
    if (fixed && guess == nullptr) {
        x2 = tableExp(a, v);
    } else {
        // Per-sample times or a guess: the indices from the vector truncation, both in
        // one move to a general register, were faster here.
        __m128i f;
        const __m128d fd = Ops::truncate(v, f);
        if (guess != nullptr) {
            const __m128d guessed = pick(guess->fdA, guess->fdR);
            x2 = {pick(guess->entryA, guess->entryR),
                  _mm_add_pd(_mm_set1_pd(1.0), Ops::nmadd(guessed, _mm_set1_pd(fastExp2Step), a))};
            if (_mm_movemask_pd(_mm_cmpneq_pd(fd, guessed)) != 0) [[unlikely]] {
                x2 = tableExp(a, fd, f);
                guess->fdA = pick(fd, guess->fdA);
                guess->fdR = pick(guess->fdR, fd);
                guess->entryA = pick(x2.entry, guess->entryA);
                guess->entryR = pick(guess->entryR, x2.entry);
            }
        } else
            x2 = tableExp(a, fd, f);
    }
    // A masked lane's product would be +0 (the entry is a finite positive
    // number), which rounds to +0: the mask joins the rounding's last step.
    const __m128d e = roundedToFloat(_mm_mul_pd(x2.correction, x2.entry), _mm_castpd_si128(finite));
    y = Ops::madd(_mm_sub_pd(_mm_set1_pd(1.0), e), u, late);
    f = _mm_cvtpd_ps(y);
    return y;
}

template <bool weighted, bool fixed>
[[gnu::always_inline]] inline __m128d linkedMove(const Lanes& c, __m128d y, __m128d x, int i, __m128& f,
                                                 TruncationGuess* guess = nullptr,
                                                 const __m128d* risingGuess = nullptr)
{
    return linkedMoveFrom<weighted, fixed>(c, y, y, x, i, f, guess, risingGuess);
}

template <bool weighted, bool fixed>
[[gnu::always_inline]] inline __m128d linkedAdvance(const Lanes& c, __m128d y, __m128d x, int i, __m128& f)
{
    y = linkedMove<weighted, fixed>(c, y, x, i, f);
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

template <bool weighted, bool fixed = false>
void runOne(const Lanes& c, double state[2], int count)
{
    __m128d y = _mm_loadu_pd(state);
    for (int i = 0; i < count; ++i)
        y = step<weighted, fixed>(c, y, i);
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
// plainMove leaves the outputs in f; plainAdvance also stores them.
// J (see PlainJumps) leaves out the jump picks a run's coefficients rule out.
template <PlainJumps J = PlainJumps::some>
[[gnu::always_inline]] inline __m128d plainMove(__m128d y, __m128d x, __m128d ka, __m128d kr, __m128d jumpA,
                                                __m128d jumpR, __m128& f)
{
    const __m128d d = _mm_sub_pd(x, y);
    const __m128d up = _mm_cmpgt_pd(d, _mm_setzero_pd());
    const __m128d rise = _mm_add_pd(y, _mm_mul_pd(ka, d));
    const __m128d fall = _mm_add_pd(y, _mm_mul_pd(kr, d));
    if constexpr (J == PlainJumps::none)
        y = Ops::select(up, rise, fall);
    else if constexpr (J == PlainJumps::attack)
        y = Ops::select(up, x, fall);
    else
        y = Ops::select(up, Ops::select(jumpA, x, rise), Ops::select(jumpR, x, fall));
    f = _mm_cvtpd_ps(y);
    return y;
}

[[gnu::always_inline]] inline __m128d plainAdvance(const PlainCapacitorPair& p, __m128d y, __m128d x, __m128d ka,
                                                   __m128d kr, __m128d jumpA, __m128d jumpR, int i, __m128& f)
{
    y = plainMove(y, x, ka, kr, jumpA, jumpR, f);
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
    // The step of sample i, outputs left in s (lanes 0 and 1).
    [[gnu::always_inline]] void move(int i)
    {
        const __m128 x = _mm_unpacklo_ps(_mm_load_ss(p.in[0] + i), _mm_load_ss(p.in[1] + i));
        const __m128 d = _mm_sub_ps(x, s);
        __m128 y = pick(_mm_cmpord_ps(d, d), x, s);
        y = pick(_mm_cmplt_ps(d, negativeFall), _mm_sub_ps(s, fall), y);
        s = pick(_mm_cmpgt_ps(d, rise), _mm_add_ps(s, rise), y);
    }
    [[gnu::always_inline]] void advance(int i)
    {
        move(i);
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

// runWithSlew on inputs that ahead.fill makes first, each part over the
// whole run. Between the recursions' steps the parts' work (long chains of
// its own) filled the scheduler beside the recursion and overlapped little;
// in one call a part's groups overlap one another.
template <bool weighted, bool fixed>
void runWithSlewFilled(const Lanes& c, SlewLimiterPair& p, const CapacitorPartsFill& ahead, double state[2],
                       int count)
{
    for (int part = 0; part < ahead.parts; ++part)
        ahead.fill(ahead.context, part, 0, count);
    runWithSlew<weighted, fixed>(c, p, state, count);
}

// runOne on inputs that ahead.fill makes first, each part over the whole
// run, as runWithSlewFilled does for its pair.
template <bool weighted, bool fixed>
void runOneFilled(const Lanes& c, const CapacitorPartsFill& ahead, double state[2], int count)
{
    for (int part = 0; part < ahead.parts; ++part)
        ahead.fill(ahead.context, part, 0, count);
    if constexpr (Ops::guessesTruncation) {
        // The exponential's table position mostly repeats within a direction:
        // guessed, the table read leaves the recursion.
        TruncationGuess guess;
        __m128d y = _mm_loadu_pd(state);
        for (int i = 0; i < count; ++i) {
            __m128 f;
            y = linkedMove<weighted, fixed>(c, y, loadLanes(c.in[0], c.in[1], i), i, f, &guess);
            _mm_store_ss(c.out[0] + i, f);
            _mm_store_ss(c.out[1] + i, _mm_shuffle_ps(f, f, 1));
        }
        _mm_storeu_pd(state, y);
    } else
        runOne<weighted, fixed>(c, state, count);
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

// A three-stage chain runs in groups of chainGroup samples. Before a group
// its stage 0 inputs and its detectors' magnitudes are laid out in lane
// pairs, one 64-bit slot a sample; the loop keeps each stage's outputs in
// such slots; after it the outputs (and the mixed inputs, max (|detector|,
// |output|) again) go to their blocks four samples a step. The loop, bound
// by how many operations it holds at once, so loses per sample the scalar
// loads, stores and shuffles of the blocks. Slots are doubles only as
// storage.
constexpr int chainGroup = 64;

// Slots j of a and b (lane 0, lane 1), as magnitudes with abs.
template <bool abs>
inline void toSlots(const float* a, const float* b, double* slots, int n)
{
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(abs ? 0x7FFFFFFF : -1));
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m128 x = _mm_and_ps(_mm_loadu_ps(a + j), absMask);
        const __m128 y = _mm_and_ps(_mm_loadu_ps(b + j), absMask);
        _mm_store_pd(slots + j, _mm_castps_pd(_mm_unpacklo_ps(x, y)));
        _mm_store_pd(slots + j + 2, _mm_castps_pd(_mm_unpackhi_ps(x, y)));
    }
    for (; j < n; ++j) {
        const __m128 x = _mm_and_ps(_mm_unpacklo_ps(_mm_load_ss(a + j), _mm_load_ss(b + j)), absMask);
        _mm_store_sd(slots + j, _mm_castps_pd(x));
    }
}

// Slots 0 .. n - 1 back to lanes a and b; with magnitudes, each lane
// max (magnitude, |slot|) (the loop's operand order: a NaN slot passes).
template <bool mix>
inline void fromSlots(const double* slots, const double* magnitudes, float* a, float* b, int n)
{
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    auto value = [&](__m128 f, int j) __attribute__((always_inline)) {
        if constexpr (mix)
            return _mm_max_ps(_mm_castpd_ps(_mm_loadu_pd(magnitudes + j)), _mm_and_ps(f, absMask));
        else
            return f;
    };
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m128 x = value(_mm_castpd_ps(_mm_loadu_pd(slots + j)), j);
        const __m128 y = value(_mm_castpd_ps(_mm_loadu_pd(slots + j + 2)), j + 2);
        _mm_storeu_ps(a + j, _mm_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(b + j, _mm_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    for (; j < n; ++j) {
        __m128 f = _mm_castpd_ps(_mm_load_sd(slots + j));
        if constexpr (mix)
            f = _mm_max_ps(_mm_castpd_ps(_mm_load_sd(magnitudes + j)), _mm_and_ps(f, absMask));
        _mm_store_ss(a + j, f);
        _mm_store_ss(b + j, _mm_shuffle_ps(f, f, 1));
    }
}

// A plain pair as a chain stage.
template <PlainJumps J = PlainJumps::some>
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
    const float* const* in() const { return p.in; }
    float* const* out() const { return p.out; }
    [[gnu::always_inline]] __m128 advance(__m128d x, int)
    {
        __m128 f;
        y = plainMove<J>(y, x, ka, kr, jumpA, jumpR, f);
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
    // Made inline, for a loop's own frame: a stage handed to an outlined
    // constructor has its address taken, and the loop then reloads it.
    struct Inline
    {
    };
    [[gnu::always_inline]] LinkedStage(Inline, const CapacitorPair& pair, float scale)
        : c(lanesOf(pair, scale)), state(pair.state), y(_mm_loadu_pd(pair.state))
    {
    }
    const float* const* in() const { return c.in; }
    float* const* out() const { return c.out; }
    [[gnu::always_inline]] __m128 advance(__m128d x, int i)
    {
        __m128 f;
        y = linkedMove<weighted, fixed>(c, y, x, i, f);
        return f;
    }
    void finish() const { _mm_storeu_pd(state, y); }
};

// One group's slots: stage 0's inputs, the links' detector magnitudes and
// every stage's outputs.
template <int stages>
struct ChainSlots
{
    alignas(16) double in[chainGroup];
    alignas(16) double magnitudes[stages][chainGroup]; // [k]: link of stage k > 0
    alignas(16) double out[stages][chainGroup];

    template <class S0>
    [[gnu::always_inline]] void fill(const S0& s0, const CapacitorChainLink* const links[stages], int start, int n)
    {
        toSlots<false>(s0.in()[0] + start, s0.in()[1] + start, in, n);
        for (int k = 1; k < stages; ++k)
            if (links[k]->detector != nullptr)
                toSlots<true>(links[k]->detector[0] + start, links[k]->detector[1] + start, magnitudes[k], n);
    }
    [[gnu::always_inline]] __m128d input(int j) const { return _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(in + j))); }
    // Keeps stage k's outputs f of slot j; the input of stage k + 1 (over
    // link l): max (|detector|, |f|) per lane in float, a NaN output passing
    // (a NaN detector sample does not), as the mixer's max does; without a
    // detector the outputs themselves.
    [[gnu::always_inline]] __m128d keep(int k, __m128 f, int j, const CapacitorChainLink& l)
    {
        _mm_store_sd(out[k] + j, _mm_castps_pd(f));
        if (l.detector == nullptr)
            return _mm_cvtps_pd(f);
        const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        return _mm_cvtps_pd(_mm_max_ps(_mm_castpd_ps(_mm_load_sd(magnitudes[k + 1] + j)), _mm_and_ps(f, absMask)));
    }
    [[gnu::always_inline]] void keepLast(int k, __m128 f, int j) { _mm_store_sd(out[k] + j, _mm_castps_pd(f)); }
    // The group's outputs and mixed inputs to their blocks.
    template <class S>
    [[gnu::always_inline]] void spill(int k, const S& s, const CapacitorChainLink* const links[stages], int start, int n) const
    {
        fromSlots<false>(out[k], nullptr, s.out()[0] + start, s.out()[1] + start, n);
        if (k > 0 && links[k]->detector != nullptr)
            fromSlots<true>(out[k - 1], magnitudes[k], links[k]->mixed[0] + start, links[k]->mixed[1] + start, n);
    }
};

// Outputs f (lanes 0 and 1) at sample i of out.
[[gnu::always_inline]] inline void storeLanes(float* const* out, __m128 f, int i)
{
    _mm_store_ss(out[0] + i, f);
    _mm_store_ss(out[1] + i, _mm_shuffle_ps(f, f, 1));
}

// The input of the stage after one whose outputs are f, as ChainSlots::keep
// makes it, stored where the stage's input block would hold it.
[[gnu::always_inline]] inline __m128d chainInput(const CapacitorChainLink& link, __m128 f, int i)
{
    if (link.detector == nullptr)
        return _mm_cvtps_pd(f);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 d = _mm_unpacklo_ps(_mm_load_ss(link.detector[0] + i), _mm_load_ss(link.detector[1] + i));
    const __m128 m = _mm_max_ps(_mm_and_ps(d, absMask), _mm_and_ps(f, absMask));
    storeLanes(link.mixed, m, i);
    return _mm_cvtps_pd(m);
}

// Two stages: samples go straight to and from the blocks (groups and slots
// gained nothing here: the loop is bound by one recursion's latency).
template <class S0, class S1>
void runChain2(S0 s0, S1 s1, const CapacitorChainLink& l1, int count)
{
    for (int i = 0; i < count; ++i) {
        const __m128 f0 = s0.advance(loadLanes(s0.in()[0], s0.in()[1], i), i);
        storeLanes(s0.out(), f0, i);
        storeLanes(s1.out(), s1.advance(chainInput(l1, f0, i), i), i);
    }
    s0.finish();
    s1.finish();
}

// runChain2 with after.fill called on the last stage's outputs a piece
// behind: whatever fill makes from them waits on no recursion, so it runs in
// the loop's shadow. Every piece but the last is filled once the next one's
// steps are under way; the last after the loop.
template <class S0, class S1>
void runChain2Then(S0 s0, S1 s1, const CapacitorChainLink& l1, const CapacitorPieceFill& after, int count)
{
    constexpr int piece = capacitorPiece;
    int i = 0;
    auto at = [&](int k) __attribute__((always_inline)) {
        const __m128 f0 = s0.advance(loadLanes(s0.in()[0], s0.in()[1], k), k);
        storeLanes(s0.out(), f0, k);
        storeLanes(s1.out(), s1.advance(chainInput(l1, f0, k), k), k);
    };
    for (; i + piece <= count; i += piece) {
        for (int j = 0; j < piece; ++j)
            at(i + j);
        if (i > 0)
            after.fill(after.context, i - piece, i);
    }
    for (int k = i; k < count; ++k)
        at(k);
    const int last = i > 0 ? i - piece : 0;
    if (count > last)
        after.fill(after.context, last, count);
    s0.finish();
    s1.finish();
}

// Three stages: the last runs chainLag samples behind the first two, on
// their mixed outputs kept in slots, so its recursion never waits for the
// stage before it and the two long recursions overlap as independent ones.
constexpr int chainLag = 2;

template <class S0, class S1, class S2>
[[gnu::always_inline]] inline void runChain3On(S0& s0, S1& s1, S2& s2, const CapacitorChainLink& l1,
                                               const CapacitorChainLink& l2, int count)
{
    constexpr int lag = chainLag;
    const CapacitorChainLink* const links[3] = {nullptr, &l1, &l2};
    ChainSlots<3> g;
    // behind[lag + j]: stage 2's input at start + j; behind[k < lag], after
    // a group ending at end: its input at end - lag + k.
    __m128d behind[chainGroup + lag];
    // A first group shorter than the lag hands on slots it never wrote.
    for (int k = 0; k < lag; ++k)
        behind[k] = _mm_setzero_pd();
    auto last = [&](int k, int at) __attribute__((always_inline)) { g.keepLast(2, s2.advance(behind[k], at), k); };
    int start = 0;
    for (; start < count; start += chainGroup) {
        const int n = std::min(chainGroup, count - start);
        g.fill(s0, links, start, n);
        for (int j = 0; j < n; ++j) {
            const __m128 f0 = s0.advance(g.input(j), start + j);
            const __m128 f1 = s1.advance(g.keep(0, f0, j, l1), start + j);
            behind[lag + j] = g.keep(1, f1, j, l2);
            if (start + j >= lag)
                last(j, start + j - lag);
        }
        g.spill(0, s0, links, start, n);
        g.spill(1, s1, links, start, n);
        if (l2.detector != nullptr)
            fromSlots<true>(g.out[1], g.magnitudes[2], l2.mixed[0] + start, l2.mixed[1] + start, n);
        const int j0 = std::max(0, lag - start);
        fromSlots<false>(g.out[2] + j0, nullptr, s2.out()[0] + start - lag + j0, s2.out()[1] + start - lag + j0,
                         n - j0);
        for (int k = 0; k < lag; ++k)
            behind[k] = behind[n + k];
    }
    const int from = std::max(0, count - lag);
    for (int at = from; at < count; ++at)
        last(at - (count - lag), at);
    fromSlots<false>(g.out[2] + from - (count - lag), nullptr, s2.out()[0] + from, s2.out()[1] + from,
                     count - from);
    s0.finish();
    s1.finish();
    s2.finish();
}

template <class S0, class S1, class S2>
void runChain3(S0 s0, S1 s1, S2 s2, const CapacitorChainLink& l1, const CapacitorChainLink& l2, int count)
{
    runChain3On(s0, s1, s2, l1, l2, count);
}

// Calls f with the stage object of stage s. fixed: every linked stage of
// the chain has fixed times (one flag for the chain keeps the kinds of
// loop few).
// jumps: a plain stage's loop is picked by its jump times (kept to the
// two-stage chain, where the plain recursion is the one the loop waits on,
// and the wide three-stage one, where fewer operations overlap more samples).
template <bool fixed, bool jumps = false, class F>
inline void withStage(const CapacitorChainStage& s, float scale, F&& f)
{
    switch (s.kind) {
    case CapacitorChainStage::plainPair:
        if constexpr (jumps) {
            switch (plainJumpsOf(s.plain.attack, s.plain.release, 2)) {
            case PlainJumps::none: f(PlainStage<PlainJumps::none>(s.plain)); break;
            case PlainJumps::attack: f(PlainStage<PlainJumps::attack>(s.plain)); break;
            default: f(PlainStage<>(s.plain)); break;
            }
        } else {
            f(PlainStage<>(s.plain));
        }
        break;
    case CapacitorChainStage::linkedPair: f(LinkedStage<false, fixed>(s.linked, scale)); break;
    default: f(LinkedStage<true, fixed>(s.linked, scale)); break;
    }
}

// Two plain stages, the second on the first's outputs as they are: chain's
// loop for them, picked with no stage records in between.
template <class F>
inline void withPlainStage(const PlainCapacitorPair& p, F&& f)
{
    switch (plainJumpsOf(p.attack, p.release, 2)) {
    case PlainJumps::none: f(PlainStage<PlainJumps::none>(p)); break;
    case PlainJumps::attack: f(PlainStage<PlainJumps::attack>(p)); break;
    default: f(PlainStage<>(p)); break;
    }
}

inline void plainChain(const PlainCapacitorPair& first, const PlainCapacitorPair& second, int count)
{
    const CapacitorChainLink direct{nullptr, nullptr};
    withPlainStage(first,
                   [&](auto s0) { withPlainStage(second, [&](auto s1) { runChain2(s0, s1, direct, count); }); });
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
        withStage<fixed, true>(stages[0], scale, [&](auto s0) {
            withStage<fixed, true>(stages[1], scale, [&](auto s1) { runChain2(s0, s1, stages[1].link, count); });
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

template <bool fixed>
inline void chain2Then(const CapacitorChainStage* stages, float scale, const CapacitorPieceFill& after, int count)
{
    withStage<fixed, true>(stages[0], scale, [&](auto s0) {
        withStage<fixed, true>(stages[1], scale,
                               [&](auto s1) { runChain2Then(s0, s1, stages[1].link, after, count); });
    });
}

inline void chainThen(const CapacitorChainStage* stages, float scale, const CapacitorPieceFill& after, int count)
{
    withFlag(chainFixed(stages, 2), [&](auto fixed) { chain2Then<decltype(fixed)::value>(stages, scale, after, count); });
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
    // The state before the last step: the direction guessed from it is
    // ready before y (a step seldom carries y across its input).
    __m128d back = y;
    TruncationGuess guess;
    pieceBehind(
        between, count,
        [&](int i) __attribute__((always_inline)) {
            __m128 f;
            yp = plainAdvance(p, yp, _mm_cvtps_pd(_mm_setr_ps(p.in[0][i], p.in[1][i], 0.0f, 0.0f)), ka, kr, jumpA,
                              jumpR, i, f);
        },
        [&](int i) __attribute__((always_inline)) {
            __m128 f;
            const __m128d x = loadLanes(c.in[0], c.in[1], i);
            const __m128d rising = _mm_cmpgt_pd(_mm_sub_pd(x, back), _mm_setzero_pd());
            back = y;
            y = linkedMove<weighted, false>(c, y, x, i, f, Ops::guessesTruncation ? &guess : nullptr,
                                            Ops::guessesTruncation ? &rising : nullptr);
            _mm_store_ss(c.out[0] + i, f);
            _mm_store_ss(c.out[1] + i, _mm_shuffle_ps(f, f, 1));
        });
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
