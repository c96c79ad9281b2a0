/*
 * Stores complex numbers as blocks of four real parts and four imaginary parts, and runs an FFT
 * over them. The caller builds one twiddle table per half-size and runs the passes from the
 * smallest half-size up, each reading src and writing dst. Real input ends with the unpack step,
 * which reuses the last table. Nothing is kept between calls, so a pass can be split into ranges
 * of butterflies.
 */
#include "dsp/kernels/fft_kernels.h"

#include <cmath>
#include <xmmintrin.h>

namespace {

// Element 6 has its real part at float 10 and its imaginary part at float 14.
inline int re(int j) { return (j >> 2) * 8 + (j & 3); }
inline int im(int j) { return re(j) + 4; }

} // namespace

void fftBuildTwiddles(float* twiddles, int n)
{
    const int total = n < 4 ? 4 : n;
    for (int k = 0; k < total; ++k) {
        const double angle = k < n ? -M_PI * k / n : 0.0;
        twiddles[re(k)] = static_cast<float>(k < n ? std::cos(angle) : 1.0);
        twiddles[im(k)] = static_cast<float>(k < n ? std::sin(angle) : 0.0);
    }
}

void fftButterflyPass(const float* src, float* dst, int first, int last, int n, const float* twiddles)
{
    if (n >= 4) {
        for (int j = first; j < last; j += 4) {
            // The mask needs n to be a power of two. Here j, k and n are multiples of 4, so
            // element e starts at float 2 * e: n = 4, j = 4 gives k = 0, a = 16, b = 24.
            const int k = j & (n - 1);
            const int a = ((j - k) * 2 + k) * 2; // float offset of the group holding element a
            const int b = a + 2 * n;
            const float* w = twiddles + 2 * k;
            const __m128 wr = _mm_loadu_ps(w), wi = _mm_loadu_ps(w + 4);
            const __m128 ar = _mm_loadu_ps(src + a), ai = _mm_loadu_ps(src + a + 4);
            const __m128 br = _mm_loadu_ps(src + b), bi = _mm_loadu_ps(src + b + 4);
            const __m128 tr = _mm_sub_ps(_mm_mul_ps(br, wr), _mm_mul_ps(bi, wi));
            const __m128 ti = _mm_add_ps(_mm_mul_ps(bi, wr), _mm_mul_ps(br, wi));
            _mm_storeu_ps(dst + a, _mm_add_ps(ar, tr));
            _mm_storeu_ps(dst + a + 4, _mm_add_ps(ai, ti));
            _mm_storeu_ps(dst + b, _mm_sub_ps(ar, tr));
            _mm_storeu_ps(dst + b + 4, _mm_sub_ps(ai, ti));
        }
        return;
    }
    // With n of 1 or 2 both partners sit in one group of four, so whole vectors cannot be paired:
    // n = 2, j = 3 combines elements 5 and 7.
    for (int j = first; j < last; ++j) {
        const int k = j % n;
        const int a = (j - k) * 2 + k;
        const int b = a + n;
        const float wr = twiddles[re(k)], wi = twiddles[im(k)];
        const float br = src[re(b)], bi = src[im(b)];
        const float tr = br * wr - bi * wi;
        const float ti = bi * wr + br * wi;
        const float ar = src[re(a)], ai = src[im(a)];
        dst[re(a)] = ar + tr;
        dst[im(a)] = ai + ti;
        dst[re(b)] = ar - tr;
        dst[im(b)] = ai - ti;
    }
}

void fftRealUnpack(const float* half, float* dst, int n, const float* twiddles)
{
    const int h = n / 2;
    const float z0r = half[re(0)], z0i = half[im(0)];
    dst[0] = z0r + z0i;
    dst[h] = z0r - z0i;
    for (int k = 1; k < h; ++k) {
        // E (er, ei) is the spectrum of the even samples and D (dr, di) that of the odd ones; the
        // result is E + w D.
        const float zr = half[re(k)], zi = half[im(k)];
        const float cr = half[re(h - k)], ci = -half[im(h - k)]; // conj Z[h - k]
        const float er = 0.5f * (zr + cr), ei = 0.5f * (zi + ci);
        // (Z - conj) / 2i
        const float dr = 0.5f * (zi - ci), di = -0.5f * (zr - cr);
        const float wr = twiddles[re(k)], wi = twiddles[im(k)];
        dst[k] = er + dr * wr - di * wi;
        dst[h + k] = ei + di * wr + dr * wi;
    }
}
