// The VST 3 edit controller and its exchange with the processor component, as
// hosts drive them: states, messages, parameter objects, texts, MIDI mapping,
// units and host quirks, through interface pointers only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "formats/vst3/vst3_component_source.h"
#include "formats/vst3/vst3_test_host.h"
#include "sdk/vst3/vst3_vendor.h"
#include "support/mxcsr_guard.h"

namespace {

using namespace testsupport::vst3host;

// Ids from 0x40000000 to 0x40000088 lie outside the first hundred parameters. 0x88 + 1 = 137 of
// them, which is the second term of the count in ParameterListPassesValidatorChecks.
constexpr ParamID hostBypass = 0x40000000;
constexpr ParamID gainReduction = 0x40000004;
constexpr ParamID programChangeOut = 0x40000088;

// Owns one initialised controller with its host and handler. Construction can fail without
// throwing, so a test asserts ok before it relies on the controller.
struct Controller
{
    explicit Controller(const std::u16string& hostName = u"Test Host")
    {
        host->name = hostName;
        controller = testsupport::createController();
        // The connection point holds its own reference, so the destructor releases it separately
        // from the controller.
        connection = query<IConnectionPoint>(controller, IConnectionPoint_iid);
        ok = controller != nullptr && connection != nullptr && controller->initialize(host) == kResultOk;
        controller->setComponentHandler(&handler);
    }
    ~Controller()
    {
        // The handler is a member of this struct and dies with it, so the controller is detached
        // from it first. The host went into initialize() and is released last, once the controller
        // has terminated and been released.
        controller->setComponentHandler(nullptr);
        controller->terminate();
        connection->release();
        controller->release();
        host->release();
    }
    // The caller releases the returned pointer, as the tests do after their last use of it.
    template <class I>
    I* as(const InterfaceId& id)
    {
        return query<I>(controller, id);
    }
    // Searches by index, since the interface lists parameters by position and not by id. An id
    // that is not found gives a value-initialised info.
    ParameterInfo infoOf(ParamID id)
    {
        ParameterInfo info{};
        for (int32 i = 0; i < controller->getParameterCount(); ++i) {
            controller->getParameterInfo(i, info);
            if (info.id == id)
                return info;
        }
        return ParameterInfo{};
    }

    HostApplication* host = new HostApplication;
    ComponentHandler handler;
    IEditController* controller = nullptr;
    IConnectionPoint* connection = nullptr;
    bool ok = false;
};

// The processor-side counterpart of Controller. Its three interface pointers come from one
// component and each is released on its own, after terminate().
struct Component
{
    Component()
    {
        component = testsupport::createComponent();
        processor = query<IAudioProcessor>(component, IAudioProcessor_iid);
        connection = query<IConnectionPoint>(component, IConnectionPoint_iid);
        ok = component->initialize(host) == kResultOk;
    }
    ~Component()
    {
        component->terminate();
        connection->release();
        processor->release();
        component->release();
        host->release();
    }
    // Saves into a fresh stream on each call. A failed save returns a marker text that cannot
    // equal a real state, which starts with "KLBS", so comparisons with a saved state fail
    // visibly.
    std::string state()
    {
        auto* stream = new MemoryStream;
        const tresult r = component->getState(stream);
        std::string out = r == kResultOk ? stream->data : std::string("<failed>");
        stream->release();
        return out;
    }
    // A maxRead of 1 makes the stream hand out one byte per call, which checks that the component
    // keeps reading until it has a whole field.
    tresult setState(const std::string& bytes, int maxRead = 0)
    {
        auto* stream = new MemoryStream(bytes);
        stream->maxRead = maxRead;
        const tresult r = component->setState(stream);
        stream->release();
        return r;
    }

    HostApplication* host = new HostApplication;
    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IConnectionPoint* connection = nullptr;
    bool ok = false;
};

// Copies the bytes because a field inside a string need not be aligned for an int32. The read is
// in native byte order, and the caller makes sure that four bytes exist at the offset.
std::int32_t int32At(const std::string& bytes, std::size_t at)
{
    std::int32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

float floatAt(const std::string& bytes, std::size_t at)
{
    float v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// Appends in native byte order, the order of the plug-in's own blocks. The wrapper fields need
// putBigEndian instead.
void putInt(std::string& bytes, std::int32_t v)
{
    bytes.append(reinterpret_cast<const char*>(&v), 4);
}

// Most significant byte first: 8 becomes 00 00 00 08. The cast to unsigned keeps the shift well
// defined for negative values.
void putBigEndian(std::string& bytes, std::int32_t v)
{
    for (int i = 3; i >= 0; --i)
        bytes.push_back(char((std::uint32_t(v) >> (8 * i)) & 0xFF));
}

// A wrapper state: "VstW" header, then an fxb bank holding a chunk.
std::string wrapChunk(const std::string& chunk, bool bypass)
{
    std::string out = "VstW";
    // The header size counts the two integers that follow, the 1 and the bypass flag, so it is 8.
    // Together with the four-letter tag and the size itself the header takes 16 bytes.
    putBigEndian(out, 8);
    putBigEndian(out, 1);
    putBigEndian(out, bypass ? 1 : 0);
    out += "CcnK";
    // The bank size leaves out "CcnK" and the size field itself. What follows is "FBCh" and four
    // integers (20 bytes), 128 zero bytes and the chunk length (4), which makes 152, and then the
    // chunk. The chunk therefore starts at byte 16 + 8 + 152 = 176 of the wrapper state.
    putBigEndian(out, std::int32_t(152 + chunk.size()));
    out += "FBCh";
    putBigEndian(out, 2);
    putBigEndian(out, 0x51583370);
    putBigEndian(out, 1);
    putBigEndian(out, 1);
    out.append(128, '\0');
    putBigEndian(out, std::int32_t(chunk.size()));
    out += chunk;
    return out;
}

// The parameter block at the start of a chunk-form component state.
std::string parameterBlockOf(const std::string& componentState)
{
    // The parameter count sits at offset 8 and the values start at 12, four bytes each. A count of
    // 100 would give a block of 412 bytes; the 12-byte tail is left out.
    const std::int32_t count = int32At(componentState, 8);
    return componentState.substr(0, 12 + std::size_t(count) * 4);
}

TEST(Vst3Controller, ComponentStateIsParameterBlockAndTwelveBytes)
{
    Component c;
    ASSERT_TRUE(c.ok);
    const std::string state = c.state();
    // A 12-byte header and a 12-byte tail are the least a state can hold. Asserting this first
    // keeps the reads below inside the string.
    ASSERT_GE(state.size(), 24u);
    EXPECT_EQ(state.substr(0, 4), "KLBS");
    const std::int32_t count = int32At(state, 8);
    EXPECT_GT(count, 50);
    ASSERT_EQ(state.size(), 12 + std::size_t(count) * 4 + 12);
    const std::size_t tail = state.size() - 12;
    EXPECT_EQ(state.substr(tail, 4), "KLpr");
    EXPECT_EQ(int32At(state, tail + 4), 1);
    // The last four bytes hold the bypass as a float, here off. Other tests switch it on by
    // overwriting them with 1.0.
    EXPECT_EQ(floatAt(state, tail + 8), 0.0f);
}

TEST(Vst3Controller, ComponentStateRoundTripsAlsoByteByByte)
{
    Component a, b, d;
    ASSERT_TRUE(a.ok && b.ok && d.ok);
    std::string state = a.state();
    // Move a value and the bypass in the stored bytes.
    const float moved = 0.125f;
    // Skips the 12-byte header and five values, so the sixth parameter is written, at byte 32.
    std::memcpy(state.data() + 12 + 4 * 5, &moved, 4);
    const float bypass = 1.0f;
    std::memcpy(state.data() + state.size() - 4, &bypass, 4);
    ASSERT_EQ(b.setState(state), kResultOk);
    EXPECT_EQ(b.state(), state);
    // Short reads must give the same result as a load in one go, so d is compared with b, which
    // read the same bytes without a limit.
    ASSERT_EQ(d.setState(state, 1), kResultOk);
    EXPECT_EQ(d.state(), b.state());
    // Writing through a stream that takes one byte per call.
    auto* stream = new MemoryStream;
    stream->maxWrite = 1;
    EXPECT_EQ(d.component->getState(stream), kResultOk);
    EXPECT_EQ(stream->data, b.state());
    stream->release();
}

// A state is accepted whole or not at all. The component has to check the complete input before it
// applies a value, since a refused state must leave the saved one byte for byte as it was.
TEST(Vst3Controller, HostileComponentStatesChangeNothing)
{
    Component c;
    ASSERT_TRUE(c.ok);
    std::string good = c.state();
    const float moved = 0.5f;
    // Changes the first parameter, so that a partly applied state would differ from the one saved
    // before. The last check confirms that this value does make a difference.
    std::memcpy(good.data() + 12, &moved, 4);
    const std::string before = c.state();
    // The cuts run through header, values and tail. A state that lacks only its last byte has
    // every parameter value intact and must still be refused.
    for (std::size_t n = 0; n < good.size(); ++n) {
        ASSERT_EQ(c.setState(good.substr(0, n)), kResultFalse) << n;
        ASSERT_EQ(c.state(), before) << n;
    }
    // Absurd and negative counts.
    for (std::int32_t count : {-1, 0x7FFFFFFF, 100000}) {
        // Each count breaks the size calculation differently: -1 turns huge when made unsigned,
        // 0x7FFFFFFF times 4 overflows 32 bits, and 100000 asks for 400000 bytes that the stream
        // does not have.
        std::string bad = good;
        std::memcpy(bad.data() + 8, &count, 4);
        EXPECT_EQ(c.setState(bad), kResultFalse);
        EXPECT_EQ(c.state(), before);
    }
    // Failing tell or seek reports failure.
    auto* stream = new MemoryStream(good);
    stream->failTell = true;
    EXPECT_EQ(c.component->setState(stream), kResultFalse);
    // The tell failure is cleared first, so that the second call fails through seek alone.
    stream->failTell = false;
    stream->failSeek = true;
    EXPECT_EQ(c.component->setState(stream), kResultFalse);
    stream->release();
    EXPECT_EQ(c.state(), before);
    EXPECT_EQ(c.component->setState(nullptr), kResultFalse);
    EXPECT_EQ(c.setState(good), kResultOk);
    EXPECT_NE(c.state(), before);
}

TEST(Vst3Controller, ControllerStateEndsWithEditorBlockAndRoundTrips)
{
    Controller a, b;
    ASSERT_TRUE(a.ok && b.ok);
    auto* stream = new MemoryStream;
    ASSERT_EQ(a.controller->getState(stream), kResultOk);
    const std::string state = stream->data;
    stream->release();
    // Room for the four-letter id at the start and the 12-byte editor block at the end, so the
    // substr calls below stay in range.
    ASSERT_GE(state.size(), 16u);
    EXPECT_EQ(state.substr(0, 4), "QX3p");
    EXPECT_EQ(state.substr(state.size() - 12, 4), "KLed");
    EXPECT_EQ(int32At(state, state.size() - 8), 0);
    EXPECT_EQ(floatAt(state, state.size() - 4), 0.0f);

    auto* in = new MemoryStream(state);
    in->maxRead = 1;
    EXPECT_EQ(b.controller->setState(in), kResultOk);
    in->release();
    // Truncated at every offset: refused.
    for (std::size_t n = 0; n < state.size(); ++n) {
        // One of these cuts falls exactly before the editor block, so setState refuses a state
        // that lacks the whole block as well as one cut inside a field.
        auto* cut = new MemoryStream(state.substr(0, n));
        ASSERT_EQ(b.controller->setState(cut), kResultFalse) << n;
        cut->release();
    }
}

// Connecting is what triggers the messages. The second connect is refused and must not send them
// again, because the list is compared after both calls and has to hold exactly four.
TEST(Vst3Controller, ConnectSendsFourMessagesInOrder)
{
    Controller c;
    ASSERT_TRUE(c.ok);
    auto* peer = new RecordingPeer;
    EXPECT_EQ(c.connection->connect(nullptr), kInvalidArgument);
    ASSERT_EQ(c.connection->connect(peer), kResultOk);
    EXPECT_EQ(c.connection->connect(peer), kResultFalse);
    const std::vector<std::string> expected = {"KL_Msg_DefaultParameterState", "KL_Msg_PresetName",
        "KL_Msg_ControllerMapping", "KL_Msg_ProcessStateRequest"};
    EXPECT_EQ(peer->ids(), expected);
    EXPECT_EQ(peer->received[0].binaries.count("KL_Attr_Data"), 1u);
    EXPECT_EQ(c.connection->disconnect(peer), kResultOk);
    peer->release();
}

// Processor and controller joined both ways, as a host joins them.
struct Pair
{
    Pair()
    {
        // The processor gets its peer first. The controller sends its messages from within
        // connect(), and by then the processor can already answer them.
        component.connection->connect(controller.connection);
        controller.connection->connect(component.connection);
    }
    ~Pair()
    {
        // Unlinks in reverse order while both sides are still alive. The members are destroyed
        // only after this body, the controller before the component.
        controller.connection->disconnect(component.connection);
        component.connection->disconnect(controller.connection);
    }
    Component component;
    Controller controller;
};

// A restored state takes precedence over the defaults a controller sends. The message is still
// answered with kResultOk, so only the unchanged state shows that its values were ignored.
TEST(Vst3Controller, DefaultParameterStateAfterSetStateChangesNothing)
{
    Component c;
    ASSERT_TRUE(c.ok);
    std::string state = c.state();
    const float moved = 0.25f;
    std::memcpy(state.data() + 12, &moved, 4);
    ASSERT_EQ(c.setState(state), kResultOk);
    const std::string before = c.state();
    auto* message = new Message;
    message->setMessageID("KL_Msg_DefaultParameterState");
    // One value for each stored parameter, so the message has the right size and cannot be ignored
    // merely for its length. 0.75 differs from the 0.25 just restored.
    std::vector<float> values(std::size_t(int32At(state, 8)), 0.75f);
    message->attributes->setBinary("KL_Attr_Data", values.data(), uint32(values.size() * 4));
    EXPECT_EQ(c.connection->notify(message), kResultOk);
    message->release();
    EXPECT_EQ(c.state(), before);
}

// Needs both halves joined: the message goes to the processor, its answer to the controller, and
// the controller then calls the component handler.
TEST(Vst3Controller, LatencyChangeComesBackAsRestart)
{
    Pair p;
    ASSERT_TRUE(p.component.ok && p.controller.ok);
    auto* message = new Message;
    // The controller tells the processor, which answers; the controller restarts.
    message->setMessageID("KL_Msg_LatencyChange");
    message->attributes->setInt("KL_Attr_Data", 333);
    EXPECT_EQ(p.component.connection->notify(message), kResultOk);
    message->release();
    EXPECT_EQ(p.component.processor->getLatencySamples(), 333u);
    // 8 is the VST 3 restart flag for a changed latency. It must arrive exactly once.
    EXPECT_EQ(p.controller.handler.count("restart:8"), 1);
}

// Separates two cases: a payload of another layout is dropped but reported as handled, while a
// message without any payload returns kResultFalse.
TEST(Vst3Controller, RealTimeDataForOtherLayoutIsDropped)
{
    Pair p;
    ASSERT_TRUE(p.component.ok && p.controller.ok);
    auto* request = new Message;
    request->setMessageID("KL_Msg_RealTimeRequest");
    EXPECT_EQ(p.component.connection->notify(request), kResultOk);
    request->release();
    auto* other = new Message;
    other->setMessageID("KL_Msg_RealTimeData");
    std::string payload;
    // A leading integer of 6 and 64 zero bytes, 68 bytes in all, which do not match the layout the
    // controller takes.
    putInt(payload, 6);
    payload.append(64, '\0');
    other->attributes->setBinary("KL_Attr_Data", payload.data(), uint32(payload.size()));
    EXPECT_EQ(p.controller.connection->notify(other), kResultOk);
    other->release();
    auto* empty = new Message;
    empty->setMessageID("KL_Msg_RealTimeData");
    EXPECT_EQ(p.controller.connection->notify(empty), kResultFalse);
    empty->release();
}

TEST(Vst3Controller, ParameterListPassesValidatorChecks)
{
    Controller c;
    ASSERT_TRUE(c.ok);
    const int32 count = c.controller->getParameterCount();
    EXPECT_EQ(count, 100 + 137);
    std::set<ParamID> ids;
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo info{};
        ASSERT_EQ(c.controller->getParameterInfo(i, info), kResultOk);
        // insert() reports false for an id that is already in the set, so this catches duplicates.
        EXPECT_TRUE(ids.insert(info.id).second) << info.id;
        const bool automatable = (info.flags & ParameterInfo::kCanAutomate) != 0;
        const bool readOnly = (info.flags & ParameterInfo::kIsReadOnly) != 0;
        EXPECT_FALSE(automatable && readOnly) << info.id;
        EXPECT_GE(info.defaultNormalizedValue, 0.0);
        EXPECT_LE(info.defaultNormalizedValue, 1.0);
        EXPECT_GE(info.stepCount, 0);
        if ((info.flags & ParameterInfo::kIsBypass) != 0) {
            // A step count of 1 means two states, on and off.
            EXPECT_EQ(info.stepCount, 1);
        }
        // Continuous parameters are not lists.
        if (info.id < 100 && info.stepCount == 0) {
            EXPECT_EQ(info.flags & ParameterInfo::kIsList, 0) << info.id;
        }
        EXPECT_NE(narrow(info.title), "") << info.id;
    }
    ParameterInfo info{};
    // count is one past the last valid index.
    EXPECT_NE(c.controller->getParameterInfo(count, info), kResultOk);
    // Flags are sums of VST 3 bits: 0x10001 is bypass (0x10000) plus automatable (1), 0x1A is
    // hidden (0x10), list (8) and read-only (2), and 0x8009 is program change (0x8000), list (8)
    // and automatable (1).
    EXPECT_EQ(c.infoOf(hostBypass).flags, 0x10001);
    EXPECT_EQ(c.infoOf(gainReduction).flags, 0);
    EXPECT_EQ(c.infoOf(programChangeOut).flags, 0x1A);
    EXPECT_EQ(c.infoOf(programChangeOut).stepCount, 4194304);
    EXPECT_EQ(c.infoOf(0x40000087).flags, 0x8009);
}

TEST(Vst3Controller, TextsAndConversions)
{
    Controller c;
    ASSERT_TRUE(c.ok);
    String128 text{};
    ASSERT_EQ(c.controller->getParamStringByValue(hostBypass, 1.0, text), kResultOk);
    EXPECT_EQ(narrow(text), "Bypassed");
    c.controller->getParamStringByValue(hostBypass, 0.2, text);
    EXPECT_EQ(narrow(text), "Not Bypassed");
    // This id is 0x40000007 + 9, the parameter mapped to MIDI controller 9; its text is a dash.
    c.controller->getParamStringByValue(0x40000010, 0.2, text);
    EXPECT_EQ(narrow(text), "-");
    ASSERT_EQ(c.controller->getParamStringByValue(0, 0.5, text), kResultOk);
    const std::string shown = narrow(text);
    EXPECT_FALSE(shown.empty());
    // The shown text parses back to a value that shows the same.
    std::u16string wide = widen(shown);
    // Starts outside the normalised range, so a parse that reports success without writing a value
    // would not go unnoticed.
    ParamValue parsed = -1.0;
    ASSERT_EQ(c.controller->getParamValueByString(0, wide.data(), parsed), kResultOk);
    String128 again{};
    c.controller->getParamStringByValue(0, parsed, again);
    EXPECT_EQ(narrow(again), shown);
    std::u16string junk = u"not a number \u20ac";
    EXPECT_EQ(c.controller->getParamValueByString(0, junk.data(), parsed), kResultFalse);
    // The bypass accepts any of this text and reads it as off, unlike parameter 0, which refuses
    // it.
    EXPECT_EQ(c.controller->getParamValueByString(hostBypass, junk.data(), parsed), kResultOk);
    EXPECT_EQ(parsed, 0.0);
    // The bypass has no separate plain range, so its value passes through. An unknown id converts
    // to 0.0.
    EXPECT_EQ(c.controller->normalizedParamToPlain(hostBypass, 0.3), 0.3);
    EXPECT_EQ(c.controller->normalizedParamToPlain(100000, 0.3), 0.0);
    const double plain = c.controller->normalizedParamToPlain(0, 0.5);
    // Converting back may land on a neighbouring normalised value because of the steps, but that
    // value must give exactly the same plain one.
    const double normalised = c.controller->plainParamToNormalized(0, plain);
    EXPECT_NEAR(normalised, 0.5, 0.05); // the parameter is stepped
    EXPECT_DOUBLE_EQ(c.controller->normalizedParamToPlain(0, normalised), plain);
    EXPECT_EQ(c.controller->setParamNormalized(5000, 0.5), kResultFalse);
    EXPECT_EQ(c.controller->setParamNormalized(3, 0.5), kResultOk);
    EXPECT_NEAR(c.controller->getParamNormalized(3), 0.5, 1e-6);
    // NaN is accepted without an error, yet it must not reach the value that the getter returns.
    EXPECT_EQ(c.controller->setParamNormalized(3, std::nan("")), kResultOk);
    EXPECT_TRUE(std::isfinite(c.controller->getParamNormalized(3)));
}

TEST(Vst3Controller, MidiMappingAndUnits)
{
    Controller c;
    ASSERT_TRUE(c.ok);
    auto* mapping = c.as<IMidiMapping>(IMidiMapping_iid);
    ASSERT_NE(mapping, nullptr);
    ParamID id = 0;
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, 7, id), kResultOk);
    // Controllers 0 to 127 map to consecutive ids from 0x40000007, so controller 7 gives
    // 0x4000000E.
    EXPECT_EQ(id, 0x40000007u + 7);
    // VST 3 numbers aftertouch 128 and pitch bend 129, after the 128 MIDI controllers. Their ids
    // lie just below the controller block, in descending order.
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, 128, id), kResultOk);
    EXPECT_EQ(id, 0x40000006u);
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, 129, id), kResultOk);
    EXPECT_EQ(id, 0x40000005u);
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, 130, id), kResultFalse);
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, -1, id), kResultFalse);
    mapping->release();

    auto* units = c.as<IUnitInfo>(IUnitInfo_iid);
    ASSERT_NE(units, nullptr);
    EXPECT_GE(units->getUnitCount(), 1);
    UnitInfo unit{};
    ASSERT_EQ(units->getUnitInfo(0, unit), kResultOk);
    EXPECT_EQ(narrow(unit.name), "Root");
    EXPECT_EQ(unit.parentUnitId, -1);
    EXPECT_EQ(unit.programListId, 0);
    // An index out of range is answered with the root unit instead of an error.
    EXPECT_EQ(units->getUnitInfo(9999, unit), kResultOk);
    EXPECT_EQ(narrow(unit.name), "Root");
    EXPECT_EQ(units->getProgramListCount(), 1);
    ProgramListInfo list{};
    EXPECT_EQ(units->getProgramListInfo(0, list), kResultOk);
    EXPECT_EQ(list.programCount, 128);
    units->release();
}

TEST(Vst3Controller, GainReductionFollowsTheReadout)
{
    Controller c;
    ASSERT_TRUE(c.ok);
    auto* info = c.as<Presonus::IGainReductionInfo>(Presonus::IGainReductionInfo_iid);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getGainReductionValueInDb(), 0.0);
    // The interface reads the same parameter the host sets: 0 stands for 0 dB and 1.0 for the full
    // -180 dB.
    c.controller->setParamNormalized(gainReduction, 1.0);
    EXPECT_EQ(info->getGainReductionValueInDb(), -180.0);
    info->release();
}

TEST(Vst3Controller, WrapperStateRestoresParametersAndBypass)
{
    Component source;
    ASSERT_TRUE(source.ok);
    std::string component = source.state();
    const float moved = 0.0f;
    // Sets the third value, at byte 20, to zero.
    std::memcpy(component.data() + 12 + 4 * 2, &moved, 4);
    Controller instanceSource;
    auto* controllerState = new MemoryStream;
    ASSERT_EQ(instanceSource.controller->getState(controllerState), kResultOk);
    // Drops the 12-byte editor block, so only the instance part goes into the chunk.
    const std::string instance = controllerState->data.substr(0, controllerState->data.size() - 12);
    controllerState->release();
    // The chunk is the parameter block followed by the instance part. The component's own tail is
    // left out, so the bypass can come only from the wrapper header.
    const std::string wrapped = wrapChunk(parameterBlockOf(component) + instance, true);

    Component target;
    ASSERT_EQ(target.setState(wrapped), kResultOk);
    const std::string restored = target.state();
    // Only the blocks are compared, since the tails differ: the source has its bypass off and the
    // target took it from the wrapper.
    EXPECT_EQ(parameterBlockOf(restored), parameterBlockOf(component));
    EXPECT_EQ(floatAt(restored, restored.size() - 4), 1.0f);

    Controller c;
    ASSERT_TRUE(c.ok);
    auto* stream = new MemoryStream(wrapped);
    // The controller receives the same bytes as the processor and must read the bypass from them
    // too.
    ASSERT_EQ(c.controller->setComponentState(stream), kResultOk);
    stream->release();
    EXPECT_EQ(c.controller->getParamNormalized(hostBypass), 1.0);

    // Truncated wrapper states change nothing.
    const std::string before = target.state();
    // The cuts fall inside "VstW", right after "CcnK", inside the 128 zero bytes, which end at
    // 172, and one byte before the end of the chunk.
    for (std::size_t n : {std::size_t(3), std::size_t(20), std::size_t(170), wrapped.size() - 1}) {
        EXPECT_EQ(target.setState(wrapped.substr(0, n)), kResultFalse) << n;
        EXPECT_EQ(target.state(), before);
    }
}

} // namespace
