/*
 * Defines what a concrete VST 2 effect and its editor derive from. The effect holds the host's
 * record by value, so the two share one lifetime and one fixed address. Setters change that record
 * in place, while the virtual methods receive what the host sends. The editor is owned by the
 * effect and points back to it without owning it. A derived effect must supply processReplacing;
 * the rest has defaults that do nothing or report nothing.
 */
#pragma once
// Our own small VST 2 effect base: the AEffect record the host talks to, the
// dispatcher that turns opcodes into virtual calls with safe defaults, and
// the host callbacks an effect makes. The record's object field points back
// here; effClose deletes the effect.
#include <cstdint>
#include <memory>

#include "sdk/vst2/vst2.h"

class Vst2EffectBase;

// The editor side of an effect: the host's effEdit opcodes as virtual calls.
class Vst2EditorBase
{
public:
    explicit Vst2EditorBase(Vst2EffectBase* effect) : effect(effect) {}
    virtual ~Vst2EditorBase() = default;
    Vst2EditorBase(const Vst2EditorBase&) = delete;
    Vst2EditorBase& operator=(const Vst2EditorBase&) = delete;

    Vst2EffectBase* getEffect() const { return effect; }
    // Clears the host's pointer so that no stale rectangle is read after a false result. The rect
    // address itself must not be null; dispatch checks it.
    virtual bool getRect(ERect** rect)
    {
        *rect = nullptr;
        return false;
    }
    // parent: the host's window (on X11 its window id).
    virtual bool open(void* parent)
    {
        // Only records the parent, which is what isOpen tests. An override that shows a window can
        // call this for the record but must return its own result, since false tells the host that
        // nothing opened.
        systemWindow = parent;
        return false;
    }
    // Forgets the parent and nothing more; taking down the editor's own windows is up to the
    // override.
    virtual void close() { systemWindow = nullptr; }
    virtual bool isOpen() const { return systemWindow != nullptr; }
    virtual void idle() {}
    virtual bool onKeyDown(VstKeyCode&) { return false; }
    virtual bool onKeyUp(VstKeyCode&) { return false; }
    virtual bool onWheel(float) { return false; }

protected:
    Vst2EffectBase* effect;
    void* systemWindow = nullptr;
};

class Vst2EffectBase
{
public:
    explicit Vst2EffectBase(audioMasterCallback host);
    virtual ~Vst2EffectBase();

    // A copy would carry a record whose object field still points at the first effect, and the
    // host knows only the first record's address.
    Vst2EffectBase(const Vst2EffectBase&) = delete;
    Vst2EffectBase& operator=(const Vst2EffectBase&) = delete;

    // Points into this object, so it is valid just as long as the effect is.
    AEffect* getAeffect() { return &effect; }
    static Vst2EffectBase* from(AEffect* e) { return e != nullptr ? static_cast<Vst2EffectBase*>(e->object) : nullptr; }

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    // --- What an effect overrides --------------------------------------------------------
    virtual void open() {}
    virtual void suspend() {}
    virtual void resume() {}
    // The base stores the rate that currentSampleRate returns; an override that does not call it
    // leaves the old value there. The same holds for setBlockSize.
    virtual void setSampleRate(float rate) { sampleRate = rate; }
    virtual void setBlockSize(VstInt32 size) { blockSize = size; }
    virtual void processReplacing(float** inputs, float** outputs, VstInt32 frames) = 0;
    // By default adds nothing, leaving the outputs as they were.
    virtual void processAccumulating(float**, float**, VstInt32) {}
    virtual void setParameter(VstInt32, float) {}
    virtual float getParameter(VstInt32) { return 0.0f; }
    virtual void setProgramName(const char*) {}
    // The text methods write into the host's buffer, which dispatch has checked for null. Their
    // default is an empty string, not an untouched buffer.
    virtual void getProgramName(char* name) { name[0] = 0; }
    virtual void getParameterLabel(VstInt32, char* text) { text[0] = 0; }
    virtual void getParameterDisplay(VstInt32, char* text) { text[0] = 0; }
    virtual void getParameterName(VstInt32, char* text) { text[0] = 0; }
    // The result is a byte count. The host reads the data after the call returns, so an override
    // must keep that memory alive and not hand out a local buffer.
    virtual VstInt32 getChunk(void**, bool) { return 0; }
    virtual VstInt32 setChunk(void*, VstInt32, bool) { return 0; }
    virtual bool canParameterBeAutomated(VstInt32) { return true; }
    virtual bool string2parameter(VstInt32, char*) { return false; }
    virtual bool getProgramNameIndexed(VstInt32, VstInt32, char*) { return false; }
    virtual bool beginSetProgram() { return false; }
    virtual bool endSetProgram() { return false; }
    virtual bool getInputProperties(VstInt32, VstPinProperties*) { return false; }
    virtual bool getOutputProperties(VstInt32, VstPinProperties*) { return false; }
    virtual bool setSpeakerArrangement(VstSpeakerArrangement*, VstSpeakerArrangement*) { return false; }
    virtual bool getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output)
    {
        *input = nullptr;
        *output = nullptr;
        return false;
    }
    virtual VstInt32 processEvents(VstEvents*) { return 0; }
    virtual VstInt32 startProcess() { return 0; }
    virtual VstInt32 stopProcess() { return 0; }
    virtual bool getEffectName(char*) { return false; }
    virtual bool getVendorString(char*) { return false; }
    virtual bool getProductString(char*) { return false; }
    virtual VstInt32 getVendorVersion() { return 0; }
    virtual VstIntPtr vendorSpecific(VstInt32, VstIntPtr, void*, float) { return 0; }
    virtual VstInt32 canDo(const char*) { return 0; }
    virtual VstInt32 getPlugCategory() { return kPlugCategUnknown; }
    virtual VstInt32 getTailSize() { return 0; }

    // --- Host callbacks ----------------------------------------------------------------------
    VstIntPtr callHost(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f);
    // Sets the value here first, then tells the host.
    void setParameterAutomated(VstInt32 index, float value);
    bool hostBeginEdit(VstInt32 index);
    bool hostEndEdit(VstInt32 index);
    // Changes the record only. A host that has already read it learns of a new delay or channel
    // count when ioChanged is called afterwards.
    void setInitialDelay(VstInt32 delay) { effect.initialDelay = delay; }
    bool ioChanged();
    bool updateDisplay();
    VstTimeInfo* getTimeInfo(VstInt32 filter);
    bool getHostVendorString(char* text);
    bool getHostProductString(char* text);
    VstInt32 getHostVendorVersion();
    void wantEvents();

    void setNumInputs(VstInt32 n) { effect.numInputs = n; }
    void setNumOutputs(VstInt32 n) { effect.numOutputs = n; }
    void setUniqueID(VstInt32 id) { effect.uniqueID = id; }
    // Touches just the bits in flag: with flags 0x10 and flag 0x1, on gives 0x11 and off gives
    // 0x10 again.
    void setFlag(VstInt32 flag, bool on) { effect.flags = on ? (effect.flags | flag) : (effect.flags & ~flag); }

    // The effect owns its editor; the has-editor flag is the effect's to set.
    void setEditor(std::unique_ptr<Vst2EditorBase> newEditor) { editor = std::move(newEditor); }
    // Null without an editor. The pointer is only borrowed, and setEditor destroys the editor it
    // replaces.
    Vst2EditorBase* getEditor() const { return editor.get(); }

    float currentSampleRate() const { return sampleRate; }
    VstInt32 currentBlockSize() const { return blockSize; }

protected:
    audioMasterCallback host;
    // Zeroed first, so fields the constructor does not set, such as the initial delay, start at 0.
    AEffect effect{};
    // The rate and block size hold these values until the host sends its own.
    float sampleRate = 44100.0f;
    VstInt32 blockSize = 1024;
    // Declared last and so destroyed first, while the record and the host callback still exist.
    std::unique_ptr<Vst2EditorBase> editor;
};
