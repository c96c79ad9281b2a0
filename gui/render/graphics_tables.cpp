/*
 * Builds the lookup tables for gamma conversion and bilinear weights, registered through
 * QX_STATIC_TABLE.
 */
#include "gui/render/graphics_tables.h"

#include <cmath>

#include "core/maths/static_tables.h"

namespace gui {

std::int32_t toLinear[256];
std::int32_t fromLinear[16321];
RotationWeights rotationWeights[32][32];

namespace {
std::int32_t nearest(double v) { return std::int32_t(std::round(v)); }
} // namespace

void buildGraphicsTables()
{
    for (int i = 0; i < 256; ++i)
        toLinear[i] = i <= 7 ? 4 * i : nearest(65280.0 * std::pow(i / 255.0, 2.2));
    // Low entries survive the round trip: toLinear[5] becomes 21, and index 21 / 4 = 5 of
    // fromLinear gives 5.
    for (int i = 1; i <= 8; ++i)
        toLinear[i] += 1;
    for (int a = 0; a <= 16320; ++a)
        fromLinear[a] = a <= 7 ? a : nearest(255.0 * std::pow(a / 16320.0, 0.45454545454545453));
    for (int fy = 0; fy < 32; ++fy)
        for (int fx = 0; fx < 32; ++fx) {
            // For fx = fy = 16, x and y are 127 and g is 63, giving 64, 64, 64 and 63.
            const int x = fx * 255 / 32, y = fy * 255 / 32, g = x * y / 255;
            rotationWeights[fx][fy] = {{255 - x - y + g, x - g, y - g, g}};
        }
}

QX_STATIC_TABLE(StaticTableOrder::softwareRendererTables, graphicsTables, buildGraphicsTables, nullptr);

} // namespace gui
