/*
 * Converts a list parameter between its index, the value its table assigns to that index, the
 * normalised number and the text. Key segments cut the index range into spans: segmentForKey picks
 * the span, and the two ForKey conversions work inside it or fall back to the plain ones when
 * there are no segments. Nothing here changes the list, and the current value stays in the
 * template, which passes its index in where parsing needs it.
 */
#include "plugin/parameters/indexed_plugin_parameter.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>

#include "core/text/text_utils.h"

// Indices outside the table take its nearest end entry. With tableOffset 2 and three entries,
// index 3 reads entry 1 and index 9 reads entry 2.
int IndexedValueList::valueOfIndex(int index) const
{
    if (table.empty())
        return index;
    const long long position = static_cast<long long>(index) - tableOffset;
    const long long last = static_cast<long long>(table.size()) - 1;
    return table[static_cast<std::size_t>(std::clamp(position, 0LL, last))];
}

int IndexedValueList::indexOfValue(int value) const
{
    if (table.empty())
        return value;
    // The first match wins, so a value listed twice gives its lower index. A value that is not
    // listed gives the index of the first entry.
    const auto found = std::find(table.begin(), table.end(), value);
    if (found == table.end())
        return tableOffset;
    return tableOffset + static_cast<int>(found - table.begin());
}

int IndexedValueList::truncate(float x, int fallback)
{
    if (std::isnan(x))
        return fallback;
    // A float holds 2^31 exactly but not INT_MAX, and casting a float beyond the int range is
    // undefined.
    if (x >= 2147483648.0f)
        return INT_MAX;
    if (x <= -2147483648.0f)
        return INT_MIN;
    return static_cast<int>(x);
}

int IndexedValueList::clampIndex(float x) const
{
    // std::clamp needs low <= high, hence the max.
    return std::clamp(truncate(x, minimum), minimum, std::max(minimum, maximum));
}

float IndexedValueList::normalise(float index) const
{
    const int span = maximum - minimum;
    if (span <= 0)
        return 0.0f;
    // With the range 2 ... 6, index 3 gives 0.25. The result is not clamped for indices outside
    // the range.
    return static_cast<float>(truncate(index, minimum) - minimum) / static_cast<float>(span);
}

// Relies on keySegments being in ascending key order, since the loop stops at the first key that
// is not below the one asked for. With segments (index 3, key 10) and (index 7, key 20), key 15
// gives 3 ... 7, key 10 gives minimum ... 3 and key 25 gives 7 ... maximum.
void IndexedValueList::segmentForKey(int key, int& low, int& high, bool& belowKey) const
{
    high = maximum;
    low = minimum;
    belowKey = false;
    for (const KeySegment& segment : keySegments)
    {
        if (segment.key >= key)
        {
            high = segment.index;
            break;
        }
        low = segment.index;
        belowKey = true;
    }
}

float IndexedValueList::normaliseForKey(float index, int key) const
{
    if (keySegments.empty())
        return normalise(index);
    int low = 0;
    int high = 0;
    bool belowKey = false;
    segmentForKey(key, low, high, belowKey);
    const int i = truncate(index, minimum);
    // Past this test high is greater than low, so the division below cannot be by zero.
    if (i <= low || i > high)
        return 0.0f;
    return static_cast<float>(i - low) / static_cast<float>(high - low);
}

float IndexedValueList::denormalise(float normalised) const
{
    const int span = maximum - minimum;
    if (span <= 0)
        return static_cast<float>(minimum);
    // Rounds to the nearest index.
    const float n = std::trunc((0.5f / static_cast<float>(span) + normalised) * static_cast<float>(span));
    // Written as a negation so that NaN also ends at the minimum.
    if (!(n >= 0.0f))
        return static_cast<float>(minimum);
    return static_cast<float>(minimum + (n >= static_cast<float>(span) ? span : static_cast<int>(n)));
}

bool IndexedValueList::denormaliseForKey(float normalised, int key, float& out) const
{
    if (keySegments.empty())
    {
        out = denormalise(normalised);
        return true;
    }
    int low = 0;
    int high = 0;
    bool belowKey = false;
    segmentForKey(key, low, high, belowKey);
    const int span = high - low;
    int r = 0;
    if (span > 0)
    {
        const double n = std::trunc((0.5 / span + static_cast<double>(normalised)) * span);
        r = n >= 0.0 ? (n >= span ? span : static_cast<int>(n)) : 0;
    }
    out = static_cast<float>(low + r);
    // With a segment below, r == 0 is that segment's own index and not one of this span, so the
    // result is false; out is written either way.
    return !belowKey || r > 0;
}

int IndexedValueList::indexForKey(int key) const
{
    for (const KeySegment& segment : keySegments)
        if (segment.key == key)
            return segment.index;
    return -1;
}

namespace {

// Reads a decimal integer the way "%d" does: leading white space, an
// optional sign, at least one digit; anything after the digits is ignored.
bool readInteger(const std::string& text, int& out)
{
    std::size_t pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos])))
        return false;
    long long v = 0;
    // Saturates at INT_MAX + 1, so long digit strings cannot overflow and -2147483648 is still
    // read exactly.
    for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos)
        v = std::min(v * 10 + (text[pos] - '0'), static_cast<long long>(INT_MAX) + 1);
    v = negative ? -v : v;
    out = static_cast<int>(std::clamp(v, static_cast<long long>(INT_MIN), static_cast<long long>(INT_MAX)));
    return true;
}

} // namespace

bool IndexedValueList::parseText(const std::string& text, int currentIndex, float& out) const
{
    if (!names.empty())
    {
        // The whole list is searched for an exact match first, so names that differ only in case
        // can each be reached.
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == text)
            {
                out = static_cast<float>(minimum + static_cast<int>(i));
                return true;
            }
        for (std::size_t i = 0; i < names.size(); ++i)
            if (compareNoCase(names[i], text) == 0)
            {
                out = static_cast<float>(minimum + static_cast<int>(i));
                return true;
            }
    }
    int typed = 0;
    if (readInteger(text, typed))
    {
        const int index = table.empty() ? typed : indexOfValue(typed);
        if (minimum <= index && index <= maximum)
        {
            out = static_cast<float>(index);
            return true;
        }
    }
    // On failure out still receives a usable index, the one passed in.
    out = static_cast<float>(currentIndex);
    return false;
}

std::string IndexedValueList::valueText(float index) const
{
    const int i = truncate(index, minimum);
    const long long position = static_cast<long long>(i) - minimum;
    if (position >= 0 && position < static_cast<long long>(names.size()))
        return names[static_cast<std::size_t>(position)];
    // No name for this index (outside the list): show its value instead.
    return std::to_string(valueOfIndex(i));
}

std::string abbreviatedValueText(const std::string& text, unsigned maxLength)
{
    return abbreviateParameterName(text, maxLength);
}

std::vector<std::string> splitValueNames(const std::string& commaSeparated)
{
    std::vector<std::string> names;
    splitString(commaSeparated, ',', names);
    return names;
}
