#include "core/maths/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

TEST(FastExp2Mantissas, EveryEntryIsTheMantissaOfItsPowerOfTwo)
{
    for (int i = 0; i < fastExp2TableSize; ++i) {
        const std::uint64_t bits = (std::uint64_t(1023) << 52) | fastExp2Mantissas[i];
        double v;
        std::memcpy(&v, &bits, sizeof v);
        ASSERT_NEAR(v, std::exp2(i / 2048.0), 4e-16) << i;
        ASSERT_LT(fastExp2Mantissas[i], std::uint64_t(1) << 52);
    }
    EXPECT_DOUBLE_EQ(fastExp2Step, std::log(2.0) / 2048.0);
}

TEST(SquareLaw, PairIsInverse)
{
    for (float x : {0.0f, 0.25f, 0.5f, 1.0f, 3.0f}) {
        EXPECT_FLOAT_EQ(square(x), x * x);
        EXPECT_FLOAT_EQ(squareRoot(square(x)), x);
    }
}
