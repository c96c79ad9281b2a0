/*
 * Carries calls both ways between a VST 2 host and an effect object. The host calls plain
 * functions stored in the AEffect record; each finds the object through the record and forwards to
 * a virtual method, with dispatch sorting the numbered opcodes. In the other direction, the small
 * wrappers at the end go through callHost, which passes the same record so that the host knows who
 * is calling. The effect lives until effClose, after which the record is gone too.
 */
#include "formats/vst/vst2_effect_base.h"

#include <cstring>

namespace {

VstIntPtr dispatcherProc(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    Vst2EffectBase* effect = Vst2EffectBase::from(e);
    if (effect == nullptr)
        return 0;
    // Closing is handled here and not in dispatch, so no member function is still running on the
    // deleted object. The record e lies inside that object and must not be touched after the
    // delete.
    if (opcode == effClose) {
        delete effect;
        return 1;
    }
    return effect->dispatch(opcode, index, value, ptr, opt);
}

void processReplacingProc(AEffect* e, float** inputs, float** outputs, VstInt32 frames)
{
    if (Vst2EffectBase* effect = Vst2EffectBase::from(e))
        effect->processReplacing(inputs, outputs, frames);
}

void processAccumulatingProc(AEffect* e, float** inputs, float** outputs, VstInt32 frames)
{
    if (Vst2EffectBase* effect = Vst2EffectBase::from(e))
        effect->processAccumulating(inputs, outputs, frames);
}

void setParameterProc(AEffect* e, VstInt32 index, float value)
{
    if (Vst2EffectBase* effect = Vst2EffectBase::from(e))
        effect->setParameter(index, value);
}

float getParameterProc(AEffect* e, VstInt32 index)
{
    Vst2EffectBase* effect = Vst2EffectBase::from(e);
    // A record without an object reads as 0.0.
    return effect != nullptr ? effect->getParameter(index) : 0.0f;
}

} // namespace

// Fills the record with defaults that a derived class changes through the setters before the host
// gets to read it: one program, no parameters, one input and two outputs.
Vst2EffectBase::Vst2EffectBase(audioMasterCallback host) : host(host)
{
    effect.magic = kEffectMagic;
    effect.dispatcher = dispatcherProc;
    effect.process = processAccumulatingProc;
    effect.setParameter = setParameterProc;
    effect.getParameter = getParameterProc;
    effect.numPrograms = 1;
    effect.numParams = 0;
    effect.numInputs = 1;
    effect.numOutputs = 2;
    effect.flags = effFlagsCanReplacing;
    effect.ioRatio = 1.0f;
    // The link that from() follows; while it is null, the functions stored in the record do
    // nothing and return zero.
    effect.object = this;
    effect.uniqueID = 0;
    effect.version = 1;
    effect.processReplacing = processReplacingProc;
    // There is no double precision path, which agrees with the flags above naming only single
    // precision replacing.
    effect.processDoubleReplacing = nullptr;
}

Vst2EffectBase::~Vst2EffectBase()
{
    // Runs after the derived part is gone but before the editor member is destroyed, so a host
    // call arriving during the editor's teardown finds no effect and returns.
    effect.object = nullptr;
}

// The meaning of index, value, ptr and opt depends on the opcode. The cases that write text check
// the pointer first, so the virtual methods behind them may write without a check. An unknown
// opcode answers 0, which hosts take as not supported.
VstIntPtr Vst2EffectBase::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
    case effOpen:
        open();
        return 0;
    // With a single program there is nothing to select, and the current one is always 0.
    case effSetProgram:
        return 0;
    case effGetProgram:
        return 0;
    case effSetProgramName:
        if (text != nullptr)
            setProgramName(text);
        return 0;
    case effGetProgramName:
        if (text != nullptr)
            getProgramName(text);
        return 0;
    case effGetParamLabel:
        if (text != nullptr)
            getParameterLabel(index, text);
        return 0;
    case effGetParamDisplay:
        if (text != nullptr)
            getParameterDisplay(index, text);
        return 0;
    case effGetParamName:
        if (text != nullptr)
            getParameterName(index, text);
        return 0;
    case effSetSampleRate:
        setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        setBlockSize(VstInt32(value));
        return 0;
    case effMainsChanged:
        if (value != 0)
            resume();
        else
            suspend();
        return 0;
    case effGetChunk:
        // A nonzero index asks for the single program, zero for the whole bank.
        return ptr != nullptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case effSetChunk:
        // Here value is the size of the data in bytes.
        return setChunk(ptr, VstInt32(value), index != 0);
    case effProcessEvents:
        return processEvents(static_cast<VstEvents*>(ptr));
    case effCanBeAutomated:
        return canParameterBeAutomated(index) ? 1 : 0;
    case effString2Parameter:
        // A null text is passed on: in VST 2 it asks whether the parameter accepts text at all, so
        // an override must expect it.
        return string2parameter(index, text) ? 1 : 0;
    case effGetProgramNameIndexed:
        return text != nullptr && getProgramNameIndexed(VstInt32(value), index, text) ? 1 : 0;
    case effGetInputProperties:
        return ptr != nullptr && getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetOutputProperties:
        return ptr != nullptr && getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetPlugCategory:
        return getPlugCategory();
    case effSetSpeakerArrangement:
        // The input arrangement travels as an address in value, the output arrangement in ptr.
        return setSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement*>(value),
                   static_cast<VstSpeakerArrangement*>(ptr))
            ? 1
            : 0;
    case effGetSpeakerArrangement: {
        VstSpeakerArrangement* input = nullptr;
        VstSpeakerArrangement* output = nullptr;
        // The locals start as null, so an override that sets neither still yields defined values.
        // Each is stored only where the host gave an address, even when the result is false.
        const bool done = getSpeakerArrangement(&input, &output);
        if (value != 0)
            *reinterpret_cast<VstSpeakerArrangement**>(value) = input;
        if (ptr != nullptr)
            *static_cast<VstSpeakerArrangement**>(ptr) = output;
        return done ? 1 : 0;
    }
    case effGetEffectName:
        return text != nullptr && getEffectName(text) ? 1 : 0;
    case effGetVendorString:
        return text != nullptr && getVendorString(text) ? 1 : 0;
    case effGetProductString:
        return text != nullptr && getProductString(text) ? 1 : 0;
    case effGetVendorVersion:
        return getVendorVersion();
    case effVendorSpecific:
        return vendorSpecific(index, value, ptr, opt);
    case effCanDo:
        // In VST 2, -1 is a definite no, while 0 means not known.
        return text != nullptr ? canDo(text) : -1;
    case effGetTailSize:
        return getTailSize();
    case effGetVstVersion:
        return kVstVersion;
    case effBeginSetProgram:
        return beginSetProgram() ? 1 : 0;
    case effEndSetProgram:
        return endSetProgram() ? 1 : 0;
    case effStartProcess:
        return startProcess();
    case effStopProcess:
        return stopProcess();
    case effGetNumMidiInputChannels:
        return 16;
    case effEditGetRect:
        return editor != nullptr && ptr != nullptr && editor->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
    case effEditOpen:
        return editor != nullptr && editor->open(ptr) ? 1 : 0;
    case effEditClose:
        if (editor == nullptr)
            return 0;
        editor->close();
        return 1;
    case effEditIdle:
        if (editor != nullptr)
            editor->idle();
        return 0;
    case effEditKeyDown:
    case effEditKeyUp: {
        if (editor == nullptr)
            return 0;
        // The host spreads a key over three arguments: the character in index, the virtual key in
        // value and the modifiers in opt, a float that is cut to a byte, such as 3.0 to 3.
        VstKeyCode key{index, static_cast<unsigned char>(value), static_cast<unsigned char>(opt)};
        return (opcode == effEditKeyDown ? editor->onKeyDown(key) : editor->onKeyUp(key)) ? 1 : 0;
    }
    default:
        return 0;
    }
}

VstIntPtr Vst2EffectBase::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // Without a host callback the answer is 0, which the wrappers below turn into false, zero or
    // null.
    return host != nullptr ? host(&effect, opcode, index, value, ptr, opt) : 0;
}

void Vst2EffectBase::setParameterAutomated(VstInt32 index, float value)
{
    // The order lets a host that reads the parameter back during the callback see the new value.
    setParameter(index, value);
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

bool Vst2EffectBase::hostBeginEdit(VstInt32 index)
{
    return callHost(audioMasterBeginEdit, index) != 0;
}

bool Vst2EffectBase::hostEndEdit(VstInt32 index)
{
    return callHost(audioMasterEndEdit, index) != 0;
}

bool Vst2EffectBase::ioChanged()
{
    return callHost(audioMasterIOChanged) != 0;
}

bool Vst2EffectBase::updateDisplay()
{
    return callHost(audioMasterUpdateDisplay) != 0;
}

VstTimeInfo* Vst2EffectBase::getTimeInfo(VstInt32 filter)
{
    // The filter goes in value. The returned record belongs to the host, must not be freed, and
    // may be null.
    return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter));
}

bool Vst2EffectBase::getHostVendorString(char* text)
{
    // Emptied first so that a host that writes nothing leaves an empty string. The last line
    // forces an end at the limit, so the buffer must hold at least kVstMaxVendorStrLen characters.
    text[0] = 0;
    const bool done = callHost(audioMasterGetVendorString, 0, 0, text) != 0;
    text[kVstMaxVendorStrLen - 1] = 0;
    return done;
}

bool Vst2EffectBase::getHostProductString(char* text)
{
    // Works like the vendor string, but the buffer must hold kVstMaxProductStrLen characters.
    text[0] = 0;
    const bool done = callHost(audioMasterGetProductString, 0, 0, text) != 0;
    text[kVstMaxProductStrLen - 1] = 0;
    return done;
}

VstInt32 Vst2EffectBase::getHostVendorVersion()
{
    return VstInt32(callHost(audioMasterGetVendorVersion));
}

void Vst2EffectBase::wantEvents()
{
    callHost(audioMasterWantMidi, 0, 1);
}
