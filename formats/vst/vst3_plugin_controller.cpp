/*
 * Serves as the host-facing half of a VST 3 plugin: it owns its own plugin instance, presents its
 * parameters as a list of host objects, and keeps the two in step. Host edits enter through
 * setParamNormalized() and go by way of the map to the plugin; plugin edits leave through
 * performEdit() and parameterChanged() to the host's handler. The connected peer is reached by
 * messages, sent by the adapter operations and received in notify(). After terminate() the plugin,
 * map and handlers are null, which is why so many methods test them first.
 */
#include "formats/vst/vst3_plugin_controller.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "core/channel_layout.h"
#include "core/io/binary_data.h"
#include "core/threads/async_event_queue.h"
#include "engine/quellix_plugin.h"
#include "formats/vst/variant_flags.h"
#include "formats/vst/vst3_plugin_editor.h"
#include "formats/vst/vst3_plugin_processor.h"
#include "formats/vst/vst3_state.h"
#include "plugin/midi/controller_mapping.h"
#include "plugin/midi/midi_record.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/state/plugin_settings.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr float valueEpsilon = 1.1920929e-7f;
constexpr std::int32_t featureContextInfo = 0x20;
constexpr std::int32_t quirkBulkRestart = 0x1;
constexpr std::int32_t quirkColourOrder = 0x4;

bool isSpecial(ParamID id)
{
    // Ids in this range have no entry in the parameter map, so callers must branch on this before
    // using an id as an entry number.
    return id >= vst3id::first && id <= vst3id::last;
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

} // namespace

Vst3PluginController::Vst3PluginController()
{
    plugin = createQuellixPlugin(chl::layoutStereo);
    plugin->setAdapter(this);
    // The map has to be built and named before createParameters() runs, because that copies the
    // entry names and values into the host's list.
    map = std::make_unique<HostParameterMap>(plugin.get());
    map->build();
    map->assignNames();
    createParameters();
}

Vst3PluginController::~Vst3PluginController()
{
    // The plugin is detached first so that its destruction cannot call back into a half-destroyed
    // controller. After terminate() these pointers are already null, so nothing is released twice.
    if (plugin)
        plugin->setAdapter(nullptr);
    plugin.reset();
    map.reset();
    if (handler != nullptr)
        handler->release();
    if (handler2 != nullptr)
        handler2->release();
}

void Vst3PluginController::pump()
{
    AsyncEventQueue::pumpThread();
}

// --- FUnknown -----------------------------------------------------------------------------------------

tresult Vst3PluginController::queryInterface(const TUID iid, void** obj)
{
    if (obj == nullptr)
        return kInvalidArgument;
    void* found = nullptr;
    // Each interface is a separate base with its own address, so the pointer must be cast to the
    // exact type before it becomes a void pointer. The three ids here share one cast, which gives
    // the object a single FUnknown identity.
    if (sameId(iid, FUnknown_iid) || sameId(iid, IPluginBase_iid) || sameId(iid, IEditController_iid))
        found = static_cast<IEditController*>(this);
    else if (sameId(iid, IEditController2_iid))
        found = static_cast<IEditController2*>(this);
    else if (sameId(iid, IConnectionPoint_iid))
        found = static_cast<IConnectionPoint*>(this);
    else if (sameId(iid, IMidiMapping_iid))
        found = static_cast<IMidiMapping*>(this);
    else if (sameId(iid, IUnitInfo_iid))
        found = static_cast<IUnitInfo*>(this);
    else if (sameId(iid, ChannelContext::IInfoListener_iid))
        found = static_cast<ChannelContext::IInfoListener*>(this);
    else if (sameId(iid, Presonus::IGainReductionInfo_iid) && plugin && plugin->markedLevelSource(0) >= 0)
        found = static_cast<Presonus::IGainReductionInfo*>(this);
    else if (sameId(iid, Presonus::IContextInfoHandler_iid) && plugin && plugin->info().has(featureContextInfo))
        found = static_cast<Presonus::IContextInfoHandler*>(this);
    *obj = found;
    // By now the caller's pointer is already written, as null for an unknown interface. A
    // reference is added only when something was found.
    if (found == nullptr)
        return kNoInterface;
    addRef();
    return kResultOk;
}

uint32 Vst3PluginController::addRef()
{
    return references.add();
}

uint32 Vst3PluginController::release()
{
    // The remaining count is held in a local because no member may be touched once the object has
    // deleted itself.
    const uint32 left = references.drop();
    if (left == 0)
        delete this;
    return left;
}

// --- Lifecycle ------------------------------------------------------------------------------------------

tresult Vst3PluginController::initialize(FUnknown* context)
{
    // The context is stored before the quirks are worked out, since the host's name is read from
    // it.
    const tresult result = base.setContext(context) ? kResultOk : kResultFalse;
    applyHostQuirks();
    return result;
}

void Vst3PluginController::applyHostQuirks()
{
    // Starting from zero keeps bits of an earlier host from surviving a second initialize(). The
    // value 3 includes the bulk restart bit, and 4 is the colour order bit.
    quirks = 0;
    const std::string name = getHostName(base.context());
    if (startsWith(name, "Cubase") || startsWith(name, "Nuendo"))
        quirks |= 3;
    else if (startsWith(name, "Bitwig") || startsWith(name, "Ableton Live"))
        quirks |= 4;
}

tresult Vst3PluginController::terminate()
{
    pump();
    // Views the host still holds lose their editor and this controller.
    const std::vector<Vst3PluginEditor*> open = views;
    // The loop runs over the copy because removeView() erases from the member list, which would
    // invalidate the iteration if a view called it while being detached.
    views.clear();
    for (Vst3PluginEditor* view : open) {
        view->removedFromParent();
        view->clearController();
    }
    if (plugin)
        plugin->setAdapter(nullptr);
    plugin.reset();
    map.reset();
    if (handler != nullptr)
        handler->release();
    if (handler2 != nullptr)
        handler2->release();
    // Nulling the handlers keeps the destructor from releasing them a second time and turns later
    // edit notifications into no-ops.
    handler = nullptr;
    handler2 = nullptr;
    base.dropContext();
    if (IConnectionPoint* other = base.peer())
        base.disconnectPeer(other);
    return kResultOk;
}

tresult Vst3PluginController::setComponentHandler(IComponentHandler* newHandler)
{
    // An unchanged handler is left alone: releasing it before taking it again could drop its last
    // reference.
    if (newHandler == handler)
        return kResultTrue;
    if (handler != nullptr)
        handler->release();
    if (handler2 != nullptr)
        handler2->release();
    handler = newHandler;
    handler2 = nullptr;
    if (handler != nullptr) {
        handler->addRef();
        // A successful queryInterface() already hands over a reference, so the second handler gets
        // no addRef() here but still needs its own release(). It stays null on hosts without that
        // interface.
        void* second = nullptr;
        if (handler->queryInterface(iidOf(IComponentHandler2_iid), &second) == kResultOk)
            handler2 = static_cast<IComponentHandler2*>(second);
    }
    return kResultTrue;
}

IPlugView* Vst3PluginController::createView(FIDString name)
{
    pump();
    if (name == nullptr || std::strcmp(name, "editor") != 0 || !plugin)
        return nullptr;
    // The list keeps a plain pointer and takes no reference of its own. It exists so that
    // terminate() can reach views the host still holds, so a view must be taken out through
    // removeView() before it dies.
    auto* view = new Vst3WindowsEditor(this);
    views.push_back(view);
    return view;
}

void Vst3PluginController::removeView(Vst3PluginEditor* view)
{
    views.erase(std::remove(views.begin(), views.end(), view), views.end());
}

// --- Parameter objects ------------------------------------------------------------------------------------

void Vst3PluginController::addParameter(ParamID id, const std::string& title, int32 steps, double defaultValue,
    UnitID unit, int32 flags, double value)
{
    ParameterObject object;
    object.info.id = id;
    vst3::toHostText(title, object.info.title);
    object.info.stepCount = steps;
    object.info.defaultNormalizedValue = defaultValue;
    object.info.unitId = unit;
    object.info.flags = flags;
    object.value = value;
    // The size before the push is the position the new object will get, so this line must come
    // before push_back(). The host lists parameters by that position but addresses them by id.
    parameterIndex[id] = parameters.size();
    parameters.push_back(object);
}

void Vst3PluginController::createParameters()
{
    parameters.clear();
    parameterIndex.clear();
    // Map entries come first and use their entry number as ParamID. The rest of the class relies
    // on this when it casts between the two, so nothing may be added ahead of this loop under
    // those ids.
    for (std::int32_t e = 0; e < map->entryCount(); ++e) {
        const HostParameterEntry& entry = map->entry(e);
        const AbstractPluginParameter* p = plugin->parameter(entry.parameter);
        int32 steps = 0;
        int32 flags = 0;
        UnitID unit = 0;
        if (p != nullptr) {
            if (p->kind() == AbstractPluginParameter::Indexed) {
                auto end = [&](int g) {
                    const int last = p->generationEnd(g);
                    return last == -1 ? p->maxValue() : float(last);
                };
                // The step count covers just this entry's generation: the distance from the
                // minimum to its end, less the distance to the end of the generation before. With
                // minimum 0, a first generation ending at 5 and an open second one with maximum 9,
                // the entries get 5 and 9 - 5 = 4 steps.
                steps = int32(end(entry.generation) - p->minValue());
                if (entry.generation >= 1 && p->generationEnd(entry.generation - 1) != -1)
                    steps -= int32(float(p->generationEnd(entry.generation - 1)) - p->minValue());
            }
            if (p->automatable())
                flags |= ParameterInfo::kCanAutomate;
            // Stepped parameters are lists of named values.
            if (steps > 0)
                flags |= ParameterInfo::kIsList;
            // The owner's group number becomes the unit id, matching the numbering in
            // getUnitInfo(). Negative groups, and parameters without an owner, land in root unit
            // 0.
            if (const GenericParameterOwner* owner = p->owner())
                unit = std::max(owner->groupId(), 0);
        }
        addParameter(ParamID(e), entry.name, steps, map->defaultValueFor(e), unit, flags, entry.hostValue);
    }
    addParameter(vst3id::hostBypass, "Host Bypass", 1, 0.0, 0, ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass,
        0.0);
    for (ParamID id = vst3id::midiLearn; id <= vst3id::partialReset; ++id)
        addParameter(id, "Internal", 0, 0.0, 0, 0, 0.0);
    // The gain-reduction readout is an output: neither automatable nor read-only.
    addParameter(vst3id::gainReduction, "MIDI CC", 0, 0.0, 0, 0, 0.0);
    addParameter(vst3id::pitchBend, "Pitch Bend", 0, 0.0, 0, 0, 0.0);
    addParameter(vst3id::channelPressure, "Channel Pressure", 0, 0.0, 0, 0, 0.0);
    for (ParamID n = 0; n < 128; ++n)
        addParameter(vst3id::firstController + n, "MIDI CC", 0, 0.0, 0, 0, 0.0);
    // 127 steps give 128 values, the same number of programs that getProgramListInfo() announces.
    addParameter(vst3id::programChangeIn, "MIDI CC", 127, 0.0, 0,
        ParameterInfo::kCanAutomate | ParameterInfo::kIsList | ParameterInfo::kIsProgramChange, 0.0);
    // The step count equals the factor by which setParamNormalized() multiplies this parameter to
    // recover bank and program, so the two must change together.
    addParameter(vst3id::programChangeOut, "Internal", 4194304, 0.0, 0,
        ParameterInfo::kIsReadOnly | ParameterInfo::kIsList | ParameterInfo::kIsHidden, 0.0);
}

Vst3PluginController::ParameterObject* Vst3PluginController::parameterObject(ParamID id)
{
    // The result points into the vector, so it is good only until another parameter is added or
    // the list is rebuilt. An unknown id gives null.
    auto it = parameterIndex.find(id);
    return it != parameterIndex.end() ? &parameters[it->second] : nullptr;
}

bool Vst3PluginController::setObjectValue(ParamID id, double value)
{
    ParameterObject* object = parameterObject(id);
    if (object == nullptr)
        return false;
    // NaN is caught separately because clamp() would let it through: every comparison with it is
    // false. The return value tells whether the stored value really changed, so an unknown id and
    // an equal value both give false.
    const double clamped = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    if (clamped == object->value)
        return false;
    object->value = clamped;
    return true;
}

int32 Vst3PluginController::getParameterCount()
{
    return int32(parameters.size());
}

tresult Vst3PluginController::getParameterInfo(int32 index, ParameterInfo& info)
{
    // The index is a position in the list and not a ParamID.
    if (index < 0 || std::size_t(index) >= parameters.size())
        return kInvalidArgument;
    info = parameters[std::size_t(index)].info;
    return kResultOk;
}

ParamValue Vst3PluginController::getParamNormalized(ParamID id)
{
    const ParameterObject* object = parameterObject(id);
    return object != nullptr ? object->value : 0.0;
}

tresult Vst3PluginController::getParamStringByValue(ParamID id, ParamValue value, String128 string)
{
    if (string == nullptr)
        return kInvalidArgument;
    pump();
    std::string text;
    // The value is rounded at the half: 0.5 becomes 1 and reads as bypassed, while 0.49 becomes 0.
    if (id == vst3id::hostBypass)
        text = int(float(value) + 0.5f) > 0 ? "Bypassed" : "Not Bypassed";
    else if (isSpecial(id))
        text = "-";
    else if (map && id < ParamID(map->entryCount()))
        text = map->valueText(std::int32_t(id), float(value));
    else
        return kInvalidArgument;
    vst3::toHostText(text, string);
    return kResultOk;
}

tresult Vst3PluginController::getParamValueByString(ParamID id, TChar* string, ParamValue& value)
{
    pump();
    if (isSpecial(id)) {
        value = 0.0;
        return kResultOk;
    }
    if (string == nullptr || !map)
        return kResultFalse;
    float x = 0.0f;
    // At most 127 characters of the host's text are parsed. On failure the caller's value is left
    // as it was.
    if (id >= ParamID(map->entryCount()) || !map->parseValueText(std::int32_t(id), vst3::fromHostText(string, 127), x))
        return kResultFalse;
    value = x;
    return kResultOk;
}

ParamValue Vst3PluginController::normalizedParamToPlain(ParamID id, ParamValue value)
{
    // Special parameters have no plain range of their own, so normalized and plain values are the
    // same in both directions.
    if (isSpecial(id))
        return value;
    if (!map || id >= ParamID(map->entryCount()))
        return 0.0;
    const AbstractPluginParameter* p = map->parameterOf(std::int32_t(id));
    if (p == nullptr)
        return 0.0;
    float plain = 0.0f;
    // Each generation of a parameter has its own host scale, so the entry's generation goes into
    // the conversion. A value that is not finite or cannot be converted falls back to the
    // parameter's minimum.
    if (!std::isfinite(value) || !p->fromHostValue(float(value), map->entry(std::int32_t(id)).generation, plain))
        return p->minValue();
    return plain;
}

ParamValue Vst3PluginController::plainParamToNormalized(ParamID id, ParamValue plain)
{
    if (isSpecial(id))
        return plain;
    if (!map || id >= ParamID(map->entryCount()) || !std::isfinite(plain))
        return 0.0;
    return map->hostValueFor(std::int32_t(id), float(plain));
}

tresult Vst3PluginController::setParamNormalized(ParamID id, ParamValue value)
{
    pump();
    if (isSpecial(id)) {
        ParameterObject* object = parameterObject(id);
        // Repeats of the same value are swallowed, so one message does not trigger its action
        // twice. The comparison is written as a negated "greater than" so that NaN, for which it
        // is false, is ignored too.
        if (object == nullptr || !(std::fabs(float(value) - float(object->value)) > valueEpsilon))
            return kResultOk;
        setObjectValue(id, value);
        if (id == vst3id::midiLearn && plugin) {
            // The low byte of the value in 65536ths holds the controller number plus one. A value
            // of 65/65536 gives controller 64, and 321/65536 does too, because the bits above the
            // low byte are masked off. A low byte of 0 gives -1, meaning no controller.
            const int c = (int(std::lround(float(value) * 65536.0f)) & 0xFF) - 1;
            // Only real controller numbers reach the editor.
            if (c >= 0 && c <= 127)
                plugin->notifyEditor(GenericPlugin::midiActivity, c);
        } else if (id == vst3id::programChangeOut && plugin && std::isfinite(value) && value >= 0.0 && value <= 1.0) {
            // The scaled integer carries the bank above bit 8 and the program in the low byte:
            // 517/4194304 gives 517, which is bank 2 and program 5. The range test above keeps the
            // conversion to an integer within bounds.
            const auto o = std::int32_t(value * 4194304.0);
            const std::int32_t bank = o >> 8;
            const std::int32_t program = o & 0xFF;
            const GenericPlugin::SharedSettings* shared = GenericPlugin::sharedSettings();
            if (shared != nullptr && shared->enableMidiProgramChanges.get()) {
                // With a queue the change is posted, packed again as bank * 256 + program, so the
                // load does not run inside this host call. Without one it is loaded at once.
                if (AsyncEventQueue* queue = plugin->asyncQueue())
                    queue->post(GenericPlugin::asyncProgramChange, std::intptr_t(bank) * 256 + program);
                else
                    plugin->loadProgram(bank, program);
            }
        }
        return kResultOk;
    }
    if (!map || id >= ParamID(parameters.size()) || id >= ParamID(map->entryCount()))
        return kResultFalse;
    // The map and the host object receive the same clamped value, so getParamNormalized() agrees
    // with what was passed on to the map.
    const double clamped = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    map->setFromHost(std::int32_t(id), float(clamped));
    setObjectValue(id, clamped);
    return kResultOk;
}

// --- MIDI mapping and units --------------------------------------------------------------------------

tresult Vst3PluginController::getMidiControllerAssignment(int32, int16, CtrlNumber number, ParamID& id)
{
    // Bus and channel are not looked at, so all MIDI channels share one set of parameters.
    // Aftertouch and pitch bend have numbers above the 128 ordinary controllers and get ids of
    // their own; controller 7 maps to firstController + 7.
    if (number == kAfterTouch) {
        id = vst3id::channelPressure;
        return kResultOk;
    }
    if (number == kPitchBend) {
        id = vst3id::pitchBend;
        return kResultOk;
    }
    if (number >= 0 && number <= 127) {
        id = vst3id::firstController + ParamID(number);
        return kResultOk;
    }
    return kResultFalse;
}

int32 Vst3PluginController::getUnitCount()
{
    // Units are the plugin's interned strings, with index 0 standing for the root. At least one is
    // reported, even after the plugin is gone, because the root must exist.
    return plugin ? int32(std::max<std::size_t>(plugin->internedStrings().size(), 1)) : 1;
}

tresult Vst3PluginController::getUnitInfo(int32 index, UnitInfo& info)
{
    info.id = index;
    info.parentUnitId = index == 0 ? kNoParentUnitId : kRootUnitId;
    std::string name = "Root";
    if (plugin && index > 0 && std::size_t(index) < plugin->internedStrings().size())
        name = plugin->internedStrings()[std::size_t(index)];
    vst3::toHostText(name, info.name);
    // Only the root refers to a program list, and its id 0 is the one getProgramListInfo() fills
    // in.
    info.programListId = index == 0 ? 0 : kNoProgramListId;
    return kResultOk;
}

tresult Vst3PluginController::getProgramListInfo(int32, ProgramListInfo& info)
{
    info.id = 0;
    info.programCount = 128;
    return kResultOk;
}

// --- Track information ---------------------------------------------------------------------------------

tresult Vst3PluginController::setChannelContextInfos(IAttributeList* list)
{
    // Track details come from one of two sources, and the first to be marked in trackSource shuts
    // the other out: 1 is this call and 2 is notifyContextInfoChange(). This keeps two
    // descriptions from overwriting each other.
    if (list == nullptr || trackSource == 2 || !plugin)
        return kResultFalse;
    trackSource = 1;
    bool any = false;
    TChar name[257] = {};
    // The size is given in bytes for 256 characters. The 257th element is kept for the terminator,
    // in case the host fills the whole buffer.
    if (list->getString(ChannelContext::kChannelNameKey, name, sizeof(TChar) * 256) == kResultOk) {
        name[256] = 0;
        int64 length = 0;
        // When the host also states a length from 0 to 127, the name is cut there; other lengths
        // are ignored and the terminator decides.
        if (list->getInt(ChannelContext::kChannelNameLengthKey, length) == kResultOk && length >= 0 && length <= 127)
            name[length] = 0;
        track.trackName = vst3::fromHostText(name, 256);
        any = true;
    }
    int64 index = 0;
    if (list->getInt(ChannelContext::kChannelIndexKey, index) == kResultOk) {
        int64 order = 0;
        if (list->getInt(ChannelContext::kChannelIndexNamespaceOrderKey, order) != kResultOk)
            order = 0;
        track.path = {std::int32_t(order), std::int32_t(index)};
        any = true;
    }
    int64 colour = 0;
    if (list->getInt(ChannelContext::kChannelColorKey, colour) == kResultOk) {
        track.trackColour = std::int32_t(colour);
        any = true;
    }
    // The plugin is told once, after all the fields have been read. Fields the host did not supply
    // keep their values from an earlier call.
    if (any)
        plugin->updateTrackContext(track);
    return kResultOk;
}

void Vst3PluginController::notifyContextInfoChange()
{
    if (trackSource == 1 || handler == nullptr || !plugin)
        return;
    trackSource = 2;
    void* found = nullptr;
    if (handler->queryInterface(iidOf(Presonus::IContextInfoProvider_iid), &found) != kResultOk || found == nullptr)
        return;
    auto* provider = static_cast<Presonus::IContextInfoProvider*>(found);
    bool any = false;
    TChar text[129] = {};
    if (provider->getContextInfoString(text, 128, "name") == kResultOk) {
        track.trackName = vst3::fromHostText(text, 128);
        any = true;
    }
    int32 index = 0;
    if (provider->getContextInfoValue(index, "index") == kResultOk) {
        int32 main = 0;
        const bool isMain = provider->getContextInfoValue(main, "main") == kResultOk && main != 0;
        // The first number of the path is 1 for a main channel and 0 otherwise; a host that does
        // not answer "main" counts as 0.
        track.path = {isMain ? 1 : 0, index};
        any = true;
    }
    int32 colour = 0;
    if (provider->getContextInfoValue(colour, "color") == kResultOk) {
        const auto c = std::uint32_t(colour);
        const std::uint32_t b3 = c >> 24, b2 = (c >> 16) & 0xFF, b1 = (c >> 8) & 0xFF, b0 = c & 0xFF;
        // The four bytes are rearranged according to the host. For 0x11223344 the quirk order
        // gives 0x44112233 and the usual order 0x11443322.
        const std::uint32_t ordered = (quirks & quirkColourOrder) != 0 ? (b0 << 24) | (b3 << 16) | (b2 << 8) | b1
                                                                       : (b3 << 24) | (b0 << 16) | (b1 << 8) | b2;
        track.trackColour = std::int32_t(ordered);
        any = true;
    }
    TChar document[129] = {};
    if (provider->getContextInfoString(document, 128, "documentID") == kResultOk) {
        track.document = vst3::fromHostText(document, 128);
        any = true;
    }
    if (any)
        plugin->updateTrackContext(track);
    // This gives back the reference obtained from queryInterface(), so any exit added after that
    // point must release it as well.
    provider->release();
}

double Vst3PluginController::getGainReductionValueInDb()
{
    const ParameterObject* object = parameterObject(vst3id::gainReduction);
    // The stored 0 to 1 range spans 0 to -180 dB, so 0.1 reads as -18 dB.
    return object != nullptr ? -180.0 * object->value : 0.0;
}

// --- State --------------------------------------------------------------------------------------------------

tresult Vst3PluginController::setComponentState(IBStream* state)
{
    pump();
    if (!plugin || !map)
        return kResultFalse;
    vst3::ComponentStateResult read;
    const tresult result = vst3::readComponentState(state, *plugin, plugin.get(), read);
    if (result != kResultOk)
        return result;
    std::vector<std::int32_t> changed;
    // Reading the state changed the plugin directly, so the map is compared with it and the
    // entries that differ are copied to the host objects. No performEdit() is sent for them, since
    // the state came from the host.
    map->refreshValues(&changed);
    for (std::int32_t e : changed)
        setObjectValue(ParamID(e), map->entry(e).hostValue);
    setObjectValue(vst3id::hostBypass, read.bypass);
    if (read.listForm)
        plugin->setPresetName(read.presetName, -1);
    return kResultOk;
}

tresult Vst3PluginController::getState(IBStream* state)
{
    pump();
    std::string bytes;
    if (!plugin || state == nullptr || !vst3::writeControllerState(*plugin, editorScale, bytes))
        return kResultFalse;
    return vst3::writeStreamTo(bytes, state);
}

tresult Vst3PluginController::setState(IBStream* state)
{
    pump();
    std::string bytes;
    if (!plugin || !vst3::readStreamToEnd(bytes, state))
        return kResultFalse;
    float scale = 0.0f;
    bool hasScale = false;
    if (!vst3::readControllerState(*plugin, bytes, scale, hasScale))
        return kResultFalse;
    // A scale set since this controller was made wins over the stored one.
    if (hasScale && std::fabs(editorScale) <= valueEpsilon)
        editorScale = scale;
    stateSet = true;
    return kResultOk;
}

// --- Messages ------------------------------------------------------------------------------------------------

tresult Vst3PluginController::connect(IConnectionPoint* other)
{
    const tresult result = base.connectPeer(other);
    if (result != kResultOk || !plugin)
        return result;
    std::string values;
    for (int i = 0; i < plugin->parameterCount(); ++i) {
        const AbstractPluginParameter* p = plugin->parameter(i);
        // Every index contributes four bytes, and a missing parameter contributes 0, so that the
        // position of each value still identifies its parameter.
        const float v = p != nullptr ? p->value() : 0.0f;
        values.append(reinterpret_cast<const char*>(&v), sizeof(v));
    }
    base.sendStreamMessage("KL_Msg_DefaultParameterState", values);
    const PresetState* preset = plugin->presetState();
    base.sendStreamMessage("KL_Msg_PresetName", preset != nullptr ? preset->name.get() : std::string());
    sendControllerMapping();
    base.sendIntMessage("KL_Msg_ProcessStateRequest", 0);
    return kResultOk;
}

void Vst3PluginController::sendControllerMapping()
{
    const ControllerMapping* mapping = plugin ? plugin->globalControllerMapping() : nullptr;
    if (mapping == nullptr)
        return;
    std::ostringstream out;
    BinaryDataWriter writer(&out);
    mapping->write(writer);
    base.sendStreamMessage("KL_Msg_ControllerMapping", out.str());
}

tresult Vst3PluginController::notify(IMessage* message)
{
    if (message == nullptr)
        return kInvalidArgument;
    pump();
    const char* id = message->getMessageID();
    IAttributeList* attributes = message->getAttributes();
    if (id == nullptr || attributes == nullptr || !plugin)
        return kResultFalse;
    const std::string name = id;
    int64 value = 0;
    if (name == "KL_Msg_RealTimeData") {
        const void* data = nullptr;
        uint32 size = 0;
        if (attributes->getBinary(vst3::dataAttribute, data, size) != kResultOk || data == nullptr)
            return kResultFalse;
        // The bytes are copied into a stream of their own, and the channel count at the front is
        // checked before the rest is read.
        std::istringstream in(std::string(static_cast<const char*>(data), size));
        BinaryDataReader reader(&in);
        const std::int32_t channels = reader.readInt32();
        // Data of another layout (it changed meanwhile) is dropped.
        if (reader.good() && channels == chl::getLayoutChannels(plugin->channelLayout()))
            plugin->readProcessData(reader);
        return kResultOk;
    }
    if (name == "KL_Msg_SampleRate" && attributes->getInt(vst3::dataAttribute, value) == kResultOk) {
        // The range is checked on the 64-bit value, before it is narrowed to a float.
        if (value > 0 && value <= 10000000)
            plugin->setSampleRate(float(value));
    } else if (name == "KL_Msg_ChannelLayout" && attributes->getInt(vst3::dataAttribute, value) == kResultOk) {
        if (value >= 0 && value < chl::layoutCount)
            plugin->setChannelConfiguration(std::int32_t(value));
    } else if (name == "KL_Msg_LatencyApplied") {
        // latencyChanged() only informs the peer. The host is asked to read the latency again when
        // this message arrives, not when the plugin first reports the change.
        if (handler != nullptr)
            handler->restartComponent(kLatencyChanged);
    }
    return kResultFalse;
}

// --- Adapter operations -------------------------------------------------------------------------------------

void Vst3PluginController::beginEdit(std::int32_t index)
{
    if (handler == nullptr || !map)
        return;
    // One plugin parameter can be shown to the host as several chained entries. The whole chain is
    // opened, because performEdit() may start at any of them depending on the value.
    for (std::int32_t e = map->firstEntry(index); map->validEntry(e); e = map->entry(e).next)
        handler->beginEdit(ParamID(e));
}

void Vst3PluginController::performEdit(std::int32_t index, float value)
{
    if (!map || !std::isfinite(value))
        return;
    // Editing starts at the entry that is active for this value and runs on to the end of the
    // chain, leaving earlier entries untouched. The object and the map are updated before the host
    // is told, so a host that reads back during the call sees the new value. Without a handler the
    // local copies still follow.
    for (std::int32_t e = map->activeEntryFor(index, value); map->validEntry(e); e = map->entry(e).next) {
        const float h = map->hostValueFor(e, value);
        setObjectValue(ParamID(e), h);
        map->setFromHost(e, h);
        if (handler != nullptr)
            handler->performEdit(ParamID(e), h);
    }
}

void Vst3PluginController::endEdit(std::int32_t index)
{
    if (handler == nullptr || !map)
        return;
    // This must walk the same chain as beginEdit(), or the host would be left with an edit that
    // never ends.
    for (std::int32_t e = map->firstEntry(index); map->validEntry(e); e = map->entry(e).next)
        handler->endEdit(ParamID(e));
}

void Vst3PluginController::parameterChanged(std::int32_t index)
{
    if (!plugin || !map)
        return;
    // An index of zero or more names one parameter. Negative values mean that many may have
    // changed, and two of them also request a reset signal at the end.
    if (index >= 0) {
        if (const AbstractPluginParameter* p = plugin->parameter(index))
            performEdit(index, p->value());
        return;
    }
    std::vector<std::int32_t> changed;
    map->refreshValues(&changed);
    if (handler != nullptr) {
        for (std::int32_t e : changed) {
            setObjectValue(ParamID(e), map->entry(e).hostValue);
            if ((quirks & quirkBulkRestart) == 0)
                handler->performEdit(ParamID(e), map->entry(e).hostValue);
        }
        // Hosts with this quirk get a single restart in place of one edit per entry. The objects
        // are updated in the loop first, because the host answers the restart by reading the
        // values again.
        if ((quirks & quirkBulkRestart) != 0 && !changed.empty())
            handler->restartComponent(kParamValuesChanged);
    }
    if (index == GenericPlugin::allParametersFullReset)
        nudgeSpecialParameter(2);
    else if (index == GenericPlugin::allParametersPartialReset)
        nudgeSpecialParameter(3);
}

void Vst3PluginController::nudgeSpecialParameter(int n)
{
    ParameterObject* object = parameterObject(vst3id::first + ParamID(n));
    if (object == nullptr)
        return;
    // The value itself means nothing; what counts is that it differs each time, so that the host
    // passes it on as a change. It moves by 1/65536 per call, and after 65535/65536 it wraps to 0,
    // so it stays below 1.
    const long step = (std::lround(object->value * 65536.0) + 1) % 65536;
    object->value = double(step) / 65536.0;
    if (handler != nullptr)
        handler->performEdit(object->info.id, object->value);
}

void Vst3PluginController::presetNameChanged(std::int32_t what)
{
    // Only a value of 0 sends the name to the peer, but every call marks the project as changed on
    // hosts that offer the second handler.
    if (what == 0 && plugin) {
        const PresetState* preset = plugin->presetState();
        base.sendStreamMessage("KL_Msg_PresetName", preset != nullptr ? preset->name.get() : std::string());
    }
    if (handler2 != nullptr)
        handler2->setDirty(1);
}

void Vst3PluginController::latencyChanged()
{
    if (plugin)
        base.sendIntMessage("KL_Msg_LatencyChange", plugin->latency());
}

void Vst3PluginController::sendMidiMessage(const MidiRecord& message)
{
    // The three MIDI bytes are packed into one integer with the status lowest. A note-on with
    // status 144, key 60 and velocity 100 becomes 144 + 15360 + 6553600 = 6569104.
    base.sendIntMessage("KL_Msg_MidiMessage",
        std::int64_t(message.status) + std::int64_t(message.data1) * 256 + std::int64_t(message.data2) * 65536);
}

void Vst3PluginController::exchangeRealTimeData(std::int32_t)
{
    if (!plugin)
        return;
    std::ostringstream out;
    BinaryDataWriter writer(&out);
    // Pending meter resets travel with the request for new data, so both reach the peer in one
    // message.
    plugin->writeMeterResets(writer);
    base.sendStreamMessage("KL_Msg_RealTimeRequest", out.str());
}

void Vst3PluginController::sendGenericData(std::int32_t id, std::intptr_t value)
{
    // The value is the data as bytes in a string.
    const auto* bytes = reinterpret_cast<const std::string*>(value);
    // The integer is really a pointer to a string, which the caller must keep alive until this
    // returns. Without a peer no message is allocated.
    if (bytes == nullptr || base.peer() == nullptr)
        return;
    IMessage* message = base.allocateMessage();
    if (message == nullptr)
        return;
    message->setMessageID("KL_Msg_GenericPluginData");
    if (IAttributeList* attributes = message->getAttributes()) {
        attributes->setBinary(vst3::dataAttribute, bytes->data(), uint32(bytes->size()));
        attributes->setInt(vst3::dataIdAttribute, id);
    }
    base.peer()->notify(message);
    // The allocated message carries a reference that belongs to this method, which is dropped once
    // the peer's notify() has returned.
    message->release();
}

void Vst3PluginController::controllerMappingChanged()
{
    sendControllerMapping();
}
