#pragma once
// Curves sampled once into power-of-two tables and read with linear
// interpolation.
#include "core/maths/function_table_function.h"

#include <cmath>
#include <cstdint>
#include <vector>

// Float table over the unit interval; built by buildFunctionTable.
struct FloatFunctionTable
{
    float scale = 0.0f;        // size - 1
    float offsetFraction = 0.0f;
    std::int32_t offsetInteger = 0;
    double offset = 0.0;       // start position times scale; 0 for tables built here
    float start = 0.0f;
    std::int32_t size = 0;     // power of two
    std::vector<float> values; // size + 1 entries, the last repeating f(1)

    std::int32_t mask() const { return size - 1; }
    // Table value at x in [0, 1], interpolated linearly.
    float lookup(float x) const;
};

// Samples f at size points over [0, 1]; size is the smallest power of two
// >= n, at least 2. Allocates: call outside the audio thread.
void buildFunctionTable(FloatFunctionTable& table, int n, const FunctionTableFunction& f);

// Double table of 8192 intervals over an arbitrary range.
struct FunctionTable
{
    static constexpr std::int32_t intervals = 8192;

    double scale = 0.0;        // 1 / step, 0 for an empty range
    double offsetFraction = 0.0;
    std::int32_t offsetInteger = 0;
    double offset = 0.0;       // lo * scale
    double lo = 0.0;
    std::int32_t size = 1;     // 1 until filled, then 8192
    std::vector<double> values = std::vector<double>(2, 0.0);

    std::int32_t mask() const { return size - 1; }

    // Samples f over [min(a, b), max(a, b)]. Allocates.
    static void sampleRange(FunctionTable& table, const FunctionTableFunction& f, double a, double b);

    // Table value at x, interpolated linearly; positions outside the range wrap by the mask.
    // Inline: the envelope loops read tables per sample.
    double lookup(double x) const
    {
        const double y = x * scale - offset;
        // Non-finite or far out of range positions read entry 0 (they wrap by the mask anyway).
        double i = 0.0, fraction = 0.0;
        if (y > -1073741824.0 && y < 1073741824.0) {
            i = std::floor(y);
            fraction = y - i;
        }
        const int index = static_cast<int>(i) & mask();
        const double a = values[index];
        const double b = values[index + 1];
        return a + (b - a) * fraction;
    }
};

// Block lookup in a float table. The block is split into runs (lengths add
// up to count); in run k each x gives y = x * scale * runScales[k] - offsetFraction,
// i = floor(y), index = (i - offsetInteger) & mask, and
// out = (v[index] + (v[index + 1] - v[index]) * (y - i)) * runGains[k].
// Floors use round-down mode; the caller's SSE control word is restored.
void lookupFunctionTable(const float* values, float offsetFraction, std::int32_t offsetInteger, float scale,
                         std::int32_t mask, const float* in, const float* runScales, const float* runGains,
                         const std::int32_t* runLengths, float* out, int count);

// The common case: one run over the block with scale and gain 1.
void lookupFunctionTable(const FloatFunctionTable& table, const float* in, float* out, int count);

// exp(x) as a table function.
struct ExpFunction : FunctionTableFunction
{
    double evaluate(double x) const override;
};

// exp(x) sampled over -25 .. 0, built when the library loads and shared by
// every user of the exponential envelope steps.
const FunctionTable& sharedExpTable();
