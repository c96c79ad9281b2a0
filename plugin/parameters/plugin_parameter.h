#pragma once
// The parameter interface shared by the plug-in object, the processor, the
// preset code, the host adapters and the editor. A parameter has four views
// of its value: the stored value (an index for switches and menus), the
// normalised 0 ... 1 value that hosts automate, the plain value that
// listeners and the signal graph receive, and the display value that the
// editor shows and parses.
#include <string>
#include <vector>

#include "core/events/property.h"

class GenericParameterOwner;

class AbstractPluginParameter
{
public:
    enum Kind : int
    {
        Continuous = 0, // FloatPluginParameter
        Indexed = 1     // IndexedPluginParameter<T>
    };

    // Registers with the owner at once, so indices follow construction order.
    AbstractPluginParameter(GenericParameterOwner* owner, int kind, const std::string& name);
    virtual ~AbstractPluginParameter();

    AbstractPluginParameter(const AbstractPluginParameter&) = delete;
    AbstractPluginParameter& operator=(const AbstractPluginParameter&) = delete;

    virtual float displayToValue(float display) const;
    virtual float plainToValue(float plain) const;
    virtual float valueToDisplay(float value) const;
    virtual float valueToPlain(float value) const;
    virtual float normalise(float value) const = 0;
    virtual float normaliseForKey(float value, int key) const;
    virtual float denormalise(float normalised) const = 0;
    // Reads a typed text; the base cannot and hands back the current value.
    virtual bool parseText(const std::string& text, float& out) const;
    virtual bool denormaliseForKey(float normalised, int key, float& out) const;
    virtual std::string shortValueText(float value, unsigned maxLength) const;
    virtual std::string valueText(float value) const = 0;
    virtual float defaultValue() const = 0;
    virtual int indexForKey(int key) const;
    virtual float maxValue() const = 0;
    virtual float minValue() const = 0;
    // Moves a value from reference a to reference b: proportionally in the
    // display domain, or by the difference when a shows as zero.
    virtual float rescale(float value, float from, float to) const;
    virtual float value() const = 0;
    // Equaliser band role reported to control surfaces (0 none).
    virtual int controlSurfaceKind() const;
    virtual bool hasValueNames() const;
    virtual void setValue(float value, int flags) = 0;
    virtual bool isNumeric() const;
    virtual void notifyListeners(float value);

    // Host-value views for parameter sets that grew over versions: generation
    // g addresses the part of the range an older version knew. A parameter
    // that never grew ignores the generation and always converts.
    virtual float toHostValue(float value, int generation) const;
    // False when the host value addresses no value of that generation.
    virtual bool fromHostValue(float hostValue, int generation, float& out) const;
    // Last value index of a generation, or -1 when the range did not grow after it.
    virtual int generationEnd(int generation) const;

    void addAlias(const std::string& alias);
    const std::vector<std::string>& aliases() const { return aliasList; }

    const std::string& name() const { return parameterName; }
    int index() const { return parameterIndex; }
    int kind() const { return parameterKind; }
    GenericParameterOwner* owner() const { return parameterOwner; }

    bool automatable() const { return isAutomatable; }
    void setAutomatable(bool on) { isAutomatable = on; }
    const std::string& shortName() const { return shortParameterName; }
    void setShortName(const std::string& text) { shortParameterName = text; }
    const std::string& helpText() const { return help; }
    void setHelpText(const std::string& text) { help = text; }

    float normalisedValue() const { return normalise(value()); }
    std::string currentText() const { return valueText(value()); }

private:
    std::vector<std::string> aliasList;
    bool isAutomatable = true;
    std::string parameterName;
    int parameterIndex = -1;
    std::string shortParameterName;
    std::string help;
    GenericParameterOwner* parameterOwner = nullptr;
    int parameterKind = Continuous;
};

// The typed layer: how listeners of value type T attach to a parameter.
template <class T>
class TypedPluginParameter : public AbstractPluginParameter
{
public:
    using AbstractPluginParameter::AbstractPluginParameter;
    using ValueType = T;

    // Not owned; each later change reaches the listener as a plain value.
    virtual void addListener(ValueAssignable<T>* listener) = 0;
};

// An ordered list of parameters, not owned.
class ParameterCollection
{
public:
    virtual ~ParameterCollection() = default;
    // Appends and returns the new index.
    virtual int addParameter(AbstractPluginParameter* parameter);

    int parameterCount() const { return static_cast<int>(parameters.size()); }
    // Null for an index outside the list.
    AbstractPluginParameter* parameter(int index) const;
    const std::vector<AbstractPluginParameter*>& list() const { return parameters; }

private:
    std::vector<AbstractPluginParameter*> parameters;
};

// Parameter i takes values[i] for every i both lists have.
void setParameterValues(const ParameterCollection& collection, const std::vector<float>& values, int flags);
// Fills values with the stored value of every parameter; returns the count.
int getParameterValues(const ParameterCollection& collection, std::vector<float>& values);
