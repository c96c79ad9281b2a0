/*
 * Turns a text into device-pixel sizes and a grey bitmap of its glyphs. The bytes are decoded to
 * code points, split into paragraphs, wrapped or cut at the width limit, and measured with one
 * font face. Sizes, image and layoutState form a cache: update() and a scale change mark it stale,
 * the size getters measure on demand, and render() measures if needed, draws and marks it valid.
 * Layout is not kept between calls, so measure(), lines() and render() each repeat it and must
 * derive the same font and pixel limit.
 */
#include "gui/x11/windows_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/core/pixel.h"

namespace gui {

namespace {

// Larger texts are cut: no canvas draws beyond this, and the pixel block
// stays far below the bitmap's limit.
constexpr std::int32_t maximumExtent = 32767;

// Windows' MulDiv: a × b / c rounded half away from zero.
std::int32_t mulDiv(std::int64_t a, std::int64_t b, std::int64_t c)
{
    if (c == 0)
        return -1;
    // The product is formed in 64 bits before dividing. For 10 points at 96 dpi: 960 + 36 = 996,
    // and 996 / 72 gives 13; for 11 points: 1056 + 36 = 1092, which gives 15.
    const std::int64_t p = a * b;
    const std::int64_t half = c / 2;
    const std::int64_t q = (p >= 0) == (c > 0) ? (p + (p >= 0 ? half : -half)) / c : (p - (p >= 0 ? half : -half)) / c;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(q, INT32_MIN, INT32_MAX));
}

// UTF-8 to code points; every byte that does not start a valid sequence
// becomes U+FFFD (also overlong forms, surrogates and values past U+10FFFF).
std::u32string decodeUtf8(const std::string& s)
{
    std::u32string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        int length = 0;
        char32_t value = 0, minimum = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            value = c & 0x1F;
            minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            value = c & 0x0F;
            minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            value = c & 0x07;
            minimum = 0x10000;
        }
        // A stray continuation byte matches no lead pattern and keeps length 0, so it fails here.
        // The bounds test must come before the loop, which reads up to length - 1 bytes ahead.
        bool ok = length > 0 && i + std::size_t(length) <= n;
        for (int k = 1; ok && k < length; ++k) {
            const unsigned next = p[i + std::size_t(k)];
            if ((next & 0xC0) != 0x80)
                ok = false;
            else
                value = (value << 6) | (next & 0x3F);
        }
        // The minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
        if (ok && (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)))
            ok = false;
        if (ok) {
            out.push_back(value);
            i += std::size_t(length);
        } else {
            // Only one byte is skipped, so decoding resumes inside the broken sequence: E2 82 41
            // gives U+FFFD, U+FFFD and then "A".
            out.push_back(U'\uFFFD');
            ++i;
        }
    }
    return out;
}

// The inverse of decodeUtf8(), without checks of its own: it relies on code points that are
// already valid. U+20AC takes the three-byte branch and becomes E2 82 AC.
std::string encodeUtf8(const std::u32string& s)
{
    std::string out;
    for (char32_t c : s) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

bool isBlank(char32_t c) { return c == U' ' || c == U'\t'; }
// Tab is excluded because it counts as a blank and advances like a space; the other control
// characters take no width and are not drawn.
bool isControl(char32_t c) { return (c < 0x20 && c != U'\t') || c == 0x7F; }

// widths runs parallel to lines, and width is the largest of them. For an empty text both lists
// stay empty while lineHeight is still set.
struct Layout
{
    std::vector<std::u32string> lines;
    std::vector<int> widths;
    int width = 0;
    int lineHeight = 0;
};

// Gives the one definition of a character's width that wrapping, cutting, measuring and drawing
// share. It refers to the face without owning it, so it must not outlive the font session.
class Measurer
{
public:
    explicit Measurer(platform::FontFace& face) : face(face) {}

    int advance(char32_t c)
    {
        if (isControl(c))
            return 0;
        return face.advance(c == U'\t' ? U' ' : c);
    }
    int width(const std::u32string& s)
    {
        int w = 0;
        for (char32_t c : s)
            w += advance(c);
        return w;
    }

    platform::FontFace& face;
};

// Lines at LF, CR LF or a lone CR.
std::vector<std::u32string> paragraphs(const std::u32string& text)
{
    // Starting with one empty line means a final break adds an empty line: "a\r\nb\n" gives "a",
    // "b" and "".
    std::vector<std::u32string> out(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c == U'\r' || c == U'\n') {
            if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n')
                ++i;
            out.emplace_back();
        } else {
            out.back().push_back(c);
        }
    }
    return out;
}

// Greedy wrapping at blanks; a word longer than the line breaks between
// characters (at least one character per line). Blanks at a break vanish.
void wrap(const std::u32string& p, int maxPx, Measurer& m, std::vector<std::u32string>& lines)
{
    // An empty paragraph must still yield a line, or blank lines in the text would disappear.
    if (p.empty()) {
        lines.emplace_back();
        return;
    }
    std::size_t start = 0;
    // Each round produces one line. With 10-pixel characters and a limit of 50, "ab cd ef"
    // overflows at "e" with the last break at index 5, so the line is "ab cd" and the next one
    // starts at index 6.
    while (start < p.size()) {
        int width = 0;
        std::size_t breakAt = std::u32string::npos;
        std::size_t end = p.size(), next = p.size();
        for (std::size_t j = start; j < p.size(); ++j) {
            const char32_t c = p[j];
            const int a = m.advance(c);
            if (isBlank(c)) {
                // Only the first blank of a run is remembered, and never one that leads the line,
                // since breaking there would give an empty line.
                if (j > start && !isBlank(p[j - 1]))
                    breakAt = j;
                // Blanks are added without testing the limit, so they may hang over the edge; the
                // next visible character then triggers the break.
                width += a;
                continue;
            }
            // The test j > start keeps at least one character on the line even if it alone is
            // wider than the limit.
            if (width + a > maxPx && j > start) {
                if (breakAt != std::u32string::npos) {
                    end = breakAt;
                    next = breakAt;
                } else {
                    end = j;
                    next = j;
                }
                while (next < p.size() && isBlank(p[next]))
                    ++next;
                break;
            }
            width += a;
        }
        std::u32string line = p.substr(start, end - start);
        while (!line.empty() && isBlank(line.back()))
            line.pop_back();
        lines.push_back(std::move(line));
        // start must grow in each round, or the loop would not end.
        if (next <= start)
            next = start + 1;
        start = next;
    }
}

// The line cut so that it and the ellipsis fit.
std::u32string withEllipsis(const std::u32string& line, int maxPx, Measurer& m)
{
    const std::u32string ellipsis = m.face.hasGlyph(U'\u2026') ? std::u32string(U"\u2026") : std::u32string(U"...");
    const int ellipsisWidth = m.width(ellipsis);
    int width = 0;
    std::size_t keep = 0;
    for (; keep < line.size(); ++keep) {
        const int a = m.advance(line[keep]);
        if (width + a + ellipsisWidth > maxPx)
            break;
        width += a;
    }
    return line.substr(0, keep) + ellipsis;
}

// A maxPx of 0 means no limit: each paragraph then becomes one line whatever the style. The
// ellipsis is applied to each paragraph separately.
Layout layOut(const std::u32string& text, Text::LineStyle style, int maxPx, platform::FontFace& face)
{
    Layout layout;
    layout.lineHeight = face.metrics().lineHeight();
    if (text.empty())
        return layout;
    Measurer m(face);
    for (const std::u32string& p : paragraphs(text)) {
        if (maxPx > 0 && style == Text::WordWrap) {
            wrap(p, maxPx, m, layout.lines);
        } else if (maxPx > 0 && style == Text::Ellipsis && m.width(p) > maxPx) {
            layout.lines.push_back(withEllipsis(p, maxPx, m));
        } else {
            layout.lines.push_back(p);
        }
    }
    // Widths are taken from the finished lines, so they include an ellipsis and leave out blanks
    // dropped at a break.
    for (const std::u32string& line : layout.lines) {
        const int w = m.width(line);
        layout.widths.push_back(w);
        layout.width = std::max(layout.width, w);
    }
    return layout;
}

} // namespace

WindowsText::WindowsText(DeviceBacking& deviceBacking) : backing(&deviceBacking)
{
    // The image listens first: it follows the scale, then this text empties it.
    image = std::make_unique<Bitmap>(backing);
    backing->addListener(this);
}

WindowsText::~WindowsText()
{
    // Unregistering comes first because backingScaleChanged() uses image without a null check.
    backing->removeListener(this);
    image.reset();
}

platform::FontRequest WindowsText::createFont(const Text& text, float scale)
{
    platform::FontRequest request;
    // A face name holds at most 31 UTF-16 units, as the font record does.
    const std::u32string name = decodeUtf8(text.fontName.get());
    std::u32string kept;
    int units = 0;
    for (char32_t c : name) {
        // Code points past U+FFFF count as two units, and the cut falls between code points, so no
        // surrogate pair is split.
        units += c >= 0x10000 ? 2 : 1;
        if (units > 31)
            break;
        kept.push_back(c);
    }
    request.family = encodeUtf8(kept);
    request.bold = text.bold.get();
    request.italic = text.italic.get();
    const float size = text.size.get();
    // The fraction is dropped, so 10.9 counts as 10 points. Infinity and NaN become 0 here, since
    // converting them to an integer would be undefined.
    const double truncated = std::isfinite(size) ? std::trunc(double(size)) : 0.0;
    const std::int64_t points = std::int64_t(std::clamp(truncated, 0.0, 10000.0));
    // Scale 1.25 gives floor(120.7) = 120 dpi, and 12 points are then 12 × 120 / 72 = 20 pixels.
    const std::int64_t dpi = std::int64_t(std::floor(double(scale) * 96.0 + 0.7));
    request.emPixels = mulDiv(points, dpi, 72);
    return request;
}

float WindowsText::scale() const
{
    const float s = backing->scale();
    return s > 0 ? s : 1.0f;
}

void WindowsText::update()
{
    // Marked stale before the base class runs, so a size asked for during its update is measured
    // afresh.
    layoutState = 2;
    Text::update();
}

void WindowsText::backingScaleChanged()
{
    // The old pixels belong to the former scale; the size stays empty until render() sets it
    // again.
    image->setPixelSize(0, 0);
    layoutState = 2;
}

std::vector<std::string> WindowsText::lines()
{
    std::vector<std::string> out;
    const float s = scale();
    const float limit = maxWidth.get();
    // A limit of 100.5 at scale 1.25 is floor(125.625 + 0.7) = 126 pixels. The minimum is taken in
    // double because converting a huge value to int would be undefined.
    const int maxPx = limit > 0 ? int(std::min(std::floor(double(limit) * s + 0.7), double(maximumExtent))) : 0;
    platform::FontLibrary::Session session;
    if (platform::FontFace* face = session.face(createFont(*this, s)))
        for (const std::u32string& line : layOut(decodeUtf8(text.get()), lineStyle.get(), maxPx, *face).lines)
            out.push_back(encodeUtf8(line));
    return out;
}

std::string WindowsText::faceName()
{
    platform::FontLibrary::Session session;
    platform::FontFace* face = session.face(createFont(*this, scale()));
    return face != nullptr ? face->family() : std::string();
}

void WindowsText::measure()
{
    // Zeroed first, so that a font without a face leaves a size of 0 × 0.
    measuredWidth = 0;
    measuredHeight = 0;
    const float s = scale();
    const float limit = maxWidth.get();
    const int maxPx = limit > 0 ? int(std::min(std::floor(double(limit) * s + 0.7), double(maximumExtent))) : 0;
    {
        platform::FontLibrary::Session session;
        if (platform::FontFace* face = session.face(createFont(*this, s))) {
            const Layout layout = layOut(decodeUtf8(text.get()), lineStyle.get(), maxPx, *face);
            measuredWidth = layout.width;
            // A lone ellipsis or a single wide character can exceed the limit, so the result is
            // clamped to it.
            if (maxPx > 0)
                measuredWidth = std::min(measuredWidth, maxPx);
            // Multiplied in 64 bits, as many lines could overflow an int before the clamp.
            measuredHeight = int(std::min<std::int64_t>(std::int64_t(layout.lines.size()) * layout.lineHeight,
                                                        maximumExtent));
            measuredWidth = std::min(measuredWidth, maximumExtent);
        }
    }
    layoutState = 1;
}

std::int32_t WindowsText::pixelWidth()
{
    // Only state 2 measures. A new object starts in state 0 with zero sizes, so it reports 0 until
    // update() or a scale change.
    if (layoutState == 2)
        measure();
    return measuredWidth;
}

std::int32_t WindowsText::pixelHeight()
{
    if (layoutState == 2)
        measure();
    return measuredHeight;
}

float WindowsText::height()
{
    return float(pixelHeight()) / scale();
}

float WindowsText::width()
{
    return float(pixelWidth()) / scale();
}

float WindowsText::baselineOffset()
{
    // The offset is a whole number of device pixels converted to logical units: two above scale
    // 1.2 (-1.33 at 1.5), otherwise one, or none for sizes below 8.
    const float s = scale();
    if (s > 1.2f)
        return -2.0f / s;
    return size.get() < 8.0f ? 0.0f : -1.0f / s;
}

Bitmap& WindowsText::render()
{
    // A change of text, font or colour shows only after update() has set state 2; until then the
    // old image is returned.
    if (layoutState == 0)
        return *image;
    if (layoutState == 2)
        measure();
    const int w = measuredWidth, h = measuredHeight;
    // The size must be set before pixels() is read, as the block has to match w × h.
    image->setPixelSize(w, h);
    Pixel* pixels = image->pixels();
    if (pixels != nullptr && w > 0 && h > 0) {
        std::vector<std::uint8_t> coverage(std::size_t(w) * std::size_t(h), 0);
        const float s = scale();
        const float limit = maxWidth.get();
        const int maxPx = limit > 0 ? int(std::min(std::floor(double(limit) * s + 0.7), double(maximumExtent))) : 0;
        platform::FontLibrary::Session session;
        if (platform::FontFace* face = session.face(createFont(*this, s))) {
            const Layout layout = layOut(decodeUtf8(text.get()), lineStyle.get(), maxPx, *face);
            const platform::FontMetrics& metrics = face->metrics();
            Measurer m(*face);
            for (std::size_t i = 0; i < layout.lines.size(); ++i) {
                const int top = int(i) * layout.lineHeight;
                // The height may have been clamped, so lines that start below the bitmap are left
                // out.
                if (top >= h)
                    break;
                const int baseline = top + metrics.ascent;
                int pen = 0;
                for (char32_t c : layout.lines[i]) {
                    if (pen >= w)
                        break;
                    // Blanks and control characters only move the pen, by the same advances that
                    // measured the line.
                    if (!isControl(c) && c != U'\t' && c != U' ')
                        face->draw(c, pen, baseline, coverage.data(), w, h);
                    pen += m.advance(c);
                }
                if (underline.get()) {
                    // The underline covers the line's measured width, blanks included, but stops
                    // at the bitmap's edge so the fill cannot run into the next row.
                    const int right = std::min(w, layout.widths[i]);
                    for (int row = 0; row < metrics.underlineThickness; ++row) {
                        const int y = baseline + metrics.underlineTop + row;
                        if (y < 0 || y >= h)
                            continue;
                        std::fill_n(coverage.begin() + std::ptrdiff_t(y) * w, right, std::uint8_t(255));
                    }
                }
            }
        }
        // Black ink on white: the blue byte is 255 - coverage.
        for (std::size_t i = 0; i < coverage.size(); ++i) {
            const std::uint32_t v = 255u - coverage[i];
            pixels[i] = makePixel(0, v, v, v);
        }
        // The pixels hold no colour, so the tables are rebuilt with each new rendering.
        image->buildTextGammaTables(colour.get());
    }
    layoutState = 0;
    return *image;
}

} // namespace gui
