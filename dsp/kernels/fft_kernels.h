#pragma once
// Butterfly passes of a radix-2 FFT that can be spread over several calls.
//
// Complex arrays are held in groups of four: four real parts followed by the
// four imaginary parts (element j: real at (j / 4) * 8 + j % 4, imaginary 4
// floats later). An M-point complex transform is M / 2 butterflies per pass.
// Pass with half-size n (1, 2, 4, ... M / 2) combines, in every group of 2n
// elements, the pair (a, b) at offsets k and k + n (k < n) into a + w b and
// a - w b with w = exp(-i pi k / n), writing them at the same positions of
// the destination. Starting from input in bit-reversed order, the passes
// n = 1 .. M / 2 yield the transform in natural order.
#include <cstdint>

// Twiddle table for half-size n: w_k = exp(-i pi k / n), k = 0 .. n - 1, in the
// grouped layout (padded to one group for n < 4). Needs fftTwiddleFloats(n) floats.
inline int fftTwiddleFloats(int n) { return 2 * (n < 4 ? 4 : n); }
void fftBuildTwiddles(float* twiddles, int n);

// Butterflies first .. last - 1 of the pass with half-size n (butterfly j
// pairs element (j / n) * 2n + j % n with the one n further). For n >= 4 the
// range bounds must be multiples of 4. src and dst must not overlap.
void fftButterflyPass(const float* src, float* dst, int first, int last, int n, const float* twiddles);

// Index permutation: reverses the low `bits` bits of i.
inline std::uint32_t fftBitReverse(std::uint32_t i, int bits)
{
    std::uint32_t r = 0;
    for (int b = 0; b < bits; ++b, i >>= 1)
        r = (r << 1) | (i & 1);
    return r;
}

// Real transform helpers: N real samples are packed as N / 2 complex values
// (even samples real, odd imaginary) and transformed with the passes above;
// fftRealUnpack turns that half-size spectrum (grouped layout) into the real
// spectrum in split form: dst[0] = Re X0, dst[N/2] = Re X(N/2), dst[k] = Re Xk
// and dst[N/2 + k] = Im Xk for 1 <= k < N/2. twiddles is the table of half-size
// N / 2 (the last pass's table).
void fftRealUnpack(const float* half, float* dst, int n, const float* twiddles);
