#pragma once
// The VST 2 effect of the product: the AEffect the host talks to and the
// adapter that owns both halves of an instance (plug-in object and
// processor). The variant flags from the library's file name decide the
// unique id, the effect name and the default side-chain input.
//
// Threads: processReplacing, processAccumulating and processEvents run on the
// audio thread without a lock; setParameter may come on either thread (it only
// touches parameter values and the processor's lock-free queue); everything
// else on the host's main thread, which first runs the plug-in object's
// queued main-thread work.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/vst/host_parameter_map.h"
#include "formats/vst/variant_flags.h"
#include "formats/vst/vst2_effect_base.h"
#include "plugin/unified_plugin_adapter.h"

class Vst2PluginAdapter final : public Vst2EffectBase, public UnifiedPluginAdapter
{
public:
    // Host quirk bits.
    enum HostQuirkFlags : std::int32_t
    {
        quirkViewAsConfig = 0x1,
        quirkSideChainOnlyInVariant = 0x2,
        quirkBulkAutomation = 0x4,
        quirkDelayWhileResumed = 0x8
    };

    static constexpr int maxChannels = 16;

    Vst2PluginAdapter(audioMasterCallback host, VariantFlags variant);
    ~Vst2PluginAdapter() override;

    // --- Effect ------------------------------------------------------------------------------
    void suspend() override;
    void resume() override;
    void setSampleRate(float rate) override;
    void setBlockSize(VstInt32 size) override;
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override;
    void processAccumulating(float** inputs, float** outputs, VstInt32 frames) override;
    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    void setProgramName(const char* name) override;
    void getProgramName(char* name) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    void getParameterName(VstInt32 index, char* text) override;
    VstInt32 getChunk(void** data, bool isPreset) override;
    VstInt32 setChunk(void* data, VstInt32 size, bool isPreset) override;
    bool canParameterBeAutomated(VstInt32 index) override;
    bool string2parameter(VstInt32 index, char* text) override;
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;
    bool beginSetProgram() override;
    bool endSetProgram() override;
    bool getInputProperties(VstInt32 index, VstPinProperties* properties) override;
    bool getOutputProperties(VstInt32 index, VstPinProperties* properties) override;
    bool setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) override;
    bool getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output) override;
    VstInt32 processEvents(VstEvents* events) override;
    VstInt32 startProcess() override;
    bool getEffectName(char* text) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    VstInt32 getVendorVersion() override;
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override;
    VstInt32 canDo(const char* text) override;
    VstInt32 getPlugCategory() override;

    // --- Adapter -------------------------------------------------------------------------------
    void performEdit(std::int32_t index, float value) override;
    void automateParameter(std::int32_t index, float value) override { performEdit(index, value); }
    void endEdit(std::int32_t index) override;
    void latencyChanged() override;
    void parameterChanged(std::int32_t index) override;
    void presetNameChanged(std::int32_t what) override;
    void beginEdit(std::int32_t index) override;

    // What tests reach beside the binary interface.
    std::int32_t hostQuirks() const { return quirks; }
    VariantFlags variant() const { return variantFlags; }
    HostParameterMap* parameterMap() const { return map.get(); }

    // The layout for a channel count, or -1.
    static std::int32_t defaultLayoutForChannels(std::int32_t channels);

protected:
    bool midiProgramChangesEnabled() const override;

private:
    void detectHostQuirks();
    void setUniqueIdForVariant();
    void allocateScratchBuffers();
    void setArrangement(const VstSpeakerArrangement& source);
    void pumpMainThread();
    // The effect name with the variant's suffix.
    std::string effectName() const;

    std::int32_t quirks = 0;
    bool resumed = false;
    std::vector<std::int32_t> setMarks;
    std::string chunkBuffer;
    std::int32_t echoDepth = 0;
    std::unique_ptr<HostParameterMap> map;
    std::int32_t inputCount = 0;
    std::int32_t outputCount = 0;
    std::array<float*, maxChannels> accumulation{};
    std::vector<float> scratch;
    std::int32_t scratchLength = 0;
    VariantFlags variantFlags = 0;
    std::vector<unsigned char> arrangementBuffer;
    // Host values from the audio thread waiting for the plug-in object, one slot per entry.
    std::unique_ptr<std::atomic<float>[]> pendingValues;
    std::unique_ptr<std::atomic<bool>[]> pendingFlags;
};
