/*
 * Supplies the typed operations that a serializer need not implement itself, by reducing them to
 * simpler ones. Booleans go through serializeInt(), while doubles and integers are turned into
 * text for serializeString() and parsed from whatever it returns. The same path serves reading and
 * writing, so a written double also comes back by way of its text.
 */
#include "core/io/setting_serializer.h"

#include <limits>

#include "core/text/formatting.h"

namespace {

bool isScanSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

bool scanInt(std::string_view text, std::int32_t& value)
{
    std::size_t i = 0;
    while (i < text.size() && isScanSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::int64_t magnitude = 0;
    const std::size_t first = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        // Checked at each digit, long before 64 bits could overflow. The limit is one above the
        // largest int32 so that "-2147483648" passes; the positive 2147483648 is refused below.
        if (magnitude > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1)
            return false;
    }
    if (i == first)
        return false;
    const std::int64_t result = negative ? -magnitude : magnitude;
    if (result > std::numeric_limits<std::int32_t>::max())
        return false;
    value = static_cast<std::int32_t>(result);
    return true;
}

bool SettingSerializer::serializeBool(std::string_view name, bool value, bool defaultValue)
{
    return serializeInt(name, value ? 1 : 0, defaultValue ? 1 : 0) != 0;
}

// Fifteen digits may round: 0.30000000000000004 becomes "0.3".
double SettingSerializer::serializeDouble(std::string_view name, double value, double defaultValue)
{
    const std::string text =
        serializeString(name, formatValue(value, "%.15g"), formatValue(defaultValue, "%.15g"));
    // An empty text counts as wholly parsed, as 0.
    if (text.empty())
        return 0.0;
    double parsed = 0.0;
    std::size_t used = 0;
    // Trailing text spoils the number, so "1.5 dB" yields the default.
    if (!parseNumber(text, parsed, &used) || used != text.size())
        return defaultValue;
    return parsed;
}

std::int32_t SettingSerializer::serializeInt(std::string_view name, std::int32_t value, std::int32_t defaultValue)
{
    const std::string text = serializeString(name, std::to_string(value), std::to_string(defaultValue));
    std::int32_t scanned = 0;
    return scanInt(text, scanned) ? scanned : defaultValue;
}
