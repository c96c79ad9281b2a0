// Resampling of a decoded image for the backing scale, averaging in linear light.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "gui/core/bitmap.h"
#include "gui/render/graphics_tables.h"

namespace gui {

namespace {

constexpr float epsilon = 1.1920929e-7f;
constexpr std::int64_t noEdge = std::int64_t(1) << 30;

struct Image
{
    const Pixel* pixels;
    std::int32_t width, height;
    Pixel at(std::int32_t x, std::int32_t y) const { return pixels[std::int64_t(y) * width + x]; }
};

// Weighted linear-light sums of the four channels.
struct LinearSum
{
    std::int64_t b = 0, g = 0, r = 0, a = 0;
    void add(Pixel p, std::int32_t weight)
    {
        b += std::int64_t(toLinear[pixelB(p)]) * weight;
        g += std::int64_t(toLinear[pixelG(p)]) * weight;
        r += std::int64_t(toLinear[pixelR(p)]) * weight;
        // Pixels store transparency, so it is turned into opacity for the sum and back again in
        // result().
        a += std::int64_t(toLinear[255 - pixelT(p)]) * weight;
    }
    // The shift is the base-2 logarithm of the total weight plus 2; the two extra bits bring the
    // average down to the index range of fromLinear. Four samples of weight 1 need 2 + 2 = 4, and
    // weights totalling 64 need 6 + 2 = 8.
    Pixel result(int shift) const
    {
        auto back = [shift](std::int64_t v) { return std::uint32_t(fromLinear[std::clamp<std::int64_t>(v >> shift, 0, 16320)] & 0xFF); };
        return makePixel(255 - back(a), back(r), back(g), back(b));
    }
};

// Takes the source pixel at the rounded-down proportional position: 5 pixels drawn as 3 use
// columns 0, 1 and 3. Since x < w, the index stays inside the source, and the 64-bit product
// cannot overflow.
void nearestNeighbour(const Image& s, Pixel* out, std::int32_t w, std::int32_t h)
{
    for (std::int32_t y = 0; y < h; ++y) {
        const std::int32_t sy = std::int32_t(std::int64_t(y) * s.height / h);
        for (std::int32_t x = 0; x < w; ++x)
            out[std::int64_t(y) * w + x] = s.at(std::int32_t(std::int64_t(x) * s.width / w), sy);
    }
}

// Averages each 2 by 2 block. The source must be exactly 2w by 2h, which the caller checks,
// because nothing here limits the indices.
void boxHalf(const Image& s, Pixel* out, std::int32_t w, std::int32_t h)
{
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            LinearSum sum;
            sum.add(s.at(2 * x, 2 * y), 1);
            sum.add(s.at(2 * x + 1, 2 * y), 1);
            sum.add(s.at(2 * x, 2 * y + 1), 1);
            sum.add(s.at(2 * x + 1, 2 * y + 1), 1);
            out[std::int64_t(y) * w + x] = sum.result(4);
        }
}

// Turns each pair of source pixels into three targets: the first, an even mix, and the second. The
// weight is the first pixel's share out of 2.
void twoToThree(const Image& s, Pixel* out, std::int32_t w, std::int32_t h)
{
    constexpr std::int32_t weight[3] = {2, 1, 0};
    for (std::int32_t y = 0; y < h; ++y) {
        const std::int32_t r = std::min(std::int32_t(std::int64_t(y) * s.height / h), s.height - 1);
        // The division already moves to the pair's second row at the third target, so r2 stays
        // there: 4 rows drawn as 6 give r = 0, 0, 1, 2, 2, 3. Columns differ: c stays on the
        // pair's first pixel and c2 is the second.
        const std::int32_t r2 = (y % 3 == 2 || r == s.height - 1) ? r : r + 1;
        const std::int32_t wr = weight[y % 3];
        std::int32_t c = 0;
        for (std::int32_t x = 0; x < w; ++x) {
            if (x % 3 == 0 && x > 0)
                c = std::min(c + 2, s.width - 1);
            const std::int32_t c2 = c >= s.width - 1 ? c : c + 1;
            const std::int32_t wc = weight[x % 3];
            LinearSum sum;
            sum.add(s.at(c, r), wc * wr);
            sum.add(s.at(c2, r), (2 - wc) * wr);
            sum.add(s.at(c, r2), wc * (2 - wr));
            sum.add(s.at(c2, r2), (2 - wc) * (2 - wr));
            out[std::int64_t(y) * w + x] = sum.result(4);
        }
    }
}

// Returns the largest difference found in any one of the four channels, not their sum.
std::uint32_t pairDifference(Pixel p, Pixel q)
{
    std::uint32_t m = 0;
    for (int shift = 0; shift < 32; shift += 8)
        m = std::max(m, std::uint32_t(std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF))));
    return m;
}

// Entry k measures the edge between source lines k and k + 1, summed along its whole length.
// Positions outside the image read as 0, so phases() may look past either end of a group.
struct EdgeMeasures
{
    std::vector<std::int64_t> measure;
    std::int64_t threshold = noEdge;

    std::int64_t at(std::int64_t k) const { return k >= 0 && k < std::int64_t(measure.size()) ? measure[std::size_t(k)] : 0; }
    bool strong(std::int64_t k) const { return at(k) > threshold; }

    // The threshold is the mean of the measures above the significant level, at most 10000. With a
    // level of 160, measures 100, 200 and 400 give 300, so only 400 is strong. A lone significant
    // edge equals its own mean and is strong only when the cap applies; with none, no edge is.
    void finish(std::int64_t significant)
    {
        std::int64_t sum = 0, count = 0;
        for (std::int64_t m : measure)
            if (m > significant) {
                sum += m;
                ++count;
            }
        threshold = count > 0 ? std::min<std::int64_t>(sum / count, 10000) : noEdge;
    }
};

EdgeMeasures columnEdges(const Image& s)
{
    EdgeMeasures e;
    e.measure.assign(std::size_t(std::max(s.width - 1, 0)), 0);
    for (std::int32_t y = 0; y < s.height; ++y)
        for (std::int32_t k = 0; k + 1 < s.width; ++k)
            e.measure[std::size_t(k)] += pairDifference(s.at(k, y), s.at(k + 1, y));
    // Only edges whose difference averages more than 16 per pixel along their length count as
    // significant.
    e.finish(16 * std::int64_t(s.height));
    return e;
}

EdgeMeasures rowEdges(const Image& s)
{
    EdgeMeasures e;
    e.measure.assign(std::size_t(std::max(s.height - 1, 0)), 0);
    for (std::int32_t k = 0; k + 1 < s.height; ++k)
        for (std::int32_t x = 0; x < s.width; ++x)
            e.measure[std::size_t(k)] += pairDifference(s.at(x, k), s.at(x, k + 1));
    e.finish(16 * std::int64_t(s.width));
    return e;
}

// The middle phase: the default unless the edge after the group's first pixel
// pair is strong; then towards the side of the strongest nearby edge.
std::int32_t middlePhase(const EdgeMeasures& e, std::int64_t strongEdge, std::int64_t o, std::int64_t h,
                         std::int64_t l, std::int64_t m, std::int32_t normal, std::int32_t towardsFirst,
                         std::int32_t towardsSecond)
{
    if (!e.strong(strongEdge))
        return normal;
    const std::int64_t values[4] = {o, h, l, m};
    int best = 0;
    // The comparison is strict, so among equal measures the earliest in the array decides.
    for (int i = 1; i < 4; ++i)
        if (values[i] > values[best])
            best = i;
    return best == 1 || best == 3 ? towardsFirst : towardsSecond;
}

// Gives each target the share, out of den, that its first source pixel gets; the next source pixel
// gets the rest. Targets repeat in groups of num that cover den source pixels, b being the group's
// first. The entries must match sourceIndex(): for 3:4 the pixels are 0, 1, 2 and the shares 3, 2,
// 1 when no edge is strong.
std::vector<std::int32_t> phases(const EdgeMeasures& e, std::int32_t count, std::int32_t num, std::int32_t den)
{
    std::vector<std::int32_t> out(std::size_t(std::max(count, 0)));
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int64_t b = std::int64_t(i / num) * den;
        const std::int32_t pos = i % num;
        std::int32_t p = 0;
        if (den == 4) {
            // Edge b + 1 lies between the two pixels the middle target mixes. If it is strong, the
            // even 2:2 mix becomes 3:1 or 1:3, which keeps the edge sharper.
            const auto m4 = [&] { return middlePhase(e, b + 1, b == 0 ? noEdge : e.at(b - 1), e.at(b), e.at(b + 2), e.at(b + 3), 2, 3, 1); };
            if (num == 3) {
                // The 0 in the middle of this table, and of the ones below, is never read; the
                // middle position gets its phase from the lambda.
                const std::int32_t t[3] = {3, 0, 1};
                p = pos == 1 ? m4() : t[pos];
            } else {
                const std::int32_t t[5] = {4, 1, 0, 3, 4};
                p = pos == 2 ? m4() : t[pos];
            }
        } else {
            const auto m8 = [&] { return middlePhase(e, b + 3, e.at(b + 1), e.at(b + 2), e.at(b + 4), e.at(b + 5), 4, 6, 2); };
            if (num == 5) {
                switch (pos) {
                case 0: p = 5; break;
                // A strong edge inside the mixed pair moves the share one eighth further towards
                // the heavier pixel; position 3 does the same in the other direction.
                case 1: p = e.strong(b + 1) ? 1 : 2; break;
                case 2: p = m8(); break;
                case 3: p = e.strong(b + 5) ? 7 : 6; break;
                default: p = 3; break;
                }
            } else if (num == 7) {
                const std::int32_t t[7] = {7, 6, 5, 0, 3, 2, 1};
                p = pos == 3 ? m8() : t[pos];
            } else {
                const std::int32_t t[9] = {8, 1, 2, 3, 0, 5, 6, 7, 8};
                p = pos == 4 ? m8() : t[pos];
            }
        }
        out[std::size_t(i)] = p;
    }
    return out;
}

// The first source pixel of target i.
std::int32_t sourceIndex(std::int32_t i, std::int32_t num, std::int32_t den)
{
    // The added 1 matters at the group's fourth target: 25 / 5 = 5, where 24 / 5 would give 4. The
    // group then starts its pairs at pixels 0, 1, 3, 5 and 6, as the 5:8 phases expect.
    if (num == 5 && den == 8)
        return std::int32_t((1 + 8 * std::int64_t(i)) / 5);
    return std::int32_t(std::int64_t(i) * den / num);
}

void edgeAware(const Image& s, Pixel* out, std::int32_t w, std::int32_t h)
{
    const EdgeMeasures columns = columnEdges(s), rows = rowEdges(s);
    constexpr std::int32_t ratios[5][2] = {{5, 8}, {3, 4}, {7, 8}, {9, 8}, {5, 4}};
    std::int32_t num = 0, den = 0;
    // Takes the first ratio that keeps the last target column and row inside the source. For 100
    // pixels drawn as 75, 5:8 fails as 74 * 8 = 592 is not below 500, while 3:4 passes with 296
    // below 300.
    for (const auto& r : ratios)
        if (std::int64_t(w - 1) * r[1] < std::int64_t(s.width) * r[0] &&
            std::int64_t(h - 1) * r[1] < std::int64_t(s.height) * r[0]) {
            num = r[0];
            den = r[1];
            break;
        }
    if (num == 0) {
        nearestNeighbour(s, out, w, h);
        return;
    }
    const std::vector<std::int32_t> columnPhases = phases(columns, w, num, den);
    const std::vector<std::int32_t> rowPhases = phases(rows, h, num, den);
    const int shift = den == 4 ? 6 : 8;
    for (std::int32_t y = 0; y < h; ++y) {
        const std::int32_t r = std::min(sourceIndex(y, num, den), s.height - 1);
        // At the last line the second sample repeats the first, so the weights still total den *
        // den.
        const std::int32_t r2 = r >= s.height - 1 ? r : r + 1;
        const std::int32_t t = rowPhases[std::size_t(y)];
        for (std::int32_t x = 0; x < w; ++x) {
            const std::int32_t c = std::min(sourceIndex(x, num, den), s.width - 1);
            const std::int32_t c2 = c >= s.width - 1 ? c : c + 1;
            const std::int32_t p = columnPhases[std::size_t(x)];
            LinearSum sum;
            sum.add(s.at(c, r), p * t);
            sum.add(s.at(c2, r), (den - p) * t);
            sum.add(s.at(c, r2), p * (den - t));
            sum.add(s.at(c2, r2), (den - p) * (den - t));
            out[std::int64_t(y) * w + x] = sum.result(shift);
        }
    }
}

bool near(float a, float b) { return std::fabs(a - b) <= epsilon; }

} // namespace

// Rebuilds the pixels from the decoded source each time, so repeated scale changes do not add up
// losses. The logical size depends only on the source: 200 pixels decoded at scale 2 stay 100
// units wide, and a backing scale of 1.5 gives a = 0.75 and 150 pixels.
void Bitmap::rescaleToBacking()
{
    if (sourcePixels == nullptr || !(decodedScale > 0)) {
        followBacking();
        return;
    }
    const float a = scale() / decodedScale;
    const float logicalWidth = float(sourceWidth) / decodedScale, logicalHeight = float(sourceHeight) / decodedScale;
    // The block may be the source itself, shared by the branch below, and must then survive.
    if (pixelBlock != sourcePixels && pixelBlock != nullptr)
        freePixels(pixelBlock);
    pixelBlock = nullptr;
    if (near(a, 1)) {
        pixelBlock = sourcePixels;
        bounds = PixelRect(0, 0, sourceWidth, sourceHeight);
        setLogical(logicalWidth, logicalHeight);
        changed();
        return;
    }
    // Adding 0.7 rounds up from a fraction of about 0.3: 75.75 becomes 76, but 74.25 becomes 74.
    // The clamp comes before the cast because converting an out-of-range double to an integer is
    // undefined.
    const double wd = std::trunc(double(sourceWidth) * a + 0.7), hd = std::trunc(double(sourceHeight) * a + 0.7);
    const std::int32_t w = std::int32_t(std::clamp(wd, 0.0, 1073741824.0));
    const std::int32_t h = std::int32_t(std::clamp(hd, 0.0, 1073741824.0));
    bounds = PixelRect(0, 0, w, h);
    if (w > 0 && h > 0)
        allocateForBounds();
    setLogical(logicalWidth, logicalHeight);
    if (pixelBlock != nullptr) {
        const Image s {sourcePixels, sourceWidth, sourceHeight};
        // The halving test compares sizes rather than a, since boxHalf needs an exact double: at a
        // = 0.5, 100 pixels become 50 and qualify, but 101 become 51 and go to the
        // nearest-neighbour case.
        if (near(a, 0.75f) || near(a, 0.625f) || near(a, 0.875f) || near(a, 1.125f) || near(a, 1.25f))
            edgeAware(s, pixelBlock, w, h);
        else if (sourceWidth == 2 * w && sourceHeight == 2 * h)
            boxHalf(s, pixelBlock, w, h);
        else if (near(a, 1.5f))
            twoToThree(s, pixelBlock, w, h);
        else
            nearestNeighbour(s, pixelBlock, w, h);
    }
    changed();
}

} // namespace gui
