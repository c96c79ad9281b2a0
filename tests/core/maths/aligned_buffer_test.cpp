#include "core/maths/aligned_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

template <class T>
bool aligned32(const T* p)
{
    return reinterpret_cast<std::uintptr_t>(p) % 32 == 0;
}

TEST(AlignedBuffer, EmptyByDefault)
{
    AlignedBuffer<float> b;
    EXPECT_EQ(b.size(), 0);
    EXPECT_EQ(b.data(), nullptr);
    b.resize(0);
    b.resize(-5);
    EXPECT_EQ(b.data(), nullptr);
}

TEST(AlignedBuffer, NewDataAlignedAndZeroWhateverTheSize)
{
    // Several live buffers of odd sizes so the allocator hands out varied addresses.
    std::vector<AlignedBuffer<float>> floats(40);
    std::vector<AlignedBuffer<double>> doubles(40);
    for (int i = 0; i < 40; ++i) {
        floats[i].resize(i + 1);
        doubles[i].resize(2 * i + 1);
        ASSERT_TRUE(aligned32(floats[i].data())) << i;
        ASSERT_TRUE(aligned32(doubles[i].data())) << i;
        // Zero up to the padded end, which group-of-four loops may touch.
        const int paddedFloats = int(AlignedBuffer<float>::paddedBytes(i + 1) / sizeof(float));
        EXPECT_GE(paddedFloats, ((i + 1 + 3) / 4) * 4);
        for (int k = 0; k < paddedFloats; ++k)
            ASSERT_EQ(floats[i].data()[k], 0.0f);
        for (double v : doubles[i])
            ASSERT_EQ(v, 0.0);
    }
}

TEST(AlignedBuffer, StorageStartsOnACacheLine)
{
    // A short block then spans the fewest lines: 16 floats one line, 64 floats four.
    std::vector<AlignedBuffer<float>> floats(40);
    for (int i = 0; i < 40; ++i) {
        floats[i].resize(i % 2 == 0 ? 16 + i : 4096 + i);
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(floats[i].data()) % 64, 0u) << i;
    }
    AlignedBuffer<double> d(3);
    AlignedBuffer<double> copy(d);
    d.resize(300);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(d.data()) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(copy.data()) % 64, 0u);
}

TEST(AlignedBuffer, ResizeKeepsPrefixAndZeroFillsTheRest)
{
    AlignedBuffer<float> b;
    b.resize(4);
    for (int i = 0; i < 4; ++i)
        b[i] = float(i + 1);
    b.resize(8);
    EXPECT_EQ(std::vector<float>(b.begin(), b.end()), (std::vector<float>{1, 2, 3, 4, 0, 0, 0, 0}));
    EXPECT_TRUE(aligned32(b.data()));

    b.resize(2);
    EXPECT_EQ(std::vector<float>(b.begin(), b.end()), (std::vector<float>{1, 2}));

    const float* before = b.data();
    b.resize(2); // same size: untouched
    EXPECT_EQ(b.data(), before);

    b.resize(0);
    EXPECT_EQ(b.size(), 0);
    EXPECT_EQ(b.data(), nullptr);
    b.resize(4);
    EXPECT_EQ(std::vector<float>(b.begin(), b.end()), (std::vector<float>(4, 0.0f)));

    b.free();
    EXPECT_EQ(b.size(), 0);
    EXPECT_EQ(b.data(), nullptr);
}

TEST(AlignedBuffer, CopyAndMove)
{
    AlignedBuffer<double> a(3);
    a[0] = 1.5;
    a[2] = -2.0;
    AlignedBuffer<double> c(a);
    EXPECT_NE(c.data(), a.data());
    EXPECT_EQ(std::vector<double>(c.begin(), c.end()), (std::vector<double>{1.5, 0.0, -2.0}));
    AlignedBuffer<double> m(std::move(c));
    EXPECT_EQ(c.size(), 0);
    EXPECT_EQ(m.size(), 3);
    EXPECT_EQ(m[2], -2.0);
    a = m;
    a.clear();
    EXPECT_EQ(m[0], 1.5);
    EXPECT_EQ(a[0], 0.0);
}

} // namespace
