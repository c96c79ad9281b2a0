/*
 * Turns numbers into display text and text back into numbers. formatNumber walks a printf-like
 * pattern and hands each conversion to convert. formatValue sits on top of it, adding the INF
 * words, adaptive decimals and the removal of a sign on zero; the level, frequency and time
 * formatters pick a pattern and end up there. In the other direction parseNumber reads a leading
 * number and reports how much it used, and the whole-text and note parsers build on it. Parsers
 * write their results only on success, so a caller's earlier value survives a false return.
 */
#include "core/text/formatting.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// One parsed % conversion. A precision of -1 means none was written, which convert turns into 6;
// an explicit "." without digits gives 0.
struct Conversion
{
    bool left = false, plus = false, space = false, alternate = false, zero = false;
    int width = 0;
    int precision = -1;
    char type = 'f';
};

// Builds the digits from the magnitude alone and adds the sign and padding last, so that zeros can
// go between them. With flags + and 0, width 8 and precision 2, 3.14159 has the body "3.14" and
// the result "+0003.14".
std::string convert(const Conversion& spec, double x)
{
    std::string body;
    bool negative = std::signbit(x);
    const char lower = static_cast<char>(spec.type | 0x20);
    const int maxPrecision = 400;
    int precision = spec.precision < 0 ? 6 : std::min(spec.precision, maxPrecision);
    if (std::isnan(x)) {
        body = "nan";
    } else if (std::isinf(x)) {
        body = "inf";
    } else if (lower == 'd' || lower == 'i') {
        const double rounded = std::round(x);
        // The limit lies below 2^63, so the cast is defined and negating v cannot overflow. Taking
        // the sign from v again makes -0.4 print "0", not "-0".
        if (std::fabs(rounded) < 9.0e18) {
            const long long v = static_cast<long long>(rounded);
            negative = v < 0;
            body = std::to_string(negative ? -v : v);
        } else {
            std::vector<char> buffer(340);
            auto r = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(rounded),
                                   std::chars_format::fixed, 0);
            body.assign(buffer.data(), r.ptr);
        }
    } else {
        const double magnitude = std::fabs(x);
        // A double has at most 309 digits before the point, so precision + 340 leaves room for the
        // point, the fraction and an exponent. That is why the result's error code needs no check.
        std::vector<char> buffer(static_cast<std::size_t>(precision) + 340);
        std::to_chars_result r;
        if (lower == 'f') {
            r = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, std::chars_format::fixed,
                              precision);
        } else if (lower == 'e') {
            r = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                              std::chars_format::scientific, precision);
        } else {
            r = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, std::chars_format::general,
                              precision == 0 ? 1 : precision);
        }
        body.assign(buffer.data(), r.ptr);
        // The # flag keeps the point even with no decimals: 3 becomes "3." in fixed form and
        // "3.e+00" in scientific form, where the point goes before the exponent.
        if (spec.alternate && precision == 0 && lower != 'g' && body.find('.') == std::string::npos) {
            const std::size_t e = body.find('e');
            body.insert(e == std::string::npos ? body.size() : e, 1, '.');
        }
    }
    if (spec.type >= 'A' && spec.type <= 'Z')
        for (char& c : body)
            c = upper(c);

    std::string sign = negative ? "-" : spec.plus ? "+" : spec.space ? " " : "";
    const std::size_t length = sign.size() + body.size();
    if (spec.width <= 0 || length >= static_cast<std::size_t>(spec.width))
        return sign + body;
    const std::size_t pad = static_cast<std::size_t>(spec.width) - length;
    if (spec.left)
        return sign + body + std::string(pad, ' ');
    // Zeros go after the sign; infinities and NaN are padded with spaces instead.
    if (spec.zero && std::isfinite(x))
        return sign + std::string(pad, '0') + body;
    return std::string(pad, ' ') + sign + body;
}

// Builds a fixed pattern: true, 2 and "f" give "%+.2f". Text after the conversion letter in suffix
// is carried along.
std::string decimalsPattern(bool sign, int decimals, std::string_view suffix)
{
    std::string pattern = sign ? "%+." : "%.";
    pattern += std::to_string(decimals);
    pattern += suffix;
    return pattern;
}

int clampDecimals(int decimals) { return decimals < 0 ? 0 : decimals > 15 ? 15 : decimals; }

} // namespace

std::string formatNumber(std::string_view pattern, double x)
{
    std::string out;
    std::size_t i = 0;
    while (i < pattern.size()) {
        if (pattern[i] != '%') {
            out += pattern[i++];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        const std::size_t start = i++;
        Conversion spec;
        for (; i < pattern.size(); ++i) {
            const char c = pattern[i];
            if (c == '-')
                spec.left = true;
            else if (c == '+')
                spec.plus = true;
            else if (c == ' ')
                spec.space = true;
            else if (c == '#')
                spec.alternate = true;
            else if (c == '0')
                spec.zero = true;
            else
                break;
        }
        // Capping at each digit keeps a long digit run from overflowing the int.
        for (; i < pattern.size() && isDigit(pattern[i]); ++i)
            spec.width = std::min(spec.width * 10 + (pattern[i] - '0'), 1000);
        if (i < pattern.size() && pattern[i] == '.') {
            spec.precision = 0;
            for (++i; i < pattern.size() && isDigit(pattern[i]); ++i)
                spec.precision = std::min(spec.precision * 10 + (pattern[i] - '0'), 1000);
        }
        // Length modifiers are skipped because the argument is a double whatever the pattern says.
        while (i < pattern.size() && std::string_view("lLhqjzt").find(pattern[i]) != std::string_view::npos)
            ++i;
        if (i >= pattern.size() || std::string_view("fFeEgGdi").find(pattern[i]) == std::string_view::npos) {
            // Not a conversion this formatter knows: keep the text as written.
            const std::size_t end = std::min(i + 1, pattern.size());
            out.append(pattern.substr(start, end - start));
            i = end;
            continue;
        }
        spec.type = pattern[i++];
        out += convert(spec, x);
    }
    return out;
}

// Accepts leading white space, an optional sign and "inf" in either case. Text may follow as long
// as it does not start with a letter: "-inf dB" gives minus infinity with used = 4, while "info"
// fails.
bool parseInfinityWord(std::string_view text, double& value, std::size_t* used)
{
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    static constexpr std::string_view word = "INF";
    // i never passes text.size(), so the unsigned subtraction cannot wrap.
    if (text.size() - i < word.size())
        return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if ((text[i + k] & ~0x20) != word[k])
            return false;
    i += word.size();
    if (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z')))
        return false;
    value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (used != nullptr)
        *used = i;
    return true;
}

// Copies the number into a plain form first, because from_chars takes no leading white space, plus
// sign or decimal comma. With acceptComma, " +,5" becomes "0.5" and used is 4. Text after the
// number is left for the caller.
bool parseNumber(std::string_view text, double& value, std::size_t* used, bool acceptComma)
{
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    std::string number;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-')
            number += '-';
        ++i;
    }
    std::size_t digits = 0;
    for (; i < text.size() && isDigit(text[i]); ++i, ++digits)
        number += text[i];
    if (i < text.size() && (text[i] == '.' || (acceptComma && text[i] == ','))) {
        std::size_t j = i + 1;
        std::string fraction;
        for (; j < text.size() && isDigit(text[j]); ++j)
            fraction += text[j];
        // A separator counts only with a digit on one side: "3." is read as 3 with both characters
        // used, and a lone "." fails.
        if (digits > 0 || !fraction.empty()) {
            if (digits == 0)
                number += '0';
            if (!fraction.empty())
                number += '.' + fraction;
            digits += fraction.size();
            i = j;
        }
    }
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            exponent += text[j++];
        const std::size_t first = j;
        for (; j < text.size() && isDigit(text[j]); ++j)
            exponent += text[j];
        // An e without digits belongs to the text that follows, so "5em" yields 5 with used = 1.
        if (j > first) {
            number += exponent;
            i = j;
        }
    }
    double parsed = 0;
    const auto r = std::from_chars(number.data(), number.data() + number.size(), parsed);
    // A number outside the range of double, such as "1e999", is refused here.
    if (r.ec != std::errc() || r.ptr != number.data() + number.size())
        return false;
    value = parsed;
    if (used)
        *used = i;
    return true;
}

// Here whole refers to the text, not to the value: "1.5 " is accepted because only white space
// follows the number, and "1.5 dB" is refused.
bool parseWholeNumber(std::string_view text, double& value, bool acceptComma)
{
    std::size_t used = 0;
    double parsed = 0;
    if (!parseNumber(text, parsed, &used, acceptComma))
        return false;
    for (; used < text.size(); ++used)
        if (!isSpace(text[used]))
            return false;
    value = parsed;
    return true;
}

// A pattern starting with * has the form "*", optional "+", a digit count and the rest of a
// conversion, and sheds decimals as the value grows. Other patterns go to formatNumber unchanged.
std::string formatValue(double x, std::string_view pattern)
{
    if (x >= std::numeric_limits<double>::infinity())
        return "INF";
    // NaN shares the text of minus infinity, so the patterns below see finite values only.
    if (x <= -std::numeric_limits<double>::infinity() || std::isnan(x))
        return "-INF";
    std::string text;
    if (!pattern.empty() && pattern[0] == '*') {
        std::size_t i = 1;
        const bool sign = i < pattern.size() && pattern[i] == '+';
        if (sign)
            ++i;
        int decimals = 0;
        for (; i < pattern.size() && isDigit(pattern[i]); ++i)
            decimals = std::min(decimals * 10 + (pattern[i] - '0'), 100);
        // One decimal less per decade reached; the threshold is where the value
        // would round up to the next decade.
        const double threshold = static_cast<float>(10.0 - 0.5 * std::pow(10.0, -decimals));
        double magnitude = std::fabs(x);
        // With "*2f" the threshold is 9.995. 12.34 passes once and prints "12.3"; 99.97 passes
        // twice, as 99.97 and 9.997, and prints "100" instead of "100.0".
        while (decimals > 0 && magnitude >= threshold) {
            --decimals;
            magnitude *= 0.1;
        }
        text = formatNumber(decimalsPattern(sign, decimals, pattern.substr(i)), x);
    } else {
        text = formatNumber(pattern, x);
    }
    // A value that rounds to zero loses its sign, so "-0.00" and "+0.00" both become "0.00". This
    // has to look at the finished text, since only the rounding decides it.
    if (!text.empty() && (text[0] == '+' || text[0] == '-') &&
        text.find_first_of("123456789") == std::string::npos)
        text.erase(0, 1);
    return text;
}

// Style 1 keeps the decimals fixed and other styles shed them with size: 12.34 with two decimals
// reads "+12.34" or "+12.3". Values below -179.9 count as silence and read "-INF".
std::string formatValueSignificant(float x, int decimals, int style)
{
    if (std::isnan(x) || x < -179.9f)
        return "-INF";
    decimals = clampDecimals(decimals);
    if (style == 1)
        return formatValue(x, decimalsPattern(true, decimals, "f"));
    return formatValue(x, "*+" + std::to_string(decimals) + "f");
}

std::string formatDecibelValue(float x)
{
    return formatValueSignificant(x, 2, 1);
}

// Rounds in a chosen direction before formatting. The 0.0005 shift lets a value just short of a
// step count as on it: rounding down to one decimal, 2.9997 gives 3.0 while 2.95 gives 2.9.
std::string formatSignificant(float x, bool roundDown, int decimals, int fixedDecimals)
{
    decimals = clampDecimals(decimals);
    const auto roundTo = [roundDown](double v, int n) {
        const double scale = std::pow(10.0, n);
        const double scaled = roundDown ? (v + 0.0005) * scale : (v - 0.0005) * scale;
        // Values too large once scaled are returned unrounded. The negated comparison also catches
        // NaN, for which a plain greater-than test would be false.
        if (!(std::fabs(scaled) <= static_cast<double>(std::numeric_limits<std::int32_t>::max())))
            return v;
        return (roundDown ? std::floor(scaled) : std::ceil(scaled)) / scale;
    };
    double v = roundTo(x, decimals);
    if (fixedDecimals != 1) {
        double limit = 10.0;
        // Each decade reached costs one decimal, and the value is rounded again to match. Rounding
        // down from two decimals, 123.456 goes through 123.45 and 123.4 to 123 and prints "+123".
        while (decimals > 0 && std::fabs(v) >= limit - 0.0005) {
            --decimals;
            limit *= 10.0;
            v = roundTo(v, decimals);
        }
    }
    return formatValueSignificant(static_cast<float>(v), decimals, 1);
}

std::string formatFrequencyValue(float x)
{
    // Each limit is where the finer format would round up to the next decade: 99.9996 would print
    // "100.000" with three decimals, so it takes two and reads "100.00".
    const char* pattern = "%.3f";
    if (x > 9999.95)
        pattern = "%.0f";
    else if (x > 999.995)
        pattern = "%.1f";
    else if (x > 99.9995)
        pattern = "%.2f";
    return formatValue(x, pattern);
}

namespace {

// Three significant digits: 0.500, 1.50, 12.3, 250.
std::string formatTimeNumber(double x)
{
    // From 0.9995 on, three decimals would round up to "1.000", so the two-decimal pattern takes
    // over and gives "1.00".
    return formatValue(x, std::fabs(x) >= 0.9995 ? "*2f" : "*3f");
}

} // namespace

// 1500 is scaled to 1.5 and reads "1.50 sec"; 250 reads "250 ms".
std::string formatTime(float milliseconds)
{
    // The unit follows the value before rounding: 999.99 reads "1000 ms".
    if (milliseconds >= 1000.0f)
        return formatTimeNumber(milliseconds * 0.001) + " sec";
    return formatTimeNumber(milliseconds) + " ms";
}

std::string noteNameFromPitch(float noteNumber)
{
    static const char* const names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // The range check also keeps lround within what a long can hold; refused input gives an empty
    // string.
    if (!std::isfinite(noteNumber) || std::fabs(noteNumber) > 1.0e6f)
        return std::string();
    // The name comes from the nearest semitone and the cents from what is left, so they stay
    // within -50 to +50. 60.25 gives n = 60 and 25 cents, which reads "C4 +25".
    const long n = std::lround(noteNumber);
    const long cents = std::lround((noteNumber - static_cast<float>(n)) * 100.0f);
    const long octave = n / 12 - 1;
    long index = n % 12;
    // The remainder of a negative n is negative, and the name table needs 0 to 11.
    if (index < 0)
        index += 12;
    std::string text = names[index];
    text += std::to_string(octave);
    text += ' ';
    text += cents < 0 ? '-' : '+';
    const long magnitude = cents < 0 ? -cents : cents;
    if (magnitude < 10)
        text += '0';
    text += std::to_string(magnitude);
    return text;
}

// Reads a letter, an optional # or b, an optional octave and optional cents, in the order
// noteNameFromPitch writes them. The result is the base-2 logarithm of the frequency, so an octave
// is a step of 1.
bool parseNoteName(std::string_view text, float& log2Frequency)
{
    static const int semitones[7] = {9, 11, 0, 2, 4, 5, 7}; // A .. G
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (i >= text.size())
        return false;
    const char letter = upper(text[i]);
    if (letter < 'A' || letter > 'G')
        return false;
    const int semitone = semitones[letter - 'A'];
    ++i;
    int accidental = 0;
    if (i < text.size()) {
        const char c = upper(text[i]);
        if (c == '#')
            accidental = 1, ++i;
        else if (c == 'B')
            accidental = -1, ++i;
    }
    // Without octave digits these defaults stand and the rest of the text is not read, so "A"
    // means A4.
    long octave = 4;
    double cents = 0;
    // The octave follows directly, a sign included ("C-1").
    std::size_t j = i;
    const bool negative = j < text.size() && text[j] == '-';
    if (j < text.size() && (text[j] == '-' || text[j] == '+'))
        ++j;
    if (j < text.size() && isDigit(text[j])) {
        octave = 0;
        // The cap keeps a long digit run from overflowing.
        for (; j < text.size() && isDigit(text[j]); ++j)
            octave = std::min(octave * 10 + (text[j] - '0'), 100000L);
        if (negative)
            octave = -octave;
        std::size_t used = 0;
        // Cents are optional: text that is no number counts as 0 and does not fail the note.
        if (!parseNumber(text.substr(j), cents, &used))
            cents = 0;
    }
    // This is log2 of 440 Hz, and A4 is note 69 in the sum below. "C4 +50" gives 60 + 0.5 - 69 =
    // -8.5 semitones, about 0.708 octaves below it, so roughly 8.073.
    const double log2OfA4 = 8.78136;
    log2Frequency = static_cast<float>(
        ((octave + 1) * 12.0 + cents * 0.01 + semitone + accidental - 69.0) / 12.0 + log2OfA4);
    return true;
}
