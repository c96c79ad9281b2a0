#include "dsp/kernels/fft_kernels.h"

#include "kernel_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

int re(int j) { return (j >> 2) * 8 + (j & 3); }
int im(int j) { return re(j) + 4; }

struct Twiddles
{
    std::vector<std::vector<float>> byPass; // index log2 n
    explicit Twiddles(int m)
    {
        for (int n = 1; n < m; n *= 2) {
            byPass.emplace_back(fftTwiddleFloats(n));
            fftBuildTwiddles(byPass.back().data(), n);
        }
    }
};

// Full complex transform from the passes; `chunk` splits every pass into ranges.
std::vector<std::complex<double>> transform(const std::vector<std::complex<double>>& x, int chunk)
{
    const int m = static_cast<int>(x.size());
    int bits = 0;
    while ((1 << bits) < m)
        ++bits;
    const int floats = 2 * std::max(m, 4);
    std::vector<float> a(floats, 0.0f), b(floats, 0.0f);
    for (int j = 0; j < m; ++j) {
        const int s = static_cast<int>(fftBitReverse(j, bits));
        a[re(j)] = static_cast<float>(x[s].real());
        a[im(j)] = static_cast<float>(x[s].imag());
    }
    const Twiddles tw(m);
    float* src = a.data();
    float* dst = b.data();
    for (int p = 0, n = 1; n < m; n *= 2, ++p) {
        for (int first = 0; first < m / 2; first += chunk)
            fftButterflyPass(src, dst, first, std::min(first + chunk, m / 2), n, tw.byPass[p].data());
        std::swap(src, dst);
    }
    std::vector<std::complex<double>> r(m);
    for (int j = 0; j < m; ++j)
        r[j] = {src[re(j)], src[im(j)]};
    return r;
}

std::vector<std::complex<double>> dft(const std::vector<std::complex<double>>& x)
{
    const int m = static_cast<int>(x.size());
    std::vector<std::complex<double>> r(m);
    for (int k = 0; k < m; ++k)
        for (int j = 0; j < m; ++j)
            r[k] += x[j] * std::polar(1.0, -2 * M_PI * double(j) * k / m);
    return r;
}

} // namespace

TEST(FftButterflyPass, ComplexTransformMatchesDft)
{
    kref::Random rnd;
    for (int m : {2, 4, 8, 16, 64, 256}) {
        std::vector<std::complex<double>> x(m);
        for (auto& v : x)
            v = {rnd.uniform(-1, 1), rnd.uniform(-1, 1)};
        const auto ref = dft(x);
        for (int chunk : {4, 8, 1 << 20}) {
            const auto r = transform(x, chunk);
            for (int k = 0; k < m; ++k)
                ASSERT_LT(std::abs(r[k] - ref[k]), 2e-6 * m) << m << " bin " << k << " chunk " << chunk;
        }
    }
}

TEST(FftButterflyPass, RangeLeavesOtherElementsAlone)
{
    const int m = 64;
    std::vector<float> src(2 * m), dst(2 * m, -7.0f), tw(fftTwiddleFloats(8));
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = float(i);
    fftBuildTwiddles(tw.data(), 8);
    // Butterflies 8..15 of half-size 8 touch elements 16..23 and 24..31 only.
    fftButterflyPass(src.data(), dst.data(), 8, 16, 8, tw.data());
    for (int j = 0; j < m; ++j) {
        const bool touched = j >= 16 && j < 32;
        EXPECT_EQ(dst[re(j)] != -7.0f, touched) << j;
    }
}

TEST(FftRealUnpack, RealTransformInSplitForm)
{
    kref::Random rnd;
    for (int n : {8, 16, 64, 1024}) {
        std::vector<double> x(n);
        for (int i = 0; i < n; ++i)
            x[i] = std::sin(2 * M_PI * 5.0 * i / n) + rnd.uniform(-0.5, 0.5);
        std::vector<std::complex<double>> packed(n / 2), full(n);
        for (int j = 0; j < n / 2; ++j)
            packed[j] = {x[2 * j], x[2 * j + 1]};
        for (int i = 0; i < n; ++i)
            full[i] = x[i];
        const auto half = transform(packed, 1 << 20);
        std::vector<float> grouped(2 * std::max(n / 2, 4)), split(n), tw(fftTwiddleFloats(n / 2));
        for (int j = 0; j < n / 2; ++j) {
            grouped[re(j)] = static_cast<float>(half[j].real());
            grouped[im(j)] = static_cast<float>(half[j].imag());
        }
        fftBuildTwiddles(tw.data(), n / 2);
        fftRealUnpack(grouped.data(), split.data(), n, tw.data());
        const auto ref = dft(full);
        const double tol = 4e-6 * n;
        EXPECT_NEAR(split[0], ref[0].real(), tol);
        EXPECT_NEAR(split[n / 2], ref[n / 2].real(), tol);
        for (int k = 1; k < n / 2; ++k) {
            ASSERT_NEAR(split[k], ref[k].real(), tol) << n << " " << k;
            ASSERT_NEAR(split[n / 2 + k], ref[k].imag(), tol) << n << " " << k;
        }
    }
}
