/*
 * Converts between UTF-8 and UTF-16 one code point at a time, all or nothing: the first malformed
 * sequence throws away what was converted so far. A caller therefore cannot tell bad input from
 * empty input by the result alone.
 */
#include "platform/text_conversion.h"

#include <cstdint>

namespace {

// Decodes one code point at text[i]; advances i. Returns false on malformed input.
bool decodeUtf8(std::string_view text, std::size_t& i, char32_t& cp)
{
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t b0 = byte(i);
    int extra;
    // The smallest code point that needs this many bytes. C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    char32_t minimum;
    if (b0 < 0x80) {
        cp = b0;
        ++i;
        return true;
    } else if ((b0 & 0xE0) == 0xC0) {
        cp = b0 & 0x1F;
        extra = 1;
        minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        cp = b0 & 0x0F;
        extra = 2;
        minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        cp = b0 & 0x07;
        extra = 3;
        minimum = 0x10000;
    } else {
        return false;
    }
    // The lead byte counts among those left: E2 82 leaves 2 with extra 2, so it is cut short.
    if (text.size() - i <= static_cast<std::size_t>(extra))
        return false;
    for (int k = 1; k <= extra; ++k) {
        const std::uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80)
            return false;
        // E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    // Moves only on success; after a failure i still points at the lead byte.
    i += extra + 1;
    return true;
}

} // namespace

WideString utf8ToWide(std::string_view text)
{
    text = text.substr(0, text.find('\0'));
    WideString out;
    // Enough for any input, as UTF-16 never needs more units than UTF-8 has bytes.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp;
        if (!decodeUtf8(text, i, cp))
            return {};
        if (cp >= 0x10000) {
            // U+1F600 becomes 0xF600, which splits into D83D and DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string wideToUtf8(std::u16string_view text)
{
    text = text.substr(0, text.find(u'\0'));
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return {};
            // The reverse of the split above: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // Steps over the low half; the loop steps over the high one.
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            // A low half is reached here only when no high half came before it.
            return {};
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}
