#pragma once
// Row compositing kernels over premultiplied pixels. The vector forms take four
// pixels per step with 16-byte operations, with scalar pixels before the first
// 16-byte aligned target address and after the last full group; the scalar
// forms are the per-pixel reference.
#include <cstdint>

#include "gui/core/pixel.h"

namespace gui {

// target = source over target; byte sums wrap (valid input never exceeds 255).
void overRow(Pixel* target, const Pixel* source, std::int32_t count);
// The source scaled by k (0..255), then over the target, bytes saturating at 255.
void overRowWithOpacity(Pixel* target, const Pixel* source, std::int32_t count, std::uint32_t k);
// As overRowWithOpacity with k = div255(opacity · (255 - mask T)) per pixel.
void overRowMasked(Pixel* target, const Pixel* source, const Pixel* mask, std::int32_t count, std::uint32_t opacity);
// Each source pixel scaled by k: bytes div255(byte·k), then T += 255 - k.
void scaleRow(Pixel* target, const Pixel* source, std::int32_t count, std::uint32_t k);
// With w = amount + (amount >> 7): each byte (a·(256 - w) + b·w) >> 8.
void blendRows(Pixel* target, const Pixel* a, const Pixel* b, std::int32_t count, std::uint32_t amount);

namespace scalar {
void overRow(Pixel* target, const Pixel* source, std::int32_t count);
void overRowWithOpacity(Pixel* target, const Pixel* source, std::int32_t count, std::uint32_t k);
void overRowMasked(Pixel* target, const Pixel* source, const Pixel* mask, std::int32_t count, std::uint32_t opacity);
void scaleRow(Pixel* target, const Pixel* source, std::int32_t count, std::uint32_t k);
void blendRows(Pixel* target, const Pixel* a, const Pixel* b, std::int32_t count, std::uint32_t amount);
} // namespace scalar

// One pixel of overRowWithOpacity.
constexpr Pixel overSaturating(Pixel s, Pixel d)
{
    const std::uint32_t st = pixelT(s);
    auto sat = [](std::uint32_t v) { return v > 255 ? 255u : v; };
    return makePixel(sat(div255(pixelT(d) * st)), sat(pixelR(s) + div255(pixelR(d) * st)),
                     sat(pixelG(s) + div255(pixelG(d) * st)), sat(pixelB(s) + div255(pixelB(d) * st)));
}

} // namespace gui
