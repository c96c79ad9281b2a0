#pragma once
// The continuous parameter. Every curve lives in its maps, never in the
// normalisation, which stays linear in the stored value:
//   plain   = plainMap(x) * plainScale + plainOffset
//   display = displayMap(plain * displayScale + displayOffset)
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "core/events/property.h"
#include "plugin/parameters/plugin_parameter.h"

class FloatPluginParameterUnit;

class FloatPluginParameter : public TypedPluginParameter<float>
{
public:
    using ValueMap = float (*)(float);
    using Formatter = std::function<std::string(float)>;

    FloatPluginParameter(GenericParameterOwner* owner, const std::string& name);
    ~FloatPluginParameter() override;

    // Put between the number and the unit text.
    Property<std::string> separator;
    // A typed text that starts with it is read after it ("Q:").
    Property<std::string> prefix;

    float displayToValue(float display) const override;
    float plainToValue(float plain) const override;
    float valueToDisplay(float value) const override;
    float valueToPlain(float value) const override;
    float normalise(float value) const override;
    float denormalise(float normalised) const override;
    bool parseText(const std::string& text, float& out) const override;
    std::string valueText(float value) const override;
    float defaultValue() const override { return defaultStored; }
    float maxValue() const override { return maximum; }
    float minValue() const override { return minimum; }
    float value() const override { return current.load(std::memory_order_relaxed); }
    int controlSurfaceKind() const override { return 0; }
    bool hasValueNames() const override { return false; }
    // Clamps (NaN gives the minimum); changes of FLT_EPSILON or less are ignored.
    void setValue(float value, int flags) override;
    bool isNumeric() const override { return true; }
    void notifyListeners(float value) override;

    void addListener(ValueAssignable<float>* listener) override;

    // Stores the range and sets the value to the default.
    void setRange(float minimum, float maximum, float defaultValue);
    // Maps the stored range linearly (after the plain map) onto a ... b.
    void setPlainRange(float a, float b);
    // Maps the plain values of the range linearly onto a ... b for display.
    void setDisplayRange(float a, float b);
    // Units are process-wide and not owned; null removes the unit.
    void setUnit(const FloatPluginParameterUnit* unit);
    void setFormat(const std::string& pattern);
    void setDisplayMaps(ValueMap map, ValueMap unmap);
    void setPlainMaps(ValueMap map, ValueMap unmap);
    void setFormatter(Formatter formatter);
    void setUnitText(const std::string& text) { unitName = text; }

    const FloatPluginParameterUnit* unit() const { return unitObject; }
    const std::string& unitText() const { return unitName; }
    const std::string& format() const { return numberPattern; }

private:
    std::vector<ValueAssignable<float>*> listeners;
    std::string numberPattern = "%.3f";
    ValueMap displayMap = nullptr;
    ValueMap displayUnmap = nullptr;
    float displayOffset = 0.0f;
    float displayScale = 1.0f;
    std::string unitName;
    Formatter formatter;
    ValueMap plainMap = nullptr;
    ValueMap plainUnmap = nullptr;
    float plainOffset = 0.0f;
    float plainScale = 1.0f;
    const FloatPluginParameterUnit* unitObject = nullptr;
    float defaultStored = 0.0f;
    float maximum = 1.0f;
    float minimum = 0.0f;
    // Written on the thread that sets the parameter (the main thread, or the
    // audio thread for a host event or a MIDI controller) and read by the
    // engine on the audio thread: an atomic read with relaxed order. Changes
    // reach the graph in order through the processor's queue; the value read
    // is at worst newer than the record being applied.
    std::atomic<float> current{0.0f};
};
