/*
 * Runs the row kernels and their scalar counterparts on the same seeded random pixels and demands
 * identical words, then pins the scalar rules down on single pixels with known answers. The second
 * test supports the first, since a mistake made alike in both forms would pass a mere comparison.
 * Pixels hold transparency, 255 minus alpha, in the top byte, so 0x00 there is opaque and 0xFF is
 * clear.
 */
#include "gui/render/row_kernels.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/maths/random.h"

using namespace gui;

namespace {

// Valid premultiplied pixels (colour bytes not above alpha) and a few invalid ones.
std::vector<Pixel> randomPixels(RandomGenerator& random, int n, bool premultiplied)
{
    std::vector<Pixel> out;
    for (int i = 0; i < n; ++i) {
        const std::uint32_t a = std::uint32_t(random.next() % 256);
        // The remainder by a + 1 keeps a premultiplied channel within 0 to a; with a = 0 it can
        // only be 0, and the divisor never reaches 0.
        auto c = [&] { return premultiplied ? std::uint32_t(random.next()) % (a + 1) : std::uint32_t(random.next() % 256); };
        const std::uint32_t r = c(), g = c(), b = c();
        out.push_back(makePixel(255 - a, r, g, b));
    }
    return out;
}

} // namespace

TEST(RowKernelsTest, VectorKernelsEqualTheScalarReference)
{
    RandomGenerator random(1234);
    for (int alignment = 0; alignment < 4; ++alignment)
        for (int count = 0; count <= 9; ++count)
            for (int kind = 0; kind < 2; ++kind)
                for (std::uint32_t k : {0u, 1u, 127u, 254u, 255u}) {
                    // A row ends at index 11 at the latest (offset 3 plus 9 pixels), so comparing
                    // all 16 words also catches a kernel that writes before its start or past its
                    // count.
                    alignas(16) Pixel target[16], expected[16];
                    const std::vector<Pixel> dst = randomPixels(random, 16, kind == 0);
                    const std::vector<Pixel> src = randomPixels(random, 16, kind == 0);
                    const std::vector<Pixel> mask = randomPixels(random, 16, false);
                    for (int op = 0; op < 3; ++op) {
                        // The kernels write in place, so both buffers go back to dst before each
                        // op; otherwise an op would start from the previous one's result.
                        for (int i = 0; i < 16; ++i)
                            target[i] = expected[i] = dst[std::size_t(i)];
                        Pixel* t = target + alignment;
                        Pixel* e = expected + alignment;
                        if (op == 0) {
                            overRow(t, src.data(), count);
                            scalar::overRow(e, src.data(), count);
                        } else if (op == 1) {
                            overRowWithOpacity(t, src.data(), count, k);
                            scalar::overRowWithOpacity(e, src.data(), count, k);
                        } else {
                            overRowMasked(t, src.data(), mask.data(), count, k);
                            scalar::overRowMasked(e, src.data(), mask.data(), count, k);
                        }
                        for (int i = 0; i < 16; ++i)
                            ASSERT_EQ(target[i], expected[i]) << "op " << op << " align " << alignment << " count "
                                                              << count << " k " << k << " at " << i;
                    }
                }
}

TEST(RowKernelsTest, ScalarRulesOnSinglePixels)
{
    // Opaque source replaces; transparent source leaves the target.
    Pixel t = 0x00102030u;
    scalar::overRow(&t, std::vector<Pixel> {0x00405060u}.data(), 1);
    EXPECT_EQ(t, 0x00405060u);
    t = 0x00102030u;
    scalar::overRow(&t, std::vector<Pixel> {0xFF000000u}.data(), 1);
    EXPECT_EQ(t, 0x00102030u);
    // Opacity 0 leaves the target; the mask's alpha limits the source.
    t = 0x00102030u;
    scalar::overRowWithOpacity(&t, std::vector<Pixel> {0x00FFFFFFu}.data(), 1, 0);
    EXPECT_EQ(t, 0x00102030u);
    t = 0x00000000u;
    // Transparency 0x80 is 128, so the mask's alpha is 127 and white lands on black as div255(255
    // * 127) = 127 in each colour channel.
    scalar::overRowMasked(&t, std::vector<Pixel> {0x00FFFFFFu}.data(), std::vector<Pixel> {0x80000000u}.data(), 1, 255);
    EXPECT_EQ(t, makePixel(0, div255(255 * 127), div255(255 * 127), div255(255 * 127)));
}
