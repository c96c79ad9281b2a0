/*
 * Translates VST 2 host calls into work on a plug-in object and a processor, and reports their
 * changes back to the host as automation. Host parameter numbers are entries of the parameter map,
 * where one plug-in parameter can own a chain of entries. A value that arrives off the main thread
 * goes to the processor at once and waits in an atomic slot until pumpMainThread hands it to the
 * map. Audio runs through processReplacing, which puts channels in the processor's order; the
 * accumulating path calls it on scratch buffers and adds the result. The constructor and a layout
 * change both set the channel counts first and then allocate the scratch.
 */
#include "formats/vst/vst2_plugin_adapter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <sstream>

#include "core/channel_layout.h"
#include "core/error_result.h"
#include "core/io/binary_data.h"
#include "core/io/registry_serializer.h"
#include "core/release_assert.h"
#include "core/threads/async_event_queue.h"
#include "engine/quellix_plugin.h"
#include "engine/quellix_processor.h"
#include "formats/vst/vst2_windows_editor.h"
#include "formats/vst/vst3_state.h"
#include "formats/vst/vst_midi.h"
#include "formats/vst/vst_layouts.h"
#include "formats/vst/vst_product.h"
#include "platform/module.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/presets/preset_entry.h"
#include "plugin/state/plugin_settings.h"

namespace {

constexpr std::int32_t featureMono = 0x2;
constexpr std::int32_t featureMultichannel = 0x4;
constexpr std::int32_t featureSideChain = 0x8;
constexpr std::int32_t featureProgramChunks = 0x80;
constexpr std::int32_t setFromHostFlags = 1;
// Names and display texts: at most this many bytes with the terminator.
constexpr std::size_t textLimit = 64;
// Longer blocks are split, so this cap costs extra passes and no audio. With 16 channels the
// scratch stays at or below 512 KiB.
constexpr std::int32_t maxScratchLength = 8192;
// Limits how far processEvents walks the host's event list, whatever count the host reports.
constexpr std::int32_t maxEventCount = 1 << 16;

// Packs four characters with the first in the top byte, so "Kelv" becomes 0x4B656C76. Going
// through uint8_t keeps a character above 0x7F from sign-extending into the other bytes.
constexpr std::int32_t fourCc(const char (&text)[5])
{
    return std::int32_t((std::uint32_t(std::uint8_t(text[0])) << 24) | (std::uint32_t(std::uint8_t(text[1])) << 16)
        | (std::uint32_t(std::uint8_t(text[2])) << 8) | std::uint32_t(std::uint8_t(text[3])));
}

// Copies text into a buffer of size bytes, ending on a whole UTF-8 character.
void copyBounded(const std::string& text, char* out, std::size_t size)
{
    // This check must come first, because size - 1 below would wrap around for a size of zero.
    if (out == nullptr || size == 0)
        return;
    std::size_t n = std::min(text.size(), size - 1);
    // A cut may fall inside a multi-byte character, so n moves back to that character's first
    // byte. For the bytes 61 62 C3 A9 and size 4, n starts at 3, text[3] is a continuation byte, n
    // becomes 2 and "ab" is copied.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

std::string fileNameOf(const std::string& path)
{
    // Both separators count, and a path without either is returned whole.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::int32_t Vst2PluginAdapter::defaultLayoutForChannels(std::int32_t channels)
{
    // The index is the channel count, and slot 0 is a filler the range check never reaches. Two
    // channels give layout 1, six give 6 and eight give 11.
    static constexpr std::int32_t table[17] = {-1, 0, 1, 2, 3, 5, 6, 9, 11, 19, 20, 21, 22, 25, 26, 27, 28};
    return channels >= 1 && channels <= 16 ? table[channels] : -1;
}

Vst2PluginAdapter::Vst2PluginAdapter(audioMasterCallback host, VariantFlags variant)
    : Vst2EffectBase(host), variantFlags(variant & (variantMono | variantSideChain))
{
    // Without a host, construction ends here with no map and no halves set, which is why later
    // methods test plugin(), processor() and map before use.
    if (host == nullptr)
        return;
    // Must run before the side-chain default and the initial delay are decided, since both depend
    // on the quirk bits.
    detectHostQuirks();
    const std::int32_t n = (variantFlags & variantMono) != 0 ? 1 : 2;
    VstSpeakerArrangement initial{};
    initial.type = n == 1 ? kSpeakerArrMono : kSpeakerArrStereo;
    initial.numChannels = n;
    setArrangement(initial);
    const std::int32_t layout = defaultLayoutForChannels(n);

    // Both halves get the same layout number, and later changes have to keep them equal because
    // processReplacing picks its channel order from the processor's layout.
    setHalves(createQuellixPlugin(layout), std::make_unique<QuellixProcessor>(layout));
    GenericPlugin* object = plugin();
    const GenericPluginInfo& info = object->info();
    outputCount = chl::getLayoutChannels(object->channelLayout());
    if (info.type == GenericPluginInfo::soundSource) {
        setFlag(effFlagsIsSynth, true);
        inputCount = 0;
    } else {
        // The variant decides the side chain in these two cases; otherwise the plug-in object's
        // own setting stands.
        if ((pluginsettings::moduleFlags() & pluginsettings::vst2DefaultToNoSideChain) != 0
            || (quirks & quirkSideChainOnlyInVariant) != 0)
            object->setSideChainEnabled((variantFlags & variantSideChain) != 0);
        inputCount = outputCount;
        // The side chain is as wide as the main input, so a stereo effect with side chain reports
        // 2 + 2 = 4 inputs.
        if (info.has(featureSideChain) && object->sideChainEnabled())
            inputCount += outputCount;
    }
    processor()->setSideChainEnabled(info.has(featureSideChain) && object->sideChainEnabled());
    wireProcessor();

    setNumInputs(inputCount);
    setNumOutputs(outputCount);
    setFlag(effFlagsCanReplacing, true);
    setFlag(effFlagsProgramChunks, info.has(featureProgramChunks));
    setUniqueIdForVariant();
    // Hosts with this quirk get the delay from resume instead.
    if ((quirks & quirkDelayWhileResumed) == 0)
        setInitialDelay(object->latency());

    // The mark and pending arrays below are sized once from the entry count and indexed by entry,
    // so the map has to be built first and must not gain entries later.
    map = std::make_unique<HostParameterMap>(object);
    map->build();
    map->assignNames();
    map->setSecondaryOwner(processor());
    effect.numParams = map->entryCount();
    setMarks.assign(std::size_t(map->entryCount()), 0);
    pendingValues = std::make_unique<std::atomic<float>[]>(std::size_t(map->entryCount()));
    pendingFlags = std::make_unique<std::atomic<bool>[]>(std::size_t(map->entryCount()));
    for (std::int32_t e = 0; e < map->entryCount(); ++e) {
        pendingValues[std::size_t(e)].store(0.0f);
        pendingFlags[std::size_t(e)].store(false);
    }
    // The accumulating path has its scratch before the host sets a block size.
    allocateScratchBuffers();
    if (object->hasEditor()) {
        setEditor(std::make_unique<Vst2WindowsEditor>(this));
        setFlag(effFlagsHasEditor, true);
    }
}

Vst2PluginAdapter::~Vst2PluginAdapter()
{
    // A host may close the effect with the editor open: the editor goes
    // before the plug-in object it shows.
    if (Vst2EditorBase* open = getEditor())
        open->close();
    // The map was given the plug-in object and the processor, so it is dropped before the base
    // classes are torn down.
    map.reset();
}

bool Vst2PluginAdapter::midiProgramChangesEnabled() const
{
    // Without shared settings, MIDI program changes count as disabled.
    const GenericPlugin::SharedSettings* shared = GenericPlugin::sharedSettings();
    return shared != nullptr && shared->enableMidiProgramChanges.get();
}

void Vst2PluginAdapter::pumpMainThread()
{
    // Off the main thread this returns without touching anything, so callers need not check the
    // thread themselves.
    if (plugin() == nullptr || !plugin()->onMainThread())
        return;
    // The flag is cleared before the value is read. If the audio thread stores another value in
    // between, it raises the flag again and the next call applies it, so the latest value is not
    // lost. The acquire side pairs with the release store in setParameter.
    for (std::int32_t e = 0; map && e < map->entryCount(); ++e)
        if (pendingFlags[std::size_t(e)].exchange(false, std::memory_order_acq_rel)) {
            map->setFromHost(e, pendingValues[std::size_t(e)].load());
            // Marks the entry as set by the host, which endSetProgram relies on.
            setMarks[std::size_t(e)] = 1;
        }
    // Runs after the loop, so queued work already sees the host's latest parameter values.
    AsyncEventQueue::pumpThread();
}

void Vst2PluginAdapter::detectHostQuirks()
{
    // One byte more than the limit and zero-filled, so the text still ends if the host writes the
    // full length.
    char vendor[kVstMaxVendorStrLen + 1] = {};
    char product[kVstMaxProductStrLen + 1] = {};
    getHostVendorString(vendor);
    getHostProductString(product);
    const std::string v = vendor;
    const std::string p = product;
    const std::string executable = fileNameOf(getModulePath(nullptr));
    quirks = 0;
    // The first match wins and the tests after it are skipped. This one goes by executable name,
    // the others by the vendor and product strings.
    if (executable.find("Adobe Premiere") != std::string::npos)
        quirks |= quirkSideChainOnlyInVariant | quirkBulkAutomation;
    else if (v.find("Steinberg") != std::string::npos && p.find("WaveLab") != std::string::npos) {
        // A later WaveLab still matches this branch but gets no quirk.
        if (getHostVendorVersion() < 7000)
            quirks |= quirkSideChainOnlyInVariant;
    } else if (v.find("Ableton") != std::string::npos && p.find("Live") != std::string::npos)
        quirks |= quirkDelayWhileResumed;
    else if (v.find("Native Instruments") != std::string::npos && p.find("Maschine") != std::string::npos)
        quirks |= quirkBulkAutomation;
}

void Vst2PluginAdapter::setUniqueIdForVariant()
{
    setUniqueID(std::int32_t(GenericPlugin::makeVariantId(plugin()->info().code, std::int32_t(variantFlags))));
}

std::string Vst2PluginAdapter::effectName() const
{
    std::string name = vstProduct().fullName;
    // Indexed by the two variant bits, so 3 selects " (Mono SC)". The order of the table relies on
    // the mono bit being 1 and the side-chain bit being 2.
    static constexpr const char* suffixes[4] = {"", " (Mono)", " (SC)", " (Mono SC)"};
    return name + suffixes[variantFlags & 3];
}

// --- Identity ---------------------------------------------------------------------------------------

bool Vst2PluginAdapter::getEffectName(char* text)
{
    copyBounded(effectName(), text, kVstMaxEffectNameLen);
    return true;
}

bool Vst2PluginAdapter::getProductString(char* text)
{
    copyBounded(effectName(), text, kVstMaxProductStrLen);
    return true;
}

bool Vst2PluginAdapter::getVendorString(char* text)
{
    copyBounded(vstProduct().vendor, text, kVstMaxVendorStrLen);
    return true;
}

VstInt32 Vst2PluginAdapter::getVendorVersion()
{
    const VstProduct& p = vstProduct();
    // One decimal digit each for minor and patch, with the last digit left at zero: 3.4.2 becomes
    // 3420.
    return p.major * 1000 + p.minor * 100 + p.patch * 10;
}

VstInt32 Vst2PluginAdapter::getPlugCategory()
{
    // With no plug-in object the type counts as 0 and falls to the default, as does any type not
    // listed.
    switch (plugin() != nullptr ? plugin()->info().type : 0) {
    case 1:
        return kPlugCategSynth;
    case 2:
    case 6:
        return kPlugCategEffect;
    case 3:
    case 8:
        return kPlugCategRoomFx;
    case 4:
        return kPlugCategMastering;
    case 7:
        return kPlugCategAnalysis;
    default:
        return kPlugCategUnknown;
    }
}

VstInt32 Vst2PluginAdapter::canDo(const char* text)
{
    if (text == nullptr)
        return -1;
    // Reads at most 256 bytes, so a text without a terminator cannot run the search on.
    const std::string what(text, strnlen(text, 256));
    // The question itself identifies the kind of host, so the quirk is remembered here. The answer
    // is a fixed bit pattern, which becomes a negative number as a VstInt32.
    if (what == "hasCockosViewAsConfig") {
        quirks |= quirkViewAsConfig;
        return VstInt32(0xBEEF0000u);
    }
    if (what == "receiveVstMidiEvent" || what == "supportsViewDpiScaling")
        return 1;
    // In VST 2, -1 is a definite no, while 0 would mean that the answer is unknown.
    return -1;
}

VstIntPtr Vst2PluginAdapter::vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    pumpMainThread();
    // The content scale request: opt carries the scale. An absent editor or one of another class
    // ignores it, and the answer is 0 either way.
    if (index == fourCc("PreS") && value == fourCc("AeCs")) {
        if (auto* windowsEditor = dynamic_cast<Vst2WindowsEditor*>(getEditor()))
            windowsEditor->setContentScale(opt);
        return 0;
    }
    // From here on, value has to carry this tag and index selects the request. A result of 0 means
    // refused or failed, except in case 5, where it is the answer itself.
    if (value != fourCc("Kelv"))
        return 0;
    GenericPlugin* object = plugin();
    if (object == nullptr)
        return 0;
    switch (index) {
    case 0:
        if (ptr == nullptr)
            return 0;
        // The caller's buffer must hold 256 bytes, terminator included.
        copyBounded(getRegistryKeyPath(vstProduct().productName, vstProduct().major), static_cast<char*>(ptr), 256);
        return 1;
    case 1: {
        float output = 0.0f;
        if (ptr == nullptr || !std::isfinite(opt) || !object->handleRequest(0, &opt, &output, 1))
            return 0;
        // The factor is ln(10) / 20, so the result is treated as decibels and turned into a linear
        // gain: 0 gives 1.0 and -20 gives 0.1.
        const float gain = std::exp(output * 0.1151292546497023f);
        // Copied bytewise, so ptr needs no float alignment here.
        std::memcpy(ptr, &gain, sizeof(gain));
        return 1;
    }
    case 2: {
        float outputs[3] = {};
        // A non-finite opt becomes -1 and fails the range check below, before outputs is indexed.
        // A fraction is dropped, so 1.9 selects outputs[1].
        const int which = std::isfinite(opt) ? int(opt) : -1;
        if (ptr == nullptr || !object->handleRequest(2, nullptr, outputs, 3) || which < 0 || which > 2)
            return 0;
        std::memcpy(ptr, &outputs[which], sizeof(float));
        return 1;
    }
    case 3: {
        float output = 0.0f;
        if (ptr == nullptr || !std::isfinite(opt) || !object->handleRequest(1, &opt, &output, 1))
            return 0;
        std::memcpy(ptr, &output, sizeof(output));
        return 1;
    }
    case 4: {
        if (ptr == nullptr)
            return 0;
        // Here ptr is an input: the caller passes a 32-bit mode through it.
        std::int32_t mode = 0;
        std::memcpy(&mode, ptr, sizeof(mode));
        if (GenericPluginProcessor* p = processor())
            p->setProcessingMode(mode);
        object->setProcessingMode(2);
        return 1;
    }
    case 5:
        return releaseAssertFailed.load() != 0 ? 1 : 0;
    case 6:
        // The checks run left to right, so handleRequest gets ptr as its output only once ptr is
        // known to be non-null and opt finite.
        return ptr != nullptr && std::isfinite(opt) && object->handleRequest(4, &opt, static_cast<float*>(ptr), 1) ? 1 : 0;
    case 7: {
        if (ptr == nullptr)
            return 0;
        const char* path = static_cast<const char*>(ptr);
        // At most 4096 bytes are read, and a longer path is cut there.
        const std::string text(path, strnlen(path, 4096));
        const ErrorResult result = object->loadPreset(PresetEntry(text));
        return result.failed() ? 0 : 1;
    }
    default:
        return 0;
    }
}

// --- Parameters ------------------------------------------------------------------------------------

void Vst2PluginAdapter::setParameter(VstInt32 index, float value)
{
    // echoDepth is above zero while parameterChanged sends bulk automation, so a host that answers
    // by setting the same parameter cannot feed the value back in. The finite test comes before
    // the clamp because std::clamp lets NaN through.
    if (echoDepth > 0 || !map || !map->validEntry(index) || !std::isfinite(value))
        return;
    value = std::clamp(value, 0.0f, 1.0f);
    GenericPlugin* object = plugin();
    if (object != nullptr && !object->onMainThread()) {
        // From the audio thread: the processor takes the value at once; the
        // plug-in object takes it on the main thread.
        const HostParameterEntry& entry = map->entry(index);
        if (GenericPluginProcessor* p = processor())
            if (AbstractPluginParameter* parameter = p->parameter(entry.parameter)) {
                float v = 0.0f;
                // The conversion can refuse the value for this entry; the processor then keeps its
                // old one, while the host value is still queued below.
                if (parameter->fromHostValue(value, entry.generation, v))
                    parameter->setValue(v, GenericPluginProcessor::noEcho);
            }
        // The value is stored before the flag is released, so a thread that sees the flag also
        // sees this value or a newer one.
        pendingValues[std::size_t(index)].store(value);
        pendingFlags[std::size_t(index)].store(true, std::memory_order_release);
        return;
    }
    // A main-thread value replaces one still waiting. Without this, the next pump would put the
    // older value back.
    pendingFlags[std::size_t(index)].store(false);
    map->setFromHost(index, value);
    setMarks[std::size_t(index)] = 1;
}

float Vst2PluginAdapter::getParameter(VstInt32 index)
{
    if (!map || !map->validEntry(index))
        return 0.0f;
    // A value still on its way to the plug-in object is the current one.
    if (pendingFlags[std::size_t(index)].load(std::memory_order_acquire))
        return pendingValues[std::size_t(index)].load();
    return map->entry(index).hostValue;
}

void Vst2PluginAdapter::getParameterName(VstInt32 index, char* text)
{
    // An unknown index writes an empty string, so the host's buffer does not keep stale text.
    copyBounded(map && map->validEntry(index) ? map->entry(index).name : std::string(), text, textLimit);
}

void Vst2PluginAdapter::getParameterDisplay(VstInt32 index, char* text)
{
    // Values still waiting must reach the map first, since the text is made from the entry's
    // stored host value.
    pumpMainThread();
    copyBounded(map && map->validEntry(index) ? map->valueText(index, map->entry(index).hostValue) : std::string(), text,
        textLimit);
}

bool Vst2PluginAdapter::string2parameter(VstInt32 index, char* text)
{
    if (text == nullptr)
        return true; // the host asks whether texts are understood
    float value = 0.0f;
    // A text that cannot be parsed leaves the parameter as it was.
    if (!map || !map->parseValueText(index, std::string(text, strnlen(text, 1024)), value))
        return false;
    // Takes the ordinary route, so the parsed value is clamped and marked like one sent by the
    // host.
    setParameter(index, value);
    return true;
}

bool Vst2PluginAdapter::canParameterBeAutomated(VstInt32 index)
{
    const AbstractPluginParameter* p = map ? map->parameterOf(index) : nullptr;
    return p != nullptr && p->automatable();
}

bool Vst2PluginAdapter::beginSetProgram()
{
    // Starts a new round: from here until endSetProgram the marks record which entries the host
    // has set.
    std::fill(setMarks.begin(), setMarks.end(), 0);
    return false;
}

bool Vst2PluginAdapter::endSetProgram()
{
    // Waiting values get their marks here. Otherwise the loop below would take those entries for
    // unset and reset them.
    pumpMainThread();
    GenericPlugin* object = plugin();
    if (object == nullptr || !map)
        return false;
    // Without chunks a program is just the values the host sends, so entries it left out go to
    // their defaults. If the host sets entries 0 and 2 of three, entry 1 is reset. With chunks
    // nothing is reset.
    if (!object->info().has(featureProgramChunks))
        for (std::int32_t e = 0; e < map->entryCount(); ++e)
            if (setMarks[std::size_t(e)] == 0)
                map->setFromHost(e, map->defaultValueFor(e));
    return false;
}

// --- Programs and chunks -------------------------------------------------------------------------

void Vst2PluginAdapter::getProgramName(char* name)
{
    const PresetState* preset = plugin() != nullptr ? plugin()->presetState() : nullptr;
    // With no preset the name is empty, which is still written and terminated.
    copyBounded(preset != nullptr ? preset->name.get() : std::string(), name, kVstMaxProgNameLen);
}

void Vst2PluginAdapter::setProgramName(const char* name)
{
    pumpMainThread();
    if (plugin() != nullptr && name != nullptr)
        plugin()->setPresetName(std::string(name, strnlen(name, kVstMaxProgNameLen)), 8);
}

bool Vst2PluginAdapter::getProgramNameIndexed(VstInt32, VstInt32 index, char* text)
{
    // There is a single program, number 0, and the category is ignored.
    if (index != 0)
        return false;
    getProgramName(text);
    return true;
}

VstInt32 Vst2PluginAdapter::getChunk(void** data, bool)
{
    // Brings waiting host values into the plug-in object, so that the chunk includes them.
    pumpMainThread();
    GenericPlugin* object = plugin();
    if (object == nullptr || !object->info().has(featureProgramChunks))
        return 0;
    std::ostringstream out;
    BinaryDataWriter writer(&out);
    // The parameter block comes first and the state second; setChunk reads them in the same order.
    // On failure the previous chunk buffer and the host's pointer stay untouched.
    if (!object->writeParameterBlock(writer) || !object->writeState(writer) || !writer.good())
        return 0;
    // The adapter owns these bytes. The pointer given to the host holds until the next successful
    // getChunk or the end of the effect, so the host has to copy them.
    chunkBuffer = out.str();
    *data = chunkBuffer.data();
    return VstInt32(std::min<std::size_t>(chunkBuffer.size(), INT32_MAX));
}

VstInt32 Vst2PluginAdapter::setChunk(void* data, VstInt32 size, bool)
{
    // Applies waiting values now, so that a later pump does not lay these older values over the
    // loaded ones.
    pumpMainThread();
    GenericPlugin* object = plugin();
    if (object == nullptr || !object->info().has(featureProgramChunks) || data == nullptr || size <= 0 || !map)
        return 0;
    const std::string bytes(static_cast<const char*>(data), std::size_t(size));
    // The whole chunk is checked before the plug-in object takes any of it.
    std::size_t blockEnd = 0;
    std::size_t end = 0;
    // The first check fills in blockEnd, which the second takes as its starting offset, so their
    // order matters.
    if (!vst3::checkParameterBlock(bytes, 0, blockEnd) || !vst3::checkInstanceState(*object, bytes, blockEnd, end))
        return 0;
    {
        std::istringstream in(bytes);
        BinaryDataReader reader(&in);
        if (!object->readParameterBlock(reader) || !object->readState(reader))
            return 0;
    }
    // Reading the chunk filled the plug-in object alone. The loop below brings the processor's
    // parameters and the map's host values in line with it.
    GenericPluginProcessor* p = processor();
    for (int i = 0; i < object->parameterCount(); ++i) {
        const AbstractPluginParameter* source = object->parameter(i);
        if (source == nullptr)
            continue;
        const float v = source->value();
        if (p != nullptr)
            if (AbstractPluginParameter* target = p->parameter(i))
                target->setValue(v, GenericPluginProcessor::noEcho);
        // A parameter may be spread over several entries. The walk starts at the entry that is
        // active for this value and follows the chain, updating the map without sending automation
        // from here.
        for (std::int32_t e = map->activeEntryFor(i, v); map->validEntry(e); e = map->entry(e).next)
            map->setFromHost(e, map->hostValueFor(e, v));
    }
    return 0;
}

// --- Automation ----------------------------------------------------------------------------------------

void Vst2PluginAdapter::beginEdit(std::int32_t index)
{
    if (!map || plugin() == nullptr)
        return;
    // Opens the gesture on the whole chain, not just the active entries, because the value may
    // move to another entry while the edit lasts.
    for (std::int32_t e = map->firstEntry(index); map->validEntry(e); e = map->entry(e).next)
        hostBeginEdit(e);
    if (const AbstractPluginParameter* p = plugin()->parameter(index)) {
        // Reports the current value right after the gesture opens, so the host knows where the
        // edit starts.
        const float v = p->value();
        for (std::int32_t e = map->activeEntryFor(index, v); map->validEntry(e); e = map->entry(e).next)
            setParameterAutomated(e, map->hostValueFor(e, v));
    }
}

void Vst2PluginAdapter::performEdit(std::int32_t index, float value)
{
    if (!map || !std::isfinite(value))
        return;
    // Sends automation for the entries active at this value, each converted to that entry's own
    // host range.
    for (std::int32_t e = map->activeEntryFor(index, value); map->validEntry(e); e = map->entry(e).next)
        setParameterAutomated(e, map->hostValueFor(e, value));
}

void Vst2PluginAdapter::endEdit(std::int32_t index)
{
    if (!map)
        return;
    // Has to walk the same chain as beginEdit, so that each opened gesture is closed again.
    for (std::int32_t e = map->firstEntry(index); map->validEntry(e); e = map->entry(e).next)
        hostEndEdit(e);
}

void Vst2PluginAdapter::parameterChanged(std::int32_t index)
{
    GenericPlugin* object = plugin();
    if (object == nullptr || !map)
        return;
    // setSpeakerArrangement holds the same lock while it swaps the processor, so a change report
    // cannot fall in the middle of a layout change.
    std::lock_guard<ILock> guard(*adapterLock());
    // A non-negative index names one parameter; a negative one means that any number of them may
    // have changed.
    if (index >= 0) {
        if (const AbstractPluginParameter* p = object->parameter(index))
            performEdit(index, p->value());
        return;
    }
    const bool mainThread = object->onMainThread();
    // Hosts with this quirk get one automation call per changed entry, and the others a single
    // display update. Off the main thread the map is still refreshed, but neither host call is
    // made.
    if ((quirks & quirkBulkAutomation) != 0) {
        std::vector<std::int32_t> changed;
        map->refreshValues(&changed);
        if (mainThread) {
            // Makes setParameter ignore whatever the host sends back during these calls.
            ++echoDepth;
            for (std::int32_t e : changed)
                setParameterAutomated(e, map->entry(e).hostValue);
            --echoDepth;
        }
    } else {
        map->refreshValues();
        if (mainThread)
            updateDisplay();
    }
    pushAllParameters(index);
}

void Vst2PluginAdapter::presetNameChanged(std::int32_t)
{
    if (plugin() != nullptr && plugin()->onMainThread())
        updateDisplay();
}

void Vst2PluginAdapter::latencyChanged()
{
    if (plugin() == nullptr)
        return;
    // On a quirk host that is suspended the new delay is held back, and resume reports it. The I/O
    // change below is announced in either case.
    if ((quirks & quirkDelayWhileResumed) == 0 || resumed)
        setInitialDelay(plugin()->latency());
    ioChanged();
}

// --- Layouts --------------------------------------------------------------------------------------------

void Vst2PluginAdapter::setArrangement(const VstSpeakerArrangement& source)
{
    const std::int32_t channels = std::clamp(source.numChannels, 0, maxChannels);
    // The structure declares eight speaker records, so there is room for at least those. With 12
    // channels the buffer has 12 records, of which the last four stay zero because only eight can
    // be copied from the source.
    const std::size_t records = std::size_t(std::max(channels, 8));
    // Reassigning the buffer can move it, so pointers handed out by getSpeakerArrangement hold
    // only until the next arrangement is set.
    arrangementBuffer.assign(offsetof(VstSpeakerArrangement, speakers) + records * sizeof(VstSpeakerProperties), 0);
    auto* target = reinterpret_cast<VstSpeakerArrangement*>(arrangementBuffer.data());
    target->type = source.type;
    target->numChannels = channels;
    std::memcpy(target->speakers, source.speakers, std::size_t(std::min(channels, 8)) * sizeof(VstSpeakerProperties));
}

bool Vst2PluginAdapter::setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output)
{
    pumpMainThread();
    GenericPlugin* object = plugin();
    if (input == nullptr || output == nullptr || object == nullptr)
        return false;
    // Counts are checked before they are used as copy lengths below.
    if (output->numChannels < 0 || output->numChannels > maxChannels || input->numChannels < 0
        || input->numChannels > maxChannels)
        return false;
    const std::int32_t features = object->info().featureFlags;
    std::int32_t c = -1;
    // The table position doubles as the layout number, so a match gives the value the plug-in
    // object and the processor take.
    for (int l = 0; l < vstLayoutCount; ++l)
        if (vstLayouts[l].vst2Type == output->type) {
            c = l;
            break;
        }
    // A user-defined arrangement with one centre speaker is accepted as mono, even though its type
    // is not the mono type.
    if (output->type == kSpeakerArrUserDefined && output->numChannels == 1 && output->speakers[0].type == kSpeakerC) {
        if ((features & featureMono) == 0)
            return false;
        c = 0;
    } else if (c == -1 || (c == 0 && (features & featureMono) == 0) || (c >= 2 && (features & featureMultichannel) == 0)) {
        // Refused are unknown types, layout 0 without the mono feature and layouts from 2 up
        // without the multichannel feature. Layout 1 needs no feature.
        return false;
    }
    // Records beyond the first eight are not looked at.
    VstSpeakerArrangement copy{};
    copy.type = output->type;
    copy.numChannels = output->numChannels;
    std::memcpy(copy.speakers, output->speakers, std::size_t(std::min(output->numChannels, 8)) * sizeof(VstSpeakerProperties));
    // Stored even if the layout stays the same, so the host reads back the arrangement it set.
    setArrangement(copy);

    if (c != object->channelLayout()) {
        // Declared outside the locked block, so the old processor is destroyed after the lock is
        // released.
        std::unique_ptr<GenericPluginProcessor> old;
        {
            // The object's layout and the processor change as one step for others that take this
            // lock. The audio methods do not take it, so the host must not be processing during
            // this call.
            std::lock_guard<ILock> guard(*adapterLock());
            object->setChannelConfiguration(c);
            old = replaceProcessor(std::make_unique<QuellixProcessor>(c));
        }
        GenericPluginProcessor* fresh = processor();
        // The new processor knows nothing of the old one's setup, so the side chain and the wiring
        // are set again as in the constructor.
        const bool sideChain = object->info().has(featureSideChain) && object->sideChainEnabled();
        fresh->setSideChainEnabled(sideChain);
        wireProcessor();
        if (old && old->environment() != nullptr)
            old->environment()->requestReset();
        old.reset();
        map->setSecondaryOwner(fresh);
        outputCount = chl::getLayoutChannels(c);
        // With six output channels this gives 12 inputs with side chain, 6 without and 0 for a
        // sound source.
        inputCount = object->info().type == GenericPluginInfo::soundSource ? 0 : (sideChain ? 2 : 1) * outputCount;
        setNumInputs(inputCount);
        setNumOutputs(outputCount);
        ioChanged();
        // Must follow the new outputCount, which decides how many channels the scratch holds.
        allocateScratchBuffers();
    }
    // The output layout is already in effect at this point; false tells the host that its input
    // type differs from it.
    return input->type == output->type;
}

bool Vst2PluginAdapter::getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output)
{
    // Input and output share one arrangement, which the adapter keeps; the host must not free it.
    auto* own = reinterpret_cast<VstSpeakerArrangement*>(arrangementBuffer.data());
    *input = own;
    *output = own;
    return true;
}

bool Vst2PluginAdapter::getInputProperties(VstInt32 index, VstPinProperties* properties)
{
    if (index < 0 || index >= inputCount || plugin() == nullptr)
        return false;
    const std::int32_t layout = plugin()->channelLayout();
    const std::int32_t channels = chl::getLayoutChannels(layout);
    *properties = VstPinProperties{};
    properties->flags = kVstPinIsActive | kVstPinUseSpeaker;
    properties->arrangementType = reinterpret_cast<const VstSpeakerArrangement*>(arrangementBuffer.data())->type;
    // The even pin opens a left and right pair. With a stereo side chain, pins 0 and 2 carry the
    // flag.
    if (layout == chl::layoutStereo && index % 2 == 0)
        properties->flags |= kVstPinIsStereo;
    const char* group = layout == chl::layoutMono ? "Mono" : layout == chl::layoutStereo ? "Stereo" : "Surround";
    // Pins after the main channels belong to the side chain: with four stereo inputs, 0 and 1 are
    // labelled "Stereo Input" and 2 and 3 "Stereo Side Chain".
    const bool sideChain = index >= channels || (layout == chl::layoutStereo && plugin()->info().type == 1);
    copyBounded(std::string(group) + (sideChain ? " Side Chain" : " Input"), properties->label, sizeof(properties->label));
    return true;
}

bool Vst2PluginAdapter::getOutputProperties(VstInt32 index, VstPinProperties* properties)
{
    if (plugin() == nullptr)
        return false;
    const std::int32_t layout = plugin()->channelLayout();
    if (index < 0 || index >= chl::getLayoutChannels(layout))
        return false;
    *properties = VstPinProperties{};
    properties->flags = kVstPinIsActive | kVstPinUseSpeaker;
    properties->arrangementType = reinterpret_cast<const VstSpeakerArrangement*>(arrangementBuffer.data())->type;
    if (layout == chl::layoutStereo && index % 2 == 0)
        properties->flags |= kVstPinIsStereo;
    const char* group = layout == chl::layoutMono ? "Mono" : layout == chl::layoutStereo ? "Stereo" : "Surround";
    copyBounded(std::string(group) + " Out", properties->label, sizeof(properties->label));
    return true;
}

// --- Processing -----------------------------------------------------------------------------------------

void Vst2PluginAdapter::setSampleRate(float rate)
{
    pumpMainThread();
    // Written as a negation so that NaN is refused too; infinity needs the second test.
    if (!(rate > 0.0f) || !std::isfinite(rate))
        return;
    sampleRate = rate;
    if (plugin() != nullptr)
        plugin()->setSampleRate(rate);
    if (processor() != nullptr && processor()->environment() != nullptr)
        processor()->environment()->setSampleRate(rate);
}

void Vst2PluginAdapter::setBlockSize(VstInt32 size)
{
    blockSize = std::max(size, 1);
    allocateScratchBuffers();
}

void Vst2PluginAdapter::allocateScratchBuffers()
{
    // A block size of 64 gives 256 frames. One of 20000 gives 8192, and processAccumulating then
    // runs pieces of 8192, 8192 and 3616.
    scratchLength = std::clamp(blockSize, 256, maxScratchLength);
    scratch.assign(std::size_t(scratchLength) * std::size_t(std::max(outputCount, 1)), 0.0f);
    // The old pointers lead into the previous scratch memory, so they are cleared and set again
    // after each resize.
    accumulation.fill(nullptr);
    // Channels lie one after another: channel 1 starts at scratchLength, channel 2 at twice that.
    for (std::int32_t i = 0; i < outputCount && i < maxChannels; ++i)
        accumulation[std::size_t(i)] = scratch.data() + std::size_t(i) * std::size_t(scratchLength);
}

void Vst2PluginAdapter::resume()
{
    pumpMainThread();
    resumed = true;
    if ((quirks & quirkDelayWhileResumed) != 0 && plugin() != nullptr)
        setInitialDelay(plugin()->latency());
    if (processor() != nullptr)
        processor()->reset();
    wantEvents();
}

void Vst2PluginAdapter::suspend()
{
    // Affects latencyChanged alone, which holds the delay back on quirk hosts until the next
    // resume.
    resumed = false;
}

VstInt32 Vst2PluginAdapter::startProcess()
{
    if (processor() != nullptr)
        processor()->reset();
    return 0;
}

void Vst2PluginAdapter::processReplacing(float** inputs, float** outputs, VstInt32 frames)
{
    GenericPluginProcessor* p = processor();
    GenericPlugin* object = plugin();
    if (p == nullptr || object == nullptr || outputs == nullptr || frames <= 0)
        return;
    const GenericPluginInfo& info = object->info();
    // These limits match the fixed pointer arrays below, which have room for 16 outputs and 32
    // inputs.
    const std::int32_t outs = std::min(outputCount, std::int32_t(maxChannels));
    const std::int32_t ins = std::min(inputCount, std::int32_t(2 * maxChannels));
    // A host may pass the main input's buffer for an unused side chain. If the first side-chain
    // pointer equals the first main one, the side chain counts as unconnected; in stereo that
    // compares inputs[2] with inputs[0].
    if (info.has(featureSideChain) && object->sideChainEnabled() && info.type != GenericPluginInfo::soundSource)
        p->setSideChainConnected(inputs != nullptr && ins > outs && inputs[outs] != inputs[0]);
    else
        p->setSideChainConnected(true);

    // Maps the processor's channel numbers to the host's. Where order[2] is 3, processor channel 2
    // reads and writes host channel 3.
    const std::int8_t* order = vstLayouts[p->channelLayout()].order;
    const float* in[2 * maxChannels] = {};
    float* out[maxChannels] = {};
    for (std::int32_t i = 0; i < outs; ++i) {
        if (i < ins && inputs != nullptr)
            in[i] = inputs[order[i]];
        out[i] = outputs[order[i]];
        // The side chain uses the same order, shifted by the main width: with two outputs and
        // order[1] equal to 1, in[3] comes from inputs[3].
        if (ins == 2 * outs && inputs != nullptr)
            in[outs + i] = inputs[outs + order[i]];
    }

    // These defaults go to the processor whenever the host gives no usable time: 120 BPM, at the
    // start, stopped.
    float tempo = 120.0f;
    float position = 0.0f;
    std::int64_t samplePosition = 0;
    bool playing = false;
    const VstInt32 wanted = kVstTempoValid | kVstPpqPosValid;
    if (const VstTimeInfo* time = getTimeInfo(wanted)) {
        // Taken all or not at all: if tempo or position is not flagged valid, or a number is not
        // finite, all four defaults stay.
        if ((time->flags & wanted) == wanted && std::isfinite(time->tempo) && std::isfinite(time->ppqPos)
            && std::isfinite(time->samplePos)) {
            tempo = float(time->tempo);
            position = float(time->ppqPos);
            samplePosition = std::int64_t(time->samplePos);
            playing = (time->flags & kVstTransportPlaying) != 0;
        }
    }
    p->setTransport(tempo, position, samplePosition, playing);
    p->process(in, ins, out, outs, frames, nullptr);
}

void Vst2PluginAdapter::processAccumulating(float** inputs, float** outputs, VstInt32 frames)
{
    if (outputs == nullptr || frames <= 0 || scratchLength <= 0)
        return;
    const std::int32_t outs = std::min(outputCount, std::int32_t(maxChannels));
    const std::int32_t ins = std::min(inputCount, std::int32_t(2 * maxChannels));
    // Longer blocks than the scratch run in pieces.
    for (VstInt32 at = 0; at < frames;) {
        const VstInt32 n = std::min(frames - at, scratchLength);
        float* in[2 * maxChannels] = {};
        // Moves each channel to the current piece and keeps null channels null. Equal pointers
        // stay equal, so the side-chain test in processReplacing gives the same answer for each
        // piece.
        for (std::int32_t c = 0; c < ins && inputs != nullptr; ++c)
            in[c] = inputs[c] != nullptr ? inputs[c] + at : nullptr;
        processReplacing(inputs != nullptr ? in : nullptr, accumulation.data(), n);
        for (std::int32_t c = 0; c < outs; ++c)
            if (float* target = outputs[c])
                for (VstInt32 k = 0; k < n; ++k)
                    target[at + k] += accumulation[std::size_t(c)][k];
        at += n;
    }
}

VstInt32 Vst2PluginAdapter::processEvents(VstEvents* events)
{
    if (events == nullptr || processor() == nullptr)
        return 1;
    // A negative count becomes zero, so the loop does not run.
    const VstInt32 count = std::clamp(events->numEvents, 0, maxEventCount);
    for (VstInt32 i = 0; i < count; ++i) {
        const VstEvent* event = events->events[i];
        // Other event types are skipped without ending the loop.
        if (event == nullptr || event->type != kVstMidiType)
            continue;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        // The host's MIDI bytes are plain char, so the cast keeps a status such as 0x90 at 144
        // where char is signed. A negative frame offset moves to the start of the block.
        pushMidiRecord(*processor(), {std::uint8_t(midi->midiData[0]), std::uint8_t(midi->midiData[1]), std::uint8_t(midi->midiData[2]),
            std::max(midi->deltaFrames, 0)});
    }
    return 1;
}
