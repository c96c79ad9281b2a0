/*
 * Converts the stereo link and pan values to display text and back. Each valueText builds the full
 * text, shortValueText starts from that text and squeezes it into a length limit, and parseText
 * turns typed text into a value. The wording depends on state outside the value: the owner's
 * channel layout and the link properties for stereo link, channelMode for pan. Parsing reads the
 * same state, so a text should be parsed under the setup it was written for. The parsers write
 * their result only on success and clamp it to the parameter's span.
 */
#include "plugin/parameters/stereo_parameters.h"

#include <algorithm>
#include <cmath>

#include "core/text/formatting.h"
#include "core/text/text_utils.h"
#include "plugin/generic_plugin_base.h"

namespace {

// Serves both as the tolerance around the pan centre and as the smallest attenuation in dB that
// counts as non-zero.
constexpr float epsilon = 1.1920929e-7f; // 2^-23
// ln(10) / 20: dB to the exponent of e.
constexpr double decibelExponent = 0.1151292546497023;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::size_t skipBlanks(const std::string& text, std::size_t pos)
{
    while (pos < text.size() && isBlank(text[pos]))
        ++pos;
    return pos;
}

// Reads a decimal number at pos; moves pos past it.
bool readNumber(const std::string& text, std::size_t& pos, double& out)
{
    std::size_t used = 0;
    double v = 0.0;
    // pos and out change only on success, so a caller can still use its old position after a
    // failure.
    if (pos >= text.size() || !parseNumber(std::string_view(text).substr(pos), v, &used) || std::isnan(v))
        return false;
    out = v;
    pos += used;
    return true;
}

// Skips everything up to the next digit (or up to stop), then reads a number.
// With acceptInfinity, "INF" there (an attenuation written as "-INF dB", as
// the two-sided text of a side at its end reads) reads as infinity.
bool readNumberAfterNonDigits(
    const std::string& text, std::size_t pos, std::size_t stop, double& out, bool acceptInfinity = false)
{
    // Signs are skipped along with names and colons, so "Left: -6" yields 6; callers treat the
    // number as an amount of attenuation.
    for (; pos < stop && !isDigit(text[pos]); ++pos)
        if (acceptInfinity && upper(text[pos]) == 'I' &&
            parseInfinityWord(std::string_view(text).substr(pos, stop - pos), out))
            return true;
    if (pos >= stop)
        return false;
    // Cutting the text at stop keeps the number from running on into the other side's part.
    const std::string part = text.substr(pos, stop - pos);
    std::size_t at = 0;
    return readNumber(part, at, out);
}

// One shortening step: replaces every occurrence of each pair, but only while
// the text is still longer than the limit.
void shorten(std::string& text, unsigned maxLength,
             std::initializer_list<std::pair<const char*, const char*>> replacements)
{
    // Checked anew in each call, so a chain of calls stops altering the text as soon as it fits.
    // The pairs within one call are applied together.
    if (text.size() <= maxLength)
        return;
    for (const auto& r : replacements)
        text = replaceAll(text, r.first, r.second);
}

std::string attenuationText(float db)
{
    if (std::fabs(db) <= epsilon)
        return "0";
    return formatValueSignificant(db, 2, 1);
}

float attenuationDecibels(float factor)
{
    const float a = std::fabs(factor);
    // Zero has no logarithm; written as a negated comparison, the test also catches NaN. A factor
    // of 0.5 gives about -6.02 dB.
    if (!(a > 1e-10f))
        return -180.0f;
    return std::max(20.0f * std::log10(a), -180.0f);
}

} // namespace

// ---------------------------------------------------------------------------

StereoLinkParameter::StereoLinkParameter(GenericParameterOwner* owner, const std::string& name)
    : FloatPluginParameter(owner, name)
{
}

GenericPluginBase* StereoLinkParameter::plugin() const
{
    // Gives null when there is no owner or when the owner is not a plug-in.
    return dynamic_cast<GenericPluginBase*>(owner());
}

bool StereoLinkParameter::isSurround() const
{
    const GenericPluginBase* p = plugin();
    return p != nullptr && p->channelLayout() > 1;
}

std::string StereoLinkParameter::valueText(float x) const
{
    const bool surround = isSurround();
    // The first number stops at 100% once x reaches 0.5; 0.25 reads "50%".
    std::string text = formatValue(std::min(x, 0.5f) * 200.0f, "%.0f%%");
    if (surround) {
        text += " Stereo";
        if (centreLinked.get())
            text += "+C";
    }
    if (x > 0.5f) {
        text += ", " + formatValue((x - 0.5f) * 200.0f, "%.0f%% ");
        if (surround) {
            text += "All";
            if (lfeLinked.get())
                text += "+LFE";
        } else {
            switch (linkMode.get()) {
            case MidSideStereoLinker::linkModeMid: text += "Mid-only"; break;
            case MidSideStereoLinker::linkModeSide: text += "Side-only"; break;
            case MidSideStereoLinker::linkModeMidToSide: text += "M>S"; break;
            case MidSideStereoLinker::linkModeSideToMid: text += "S>M"; break;
            default: break;
            }
        }
    }
    return text;
}

std::string StereoLinkParameter::shortValueText(float x, unsigned maxLength) const
{
    // Steps run from the least to the most costly loss of detail. In stereo, "100%, 50% Mid-only"
    // with a limit of 6 becomes "100%, 50% M", then "100,50M", then "50M". A maxLength of 0 means
    // no limit.
    std::string text = valueText(x);
    if (maxLength == 0)
        return text;
    if (isSurround()) {
        shorten(text, maxLength, {{"+C", ""}});
        shorten(text, maxLength, {{"+LFE", ""}});
        shorten(text, maxLength, {{" Stereo", ""}});
        shorten(text, maxLength, {{" All", "A"}});
    } else {
        shorten(text, maxLength, {{"Mid-only", "M"}, {"Side-only", "S"}});
    }
    shorten(text, maxLength, {{"%", ""}, {" ", ""}});
    // Matches only after the previous step has removed the percent sign. The first half can go
    // because the remaining letter still tells parseText that the number belongs to the upper
    // half.
    shorten(text, maxLength, {{"100,", ""}});
    return text.substr(0, maxLength);
}

bool StereoLinkParameter::parseText(const std::string& text, float& out) const
{
    std::size_t pos = 0;
    // With a comma only the part after it is read, since the upper half implies a full first half.
    // "100%, 50% Mid-only" reads 50, gains 100 and becomes 150 * 0.005 = 0.75.
    const std::size_t comma = text.find(',');
    const bool hasComma = comma != std::string::npos;
    if (hasComma)
        pos = comma + 1;
    pos = skipBlanks(text, pos);

    double number = 0.0;
    if (!readNumber(text, pos, number))
        return false;
    pos = skipBlanks(text, pos);
    if (pos < text.size() && text[pos] == '%')
        pos = skipBlanks(text, pos + 1);

    const char next = pos < text.size() ? upper(text[pos]) : '\0';
    if (isSurround()) {
        if (next == 'A' || hasComma)
            number += 100.0;
    } else if (next == 'M' || next == 'S') {
        // Either letter only selects the upper half; linkMode itself stays as it is.
        number += 100.0;
    } else {
        // Without a mode letter, stereo accepts nothing after the number and its percent sign.
        if (pos < text.size())
            return false;
        if (hasComma)
            number += 100.0;
    }
    out = static_cast<float>(std::clamp(number * 0.005, 0.0, 1.0));
    return true;
}

// ---------------------------------------------------------------------------

StereoPanParameter::StereoPanParameter(GenericParameterOwner* owner, const std::string& name)
    : FloatPluginParameter(owner, name)
{
    setRange(-1.0f, 1.0f, 0.0f);
}

const char* StereoPanParameter::firstSideName() const
{
    return channelMode.get() == channelModeLeftRight ? "Left" : "Mid";
}

const char* StereoPanParameter::secondSideName() const
{
    return channelMode.get() == channelModeLeftRight ? "Right" : "Side";
}

std::string StereoPanParameter::valueText(float x) const
{
    float first = 0.0f;
    float second = 0.0f;
    // Only one side is ever lowered, the other stays at 0 dB: 0.5 puts about -6 dB on the first
    // side, -0.5 the same on the second.
    if (x >= 0.0f)
        first = attenuationDecibels(1.0f - x);
    else
        second = attenuationDecibels(x + 1.0f);
    return std::string(firstSideName()) + ": " + attenuationText(first) + " dB / " + secondSideName() + ": " +
           attenuationText(second) + " dB";
}

std::string StereoPanParameter::shortValueText(float x, unsigned maxLength) const
{
    std::string text = valueText(x);
    if (maxLength == 0)
        return text;
    shorten(text, maxLength, {{"Mid", "M"}, {"Side", "S"}, {"Left", "L"}, {"Right", "R"}});
    shorten(text, maxLength, {{"dB", ""}, {" ", ""}});
    // If still too long, only the lowered side is kept, as the other is 0 dB anyway. Near the
    // centre neither side matters, so "0/0" stands for both.
    if (text.size() > maxLength) {
        const std::size_t slash = text.find('/');
        if (x > epsilon)
            text = text.substr(0, slash);
        else if (x < -epsilon)
            text = slash == std::string::npos ? text : text.substr(slash + 1);
        else
            text = "0/0";
    }
    return text.substr(0, maxLength);
}

bool StereoPanParameter::parseText(const std::string& text, float& out) const
{
    double first = 0.0;
    double second = 0.0;
    const std::size_t slash = text.find('/');
    // With a slash, sides are told apart by position and their names are not checked. Without one,
    // a leading letter must match the initial of a current side name, and text starting otherwise
    // goes to the base class.
    if (slash != std::string::npos) {
        if (!readNumberAfterNonDigits(text, 0, slash, first, true))
            return false;
        if (!readNumberAfterNonDigits(text, slash + 1, text.size(), second, true))
            return false;
    } else {
        const std::size_t pos = skipBlanks(text, 0);
        if (pos >= text.size() || !isLetter(text[pos]))
            return FloatPluginParameter::parseText(text, out);
        const char letter = upper(text[pos]);
        double* side = nullptr;
        if (letter == firstSideName()[0])
            side = &first;
        else if (letter == secondSideName()[0])
            side = &second;
        else
            return false;
        if (!readNumberAfterNonDigits(text, pos + 1, text.size(), *side))
            return false;
    }
    const double b = std::fabs(first);
    const double d = std::fabs(second);
    // One balance value can lower only one side, so text that attenuates both is refused.
    if (b > epsilon && d > epsilon)
        return false;
    // Inverse of valueText: 6.02 dB is a factor of about 0.5, giving 0.5 for the first side and
    // -0.5 for the second. Infinity gives a factor of 0 and thus the end of the range; two zeros
    // give the centre.
    const double value = b > epsilon ? 1.0 - std::exp(-b * decibelExponent) : std::exp(-d * decibelExponent) - 1.0;
    out = static_cast<float>(std::clamp(value, -1.0, 1.0));
    return true;
}
