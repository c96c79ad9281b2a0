#pragma once
// MIDI input on the audio thread: the decoder turns 3-byte messages into
// channel events for the event receiver, whose channel receivers drive the
// processor (notes, program changes, mapped controllers) and any listeners.
//
// Everything here runs on the audio thread once processing has started and
// allocates nothing there. Receivers and listeners are set up before
// processing, or on the audio thread itself.
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/events/property.h"
#include "plugin/midi/midi_record.h"

class ControllerMapping;
class MidiControllerTarget;

// What the default channel receiver needs of the processor that owns it.
class MidiProcessorHost
{
public:
    virtual ~MidiProcessorHost() = default;

    virtual void noteOff(int note, float velocity) = 0;
    virtual void noteOn(int note, float velocity) = 0;
    // Passed on to the host side, which may load a preset.
    virtual void programChangeReceived(std::int32_t bank, std::int32_t program) = 0;
    // The controller number of the latest control change, reported to the
    // editor after the block.
    virtual void setLastController(std::int32_t controller) = 0;

    // The processor's own copy of the controller map; may be null.
    virtual const ControllerMapping* controllerMapping() const = 0;
    virtual int controllerParameterCount() const = 0;
    // Moves parameter index (0 ... count - 1) to the normalised value as a
    // change not from the host, so the host is told about it.
    virtual void setParameterFromController(int index, float normalisedValue) = 0;
    virtual int controllerTargetCount() const = 0;
    virtual MidiControllerTarget* controllerTarget(int index) const = 0;
};

// Hears the events of a channel receiver. Every operation is empty here.
class ChannelEventListener
{
public:
    virtual ~ChannelEventListener() = default;
    virtual void channelPressure(float value) {}
    virtual void polyPressure(int note, float value) {}
    virtual void controlChange(int controller, int rawValue, float value) {}
    virtual void modulationWheel(float value) {}
    virtual void noteOff(int note, float velocity) {}
    virtual void noteOn(int note, float velocity) {}
    virtual void pitchBend(float value) {}
};

// Receives the decoded events of one MIDI channel (or of all channels). The
// base hands each event on to its listeners; raw messages and program changes
// go nowhere here.
class AbstractChannelEventReceiver
{
public:
    AbstractChannelEventReceiver() = default;
    virtual ~AbstractChannelEventReceiver() = default;
    AbstractChannelEventReceiver(const AbstractChannelEventReceiver&) = delete;
    AbstractChannelEventReceiver& operator=(const AbstractChannelEventReceiver&) = delete;

    virtual void rawMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {}
    virtual void channelPressure(float value);
    virtual void polyPressure(int note, float value);
    // Listeners get the control change, and for controller 1 the modulation wheel too.
    virtual void controlChange(int controller, int rawValue, float value);
    virtual void noteOff(int note, float velocity);
    virtual void noteOn(int note, float velocity);
    // -0.5 ... 0.5, centre 0.
    virtual void pitchBend(float value);
    virtual void programChange(std::int32_t bank, std::int32_t program) {}

    // Listeners are not owned; add and remove them while not processing.
    void addListener(ChannelEventListener* listener);
    void removeListener(ChannelEventListener* listener);
    std::size_t listenerCount() const { return listeners.size(); }

private:
    std::vector<ChannelEventListener*> listeners;
};

// Sends notes, program changes and mapped controllers to the processor.
class DefaultChannelEventReceiver : public AbstractChannelEventReceiver
{
public:
    explicit DefaultChannelEventReceiver(MidiProcessorHost& processor) : processor(processor) {}

    void controlChange(int controller, int rawValue, float value) override;
    void noteOff(int note, float velocity) override;
    void noteOn(int note, float velocity) override;
    void programChange(std::int32_t bank, std::int32_t program) override;

private:
    MidiProcessorHost& processor;
};

// Told of a system reset message (0xFF).
class SystemResetListener
{
public:
    virtual ~SystemResetListener() = default;
    virtual void systemReset() = 0;
};

// Routes decoded events to channel receivers: entry 0 hears every channel,
// entries 1 ... 16 hear MIDI channels 1 ... 16.
class AbstractMusicEventReceiver
{
public:
    static constexpr int entryCount = 17;

    // One receiver entry. Setting it tells its owner; the audio thread reads
    // it while the main thread may set it.
    class Entry : public AbstractProperty
    {
    public:
        AbstractChannelEventReceiver* get() const { return receiver.load(std::memory_order_acquire); }
        void set(AbstractChannelEventReceiver* value)
        {
            if (receiver.exchange(value, std::memory_order_acq_rel) != value)
                notifyOwner();
        }

    private:
        std::atomic<AbstractChannelEventReceiver*> receiver{nullptr};
    };

    AbstractMusicEventReceiver() = default;
    virtual ~AbstractMusicEventReceiver() = default;
    AbstractMusicEventReceiver(const AbstractMusicEventReceiver&) = delete;
    AbstractMusicEventReceiver& operator=(const AbstractMusicEventReceiver&) = delete;

    // Entries outside 0 ... 16 are ignored. The receiver is not owned.
    virtual void setChannelReceiver(int entry, AbstractChannelEventReceiver* receiver);
    AbstractChannelEventReceiver* channelReceiver(int entry) const
    {
        return entry >= 0 && entry < entryCount ? entries[static_cast<std::size_t>(entry)].get() : nullptr;
    }

    SystemResetListener* systemResetListener() const { return resetListener; }
    void setSystemResetListener(SystemResetListener* listener) { resetListener = listener; }

protected:
    // Makes owner the one told when an entry is set.
    void setEntryOwner(PropertyOwner* owner);

private:
    SystemResetListener* resetListener = nullptr;
    std::array<Entry, entryCount> entries;
};

// The processor's event receiver: one owned DefaultChannelEventReceiver that
// sits in the entry of the selected channel (0 = all channels, 1 ... 16).
class DefaultEventReceiver : public AbstractMusicEventReceiver, public PropertyOwner
{
public:
    explicit DefaultEventReceiver(MidiProcessorHost& processor);
    ~DefaultEventReceiver() override;

    // Moving it moves the channel receiver to the new entry.
    LimitedProperty<int> channel;

    DefaultChannelEventReceiver& ownReceiver() { return receiver; }
    MidiProcessorHost& processor() const { return host; }

    void propertyChanged(AbstractProperty* property) override;

private:
    DefaultChannelEventReceiver receiver;
    int previousChannel = 0;
    MidiProcessorHost& host;
};

// Turns 3-byte MIDI messages into calls on the event receiver's channel
// receivers. Keeps a bank number per receiver entry between messages. The
// sample offset of a record is the processor's business, not the decoder's.
class MidiDecoder : public MidiMessageReceiver
{
public:
    explicit MidiDecoder(AbstractMusicEventReceiver* receiver = nullptr) : eventReceiver(receiver) {}
    virtual ~MidiDecoder() = default;

    void receive(const MidiRecord& message) override { receive(message.status, message.data1, message.data2); }
    virtual void receive(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

    AbstractMusicEventReceiver* receiver() const { return eventReceiver; }
    void setReceiver(AbstractMusicEventReceiver* receiver) { eventReceiver = receiver; }
    // The bank of an entry: the two bank-select bytes as msb * 128 + lsb.
    std::int32_t bank(int entry) const
    {
        return entry >= 0 && entry < AbstractMusicEventReceiver::entryCount ? banks[static_cast<std::size_t>(entry)] : 0;
    }

private:
    void dispatch(int entry, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

    std::array<std::int32_t, AbstractMusicEventReceiver::entryCount> banks{};
    AbstractMusicEventReceiver* eventReceiver;
};
