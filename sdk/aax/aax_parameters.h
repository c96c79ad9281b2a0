#pragma once
// The stand-in's parameter objects: taper and display delegates, the typed
// parameter template, the parameter manager that owns them and the packet
// dispatcher that carries parameter values into algorithm-context ports.
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sdk/aax/aax_interfaces.h"

// Maps a parameter's real values to the normalised range 0..1 and back.
template <typename T>
class AAX_ITaperDelegate
{
public:
    virtual ~AAX_ITaperDelegate() = default;
    virtual AAX_ITaperDelegate* Clone() const = 0;
    virtual T GetMaximumValue() const = 0;
    virtual T GetMinimumValue() const = 0;
    virtual T ConstrainRealValue(T value) const = 0;
    virtual T NormalizedToReal(double normalized) const = 0;
    virtual double RealToNormalized(T value) const = 0;
};

// Turns a parameter's real values into text and back.
template <typename T>
class AAX_IDisplayDelegate
{
public:
    virtual ~AAX_IDisplayDelegate() = default;
    virtual AAX_IDisplayDelegate* Clone() const = 0;
    // At most maxChars characters; 0 means no limit.
    virtual bool ValueToString(T value, std::int32_t maxChars, std::string* text) const = 0;
    virtual bool ValueToString(T value, std::string* text) const = 0;
    virtual bool StringToValue(const std::string& text, T* value) const = 0;
};

// Two states: false below normalised 0.5, true from there.
template <typename T>
class AAX_CBinaryTaperDelegate final : public AAX_ITaperDelegate<T>
{
public:
    AAX_ITaperDelegate<T>* Clone() const override { return new AAX_CBinaryTaperDelegate(*this); }
    T GetMaximumValue() const override { return T(true); }
    T GetMinimumValue() const override { return T(false); }
    T ConstrainRealValue(T value) const override { return value; }
    T NormalizedToReal(double normalized) const override { return T(normalized >= 0.5); }
    double RealToNormalized(T value) const override { return value ? 1.0 : 0.0; }
};

template <typename T>
class AAX_CBinaryDisplayDelegate final : public AAX_IDisplayDelegate<T>
{
public:
    AAX_CBinaryDisplayDelegate(std::string falseText, std::string trueText)
        : offText(std::move(falseText)), onText(std::move(trueText))
    {
    }
    AAX_IDisplayDelegate<T>* Clone() const override { return new AAX_CBinaryDisplayDelegate(*this); }
    bool ValueToString(T value, std::int32_t maxChars, std::string* text) const override
    {
        *text = value ? onText : offText;
        if (maxChars > 0 && text->size() > std::size_t(maxChars))
            text->resize(std::size_t(maxChars));
        return true;
    }
    bool ValueToString(T value, std::string* text) const override { return ValueToString(value, 0, text); }
    bool StringToValue(const std::string& text, T* value) const override
    {
        if (text == onText || text == offText) {
            *value = T(text == onText);
            return true;
        }
        return false;
    }

private:
    std::string offText;
    std::string onText;
};

// Whole-numbered states minimum..maximum spread evenly over 0..1.
template <typename T>
class AAX_CStateTaperDelegate final : public AAX_ITaperDelegate<T>
{
public:
    AAX_CStateTaperDelegate(T minimum, T maximum) : lowest(minimum), highest(maximum) {}
    AAX_ITaperDelegate<T>* Clone() const override { return new AAX_CStateTaperDelegate(*this); }
    T GetMaximumValue() const override { return highest; }
    T GetMinimumValue() const override { return lowest; }
    T ConstrainRealValue(T value) const override
    {
        return value < lowest ? lowest : (value > highest ? highest : value);
    }
    T NormalizedToReal(double normalized) const override
    {
        const double real = double(lowest) + normalized * (double(highest) - double(lowest));
        return ConstrainRealValue(T(std::lround(real)));
    }
    double RealToNormalized(T value) const override
    {
        if (highest == lowest)
            return 0.0;
        return (double(ConstrainRealValue(value)) - double(lowest)) / (double(highest) - double(lowest));
    }

private:
    T lowest;
    T highest;
};

// One parameter as the host sees it.
class AAX_IParameter
{
public:
    virtual ~AAX_IParameter() = default;
    virtual const std::string& Identifier() const = 0;
    virtual const std::string& Name() const = 0;
    virtual bool Automatable() const = 0;
    virtual double GetNormalizedValue() const = 0;
    // Stores the value without telling anyone.
    virtual void SetNormalizedValue(double value) = 0;
    virtual std::int32_t GetNumberOfSteps() const = 0;
    virtual void SetNumberOfSteps(std::int32_t steps) = 0;
    virtual AAX_EParameterType GetType() const = 0;
    virtual void SetType(AAX_EParameterType type) = 0;
    // Host automation: through the controller set with SetAutomationDelegate.
    virtual void SetAutomationDelegate(AAX_IController* controller) = 0;
    virtual void Touch() = 0;
    virtual void Release() = 0;
    virtual void SetValueWithNormalized(double value) = 0; // through the host's automation
    // The value as the parameter's own type; false when the type differs.
    virtual bool GetValueAsFloat(float* value) const = 0;
    virtual bool GetValueAsInt32(std::int32_t* value) const = 0;
    virtual bool GetValueAsBool(bool* value) const = 0;
    virtual bool GetValueAsDouble(double* value) const = 0;
    virtual bool SetValueWithFloat(float value) = 0;
    virtual bool SetValueWithInt32(std::int32_t value) = 0;
    virtual bool SetValueWithBool(bool value) = 0;
    virtual bool SetValueWithDouble(double value) = 0;
    virtual bool GetValueString(std::int32_t maxChars, std::string* text) const = 0;
};

// A parameter of value type T (bool, int32_t, float or double) with its
// taper and display delegates, which it owns.
template <typename T>
class AAX_CParameter final : public AAX_IParameter
{
public:
    AAX_CParameter(std::string identifier, std::string name, T defaultValue, const AAX_ITaperDelegate<T>& taper,
        const AAX_IDisplayDelegate<T>& display, bool automatable)
        : id(std::move(identifier)), label(std::move(name)), taperDelegate(taper.Clone()),
          displayDelegate(display.Clone()), automatable(automatable),
          normalized(taperDelegate->RealToNormalized(taperDelegate->ConstrainRealValue(defaultValue)))
    {
    }

    const std::string& Identifier() const override { return id; }
    const std::string& Name() const override { return label; }
    bool Automatable() const override { return automatable; }
    double GetNormalizedValue() const override { return normalized; }
    void SetNormalizedValue(double value) override { normalized = value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value); }
    std::int32_t GetNumberOfSteps() const override { return steps; }
    void SetNumberOfSteps(std::int32_t count) override { steps = count; }
    AAX_EParameterType GetType() const override { return type; }
    void SetType(AAX_EParameterType kind) override { type = kind; }
    void SetAutomationDelegate(AAX_IController* host) override { controller = host; }
    void Touch() override
    {
        if (controller != nullptr)
            controller->TouchParameter(id.c_str());
    }
    void Release() override
    {
        if (controller != nullptr)
            controller->ReleaseParameter(id.c_str());
    }
    void SetValueWithNormalized(double value) override
    {
        if (controller != nullptr)
            controller->SetParameterNormalizedValue(id.c_str(), value);
        else
            SetNormalizedValue(value);
    }

    T GetValue() const { return taperDelegate->NormalizedToReal(normalized); }
    void SetValue(T value) { SetValueWithNormalized(taperDelegate->RealToNormalized(taperDelegate->ConstrainRealValue(value))); }
    const AAX_ITaperDelegate<T>& Taper() const { return *taperDelegate; }
    const AAX_IDisplayDelegate<T>& Display() const { return *displayDelegate; }

    bool GetValueAsFloat(float* value) const override { return get(value); }
    bool GetValueAsInt32(std::int32_t* value) const override { return get(value); }
    bool GetValueAsBool(bool* value) const override { return get(value); }
    bool GetValueAsDouble(double* value) const override { return get(value); }
    bool SetValueWithFloat(float value) override { return set(value); }
    bool SetValueWithInt32(std::int32_t value) override { return set(value); }
    bool SetValueWithBool(bool value) override { return set(value); }
    bool SetValueWithDouble(double value) override { return set(value); }
    bool GetValueString(std::int32_t maxChars, std::string* text) const override
    {
        return displayDelegate->ValueToString(GetValue(), maxChars, text);
    }

private:
    template <typename U>
    bool get(U* value) const
    {
        if constexpr (std::is_same_v<U, T>) {
            *value = GetValue();
            return true;
        } else {
            return false;
        }
    }
    template <typename U>
    bool set(U value)
    {
        if constexpr (std::is_same_v<U, T>) {
            SetValue(value);
            return true;
        } else {
            return false;
        }
    }

    std::string id;
    std::string label;
    std::unique_ptr<AAX_ITaperDelegate<T>> taperDelegate;
    std::unique_ptr<AAX_IDisplayDelegate<T>> displayDelegate;
    bool automatable;
    double normalized;
    std::int32_t steps = 0;
    AAX_EParameterType type = AAX_eParameterType_Continuous;
    AAX_IController* controller = nullptr;
};

// The parameters of one instance, in creation order, found by index or ID. Owns them.
// Parameters added after Initialize reach the host's automation through its controller.
class AAX_CParameterManager
{
public:
    AAX_CParameterManager();
    ~AAX_CParameterManager();
    AAX_CParameterManager(const AAX_CParameterManager&) = delete;
    AAX_CParameterManager& operator=(const AAX_CParameterManager&) = delete;

    void Initialize(AAX_IController* controller);
    // Takes ownership; a null parameter or a second one with the same ID is deleted.
    void AddParameter(AAX_IParameter* parameter);
    void RemoveAllParameters();
    std::int32_t NumParameters() const;
    AAX_IParameter* GetParameter(std::int32_t index) const;
    AAX_IParameter* GetParameterByID(AAX_CParamID id) const;
    // -1 when no parameter has the ID.
    std::int32_t GetParameterIndex(AAX_CParamID id) const;

private:
    AAX_IController* controller = nullptr;
    std::vector<std::unique_ptr<AAX_IParameter>> parameters;
    std::map<std::string, std::int32_t, std::less<>> indices;
};

// Carries the values of registered parameters into data-in ports of the
// algorithm context: SetDirty marks a registered parameter, and Dispatch posts
// each dirty parameter's value (as int32) to its port through the controller.
// SetDirty dispatches at once: the host reads a port only between blocks.
class AAX_CPacketDispatcher
{
public:
    AAX_CPacketDispatcher();
    ~AAX_CPacketDispatcher();
    AAX_CPacketDispatcher(const AAX_CPacketDispatcher&) = delete;
    AAX_CPacketDispatcher& operator=(const AAX_CPacketDispatcher&) = delete;

    void Initialize(AAX_IController* controller, AAX_CParameterManager* parameters);
    // The parameter's value travels as an int32 packet to the port; posted once now.
    AAX_Result RegisterPacket(AAX_CParamID id, AAX_CFieldIndex port);
    // Success also for a parameter without a packet (nothing to carry).
    AAX_Result SetDirty(AAX_CParamID id);
    AAX_Result Dispatch();

private:
    struct Packet
    {
        std::string id;
        AAX_CFieldIndex port;
        bool dirty;
    };
    AAX_Result post(const Packet& packet) const;

    AAX_IController* controller = nullptr;
    AAX_CParameterManager* manager = nullptr;
    std::vector<Packet> packets;
};
