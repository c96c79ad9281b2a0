/*
 * Plays the host for a plug-in instance: the fakes answer from public fields that a test sets
 * beforehand and record much of what they are asked. Registration runs once to collect the
 * procedures, and each instance creates its effect and then its GUI object from them. Packets the
 * effect posts to the controller are stored by field index and come back as the first two context
 * fields. A test calls setBuffers for the audio, then process, which returns only when its thread
 * has ended, so the outputs can be read directly afterwards.
 */
#pragma once
// A fake AAX host for running instances: it takes the procedures the library
// registers, creates effect parameters through procedure 0 with its own
// controller, and builds one algorithm context per instance (fields 0 to 10)
// whose process calls run on a second thread, as a host's audio thread does.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "formats/aax/aax_test_host.h"
#include "sdk/aax/aax_interfaces.h"

namespace testsupport {

class AaxFakeString final : public AAX_IString
{
public:
    explicit AaxFakeString(std::string text) : text(std::move(text)) {}
    const char* Get() const override { return text.c_str(); }
    std::string text;
};

class AaxFakeTransport final : public AAX_ITransport
{
public:
    AAX_Result GetCurrentNativeSampleLocation(std::int64_t* location) const override
    {
        *location = sampleLocation;
        return AAX_SUCCESS;
    }
    AAX_Result GetCurrentTempo(double* value) const override
    {
        *value = bpm;
        return AAX_SUCCESS;
    }
    AAX_Result GetCurrentMeter(std::int32_t* n, std::int32_t* d) const override
    {
        *n = numerator;
        *d = denominator;
        return AAX_SUCCESS;
    }
    AAX_Result GetBarBeatPosition(std::int32_t* b, std::int32_t* beat, std::int64_t* ticks,
        std::int64_t location) const override
    {
        // Kept so that a test can see which location was asked about. It is mutable because the
        // interface's method is const, and stays -1 until the first call.
        askedLocation = location;
        *b = bars;
        *beat = beats;
        *ticks = displayTicks;
        return AAX_SUCCESS;
    }
    AAX_Result GetCurrentTicksPerBeat(std::uint32_t* ticks) const override
    {
        *ticks = ticksPerBeat;
        return AAX_SUCCESS;
    }
    AAX_Result GetTicksPerQuarter(std::uint32_t* ticks) const override
    {
        *ticks = ticksPerQuarter;
        return AAX_SUCCESS;
    }
    AAX_Result IsTransportPlaying(bool* value) const override
    {
        *value = playing;
        return AAX_SUCCESS;
    }

    std::int64_t sampleLocation = 0;
    double bpm = 120.0;
    std::int32_t numerator = 4, denominator = 4, bars = 1, beats = 1;
    std::int64_t displayTicks = 0;
    std::uint32_t ticksPerBeat = 960000, ticksPerQuarter = 960000;
    bool playing = false;
    mutable std::int64_t askedLocation = -1;
};

class AaxFakeMidiNode final : public AAX_IMIDINode
{
public:
    AAX_CMidiStream* GetNodeBuffer() override
    {
        // The stream is filled again on each call, because adding packets may have moved the
        // vector's storage. A pointer taken earlier must not be used after packets changes.
        stream.mBufferSize = std::uint32_t(packets.size());
        stream.mBuffer = packets.empty() ? nullptr : packets.data();
        return &stream;
    }
    AAX_ITransport* GetTransport() override { return transport; }

    std::vector<AAX_CMidiPacket> packets;
    AAX_ITransport* transport = nullptr;
    AAX_CMidiStream stream;
};

// The host's side of one instance; records what the plug-in asks of it.
class AaxFakeController final : public AAX_IController
{
public:
    AAX_Result GetSampleRate(float* value) const override
    {
        *value = rate;
        return AAX_SUCCESS;
    }
    AAX_Result GetInputStemFormat(std::uint32_t* stem) const override
    {
        *stem = inputStem;
        return AAX_SUCCESS;
    }
    AAX_Result GetOutputStemFormat(std::uint32_t* stem) const override
    {
        *stem = outputStem;
        return AAX_SUCCESS;
    }
    AAX_Result SetSignalLatency(std::int32_t samples) override
    {
        // latency starts at -1, so a report of 0 can be told from no report.
        latency = samples;
        ++latencyReports;
        return AAX_SUCCESS;
    }
    AAX_Result RequestNotification(AAX_CTypeID type, AAX_IEffectParameters* receiver) override
    {
        // Only noted: the controller itself sends no notification to the receiver.
        notifications.emplace_back(type, receiver);
        return AAX_SUCCESS;
    }
    AAX_Result PostPacket(AAX_CFieldIndex field, const void* data, std::uint32_t size) override
    {
        // Copies the bytes, so the sender's buffer need not outlive the call. Only the latest
        // packet of a field is kept, while postCount counts them all. A new packet may move the
        // storage and leave a pointer from an earlier context() stale.
        auto& packet = ports[field];
        packet.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
        ++postCount[field];
        return AAX_SUCCESS;
    }
    AAX_Result TouchParameter(AAX_CParamID id) override
    {
        touched.emplace_back(id);
        return AAX_SUCCESS;
    }
    AAX_Result ReleaseParameter(AAX_CParamID id) override
    {
        released.emplace_back(id);
        return AAX_SUCCESS;
    }
    // Host automation: recorded and, like a host, answered with the update.
    AAX_Result SetParameterNormalizedValue(AAX_CParamID id, double value) override
    {
        // Recorded before the echo, which calls back into the effect from inside this call.
        // Without an effect, or with echo off, the value is just noted.
        automation.emplace_back(id, value);
        if (echo && effect != nullptr)
            return effect->UpdateParameterNormalizedValue(id, value, AAX_eUpdateSource_Parameter);
        return AAX_SUCCESS;
    }
    AAX_ITransport* GetTransport() override { return transport; }

    float rate = 48000.0f;
    std::uint32_t inputStem = AAX_eStemFormat_Stereo;
    std::uint32_t outputStem = AAX_eStemFormat_Stereo;
    std::int32_t latency = -1;
    int latencyReports = 0;
    std::vector<std::pair<AAX_CTypeID, AAX_IEffectParameters*>> notifications;
    std::map<AAX_CFieldIndex, std::vector<std::uint8_t>> ports;
    std::map<AAX_CFieldIndex, int> postCount;
    std::vector<std::string> touched, released;
    std::vector<std::pair<std::string, double>> automation;
    AAX_ITransport* transport = nullptr;
    AAX_IEffectParameters* effect = nullptr;
    bool echo = true;
};

// The host's window for an editor: an X11 window id (0 for none), the
// modifier keys the host reports, and a parameter mouse-down the host takes
// (answers 0) or refuses.
class AaxFakeViewContainer final : public AAX_IViewContainer
{
public:
    struct MouseDown
    {
        std::string id;
        std::uint32_t modifiers;
    };

    std::uintptr_t GetNativeWindow() const override { return nativeWindow; }
    AAX_Result SetViewSize(const AAX_Point& size) override
    {
        sizes.push_back(size);
        return sizeAnswer;
    }
    AAX_Result GetModifiers(std::uint32_t* bits) const override
    {
        ++modifierQueries;
        *bits = modifiers;
        // bits is filled in whatever the answer, so a caller that ignores an error would pick up
        // keys.
        return modifierAnswer;
    }
    AAX_Result HandleParameterMouseDown(AAX_CParamID id, std::uint32_t bits) override
    {
        // A null id is stored as empty text, since std::string cannot be built from a null
        // pointer.
        mouseDowns.push_back({id != nullptr ? id : "", bits});
        return takePress ? AAX_SUCCESS : AAX_ERROR_UNIMPLEMENTED;
    }

    std::uintptr_t nativeWindow = 0;
    std::uint32_t modifiers = 0;
    AAX_Result modifierAnswer = AAX_SUCCESS;
    AAX_Result sizeAnswer = AAX_SUCCESS;
    bool takePress = true;
    mutable int modifierQueries = 0;
    std::vector<AAX_Point> sizes;
    std::vector<MouseDown> mouseDowns;
};

// Random-access source audio for AudioSuite: sample i of channel c is
// valueAt(c, i). It gives at most maxFramesPerRead frames a call (0: all
// asked), none past the source's length, and can fail a chosen call.
class AaxFakeAudioReader final : public AAX_IAudioReader
{
public:
    struct Read
    {
        std::int64_t location;
        std::int32_t asked;
        std::int32_t given;
    };

    static float valueAt(std::int32_t channel, std::int64_t index)
    {
        // A ramp that repeats every 4096 samples and stays below 0.5, raised by 0.25 per channel.
        // Sample 6144 of channel 1 gives 0.25 + 2048 / 8192 = 0.5.
        return float(channel) * 0.25f + float(index % 4096) / 8192.0f;
    }

    AAX_Result GetAudio(float* const buffers[], std::int32_t count, std::int64_t location,
        std::int32_t* frames) override
    {
        const std::int32_t asked = *frames;
        // The number of reads so far is this call's index from 0, so failAtRead = 2 fails the
        // third call and -1 fails none. The failed call is recorded as well, which moves the index
        // on and lets a retry succeed.
        if (int(reads.size()) == failAtRead) {
            reads.push_back({location, asked, 0});
            *frames = 0;
            return failure;
        }
        std::int64_t n = asked;
        if (maxFramesPerRead > 0)
            n = std::min<std::int64_t>(n, maxFramesPerRead);
        // The outer max turns a start past the end into 0 frames. With the default length of
        // 1048576, asking for 512 frames at 1048500 gives 76.
        n = std::max<std::int64_t>(0, std::min<std::int64_t>(n, length - location));
        for (std::int32_t c = 0; c < count; ++c)
            for (std::int64_t i = 0; i < n; ++i)
                buffers[c][i] = valueAt(c, location + i);
        reads.push_back({location, asked, std::int32_t(n)});
        *frames = std::int32_t(n);
        return AAX_SUCCESS;
    }

    std::int64_t length = 1 << 20;
    std::int32_t maxFramesPerRead = 0;
    int failAtRead = -1;
    AAX_Result failure = -20777;
    std::vector<Read> reads;
};

// The library's procedures, taken once from its registration.
struct AaxProcedures
{
    AAX_CProcPtr createEffectParameters = nullptr;
    AAX_CProcPtr createEffectGUI = nullptr;
    AAX_CProcessProc process = nullptr;

    // The local static is set up at the first call, and C++ makes other threads wait for it, so
    // the audio thread can call get() too.
    static const AaxProcedures& get()
    {
        static const AaxProcedures procedures = [] {
            AaxProcedures p;
            AaxTestCollection collection;
            GetEffectDescriptions(&collection);
            for (auto& [id, effect] : collection.effects) {
                for (auto& [which, procedure] : effect->procedures) {
                    if (which == AAX_eProcPtrID_Create_EffectParameters)
                        p.createEffectParameters = procedure;
                    if (which == AAX_eProcPtrID_Create_EffectGUI)
                        p.createEffectGUI = procedure;
                }
                // Of several components with a process procedure the last one wins.
                for (AaxRecordedComponent* component : effect->components)
                    if (component->process != nullptr)
                        p.process = component->process;
                // Only the collection's first effect is used.
                break;
            }
            return p;
        }();
        return procedures;
    }
};

// One instance with its controller, GUI object (for the idle call) and algorithm context.
class AaxFakeInstance
{
public:
    explicit AaxFakeInstance(std::uint32_t outputStem = AAX_eStemFormat_Stereo,
        std::uint32_t inputStem = AAX_eStemFormat_Stereo, float rate = 48000.0f,
        AAX_ITransport* controllerTransport = nullptr)
    {
        // The controller must be filled in before Initialize, which receives it and may already
        // ask for the rate, the stems or the transport.
        controller.transport = controllerTransport;
        controller.outputStem = outputStem;
        controller.inputStem = inputStem;
        controller.rate = rate;
        sampleRate = rate;
        const AaxProcedures& procedures = AaxProcedures::get();
        effect = static_cast<AAX_IEffectParameters*>(procedures.createEffectParameters());
        controller.effect = effect;
        // The result is kept for the test to check. Construction carries on after an error, and
        // the GUI object is still made.
        initResult = effect->Initialize(&controller);
        if (procedures.createEffectGUI != nullptr) {
            gui = static_cast<AAX_IEffectGUI*>(procedures.createEffectGUI());
            if (gui != nullptr)
                gui->Initialize(effect);
        }
    }
    ~AaxFakeInstance()
    {
        // The GUI object was given the effect, so it has to go first. The controller is a member
        // and outlives both, because members are destroyed after this body.
        if (gui != nullptr) {
            gui->Uninitialize();
            delete gui;
        }
        effect->Uninitialize();
        delete effect;
    }
    // A copy would delete the effect and the GUI object twice, and its meterTaps would point into
    // the original.
    AaxFakeInstance(const AaxFakeInstance&) = delete;
    AaxFakeInstance& operator=(const AaxFakeInstance&) = delete;

    // Points the context at buffers of the given channel counts and length.
    void setBuffers(int inputs, int outputs, int frames)
    {
        // Every channel starts as silence. The samples may move, so the pointer lists are rebuilt,
        // and a context filled earlier is out of date.
        in.assign(std::size_t(inputs), std::vector<float>(std::size_t(frames)));
        out.assign(std::size_t(outputs), std::vector<float>(std::size_t(frames)));
        inPointers.clear();
        outPointers.clear();
        for (auto& channel : in)
            inPointers.push_back(channel.data());
        for (auto& channel : out)
            outPointers.push_back(channel.data());
        frameCount = frames;
    }

    // The context fields as the host hands them over.
    void* const* context()
    {
        auto packetOf = [this](AAX_CFieldIndex field) -> void* {
            auto it = controller.ports.find(field);
            return it == controller.ports.end() ? nullptr : it->second.data();
        };
        // Looked up at each call, so the context carries the latest packets the effect posted, or
        // null for a field that has had none.
        fields[0] = packetOf(0);
        fields[1] = packetOf(1);
        fields[2] = inPointers.empty() ? nullptr : inPointers.data();
        fields[3] = outPointers.empty() ? nullptr : outPointers.data();
        fields[4] = &frameCount;
        fields[5] = &sideChainIndex;
        fields[6] = &sampleRate;
        fields[7] = &midi;
        fields[8] = &transportNode;
        fields[9] = &resetRequest;
        fields[10] = meterTaps;
        return fields;
    }

    // The process procedure for this instance on a thread of its own.
    void process()
    {
        // A list of one context; its end is passed as the address just past it. The const_cast
        // only fits the parameter type.
        void* contexts[1] = {const_cast<void**>(context())};
        runOnAudioThread([&] { AaxProcedures::get().process(contexts, contexts + 1); });
    }

    static void runOnAudioThread(const std::function<void()>& work)
    {
        // Joined before returning, so work may use the caller's locals by reference and does not
        // run alongside the caller. Each call gets a new thread, so thread-local state does not
        // carry over.
        std::thread audio(work);
        audio.join();
    }

    void idle()
    {
        if (gui != nullptr)
            gui->Idle();
    }

    AaxFakeController controller;
    AAX_IEffectParameters* effect = nullptr;
    AAX_IEffectGUI* gui = nullptr;
    AAX_Result initResult = AAX_ERROR_NULL_OBJECT;

    std::vector<std::vector<float>> in, out;
    std::vector<const float*> inPointers;
    std::vector<float*> outPointers;
    std::int32_t frameCount = 0;
    std::int32_t sideChainIndex = 0;
    float sampleRate = 48000.0f;
    AaxFakeMidiNode midi;
    AaxFakeMidiNode transportNode;
    std::int32_t resetRequest = 0;
    // A value other than the -1 it starts with shows that a tap was written.
    float meterValues[3] = {-1.0f, -1.0f, -1.0f};
    float* meterTaps[3] = {&meterValues[0], &meterValues[1], &meterValues[2]};
    void* fields[11] = {};
};

} // namespace testsupport
