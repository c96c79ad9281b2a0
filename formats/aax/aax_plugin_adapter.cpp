/*
 * Connects one AAX instance to the plug-in object, which belongs to the main thread, and to the
 * processor, which keeps its own copy of the parameter values. EffectInit builds both for the
 * track's stem format, then publishes the parameters and this adapter to the host. A value can
 * arrive from the host, the editor or the processor and must reach the other holders without
 * circling, hence the tolerances below. Changes made off the main thread wait in the pending
 * arrays until idle hands them on.
 */
#include "formats/aax/aax_plugin_adapter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "core/threads/async_event_queue.h"
#include "engine/quellix_plugin.h"
#include "engine/quellix_processor.h"
#include "formats/aax/aax_stem_formats.h"
#include "plugin/parameters/plugin_parameter.h"

namespace {

// A normalized host value within this of the plug-in's own leaves a
// continuous plug-in parameter alone (float rounding on the way round).
constexpr float hostValueTolerance = 2.77e-5f;
// In automateHost, a difference up to this size counts as the host already having the value, so
// nothing is sent.
constexpr double automationTolerance = 1.1920929e-7; // 2^-23

// Request numbers that the plug-in object's handleRequest takes for the two curve types.
constexpr std::int32_t curveKindEq = 0;
constexpr std::int32_t curveKindDynamics = 3;
constexpr AAX_CFieldIndex resetField = aaxfield::resetRequest;

// The host sees a stepped parameter as an integer counted from 0, the plug-in as a value counted
// from its minimum. Code that crosses between the two in real values must add or subtract
// minValue.
bool isStepped(const AbstractPluginParameter* parameter)
{
    return parameter->kind() == AbstractPluginParameter::Indexed;
}

// The host's ID for a plug-in parameter is its index in decimal, so parameterIndexOf can turn it
// back without a table. These IDs end up in sessions and automation, so reordering parameters
// would redirect saved values.
std::string parameterId(std::int32_t index)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%d", int(index));
    return text;
}

// A whole decimal int32, nothing else.
bool parseDecimal(AAX_CParamID id, std::int32_t& out)
{
    if (id == nullptr)
        return false;
    const std::string_view text(id);
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    // from_chars takes no leading spaces or plus sign and reports overflow. Comparing the end
    // position rejects trailing text, so "12x" is not taken for 12.
    auto [at, error] = std::from_chars(text.data(), end, out, 10);
    return error == std::errc() && at == end;
}

// The text of the AAX string object a notification hands over, or null.
const char* notifiedText(const void* data, std::uint32_t size)
{
    if (data == nullptr || size < sizeof(AAX_IString))
        return nullptr;
    return static_cast<const AAX_IString*>(data)->Get();
}

// Copies instead of casting, because the payload comes as raw bytes with no promise of alignment.
// out is left as it was when the payload is missing or too short.
bool notifiedInt(const void* data, std::uint32_t size, std::int32_t& out)
{
    if (data == nullptr || size < sizeof(std::int32_t))
        return false;
    std::memcpy(&out, data, sizeof(out));
    return true;
}

} // namespace

// --- Delegates ----------------------------------------------------------------------------------

template <typename T>
bool ParamDisplayDelegate<T>::ValueToString(T value, std::int32_t maxChars, std::string* text) const
{
    if (text == nullptr)
        return false;
    // For a stepped parameter with minimum -12, the host's value 2 is shown as the text for -10.
    float v = float(value);
    if (isStepped(parameter))
        v += parameter->minValue();
    // 0 is no limit: the full text.
    *text = maxChars > 0 ? parameter->shortValueText(v, unsigned(maxChars)) : parameter->valueText(v);
    return true;
}

template <typename T>
bool ParamDisplayDelegate<T>::StringToValue(const std::string& text, T* value) const
{
    float parsed = 0.0f;
    // Text that doesn't parse, or gives an infinity or NaN, leaves *value as it was.
    if (value == nullptr || !parameter->parseText(text, parsed) || !std::isfinite(parsed))
        return false;
    if (isStepped(parameter))
        parsed -= parameter->minValue();
    // Rounds, so that a parsed 2.9999 becomes step 3 and is not cut down to 2.
    if constexpr (std::is_same_v<T, std::int32_t>)
        *value = std::int32_t(std::lround(parsed));
    else
        *value = T(parsed);
    return true;
}

// The member bodies are in this file, so the types used elsewhere have to be instantiated here. A
// parameter with another value type needs its own line.
template class ParamDisplayDelegate<std::int32_t>;
template class ParamDisplayDelegate<float>;

float ParamTaperDelegate<float>::GetMaximumValue() const
{
    return parameter->maxValue();
}

float ParamTaperDelegate<float>::GetMinimumValue() const
{
    return parameter->minValue();
}

// Written so that NaN, which fails both comparisons, falls through to the minimum instead of being
// returned.
float ParamTaperDelegate<float>::ConstrainRealValue(float value) const
{
    const float lowest = parameter->minValue();
    const float highest = parameter->maxValue();
    if (value > highest)
        return highest;
    if (value >= lowest)
        return value;
    return lowest; // below, or NaN
}

float ParamTaperDelegate<float>::NormalizedToReal(double normalized) const
{
    return parameter->denormalise(float(normalized));
}

double ParamTaperDelegate<float>::RealToNormalized(float value) const
{
    return double(parameter->normalise(value));
}

// --- Construction -------------------------------------------------------------------------------

AaxPluginAdapter::AaxPluginAdapter() = default;

AaxPluginAdapter* AaxPluginAdapter::create()
{
    return new AaxPluginAdapter();
}

AaxPluginAdapter::~AaxPluginAdapter()
{
    trackContext = GenericPlugin::TrackContext();
}

// The order matters: the halves must exist before they are wired, the pending arrays must match
// the parameter count, and the adapter pointer is posted only after the parameters have been
// created. Failing before setHalves leaves no half-built instance behind.
AAX_Result AaxPluginAdapter::EffectInit()
{
    AAX_IController* controller = Controller();
    if (controller == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    if (plugin() != nullptr)
        return AAX_SUCCESS; // a second initialisation keeps the instance
    // Start as None, because the results of the two getters aren't checked and a failed call must
    // not leave a random format.
    std::uint32_t inputStem = AAX_eStemFormat_None;
    std::uint32_t outputStem = AAX_eStemFormat_None;
    controller->GetInputStemFormat(&inputStem);
    controller->GetOutputStemFormat(&outputStem);
    const std::int32_t layout = layoutOfStemFormat(outputStem);
    // A stem we have no layout for would make a plug-in without channels.
    if (layout < 0)
        return AAX_ERROR_INVALID_INTERNAL_DATA;

    setHalves(createQuellixPlugin(layout), std::make_unique<QuellixProcessor>(layout));
    wireProcessor();
    GenericPlugin* object = plugin();

    float rate = 0.0f;
    // Both halves need the rate: the plug-in object and the processor's environment. A rate that
    // is missing, zero or not finite leaves their defaults in place.
    if (controller->GetSampleRate(&rate) == AAX_SUCCESS && rate > 0.0f && std::isfinite(rate)) {
        object->setSampleRate(rate);
        if (wave::Environment* environment = processor()->environment())
            environment->setSampleRate(rate);
    }

    for (AAX_CTypeID type : {AAX_eNotificationEvent_TrackNameChanged, AAX_eNotificationEvent_TrackPositionChanged,
             AAX_eNotificationEvent_InsertPositionChanged, AAX_eNotificationEvent_SessionPathChanged})
        controller->RequestNotification(type, this);

    // Indexed like the plug-in object's parameters. The arrays are sized once here, so other
    // threads can store into them without a lock or a reallocation.
    pendingCount = object->parameterCount();
    pendingValues = std::make_unique<std::atomic<float>[]>(std::size_t(pendingCount));
    pendingFlags = std::make_unique<std::atomic<bool>[]>(std::size_t(pendingCount));
    for (std::int32_t i = 0; i < pendingCount; ++i) {
        pendingValues[std::size_t(i)].store(0.0f);
        pendingFlags[std::size_t(i)].store(false);
    }
    const wave::Environment* environment = processor()->environment();
    // At least one sample, so the buffer has a valid address even without an environment.
    zeros.assign(std::size_t(std::max(environment != nullptr ? environment->maxBlockSize() : 0, 1)), 0.0f);

    createParameters();

    AaxPluginAdapter* self = this;
    // The payload is the pointer value itself, not the adapter, hence the address of self and its
    // size.
    controller->PostPacket(aaxfield::adapter, &self, sizeof(self));
    controller->SetSignalLatency(object->latency());
    transportAtInit = controller->GetTransport();
    return AAX_SUCCESS;
}

// Builds the host's side of the parameters from the plug-in object's current values, so both start
// out equal. Master bypass has no index in the plug-in object; it is known only to the host's
// parameter manager and has its own packet field.
void AaxPluginAdapter::createParameters()
{
    auto* bypass = new AAX_CParameter<bool>(AAX_MASTER_BYPASS_ID, "Master Bypass", false,
        AAX_CBinaryTaperDelegate<bool>(), AAX_CBinaryDisplayDelegate<bool>("bypass", "on"), true);
    bypass->SetNumberOfSteps(2);
    bypass->SetType(AAX_eParameterType_Discrete);
    mParameterManager.AddParameter(bypass);
    mPacketDispatcher.RegisterPacket(AAX_MASTER_BYPASS_ID, aaxfield::masterBypass);

    GenericPlugin* object = plugin();
    const std::int32_t count = object->parameterCount();
    for (std::int32_t i = 0; i < count; ++i) {
        AbstractPluginParameter* p = object->parameter(i);
        // A gap in the list is skipped without shifting the later IDs, which follow the index.
        if (p == nullptr)
            continue;
        const std::string id = parameterId(i);
        if (isStepped(p)) {
            // A parameter running from -2 to 5 becomes states 0..7 with 8 steps, and its value 1
            // is handed over as 3.
            const std::int32_t lowest = std::int32_t(std::lround(p->minValue()));
            const std::int32_t highest = std::int32_t(std::lround(p->maxValue()));
            auto* parameter = new AAX_CParameter<std::int32_t>(id, p->shortName(),
                std::int32_t(std::lround(p->value())) - lowest, AAX_CStateTaperDelegate<std::int32_t>(0, highest - lowest),
                ParamDisplayDelegate<std::int32_t>(p), p->automatable());
            parameter->SetNumberOfSteps(highest + 1 - lowest);
            parameter->SetType(AAX_eParameterType_Discrete);
            mParameterManager.AddParameter(parameter);
        } else {
            auto* parameter = new AAX_CParameter<float>(id, p->shortName(), p->value(), ParamTaperDelegate<float>(p),
                ParamDisplayDelegate<float>(p), p->automatable());
            parameter->SetNumberOfSteps(720);
            parameter->SetType(AAX_eParameterType_Continuous);
            mParameterManager.AddParameter(parameter);
        }
    }
}

// Returns -1 for a null or non-numeric ID, an index out of range, and any ID before the instance
// exists. Callers can therefore use plugin() without a check once the index is 0 or more.
std::int32_t AaxPluginAdapter::parameterIndexOf(AAX_CParamID id) const
{
    std::int32_t index = -1;
    const GenericPlugin* object = plugin();
    if (object == nullptr || !parseDecimal(id, index) || index < 0 || index >= object->parameterCount())
        return -1;
    return index;
}

// --- Host operations ----------------------------------------------------------------------------

AAX_Result AaxPluginAdapter::UpdateParameterNormalizedValue(AAX_CParamID id, double value, AAX_EUpdateSource source)
{
    // An ID that is no plug-in parameter, such as master bypass, skips the block and goes straight
    // to the base class.
    const std::int32_t index = parameterIndexOf(id);
    if (index >= 0) {
        const float v = float(value);
        AbstractPluginParameter* own = plugin()->parameter(index);
        if (own != nullptr && std::isfinite(v)) {
            const float real = own->denormalise(v);
            // A continuous value that only differs by rounding is not written back, so the plug-in
            // keeps its exact one. Steps are taken without this test.
            if (isStepped(own) || std::fabs(own->normalise(own->value()) - v) > hostValueTolerance) {
                if (plugin()->onMainThread()) {
                    // Drops an older value still waiting from another thread, which idle would
                    // otherwise write over this newer one.
                    pendingFlags[std::size_t(index)].store(false);
                    own->setValue(real, GenericPlugin::fromHost);
                } else {
                    // The plug-in object is the main thread's; it takes the value at idle.
                    pendingValues[std::size_t(index)].store(real);
                    // The value is stored before the flag; the release here pairs with the acquire
                    // in idle, so whoever sees the flag also sees the value.
                    pendingFlags[std::size_t(index)].store(true, std::memory_order_release);
                }
            }
            // The processor's copy is set at once, on whichever thread this runs and even if the
            // plug-in object kept its own value. noEcho marks the change as one not to be reported
            // back.
            if (AbstractPluginParameter* copy = processor()->parameter(index))
                copy->setValue(real, GenericPluginProcessor::noEcho);
        }
    }
    return AAX_CEffectParameters::UpdateParameterNormalizedValue(id, value, source);
}

AAX_Result AaxPluginAdapter::GetParameterValueInfo(AAX_CParamID id, std::int32_t selector, std::int32_t* value) const
{
    // Also an index outside the parameters: the role needs a parameter.
    const std::int32_t index = parameterIndexOf(id);
    if (index < 0)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    const AbstractPluginParameter* p = plugin()->parameter(index);
    if (p == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    if (value == nullptr)
        return AAX_ERROR_INVALID_ARGUMENT;
    // One number serves both selectors: 1..6 describe a band type, 7..9 a polarity. A role outside
    // the asked group ends in "unimplemented" with *value untouched.
    const int role = p->controlSurfaceKind();
    if (selector == AAX_ePageTable_EQ_Band_Type) {
        // Indexed by role - 1: role 1 gives 2, role 5 gives 0.
        static constexpr std::int32_t bandTypes[] = {2, 1, 4, 3, 0, 5}; // roles 1..6
        if (role >= 1 && role <= 6) {
            *value = bandTypes[role - 1];
            return AAX_SUCCESS;
        }
    } else if (selector == AAX_ePageTable_EQ_InCircuitPolarity) {
        if (role >= 7 && role <= 9) {
            *value = role - 7;
            return AAX_SUCCESS;
        }
    }
    return AAX_ERROR_UNIMPLEMENTED;
}

// Collects the host's separate notices in trackContext and passes on the whole context after each
// change, so the plug-in object never has to merge parts. Malformed payloads and other types
// change nothing and still return success.
AAX_Result AaxPluginAdapter::NotificationReceived(AAX_CTypeID type, const void* data, std::uint32_t size)
{
    bool changed = false;
    std::int32_t number = 0;
    if (type == AAX_eNotificationEvent_TrackNameChanged) {
        if (const char* text = notifiedText(data, size)) {
            trackContext.trackName = text;
            changed = true;
        }
    } else if (type == AAX_eNotificationEvent_TrackPositionChanged) {
        if (notifiedInt(data, size, number)) {
            // path holds the track position at 0 and the insert position at 1. Growing only when
            // needed keeps an insert position that arrived first.
            if (trackContext.path.empty())
                trackContext.path.resize(1, 0);
            trackContext.path[0] = number;
            changed = true;
        }
    } else if (type == AAX_eNotificationEvent_InsertPositionChanged) {
        if (notifiedInt(data, size, number)) {
            // If no track position has come yet, path[0] is 0 until it does.
            if (trackContext.path.size() < 2)
                trackContext.path.resize(2, 0);
            trackContext.path[1] = number;
            trackContext.trackPosition = 0;
            changed = true;
        }
    } else if (type == AAX_eNotificationEvent_SessionPathChanged) {
        if (const char* text = notifiedText(data, size)) {
            trackContext.document = text;
            changed = true;
        }
    }
    if (changed && plugin() != nullptr)
        plugin()->updateTrackContext(trackContext);
    return AAX_SUCCESS;
}

AAX_Result AaxPluginAdapter::GetCurveData(AAX_CTypeID type, const float* values, std::uint32_t count,
    float* output) const
{
    std::int32_t kind = -1;
    if (type == AAX_eCurveType_Dynamics)
        kind = curveKindDynamics;
    else if (type == AAX_eCurveType_EQ)
        kind = curveKindEq;
    if (kind < 0 || plugin() == nullptr)
        return AAX_ERROR_UNIMPLEMENTED;
    // handleRequest takes a signed count, so anything above INT32_MAX is refused before the cast.
    // Null arrays are fine for an empty request.
    if (count > std::uint32_t(INT32_MAX) || (count > 0 && (values == nullptr || output == nullptr)))
        return AAX_ERROR_INVALID_ARGUMENT;
    if (!plugin()->handleRequest(kind, values, output, std::int32_t(count)))
        return AAX_ERROR_UNIMPLEMENTED;
    return AAX_SUCCESS;
}

AAX_Result AaxPluginAdapter::GetCurveDataDisplayRange(AAX_CTypeID type, float* xMin, float* xMax, float* yMin,
    float* yMax) const
{
    float range[4];
    if (type == AAX_eCurveType_Dynamics) {
        range[0] = -60.0f, range[1] = 0.0f, range[2] = -60.0f, range[3] = 0.0f;
    } else if (type == AAX_eCurveType_EQ) {
        range[0] = 10.0f, range[1] = 20000.0f, range[2] = -30.0f, range[3] = 30.0f;
    } else {
        return AAX_ERROR_UNIMPLEMENTED;
    }
    // Checked before the first write, so the host gets all four limits or none.
    if (xMin == nullptr || xMax == nullptr || yMin == nullptr || yMax == nullptr)
        return AAX_ERROR_INVALID_ARGUMENT;
    *xMin = range[0];
    *xMax = range[1];
    *yMin = range[2];
    *yMax = range[3];
    return AAX_SUCCESS;
}

// Hands out the plug-in object's address as block 0; the offline processor finds the instance this
// way. The size must match exactly, and the receiver borrows the object without owning it.
AAX_Result AaxPluginAdapter::GetCustomData(AAX_CTypeID block, std::uint32_t size, void* data,
    std::uint32_t* written) const
{
    GenericPlugin* object = plugin();
    if (block != 0 || size != sizeof(GenericPlugin*) || data == nullptr)
        return AAX_ERROR_UNIMPLEMENTED;
    if (object == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    std::memcpy(data, &object, sizeof(object));
    if (written != nullptr)
        *written = sizeof(object);
    return AAX_SUCCESS;
}

// Presets the reset request to 1, so a freshly reset field asks for a reset. Other fields are left
// as they came and still report success.
AAX_Result AaxPluginAdapter::ResetFieldData(AAX_CFieldIndex field, void* data, std::uint32_t size) const
{
    if (field == resetField && size == sizeof(std::int32_t) && data != nullptr) {
        const std::int32_t request = 1;
        std::memcpy(data, &request, sizeof(request));
    }
    return AAX_SUCCESS;
}

// --- Adapter operations -------------------------------------------------------------------------

void AaxPluginAdapter::automateParameter(std::int32_t index, float value)
{
    GenericPlugin* object = plugin();
    // Also guards the pending arrays below, which have pendingCount entries.
    if (object == nullptr || index < 0 || index >= pendingCount || !std::isfinite(value))
        return;
    // On the main thread the host can be told directly; elsewhere the change has to wait for idle.
    if (object->onMainThread()) {
        automateHost(index, value);
        return;
    }
    // A change the processor made itself (a MIDI controller) on the audio
    // thread: its own copy has it already; the plug-in object and the host
    // take it at the next idle call.
    pendingValues[std::size_t(index)].store(value);
    pendingFlags[std::size_t(index)].store(true, std::memory_order_release);
}

// Compares in normalized form, where host and plug-in share one scale, and sends only a real
// difference. This stops a value that came from the host from being sent back as new automation.
// If the current value can't be read, the new one is sent anyway.
void AaxPluginAdapter::automateHost(std::int32_t index, float value)
{
    const AbstractPluginParameter* p = plugin()->parameter(index);
    if (p == nullptr)
        return;
    const double n = double(p->normalise(value));
    const std::string id = parameterId(index);
    double current = 0.0;
    if (GetParameterNormalizedValue(id.c_str(), &current) != AAX_SUCCESS
        || std::fabs(current - n) > automationTolerance)
        SetParameterNormalizedValue(id.c_str(), n);
}

// An edit from the plug-in's side. The object takes the value first, then the host gets what the
// object now holds, so any adjustment made by setValue reaches the host too.
void AaxPluginAdapter::performEdit(std::int32_t index, float value)
{
    GenericPlugin* object = plugin();
    AbstractPluginParameter* p = object != nullptr ? object->parameter(index) : nullptr;
    if (p == nullptr || !std::isfinite(value))
        return;
    p->setValue(value, GenericPlugin::fromHost);
    SetParameterNormalizedValue(parameterId(index).c_str(), double(p->normalisedValue()));
}

// Tells the host that a control is held, so it can treat the following edits as one gesture. Each
// call needs a matching endEdit with the same index; an index the host has no parameter for is
// ignored.
void AaxPluginAdapter::beginEdit(std::int32_t index)
{
    if (AAX_IParameter* parameter = mParameterManager.GetParameterByID(parameterId(index).c_str()))
        parameter->Touch();
}

void AaxPluginAdapter::endEdit(std::int32_t index)
{
    if (AAX_IParameter* parameter = mParameterManager.GetParameterByID(parameterId(index).c_str()))
        parameter->Release();
}

// Does nothing before the instance exists; EffectInit reports the first latency itself.
void AaxPluginAdapter::latencyChanged()
{
    if (Controller() != nullptr && plugin() != nullptr)
        Controller()->SetSignalLatency(plugin()->latency());
}

void AaxPluginAdapter::presetNameChanged(std::int32_t)
{
    ++mNumPlugInChanges; // the host reads the preset-name chunk again
}

// Only the exchange happens under the lock. The old processor is kept in old and destroyed last,
// after the lock is released and the new one is wired, so its teardown never holds up a thread
// waiting for the lock.
void AaxPluginAdapter::installProcessor(std::unique_ptr<GenericPluginProcessor> replacement)
{
    if (!replacement || plugin() == nullptr)
        return;
    std::unique_ptr<GenericPluginProcessor> old;
    {
        std::lock_guard<ILock> guard(*adapterLock());
        old = replaceProcessor(std::move(replacement));
    }
    wireProcessor(); // rate, controller map and every value of the plug-in object
    const wave::Environment* environment = processor()->environment();
    // The new processor's environment may have another block size.
    zeros.assign(std::size_t(std::max(environment != nullptr ? environment->maxBlockSize() : 0, 1)), 0.0f);
    old.reset();
}

// --- Main-thread work ---------------------------------------------------------------------------

void AaxPluginAdapter::postSampleRate(float rate)
{
    // The rate goes in before its flag, as with the parameter values. Two calls before the next
    // idle leave only the later rate.
    pendingRate.store(rate, std::memory_order_relaxed);
    ratePending.store(true, std::memory_order_release);
}

// Must be called regularly by the main thread; until then, values and rates posted by other
// threads reach neither the plug-in object nor, for the processor's own changes, the host.
void AaxPluginAdapter::idle()
{
    GenericPlugin* object = plugin();
    if (object != nullptr) {
        if (ratePending.exchange(false, std::memory_order_acq_rel))
            object->setSampleRate(pendingRate.load(std::memory_order_relaxed));
        for (std::int32_t i = 0; i < pendingCount; ++i) {
            // The flag is cleared before the value is read. A value posted in between sets the
            // flag again and is handled in the next round at the latest, so the last one is not
            // lost.
            if (!pendingFlags[std::size_t(i)].exchange(false, std::memory_order_acq_rel))
                continue;
            const float value = pendingValues[std::size_t(i)].load();
            if (AbstractPluginParameter* parameter = object->parameter(i))
                parameter->setValue(value, GenericPlugin::fromHost);
            automateHost(i, value);
        }
    }
    // Runs even without an instance, since the queue belongs to the thread and not to this
    // adapter.
    AsyncEventQueue::pumpThread();
}
