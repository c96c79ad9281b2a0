/*
 * Blends, scales and mixes rows of premultiplied pixels, once as plain loops in the scalar
 * namespace and once with SSE2. Each vector function runs the scalar loop up to the first aligned
 * target pixel, takes groups of four with aligned stores, and hands the rest back to the scalar
 * loop. Both forms therefore meet inside a single row and have to give the same bytes, or the
 * seams would show. A change to the arithmetic of one form has to be made in the other as well.
 */
#include "gui/render/row_kernels.h"

#include <cstdint>

#include <emmintrin.h>

namespace gui {

namespace scalar {

void overRow(Pixel* target, const Pixel* source, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i)
        target[i] = over(source[i], target[i]);
}

void overRowWithOpacity(Pixel* target, const Pixel* source, std::int32_t count, std::uint32_t k)
{
    for (std::int32_t i = 0; i < count; ++i)
        target[i] = overSaturating(scalePixel(source[i], k), target[i]);
}

void overRowMasked(Pixel* target, const Pixel* source, const Pixel* mask, std::int32_t count, std::uint32_t opacity)
{
    for (std::int32_t i = 0; i < count; ++i) {
        // T is 0 for an opaque pixel, so an opaque mask pixel keeps the full opacity and one with
        // T 255 gives k = 0, which leaves the target as it was. Opacity 128 with mask T 55 gives
        // 128 * 200 = 25600, so k = 100.
        const std::uint32_t k = div255(opacity * (255u - pixelT(mask[i])));
        target[i] = overSaturating(scalePixel(source[i], k), target[i]);
    }
}


void scaleRow(Pixel* target, const Pixel* source, std::int32_t count, std::uint32_t k)
{
    for (std::int32_t i = 0; i < count; ++i)
        target[i] = scalePixel(source[i], k);
}

void blendRows(Pixel* target, const Pixel* a, const Pixel* b, std::int32_t count, std::uint32_t amount)
{
    // Stretches 0..255 to 0..256, so that 0 yields exactly a and 255 exactly b. An amount of 128
    // becomes 129, and bytes 0 and 200 then mix to (200 * 129) >> 8 = 100.
    const std::uint32_t w = amount + (amount >> 7);
    for (std::int32_t i = 0; i < count; ++i) {
        Pixel out = 0;
        for (int shift = 0; shift < 32; shift += 8)
            out |= ((((a[i] >> shift) & 0xFF) * (256 - w) + ((b[i] >> shift) & 0xFF) * w) >> 8) << shift;
        target[i] = out;
    }
}

} // namespace scalar

namespace {

// div255 of eight 16-bit products (each at most 255 x 255).
inline __m128i div255x8(__m128i x)
{
    // Rounds to nearest without leaving 16 bits: the largest product, 65025, becomes 65153, adding
    // its high byte 254 gives 65407, and the shift returns 255.
    const __m128i y = _mm_add_epi16(x, _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(y, _mm_srli_epi16(y, 8)), 8);
}

// Each pixel's T byte copied to its four 16-bit lanes, for two pixels.
inline __m128i broadcastT(__m128i pixels16)
{
    // After widening, T is the highest of a pixel's four lanes, hence index 3. Each shuffle
    // handles only one half of the register, so two are needed.
    const __m128i lo = _mm_shufflelo_epi16(pixels16, _MM_SHUFFLE(3, 3, 3, 3));
    return _mm_shufflehi_epi16(lo, _MM_SHUFFLE(3, 3, 3, 3));
}

// div255(d_c · s_T) for every byte of four pixels.
inline __m128i destinationTerm(__m128i s, __m128i d)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i sLo = _mm_unpacklo_epi8(s, zero), sHi = _mm_unpackhi_epi8(s, zero);
    const __m128i dLo = _mm_unpacklo_epi8(d, zero), dHi = _mm_unpackhi_epi8(d, zero);
    // The low 16 bits hold the whole product, as 255 * 255 is below 65536.
    const __m128i lo = div255x8(_mm_mullo_epi16(dLo, broadcastT(sLo)));
    const __m128i hi = div255x8(_mm_mullo_epi16(dHi, broadcastT(sHi)));
    return _mm_packus_epi16(lo, hi);
}

// Four pixels scaled by their coverages k (one 32-bit lane each, 0..255):
// colour bytes div255(c·k), T = 255 - k + div255(T·k) modulo 256.
inline __m128i scale4(__m128i s, __m128i k32)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i k16 = _mm_or_si128(k32, _mm_slli_epi32(k32, 16)); // k in both halves of each lane
    // Doubles each lane, so that all four channels of a pixel are multiplied by that pixel's own
    // k.
    const __m128i kLo = _mm_unpacklo_epi32(k16, k16), kHi = _mm_unpackhi_epi32(k16, k16);
    const __m128i lo = div255x8(_mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), kLo));
    const __m128i hi = div255x8(_mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), kHi));
    const __m128i scaled = _mm_packus_epi16(lo, hi);
    // The addend sits in the T byte alone and leaves the colours as they are. With k = 100 an
    // opaque pixel gets T = 0 + 155, and one with T 255 gets 100 + 155 = 255 again.
    const __m128i tAdd = _mm_slli_epi32(_mm_sub_epi32(_mm_set1_epi32(255), k32), 24);
    return _mm_add_epi8(scaled, tAdd);
}

// Clearing the source T leaves the T of the result to the product of both T values alone.
inline __m128i colourBytes(__m128i s) { return _mm_and_si128(s, _mm_set1_epi32(0x00FFFFFF)); }

// The sums wrap here and clamp in overSaturating4. They differ only when a source colour is too
// large for its T: colour 200 with T 100 over 255 sums to 300, which wraps to 44 or clamps to 255.
inline __m128i over4(__m128i s, __m128i d) { return _mm_add_epi8(colourBytes(s), destinationTerm(s, d)); }

inline __m128i overSaturating4(__m128i s, __m128i d) { return _mm_adds_epu8(colourBytes(s), destinationTerm(s, d)); }

// Pixels before the first 16-byte aligned target address (at most count).
inline std::int32_t headCount(const Pixel* target, std::int32_t count)
{
    const std::int32_t misaligned = std::int32_t((reinterpret_cast<std::uintptr_t>(target) & 15) / 4);
    // A target that is not 4-byte aligned can't reach a 16-byte boundary in whole pixels, so the
    // entire row goes to the scalar loop. Otherwise, an address 8 bytes past a boundary gives a
    // head of 2.
    const std::int32_t head = (reinterpret_cast<std::uintptr_t>(target) & 3) != 0 ? count : (4 - misaligned) & 3;
    return head < count ? head : count;
}

} // namespace

void overRow(Pixel* target, const Pixel* source, std::int32_t count)
{
    const std::int32_t head = headCount(target, count);
    scalar::overRow(target, source, head);
    std::int32_t i = head;
    for (; i + 4 <= count; i += 4) {
        // Only the target is known to be aligned at this point; the source may sit at another
        // offset and needs the unaligned load.
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        __m128i* t = reinterpret_cast<__m128i*>(target + i);
        _mm_store_si128(t, over4(s, _mm_load_si128(t)));
    }
    scalar::overRow(target + i, source + i, count - i);
}

void overRowWithOpacity(Pixel* target, const Pixel* source, std::int32_t count, std::uint32_t k)
{
    const std::int32_t head = headCount(target, count);
    scalar::overRowWithOpacity(target, source, head, k);
    // The scalar calls receive k unmasked, so head, middle and tail agree only for k in 0..255.
    const __m128i k32 = _mm_set1_epi32(std::int32_t(k & 0xFF));
    std::int32_t i = head;
    for (; i + 4 <= count; i += 4) {
        const __m128i s = scale4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i)), k32);
        __m128i* t = reinterpret_cast<__m128i*>(target + i);
        _mm_store_si128(t, overSaturating4(s, _mm_load_si128(t)));
    }
    scalar::overRowWithOpacity(target + i, source + i, count - i, k);
}

void overRowMasked(Pixel* target, const Pixel* source, const Pixel* mask, std::int32_t count, std::uint32_t opacity)
{
    const std::int32_t head = headCount(target, count);
    scalar::overRowMasked(target, source, mask, head, opacity);
    const __m128i o = _mm_set1_epi32(std::int32_t(opacity & 0xFF));
    const __m128i c255 = _mm_set1_epi32(255);
    std::int32_t i = head;
    for (; i + 4 <= count; i += 4) {
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i));
        // The upper half of each lane is zero here and in o, so _mm_madd_epi16 yields the plain
        // product; SSE2 has no instruction for the low 32-bit multiply.
        const __m128i alpha = _mm_sub_epi32(c255, _mm_srli_epi32(m, 24));
        // opacity · alpha fits 16 bits; div255 in 32-bit lanes.
        const __m128i y = _mm_add_epi32(_mm_madd_epi16(o, alpha), _mm_set1_epi32(128));
        const __m128i k32 = _mm_srli_epi32(_mm_add_epi32(y, _mm_srli_epi32(y, 8)), 8);
        const __m128i s = scale4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i)), k32);
        __m128i* t = reinterpret_cast<__m128i*>(target + i);
        _mm_store_si128(t, overSaturating4(s, _mm_load_si128(t)));
    }
    scalar::overRowMasked(target + i, source + i, mask + i, count - i, opacity);
}

void scaleRow(Pixel* target, const Pixel* source, std::int32_t count, std::uint32_t k)
{
    // The target is only written, never read, so its old contents have no effect.
    const std::int32_t head = headCount(target, count);
    scalar::scaleRow(target, source, head, k);
    const __m128i k32 = _mm_set1_epi32(std::int32_t(k & 0xFF));
    std::int32_t i = head;
    for (; i + 4 <= count; i += 4)
        _mm_store_si128(reinterpret_cast<__m128i*>(target + i),
                        scale4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i)), k32));
    scalar::scaleRow(target + i, source + i, count - i, k);
}

void blendRows(Pixel* target, const Pixel* a, const Pixel* b, std::int32_t count, std::uint32_t amount)
{
    const std::int32_t head = headCount(target, count);
    scalar::blendRows(target, a, b, head, amount);
    // The same weight as in the scalar form. It can reach 256, which no longer fits a byte, hence
    // the 16-bit lanes.
    const std::uint32_t w = (amount & 0xFF) + ((amount & 0xFF) >> 7);
    const __m128i wb = _mm_set1_epi16(std::int16_t(w)), wa = _mm_set1_epi16(std::int16_t(256 - w));
    const __m128i zero = _mm_setzero_si128();
    std::int32_t i = head;
    for (; i + 4 <= count; i += 4) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        // Each sum is at most 255·256, so 16-bit lanes hold it.
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(va, zero), wa),
                                                        _mm_mullo_epi16(_mm_unpacklo_epi8(vb, zero), wb)), 8);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(va, zero), wa),
                                                        _mm_mullo_epi16(_mm_unpackhi_epi8(vb, zero), wb)), 8);
        _mm_store_si128(reinterpret_cast<__m128i*>(target + i), _mm_packus_epi16(lo, hi));
    }
    scalar::blendRows(target + i, a + i, b + i, count - i, amount);
}

} // namespace gui
