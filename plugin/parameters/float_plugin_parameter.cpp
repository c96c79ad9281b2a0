/*
 * Converts a continuous parameter between its stored value, the normalised 0 ... 1, the plain
 * value its listeners get and the display value shown as text. Display is derived from plain and
 * plain from stored; the way back undoes the same steps in reverse. Setup depends on order:
 * setRange, then setPlainRange, then setDisplayRange, since each computes from what the earlier
 * ones left. setValue clamps, stores and tells the owner, while notifyListeners is a separate
 * call.
 */
#include "plugin/parameters/float_plugin_parameter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/release_assert.h"
#include "core/text/formatting.h"
#include "core/text/text_utils.h"
#include "plugin/parameters/generic_parameter_owner.h"
#include "plugin/parameters/parameter_units.h"

namespace {

bool isBlank(char c) { return c == ' '; }

std::size_t skipBlanks(const std::string& text, std::size_t pos)
{
    while (pos < text.size() && isBlank(text[pos]))
        ++pos;
    return pos;
}

// Reads a decimal number at pos, the same way in every locale; "-INF", as
// levels at the floor read, is the lowest number of all.
bool readNumber(const std::string& text, std::size_t& pos, float& out)
{
    double v = 0.0;
    std::size_t used = 0;
    const std::string_view rest = std::string_view(text).substr(pos);
    if ((!parseNumber(rest, v, &used) && !parseInfinityWord(rest, v, &used)) || std::isnan(v))
        return false;
    // Beyond float's range the cast would be undefined, so such numbers become infinities, which
    // parseText later clamps to an end of the range.
    out = std::fabs(v) <= FLT_MAX ? static_cast<float>(v) : (v < 0.0 ? -HUGE_VALF : HUGE_VALF);
    pos += used;
    return true;
}

float clampTo(float v, float lo, float hi)
{
    // NaN fails the first comparison and comes out as lo.
    return v >= lo ? (v <= hi ? v : hi) : lo;
}

} // namespace

FloatPluginParameter::FloatPluginParameter(GenericParameterOwner* owner, const std::string& name)
    : TypedPluginParameter<float>(owner, Continuous, name), separator(nullptr, " "), prefix(nullptr, "")
{
}

FloatPluginParameter::~FloatPluginParameter() = default;

float FloatPluginParameter::valueToPlain(float value) const
{
    const float mapped = plainMap ? plainMap(value) : value;
    return mapped * plainScale + plainOffset;
}

float FloatPluginParameter::plainToValue(float plain) const
{
    // Scale and offset are undone before the map, because valueToPlain applies the map first.
    const float unscaled = (plain - plainOffset) / plainScale;
    return plainUnmap ? plainUnmap(unscaled) : unscaled;
}

float FloatPluginParameter::valueToDisplay(float value) const
{
    const float scaled = valueToPlain(value) * displayScale + displayOffset;
    return displayMap ? displayMap(scaled) : scaled;
}

float FloatPluginParameter::displayToValue(float display) const
{
    const float unmapped = displayUnmap ? displayUnmap(display) : display;
    return plainToValue((unmapped - displayOffset) / displayScale);
}

float FloatPluginParameter::normalise(float value) const
{
    const float span = maximum - minimum;
    if (span == 0.0f)
        return 0.0f;
    return (value - minimum) / span;
}

float FloatPluginParameter::denormalise(float normalised) const
{
    return (maximum - minimum) * normalised + minimum;
}

std::string FloatPluginParameter::valueText(float value) const
{
    const float display = valueToDisplay(value);
    std::string text;
    if (unitObject && unitObject->formatDisplay(display, text))
        return text;
    text = formatter ? formatter(display) : formatValue(display, numberPattern);
    if (!unitName.empty())
        text += separator.get() + unitName;
    return text;
}

bool FloatPluginParameter::parseText(const std::string& typed, float& out) const
{
    std::string text = typed;
    // Decimal commas are accepted: "2,5" reads as 2.5.
    std::replace(text.begin(), text.end(), ',', '.');
    std::size_t pos = skipBlanks(text, 0);

    const std::string& prefixText = prefix.get();
    if (!prefixText.empty() && text.compare(pos, prefixText.size(), prefixText) == 0)
        pos = skipBlanks(text, pos + prefixText.size());

    float v = 0.0f;
    if (!readNumber(text, pos, v))
    {
        float log2Display = 0.0f;
        if (unitObject && unitObject->parseWord(text.substr(pos), log2Display))
        {
            // parseWord gives the base-2 logarithm of the display value, hence exp2 before the
            // usual way back.
            out = displayToValue(std::exp2(log2Display));
            return true;
        }
        return false;
    }

    pos = skipBlanks(text, pos);
    std::size_t end = pos;
    while (end < text.size() && !isBlank(text[end]))
        ++end;
    const std::string suffix = text.substr(pos, end - pos);

    const float displayA = valueToDisplay(minimum);
    const float displayB = valueToDisplay(maximum);
    // A negative scale or a falling map makes the displayed range run backwards, so its ends are
    // sorted.
    const float lo = std::min(displayA, displayB);
    const float hi = std::max(displayA, displayB);

    float result = 0.0f;
    if (suffix == "%" && unitName != "%")
    {
        // A percentage refers to the stored range, not the displayed one: 25% of -30 ... 30 gives
        // -15.
        result = denormalise(v * 0.01f);
    }
    else
    {
        if (suffix.empty())
        {
            if (unitObject)
                unitObject->adjustBareNumber(v, valueToDisplay(value()), lo, hi);
        }
        else if (unitObject)
        {
            if (!unitObject->convertSuffix(suffix, v))
                return false;
        }
        else if (compareNoCase(suffix, unitName) != 0)
            return false;

        // Where nothing above zero can be shown, the minus sign may be left out: with a top of 0,
        // "12" means -12.
        if (hi <= 0.0f)
            v = -std::fabs(v);
        // Clamped first so that the unmapping functions get only values inside the displayed
        // range.
        result = displayToValue(clampTo(v, lo, hi));
    }
    // Catches rounding and the percent branch, which is not clamped before: 150% of -30 ... 30 is
    // 60 and becomes 30.
    out = clampTo(result, minimum, maximum);
    return true;
}

void FloatPluginParameter::setValue(float value, int flags)
{
    const float clamped = clampTo(value, minimum, maximum);
    // Changes of at most FLT_EPSILON end here, so setting the same value again does not call the
    // owner.
    if (!(std::fabs(clamped - current.load(std::memory_order_relaxed)) > FLT_EPSILON))
        return;
    current.store(clamped, std::memory_order_relaxed);
    if (owner())
        owner()->setParameter(index(), clamped, flags);
}

void FloatPluginParameter::notifyListeners(float value)
{
    const float plain = valueToPlain(value);
    for (ValueAssignable<float>* listener : listeners)
        listener->assign(plain);
}

void FloatPluginParameter::addListener(ValueAssignable<float>* listener)
{
    listeners.push_back(listener);
}

void FloatPluginParameter::setRange(float min, float max, float def)
{
    releaseAssert(min <= def && def <= max);
    minimum = min;
    maximum = max;
    defaultStored = def;
    // Written directly, so neither the owner nor the listeners hear of the default.
    current.store(def, std::memory_order_relaxed);
}

void FloatPluginParameter::setPlainRange(float a, float b)
{
    const float span = maximum - minimum;
    if (!releaseAssert(span != 0.0f))
        return;
    // Without a plain map, the stored minimum becomes a and the maximum b: 2 ... 4 onto 0 ... 100
    // gives scale 50 and offset -100, so 3 becomes 50. The display scale is reset because it was
    // computed from the old plain range.
    plainScale = (b - a) / span;
    plainOffset = a - minimum * plainScale;
    displayScale = 1.0f;
    displayOffset = 0.0f;
}

void FloatPluginParameter::setDisplayRange(float a, float b)
{
    // Works from the plain ends, so a later setPlainRange discards the result.
    const float p0 = valueToPlain(minimum);
    const float p1 = valueToPlain(maximum);
    if (!releaseAssert(p1 != p0))
        return;
    displayScale = (b - a) / (p1 - p0);
    displayOffset = a - displayScale * p0;
}

void FloatPluginParameter::setUnit(const FloatPluginParameterUnit* unit)
{
    unitObject = unit;
    if (!unit)
        return;
    unitName = unit->name();
    unit->configure(*this);
}

void FloatPluginParameter::setFormat(const std::string& pattern) { numberPattern = pattern; }

void FloatPluginParameter::setDisplayMaps(ValueMap map, ValueMap unmap)
{
    displayMap = map;
    displayUnmap = unmap;
}

void FloatPluginParameter::setPlainMaps(ValueMap map, ValueMap unmap)
{
    // The two functions must be each other's inverse, or typed text would not be stored as the
    // value it shows.
    plainMap = map;
    plainUnmap = unmap;
}

void FloatPluginParameter::setFormatter(Formatter f) { formatter = std::move(f); }
