#pragma once
// Tables of the image resampling and rotation, built once when the library loads.
#include <cstdint>

namespace gui {

// Bytes to linear light, 0..65280 (255·256).
extern std::int32_t toLinear[256];
// Linear light / 4 (0..16320) back to bytes.
extern std::int32_t fromLinear[16321];

// Bilinear weights of the four taps (x0,y0), (x0+1,y0), (x0,y0+1), (x0+1,y0+1)
// for the fractions fx, fy in 32nds; they sum to 255.
struct RotationWeights
{
    std::int32_t w[4];
};
extern RotationWeights rotationWeights[32][32];

void buildGraphicsTables();

} // namespace gui
