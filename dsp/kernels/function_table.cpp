/*
 * Samples a curve at evenly spaced points and reads it back by linear interpolation. Both builders
 * fill a power-of-two number of entries plus one guard entry that repeats the end value, so
 * reading index + 1 stays inside the array after the index is masked. Float tables cover 0 to 1
 * and are read singly or by an SSE block loop; double tables cover a chosen range. One double
 * table of exp is held in a file-level pointer and handed out by reference.
 */
#include "dsp/kernels/function_table.h"

#include "core/maths/static_tables.h"

#include <algorithm>
#include <cmath>
#include <xmmintrin.h>
#include <emmintrin.h>

namespace {

// Larger requests are treated as this many points; a table of 2^24 floats is
// far beyond any curve's needs and keeps an absurd count from exhausting memory.
constexpr int maxTablePoints = 1 << 24;

// floor(y) for any y without undefined conversions: non-finite or far out of
// range positions read entry 0 (they wrap by the mask anyway).
inline double safeFloor(double y, double& fraction)
{
    // The test is negated so that NaN, which fails both comparisons, also lands here. The limit of
    // 2^30 keeps the result within int for the caller's cast.
    if (!(y > -1073741824.0 && y < 1073741824.0)) {
        fraction = 0.0;
        return 0.0;
    }
    const double i = std::floor(y);
    fraction = y - i;
    return i;
}

} // namespace

void buildFunctionTable(FloatFunctionTable& table, int n, const FunctionTableFunction& f)
{
    n = std::clamp(n, 1, maxTablePoints);
    // Rounds up to a power of two because lookups wrap with a mask: n = 5 gives 8 entries, spaced
    // 1/7 apart.
    int size = 2;
    while (size < n)
        size *= 2;
    table.size = size;
    table.scale = static_cast<float>(size - 1);
    table.offsetFraction = 0.0f;
    table.offsetInteger = 0;
    table.offset = 0.0;
    table.start = 0.0f;
    table.values.assign(static_cast<std::size_t>(size) + 1, 0.0f);
    const double step = 1.0 / (size - 1);
    table.values[0] = static_cast<float>(f.evaluate(0.0));
    double x = 0.0;
    for (int i = 1; i <= size - 2; ++i) {
        x += step;
        table.values[i] = static_cast<float>(f.evaluate(x));
    }
    // Evaluated at exactly 1.0, as the summed x may have drifted by rounding.
    const float last = static_cast<float>(f.evaluate(1.0));
    table.values[size - 1] = last;
    table.values[size] = last;
}

float FloatFunctionTable::lookup(float x) const
{
    // An unbuilt table has no values, and its mask would be -1.
    if (size < 2)
        return 0.0f;
    double fraction;
    const double i = safeFloor(static_cast<double>(x * scale - offsetFraction), fraction);
    // Unsigned subtraction wraps instead of overflowing. With 8 entries and no offset, i = -1
    // reads entry 7.
    const int index = static_cast<int>((static_cast<unsigned>(static_cast<int>(i)) - static_cast<unsigned>(offsetInteger)) &
                                       static_cast<unsigned>(mask()));
    const float a = values[index];
    const float b = values[index + 1];
    return a + (b - a) * static_cast<float>(fraction);
}

void FunctionTable::sampleRange(FunctionTable& table, const FunctionTableFunction& f, double a, double b)
{
    const double lo = std::min(a, b);
    const double hi = std::max(a, b);
    const int last = intervals - 1;
    const double step = (hi - lo) / last;
    table.size = intervals;
    table.lo = lo;
    table.values.assign(static_cast<std::size_t>(intervals) + 1, 0.0);
    table.values[0] = f.evaluate(lo);
    double x = lo;
    for (int i = 1; i < last; ++i) {
        x += step;
        table.values[i] = f.evaluate(x);
    }
    table.values[last] = table.values[intervals] = f.evaluate(hi);
    // A zero-width range would divide by zero below; with scale and offset 0 any finite x reads
    // entry 0, which is f(lo).
    if (hi > lo) {
        table.scale = 1.0 / step;
        table.offset = last * lo / (hi - lo);
    } else {
        table.scale = 0.0;
        table.offset = 0.0;
    }
    // Flooring keeps the fraction in [0, 1) for negative offsets too: -2.25 splits into -3 and
    // 0.75.
    const double whole = std::floor(table.offset);
    table.offsetInteger = static_cast<std::int32_t>(whole);
    table.offsetFraction = table.offset - whole;
}

void lookupFunctionTable(const float* values, float offsetFraction, std::int32_t offsetInteger, float scale,
                         std::int32_t mask, const float* in, const float* runScales, const float* runGains,
                         const std::int32_t* runLengths, float* out, int count)
{
    // Round-down turns the float-to-int conversions below into floors. It also governs the other
    // SSE arithmetic up to the restore, so results may differ from lookup() in the last bit.
    const unsigned saved = _mm_getcsr();
    _mm_setcsr((saved & ~_MM_ROUND_MASK) | _MM_ROUND_DOWN);

    const __m128 frac = _mm_set1_ps(offsetFraction);
    const __m128i base = _mm_set1_epi32(offsetInteger);
    const __m128i maskV = _mm_set1_epi32(mask);
    int pos = 0;
    for (int run = 0; pos < count; ++run) {
        // Negative lengths count as 0 and the last run is cut at count: lengths 6 and 9 with count
        // 10 end at 6 and 10. The lengths must reach count, because nothing else ends the outer
        // loop.
        const int end = std::min(count, pos + std::max(runLengths[run], 0));
        const float s = scale * runScales[run];
        const __m128 sv = _mm_set1_ps(s);
        const __m128 gv = _mm_set1_ps(runGains[run]);
        for (; pos + 4 <= end; pos += 4) {
            const __m128 y = _mm_sub_ps(_mm_mul_ps(_mm_loadu_ps(in + pos), sv), frac);
            const __m128i i = _mm_cvtps_epi32(y); // floor under round-down
            const __m128 t = _mm_sub_ps(y, _mm_cvtepi32_ps(i));
            alignas(16) std::int32_t idx[4];
            // The masked index lies in 0 .. mask, so values needs mask + 2 entries.
            _mm_store_si128(reinterpret_cast<__m128i*>(idx), _mm_and_si128(_mm_sub_epi32(i, base), maskV));
            const __m128 a = _mm_setr_ps(values[idx[0]], values[idx[1]], values[idx[2]], values[idx[3]]);
            const __m128 b =
                _mm_setr_ps(values[idx[0] + 1], values[idx[1] + 1], values[idx[2] + 1], values[idx[3] + 1]);
            const __m128 v = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), t));
            _mm_storeu_ps(out + pos, _mm_mul_ps(v, gv));
        }
        // Finishes the run's last one to three samples singly, since the next run has its own
        // scale and gain. The conversion still rounds down, matching the vector path.
        for (; pos < end; ++pos) {
            const __m128 y = _mm_sub_ss(_mm_mul_ss(_mm_set_ss(in[pos]), sv), frac);
            const int i = _mm_cvtss_si32(y);
            const float t = _mm_cvtss_f32(y) - static_cast<float>(i);
            const int index = static_cast<int>((static_cast<unsigned>(i) - static_cast<unsigned>(offsetInteger)) &
                                               static_cast<unsigned>(mask));
            const float a = values[index];
            out[pos] = (a + (values[index + 1] - a) * t) * runGains[run];
        }
    }

    // Without this the caller's later SSE arithmetic would keep rounding down.
    _mm_setcsr(saved);
}

void lookupFunctionTable(const FloatFunctionTable& table, const float* in, float* out, int count)
{
    // An unbuilt table or an empty block leaves out untouched.
    if (table.size < 2 || count <= 0)
        return;
    const float one = 1.0f;
    const std::int32_t length = count;
    lookupFunctionTable(table.values.data(), table.offsetFraction, table.offsetInteger, table.scale, table.mask(),
                        in, &one, &one, &length, out, count);
}

double ExpFunction::evaluate(double x) const
{
    return std::exp(x);
}

namespace {

// Owned here; null before the build function runs and again after the free function.
FunctionTable* expTable = nullptr;

void buildSharedExpTable()
{
    expTable = new FunctionTable;
    // Entry 0 is exp(-25) and entry 8191 is exp(0). Callers must keep x in this range: x = 0.01
    // lands at about 8194, which wraps to entry 2, near exp(-25) instead of 1.
    FunctionTable::sampleRange(*expTable, ExpFunction(), -25.0, 0.0);
}

void freeSharedExpTable()
{
    delete expTable;
    expTable = nullptr;
}

} // namespace

QX_STATIC_TABLE(StaticTableOrder::exponentialTable, sharedExpTable, buildSharedExpTable, freeSharedExpTable);

// Dereferences the pointer unchecked, so call it only between build and free, and don't keep the
// reference beyond that.
const FunctionTable& sharedExpTable()
{
    return *expTable;
}
