/*
 * Gives parameters their shared default behaviour and keeps ordered lists of them. The four views
 * of a value start out identical, and a derived parameter overrides just the conversions it needs;
 * normalise() and denormalise() have no default, and the host and key variants here fall back on
 * them. A parameter registers itself with its owner during construction, while collections merely
 * borrow pointers. The bulk get and set functions pair values with parameters by list position,
 * not by index().
 */
#include "plugin/parameters/plugin_parameter.h"

#include <cfloat>
#include <algorithm>
#include <cmath>

#include "plugin/parameters/generic_parameter_owner.h"

AbstractPluginParameter::AbstractPluginParameter(GenericParameterOwner* owner, int kind, const std::string& name)
    : parameterName(name), shortParameterName(name), parameterOwner(owner), parameterKind(kind)
{
    // The derived part does not exist yet at this point, so the owner may store the pointer but
    // must not call virtual functions such as value() through it. Without an owner the index stays
    // -1.
    if (owner)
        parameterIndex = owner->registerParameter(this);
}

AbstractPluginParameter::~AbstractPluginParameter() = default;

float AbstractPluginParameter::displayToValue(float display) const { return display; }
float AbstractPluginParameter::plainToValue(float plain) const { return plain; }
float AbstractPluginParameter::valueToDisplay(float value) const { return value; }
float AbstractPluginParameter::valueToPlain(float value) const { return value; }

float AbstractPluginParameter::normaliseForKey(float value, int) const { return normalise(value); }

bool AbstractPluginParameter::parseText(const std::string&, float& out) const
{
    out = value();
    return false;
}

bool AbstractPluginParameter::denormaliseForKey(float normalised, int, float& out) const
{
    out = denormalise(normalised);
    return true;
}

std::string AbstractPluginParameter::shortValueText(float value, unsigned maxLength) const
{
    std::string text = valueText(value);
    if (text.size() > maxLength)
    {
        // Never leave half a UTF-8 character behind.
        std::size_t n = maxLength;
        // text[n] is the first byte to be dropped, and it exists because the text is longer than
        // maxLength. Cutting the bytes 61 C2 B5 to 2 finds B5, a continuation byte, steps back to
        // C2 and keeps just 61.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
        text.resize(n);
    }
    return text;
}

int AbstractPluginParameter::indexForKey(int) const { return -1; }

float AbstractPluginParameter::rescale(float value, float from, float to) const
{
    const float reference = valueToDisplay(from);
    // With values that display as themselves, -30 moved from -20 to -10 becomes -30 * -10 / -20 =
    // -15. A reference of 0 would divide by zero, so -30 moved from 0 to 5 becomes -25.
    if (std::fabs(reference) > FLT_EPSILON)
        return displayToValue(valueToDisplay(value) * valueToDisplay(to) / reference);
    return value + to - from;
}

int AbstractPluginParameter::controlSurfaceKind() const { return 0; }
bool AbstractPluginParameter::hasValueNames() const { return false; }
bool AbstractPluginParameter::isNumeric() const { return true; }
void AbstractPluginParameter::notifyListeners(float) {}

float AbstractPluginParameter::toHostValue(float value, int) const
{
    return normalise(value);
}

bool AbstractPluginParameter::fromHostValue(float hostValue, int, float& out) const
{
    out = denormalise(hostValue);
    return true;
}

int AbstractPluginParameter::generationEnd(int) const
{
    return -1;
}

void AbstractPluginParameter::addAlias(const std::string& alias)
{
    aliasList.push_back(alias);
    if (parameterOwner)
        parameterOwner->addParameterAlias(this, alias);
}

int ParameterCollection::addParameter(AbstractPluginParameter* parameter)
{
    parameters.push_back(parameter);
    return static_cast<int>(parameters.size()) - 1;
}

AbstractPluginParameter* ParameterCollection::parameter(int index) const
{
    if (index < 0 || index >= parameterCount())
        return nullptr;
    return parameters[static_cast<std::size_t>(index)];
}

void setParameterValues(const ParameterCollection& collection, const std::vector<float>& values, int flags)
{
    const std::size_t n = std::min(collection.list().size(), values.size());
    for (std::size_t i = 0; i < n; ++i)
        collection.list()[i]->setValue(values[i], flags);
}

int getParameterValues(const ParameterCollection& collection, std::vector<float>& values)
{
    const auto& list = collection.list();
    values.resize(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        values[i] = list[i]->value();
    return static_cast<int>(list.size());
}
