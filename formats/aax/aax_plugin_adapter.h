#pragma once
// The AAX effect-parameters object of one instance: owns the product's plug-in
// object and processor (through the adapter base) and keeps them in step with
// the host's parameter objects, track context, curves and custom data.
//
// Threads: the host calls the effect-parameters operations on its main thread;
// the process procedure (aax_process.cpp) runs each instance's processor on
// the audio thread and never takes a lock. What the audio thread leaves for
// the main thread (a new sample rate for the plug-in object, values the
// processor changed itself) waits in atomic slots and is taken in by idle(),
// which the host's periodic idle call reaches; idle() also pumps the
// instance's async queue.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "plugin/generic_plugin.h"
#include "plugin/unified_plugin_adapter.h"
#include "sdk/aax/aax_effect.h"

class AbstractPluginParameter;
class BinaryDataWriter;

// Context fields of the algorithm, in field order.
namespace aaxfield {
constexpr AAX_CFieldIndex masterBypass = 0;
constexpr AAX_CFieldIndex adapter = 1;
constexpr AAX_CFieldIndex audioIn = 2;
constexpr AAX_CFieldIndex audioOut = 3;
constexpr AAX_CFieldIndex frameCount = 4;
constexpr AAX_CFieldIndex sideChain = 5;
constexpr AAX_CFieldIndex sampleRate = 6;
constexpr AAX_CFieldIndex midiIn = 7;
constexpr AAX_CFieldIndex transport = 8;
constexpr AAX_CFieldIndex resetRequest = 9;
constexpr AAX_CFieldIndex meters = 10;
constexpr int count = 11;
} // namespace aaxfield

// A plug-in parameter's text through the host: stepped values travel with the
// minimum subtracted.
template <typename T>
class ParamDisplayDelegate final : public AAX_IDisplayDelegate<T>
{
public:
    explicit ParamDisplayDelegate(AbstractPluginParameter* parameter) : parameter(parameter) {}
    AAX_IDisplayDelegate<T>* Clone() const override { return new ParamDisplayDelegate(parameter); }
    bool ValueToString(T value, std::int32_t maxChars, std::string* text) const override;
    bool ValueToString(T value, std::string* text) const override { return ValueToString(value, 0, text); }
    bool StringToValue(const std::string& text, T* value) const override;

private:
    AbstractPluginParameter* parameter;
};

// A continuous plug-in parameter's own mapping to 0..1.
template <typename T>
class ParamTaperDelegate;

template <>
class ParamTaperDelegate<float> final : public AAX_ITaperDelegate<float>
{
public:
    explicit ParamTaperDelegate(AbstractPluginParameter* parameter) : parameter(parameter) {}
    AAX_ITaperDelegate<float>* Clone() const override { return new ParamTaperDelegate(parameter); }
    float GetMaximumValue() const override;
    float GetMinimumValue() const override;
    float ConstrainRealValue(float value) const override;
    float NormalizedToReal(double normalized) const override;
    double RealToNormalized(float value) const override;

private:
    AbstractPluginParameter* parameter;
};

class AaxPluginAdapter final : public AAX_CEffectParameters, public UnifiedPluginAdapter
{
public:
    // What the host's create-effect entry returns.
    static AaxPluginAdapter* create();
    ~AaxPluginAdapter() override;

    // --- AAX_CEffectParameters ------------------------------------------------------
    AAX_Result NotificationReceived(AAX_CTypeID type, const void* data, std::uint32_t size) override;
    AAX_Result GetParameterValueInfo(AAX_CParamID id, std::int32_t selector, std::int32_t* value) const override;
    AAX_Result UpdateParameterNormalizedValue(AAX_CParamID id, double value, AAX_EUpdateSource source) override;
    AAX_Result ResetFieldData(AAX_CFieldIndex field, void* data, std::uint32_t size) const override;
    // State chunks (aax_state_chunks.cpp).
    AAX_Result GetNumberOfChunks(std::int32_t* count) const override;
    AAX_Result GetChunkIDFromIndex(std::int32_t index, AAX_CTypeID* id) const override;
    AAX_Result GetChunkSize(AAX_CTypeID id, std::uint32_t* size) const override;
    AAX_Result GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) const override;
    AAX_Result SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk) override;
    AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, AAX_CBoolean* isEqual) const override;
    AAX_Result GetCurveData(AAX_CTypeID type, const float* values, std::uint32_t count,
        float* output) const override;
    AAX_Result GetCustomData(AAX_CTypeID block, std::uint32_t size, void* data,
        std::uint32_t* written) const override;
    AAX_Result GetCurveDataDisplayRange(AAX_CTypeID type, float* xMin, float* xMax, float* yMin,
        float* yMax) const override;

    // --- GenericPlugin::Adapter -------------------------------------------------------
    void performEdit(std::int32_t index, float value) override;
    void endEdit(std::int32_t index) override;
    void latencyChanged() override;
    void presetNameChanged(std::int32_t what) override;
    void beginEdit(std::int32_t index) override;
    void automateParameter(std::int32_t index, float value) override;

    // Main thread, from the host's idle call: the plug-in object takes what the
    // audio thread left for it; the async queue is pumped.
    void idle();

    // --- For the process procedure (audio thread) -------------------------------------
    AAX_ITransport* savedTransport() const { return transportAtInit; }
    // Zeros as long as the processor's longest slice.
    const float* silence() const { return zeros.data(); }
    std::int32_t maximumSliceLength() const { return std::int32_t(zeros.size()); }
    // The host changed the rate: the plug-in object follows at the next idle call.
    void postSampleRate(float rate);

    const GenericPlugin::TrackContext& hostTrackContext() const { return trackContext; }

    // The 'KLPs' data: parameter block, instance state, then the extension
    // "KLEx" with version 1 and the master bypass.
    bool writeStateChunk(BinaryDataWriter& writer) const;
    // Refills the chunk-data parser from the AAX parameters.
    void collectControlsState() const;
    // Puts the given processor in place of the current one, wired with the
    // plug-in object's values and rate (tests use it). Main thread, while no
    // block is being processed.
    void installProcessor(std::unique_ptr<GenericPluginProcessor> replacement);

protected:
    AAX_Result EffectInit() override;

private:
    AaxPluginAdapter();

    // The plug-in parameter an ID names, or -1.
    std::int32_t parameterIndexOf(AAX_CParamID id) const;
    void createParameters();
    // The host side of automateParameter (main thread).
    void automateHost(std::int32_t index, float value);

    bool offersStateChunkOnly() const;
    bool masterBypass() const;
    AAX_Result setStateChunk(const AAX_SPlugInChunk& chunk);
    bool compareStateChunk(const AAX_SPlugInChunk& chunk) const;
    bool compareControls(const AAX_SPlugInChunk& chunk) const;

    GenericPlugin::TrackContext trackContext;
    // What the last size requests answered; -1 before the first.
    mutable std::int64_t stateChunkSize = -1;
    mutable std::int64_t controlsChunkSize = -1;
    AAX_ITransport* transportAtInit = nullptr;
    std::vector<float> zeros;

    // Left by the audio thread for the main thread.
    std::atomic<float> pendingRate{0.0f};
    std::atomic<bool> ratePending{false};
    std::unique_ptr<std::atomic<float>[]> pendingValues;
    std::unique_ptr<std::atomic<bool>[]> pendingFlags;
    std::int32_t pendingCount = 0;
};
