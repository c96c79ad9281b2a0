/*
 * Gives a test everything a component expects from its host. The test passes a HostApplication to
 * initialize, then builds a ProcessBlock, whose ProcessData points at the block's own buffers,
 * changes and events, and hands that to process. The component writes into outputChanges, which
 * the test reads afterwards; queued changes and events stay until the test clears them and would
 * otherwise be delivered again. Classes derived from HostObject count references and delete
 * themselves at zero, so they are made with new, while the handler, queues, change lists and event
 * lists belong to whoever holds them.
 */
#pragma once
// The host side of VST 3 for the tests: a host application that names itself
// and creates messages, attribute lists, a recording component handler and
// connection peer, a memory stream that can read short or fail tell and seek,
// and builders for parameter changes, event lists and process data. Objects
// of the plug-in are reached only through interface pointers.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/vst3/vst3_vst.h"

namespace testsupport::vst3host {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Turns each byte into one unit, which is right for ASCII. Reading as unsigned char matters: byte
// 0xE9 becomes 0x00E9, where a signed char would give 0xFFE9.
inline std::u16string widen(const std::string& text)
{
    std::u16string out;
    for (unsigned char c : text)
        out.push_back(char16_t(c));
    return out;
}

// Stops at a zero or after the given number of units, so a full String128 without a terminator is
// not overrun. Only the low byte of a unit is kept.
inline std::string narrow(const TChar* text, int units = 128)
{
    std::string out;
    for (int i = 0; i < units && text[i] != 0; ++i)
        out.push_back(char(text[i] & 0xFF));
    return out;
}

// Reference counting and queryInterface for host objects of one interface.
template <class Interface>
class HostObject : public Interface
{
public:
    explicit HostObject(const InterfaceId& id) : id(id) {}
    virtual ~HostObject() = default;

    // Success adds a reference that the caller must release; on failure the output is null and the
    // count is unchanged.
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (sameId(iid, FUnknown_iid) || sameId(iid, id)) {
            *obj = static_cast<Interface*>(this);
            this->addRef();
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return ++references; }
    uint32 release() override
    {
        // The new count is held in a local, because the member no longer exists once the object
        // has deleted itself.
        const uint32 left = --references;
        if (left == 0)
            delete this;
        return left;
    }
    uint32 referenceCount() const { return references.load(); }

private:
    InterfaceId id;
    // Starts at 1, the reference of whoever created the object.
    std::atomic<uint32> references{1};
};

// Holds one map per value type, so the same id can have an integer and a string at once without
// either replacing the other.
class AttributeList final : public HostObject<IAttributeList>
{
public:
    AttributeList() : HostObject(IAttributeList_iid) {}

    tresult setInt(AttrID id, int64 value) override
    {
        ints[id] = value;
        return kResultOk;
    }
    tresult getInt(AttrID id, int64& value) override
    {
        auto it = ints.find(id);
        // A missing id leaves the caller's value untouched, and the same goes for floats.
        if (it == ints.end())
            return kResultFalse;
        value = it->second;
        return kResultOk;
    }
    tresult setFloat(AttrID id, double value) override
    {
        floats[id] = value;
        return kResultOk;
    }
    tresult getFloat(AttrID id, double& value) override
    {
        auto it = floats.find(id);
        if (it == floats.end())
            return kResultFalse;
        value = it->second;
        return kResultOk;
    }
    tresult setString(AttrID id, const TChar* text) override
    {
        std::u16string s;
        // Null text is stored as an empty string, so a later getString finds the id.
        for (int i = 0; text != nullptr && text[i] != 0; ++i)
            s.push_back(text[i]);
        strings[id] = s;
        return kResultOk;
    }
    tresult getString(AttrID id, TChar* text, uint32 sizeInBytes) override
    {
        auto it = strings.find(id);
        // Below two bytes there is no room even for the terminator, and the subtraction below
        // would wrap around as unsigned.
        if (it == strings.end() || sizeInBytes < 2)
            return kResultFalse;
        // The size counts bytes, two per unit, with one unit kept for the zero. Eight bytes give 8
        // / 2 - 1 = 3 characters, so a longer text is cut.
        const std::size_t units = std::min<std::size_t>(it->second.size(), sizeInBytes / 2 - 1);
        for (std::size_t i = 0; i < units; ++i)
            text[i] = it->second[i];
        text[units] = 0;
        return kResultOk;
    }
    tresult setBinary(AttrID id, const void* data, uint32 size) override
    {
        // Copied with its explicit length, so zero bytes inside the data survive and the caller's
        // buffer is free afterwards.
        binaries[id] = std::string(static_cast<const char*>(data), size);
        return kResultOk;
    }
    tresult getBinary(AttrID id, const void*& data, uint32& size) override
    {
        auto it = binaries.find(id);
        if (it == binaries.end())
            return kResultFalse;
        // Points into the stored copy, so it holds only until the id is set again or the list is
        // destroyed.
        data = it->second.data();
        size = uint32(it->second.size());
        return kResultOk;
    }

    std::map<std::string, int64> ints;
    std::map<std::string, double> floats;
    std::map<std::string, std::u16string> strings;
    std::map<std::string, std::string> binaries;
};

class Message final : public HostObject<IMessage>
{
public:
    Message() : HostObject(IMessage_iid) {}
    // Gives back the one reference the message holds. A list that somebody else has added a
    // reference to lives on.
    ~Message() override { attributes->release(); }

    FIDString getMessageID() override { return id.c_str(); }
    void setMessageID(FIDString text) override { id = text != nullptr ? text : ""; }
    // Hands the list out without adding a reference, so the caller must not release it and may not
    // use it beyond the message's life.
    IAttributeList* getAttributes() override { return attributes; }

    std::string id;
    AttributeList* attributes = new AttributeList;
};

class HostApplication final : public HostObject<IHostApplication>
{
public:
    HostApplication() : HostObject(IHostApplication_iid) {}

    tresult getName(String128 text) override
    {
        // A long name fills all 128 units without a terminator.
        std::size_t i = 0;
        for (; i < name.size() && i < 128; ++i)
            text[i] = name[i];
        // A name of 127 characters still gets its zero in the last unit; one of 128 or more does
        // not.
        if (i < 128)
            text[i] = 0;
        return kResultOk;
    }
    // Both ids must name the same supported interface. The new object starts with one reference,
    // which passes to the caller.
    tresult createInstance(TUID cid, TUID iid, void** obj) override
    {
        if (sameId(cid, IMessage_iid) && sameId(iid, IMessage_iid)) {
            *obj = static_cast<IMessage*>(new Message);
            ++messagesCreated;
            return kResultOk;
        }
        if (sameId(cid, IAttributeList_iid) && sameId(iid, IAttributeList_iid)) {
            *obj = static_cast<IAttributeList*>(new AttributeList);
            return kResultOk;
        }
        *obj = nullptr;
        return kResultFalse;
    }

    // Read at each getName call, so a test sets it before it passes the host to initialize.
    std::u16string name = u"Test Host";
    int messagesCreated = 0;
};

// A connection peer that keeps a copy of every message it is sent.
class RecordingPeer final : public HostObject<IConnectionPoint>
{
public:
    // Integers and binaries are kept; a message's floats and strings are not recorded.
    struct Received
    {
        std::string id;
        std::map<std::string, int64> ints;
        std::map<std::string, std::string> binaries;
    };

    RecordingPeer() : HostObject(IConnectionPoint_iid) {}

    tresult connect(IConnectionPoint*) override { return kResultOk; }
    tresult disconnect(IConnectionPoint*) override { return kResultOk; }
    // Takes copies, because the sender may release the message as soon as this returns. The
    // message must not be null.
    tresult notify(IMessage* message) override
    {
        Received r;
        r.id = message->getMessageID();
        // The cast works for the AttributeList above; with another kind of list the id alone is
        // recorded.
        if (auto* list = dynamic_cast<AttributeList*>(message->getAttributes())) {
            r.ints = list->ints;
            r.binaries = list->binaries;
        }
        received.push_back(r);
        return kResultOk;
    }

    std::vector<std::string> ids() const
    {
        std::vector<std::string> out;
        for (const Received& r : received)
            out.push_back(r.id);
        return out;
    }

    std::vector<Received> received;
};

// A component handler that records its calls as text: "begin:3", "perform:3",
// "end:3", "restart:8", "dirty:1".
class ComponentHandler final : public IComponentHandler, public IComponentHandler2
{
public:
    tresult queryInterface(const TUID iid, void** obj) override
    {
        // FUnknown goes to the IComponentHandler base, so asking for it gives the same pointer
        // each time. Each cast picks the base whose method table the caller expects.
        if (sameId(iid, FUnknown_iid) || sameId(iid, IComponentHandler_iid)) {
            *obj = static_cast<IComponentHandler*>(this);
        } else if (sameId(iid, IComponentHandler2_iid)) {
            *obj = static_cast<IComponentHandler2*>(this);
        } else {
            *obj = nullptr;
            return kNoInterface;
        }
        addRef();
        return kResultOk;
    }
    uint32 addRef() override { return ++references; }
    uint32 release() override { return --references; } // lives on the test's stack

    tresult beginEdit(ParamID id) override { return log("begin:" + std::to_string(id)); }
    tresult performEdit(ParamID id, ParamValue value) override
    {
        // The text log holds just the id, so the value is kept here as well, in the same order of
        // calls.
        performed.push_back({id, value});
        return log("perform:" + std::to_string(id));
    }
    tresult endEdit(ParamID id) override { return log("end:" + std::to_string(id)); }
    tresult restartComponent(int32 flags) override { return log("restart:" + std::to_string(flags)); }
    tresult setDirty(TBool state) override { return log("dirty:" + std::to_string(int(state))); }
    // This call and the two group calls below are not logged, so a test cannot find them in calls.
    tresult requestOpenEditor(FIDString) override { return kResultFalse; }
    tresult startGroupEdit() override { return kResultOk; }
    tresult finishGroupEdit() override { return kResultOk; }

    // Compares whole entries, so "begin:3" does not also count "begin:30".
    int count(const std::string& call) const
    {
        int n = 0;
        for (const std::string& c : calls)
            n += c == call ? 1 : 0;
        return n;
    }

    std::vector<std::string> calls;
    std::vector<std::pair<ParamID, ParamValue>> performed;
    // Public, so a test can see whether the count is back at 1 after the plug-in has let go.
    std::atomic<uint32> references{1};

private:
    tresult log(const std::string& text)
    {
        calls.push_back(text);
        return kResultOk;
    }
};

// A memory IBStream. maxRead limits the bytes one read hands out; failTell
// and failSeek make those calls fail.
class MemoryStream final : public HostObject<IBStream>
{
public:
    MemoryStream() : HostObject(IBStream_iid) {}
    // The position starts at 0 even with initial bytes, so reading begins at the front and a write
    // would overwrite them.
    explicit MemoryStream(std::string bytes) : HostObject(IBStream_iid), data(std::move(bytes)) {}

    tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        // With 10 bytes and position 8, a request for 4 gives 2, and maxRead 1 would cut that to
        // 1. The end of the data shows as 0 bytes with kResultOk.
        std::int64_t n = std::min<std::int64_t>(numBytes, std::int64_t(data.size()) - position);
        if (maxRead > 0)
            n = std::min<std::int64_t>(n, maxRead);
        // The position may lie past the end after a seek, which makes the remainder negative; as a
        // size_t it would become huge.
        n = std::max<std::int64_t>(n, 0);
        std::memcpy(buffer, data.data() + position, std::size_t(n));
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = int32(n);
        return kResultOk;
    }
    tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        int32 n = numBytes;
        if (maxWrite > 0)
            n = std::min(n, maxWrite);
        // Grows only as far as needed, so a write in the middle keeps the bytes after it. A gap
        // left by a seek past the end is filled with zeros.
        if (std::size_t(position) + std::size_t(n) > data.size())
            data.resize(std::size_t(position) + std::size_t(n));
        std::memcpy(data.data() + position, buffer, std::size_t(n));
        position += n;
        if (numBytesWritten != nullptr)
            *numBytesWritten = n;
        return kResultOk;
    }
    tresult seek(int64 pos, int32 mode, int64* result) override
    {
        if (failSeek)
            return kResultFalse;
        // Any mode other than set and current counts from the end: with 10 bytes, pos -4 gives 6.
        std::int64_t target = mode == kIBSeekSet ? pos : mode == kIBSeekCur ? position + pos : std::int64_t(data.size()) + pos;
        // A target before the start fails and leaves the position as it was; one past the end is
        // accepted.
        if (target < 0)
            return kResultFalse;
        position = target;
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }
    tresult tell(int64* pos) override
    {
        if (failTell || pos == nullptr)
            return kResultFalse;
        *pos = position;
        return kResultOk;
    }

    std::string data;
    std::int64_t position = 0;
    // Zero means no limit, here and for maxWrite.
    int32 maxRead = 0;
    int32 maxWrite = 0;
    bool failTell = false;
    bool failSeek = false;
};

// Parameter changes the host fills before a block or hands out for the
// plug-in's output. Capacity is reserved, so adding allocates nothing.
class ParamValueQueue final : public IParamValueQueue
{
public:
    // The reserve covers 64 points; the next one would make the vector grow and allocate.
    explicit ParamValueQueue(ParamID id = 0) : id(id) { points.reserve(64); }

    tresult queryInterface(const TUID iid, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    // The count is a constant, because the queue belongs to its ParameterChanges and a release by
    // the plug-in must not destroy it.
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    ParamID getParameterId() override { return id; }
    int32 getPointCount() override { return int32(points.size()); }
    tresult getPoint(int32 index, int32& offset, ParamValue& value) override
    {
        if (index < 0 || std::size_t(index) >= points.size())
            return kResultFalse;
        offset = points[std::size_t(index)].first;
        value = points[std::size_t(index)].second;
        return kResultOk;
    }
    // Appends without sorting by offset, so points are handed out in the order they were added.
    // The index returned is the position of the new point.
    tresult addPoint(int32 offset, ParamValue value, int32& index) override
    {
        index = int32(points.size());
        points.emplace_back(offset, value);
        return kResultOk;
    }

    ParamID id;
    std::vector<std::pair<int32, ParamValue>> points;
};

class ParameterChanges final : public IParameterChanges
{
public:
    ParameterChanges()
    {
        // All 512 queues are made up front, so taking one during processing just moves the used
        // count.
        queues.reserve(512);
        for (int i = 0; i < 512; ++i)
            queues.push_back(std::make_unique<ParamValueQueue>());
    }

    tresult queryInterface(const TUID iid, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    int32 getParameterCount() override { return used; }
    IParamValueQueue* getParameterData(int32 index) override
    {
        // Queues from used upwards may still hold an old id and old points, so they are hidden
        // from the caller.
        return index >= 0 && index < used ? queues[std::size_t(index)].get() : nullptr;
    }
    // An id already in use gets its existing queue, so there is one queue per id. A new id takes
    // the next spare queue, and once all 512 are in use the result is null.
    IParamValueQueue* addParameterData(const ParamID& id, int32& index) override
    {
        for (int32 i = 0; i < used; ++i)
            if (queues[std::size_t(i)]->id == id) {
                index = i;
                return queues[std::size_t(i)].get();
            }
        if (std::size_t(used) >= queues.size())
            return nullptr;
        index = used;
        ParamValueQueue* q = queues[std::size_t(used++)].get();
        q->id = id;
        // Stale points are dropped here, when the queue is reused, because clear() leaves them in
        // place. The vector keeps its capacity.
        q->points.clear();
        return q;
    }

    // A change is dropped silently when no queue is left.
    void add(ParamID id, int32 offset, double value)
    {
        int32 index = 0;
        if (IParamValueQueue* q = addParameterData(id, index))
            q->addPoint(offset, value, index);
    }
    // Just forgets how many queues are in use; nothing is freed, so the next fill works with the
    // same memory.
    void clear() { used = 0; }
    // The points given for an id, in order.
    std::vector<double> values(ParamID id) const
    {
        std::vector<double> out;
        for (int32 i = 0; i < used; ++i)
            if (queues[std::size_t(i)]->id == id)
                for (const auto& p : queues[std::size_t(i)]->points)
                    out.push_back(p.second);
        return out;
    }
    // Builds the vector of values to answer, so it may allocate and belongs outside a counted
    // section.
    bool has(ParamID id) const { return !values(id).empty(); }

private:
    std::vector<std::unique_ptr<ParamValueQueue>> queues;
    int32 used = 0;
};

class EventList final : public IEventList
{
public:
    // Room for 256 events before an added one has to allocate.
    EventList() { events.reserve(256); }

    tresult queryInterface(const TUID iid, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    int32 getEventCount() override { return int32(events.size()); }
    tresult getEvent(int32 index, Event& e) override
    {
        if (index < 0 || std::size_t(index) >= events.size())
            return kResultFalse;
        e = events[std::size_t(index)];
        return kResultOk;
    }
    tresult addEvent(Event& e) override
    {
        events.push_back(e);
        return kResultOk;
    }

    // The offset is not checked against a block length, which lets a test place a note past the
    // end of its block.
    void noteOn(int32 offset, int16 channel, int16 pitch, float velocity)
    {
        Event e{};
        e.sampleOffset = offset;
        e.type = Event::kNoteOnEvent;
        e.noteOn.channel = channel;
        e.noteOn.pitch = pitch;
        e.noteOn.velocity = velocity;
        // In VST 3, -1 means that the note has no id of its own.
        e.noteOn.noteId = -1;
        events.push_back(e);
    }

    std::vector<Event> events;
};

// Audio buffers and the ProcessData over them: one input bus per entry of
// inputChannels (0 leaves that bus without buffers), one output bus.
class ProcessBlock
{
public:
    // The block has to stay where it was built, since data holds pointers to its members.
    ProcessBlock(std::vector<int> inputChannels, int outputChannels, int frames) : frames(frames)
    {
        for (int channels : inputChannels)
            addBus(inputStore, inputPointers, channels);
        addBus(outputStore, outputPointers, outputChannels);
        // Brought to its final size before data.inputs takes the address, as a later resize could
        // move the array.
        inputBuses.resize(inputChannels.size());
        for (std::size_t b = 0; b < inputChannels.size(); ++b) {
            inputBuses[b].numChannels = inputChannels[b];
            inputBuses[b].silenceFlags = 0;
            inputBuses[b].channelBuffers32 = inputChannels[b] > 0 ? inputPointers[b].data() : nullptr;
        }
        outputBus.numChannels = outputChannels;
        outputBus.silenceFlags = 0;
        outputBus.channelBuffers32 = outputPointers[0].data();
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = frames;
        data.numInputs = int32(inputBuses.size());
        data.numOutputs = 1;
        data.inputs = inputBuses.empty() ? nullptr : inputBuses.data();
        data.outputs = &outputBus;
        data.inputParameterChanges = &inputChanges;
        data.outputParameterChanges = &outputChanges;
        data.inputEvents = &events;
        data.outputEvents = nullptr;
        // A test that wants a transport fills context and points this at it; until then the
        // component sees no context.
        data.processContext = nullptr;
    }

    // Not range-checked: the bus and channel must be among those given to the constructor.
    float* input(std::size_t bus, int channel) { return inputStore[bus][std::size_t(channel)].data(); }
    float* output(int channel) { return outputStore[0][std::size_t(channel)].data(); }
    // The value stays for the following blocks too, as nothing here resets the input buffers.
    void fillInput(std::size_t bus, int channel, float value)
    {
        std::fill(inputStore[bus][std::size_t(channel)].begin(), inputStore[bus][std::size_t(channel)].end(), value);
    }

    int frames;
    ProcessData data{};
    ParameterChanges inputChanges;
    ParameterChanges outputChanges;
    EventList events;
    std::vector<AudioBusBuffers> inputBuses;
    AudioBusBuffers outputBus{};
    ProcessContext context{};

private:
    void addBus(std::vector<std::vector<std::vector<float>>>& store, std::vector<std::vector<float*>>& pointers,
        int channels)
    {
        store.emplace_back();
        pointers.emplace_back();
        // At least one sample per channel is allocated, so a block of zero frames still has real
        // channel pointers.
        for (int c = 0; c < channels; ++c)
            store.back().emplace_back(std::size_t(std::max(frames, 1)), 0.0f);
        for (auto& channel : store.back())
            pointers.back().push_back(channel.data());
    }

    // Indexed by bus, channel and sample; the pointer lists beside the stores refer to this
    // memory.
    std::vector<std::vector<std::vector<float>>> inputStore;
    std::vector<std::vector<float*>> inputPointers;
    std::vector<std::vector<std::vector<float>>> outputStore;
    std::vector<std::vector<float*>> outputPointers;
};

// An interface pointer asked of another.
template <class Interface>
Interface* query(FUnknown* object, const InterfaceId& id)
{
    void* out = nullptr;
    // A null object gives null as well, so queries can follow a failed creation. On success the
    // caller owns the reference that was added.
    if (object == nullptr || object->queryInterface(reinterpret_cast<const char*>(id.bytes), &out) != kResultOk)
        return nullptr;
    // The cast from void is right only if the id belongs to Interface, so the two arguments must
    // be chosen together.
    return static_cast<Interface*>(out);
}

} // namespace testsupport::vst3host
