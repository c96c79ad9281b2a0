/*
 * Decodes three-byte MIDI messages into events with scaled float values. A channel message goes
 * first to the receiver in entry 0, then to the one in its own channel's entry; the processor's
 * receiver sits in one of them, picked by the channel property. For notes and controllers that
 * receiver acts on the processor before it passes the event to its listeners. Bank numbers are
 * kept per entry between messages, because bank select arrives ahead of the program change that
 * uses it.
 */
#include "plugin/midi/midi_input.h"

#include <algorithm>

#include "plugin/midi/controller_mapping.h"

namespace {

constexpr float by127 = 1.0f / 127.0f;

enum MessageKind : int
{
    noteOffMessage = 0,
    noteOnMessage = 1,
    polyPressureMessage = 2,
    controlChangeMessage = 3,
    programChangeMessage = 4,
    channelPressureMessage = 5,
    pitchBendMessage = 6
};

constexpr int bankSelectMsb = 0;
constexpr int bankSelectLsb = 32;
constexpr int allNotesOff = 123;
constexpr int modulationWheelController = 1;
constexpr std::uint8_t systemReset = 0xFF;

} // namespace

// --- AbstractChannelEventReceiver -------------------------------------------

void AbstractChannelEventReceiver::channelPressure(float value)
{
    for (ChannelEventListener* l : listeners)
        l->channelPressure(value);
}

void AbstractChannelEventReceiver::polyPressure(int note, float value)
{
    for (ChannelEventListener* l : listeners)
        l->polyPressure(note, value);
}

void AbstractChannelEventReceiver::controlChange(int controller, int rawValue, float value)
{
    for (ChannelEventListener* l : listeners) {
        l->controlChange(controller, rawValue, value);
        if (controller == modulationWheelController)
            l->modulationWheel(value);
    }
}

void AbstractChannelEventReceiver::noteOff(int note, float velocity)
{
    for (ChannelEventListener* l : listeners)
        l->noteOff(note, velocity);
}

void AbstractChannelEventReceiver::noteOn(int note, float velocity)
{
    for (ChannelEventListener* l : listeners)
        l->noteOn(note, velocity);
}

void AbstractChannelEventReceiver::pitchBend(float value)
{
    for (ChannelEventListener* l : listeners)
        l->pitchBend(value);
}

void AbstractChannelEventReceiver::addListener(ChannelEventListener* listener)
{
    // Null is dropped because the event loops call through every pointer unchecked. A listener
    // added twice hears each event twice and must be removed twice.
    if (listener != nullptr)
        listeners.push_back(listener);
}

void AbstractChannelEventReceiver::removeListener(ChannelEventListener* listener)
{
    auto it = std::find(listeners.begin(), listeners.end(), listener);
    if (it != listeners.end())
        listeners.erase(it);
}

// --- DefaultChannelEventReceiver --------------------------------------------

void DefaultChannelEventReceiver::controlChange(int controller, int rawValue, float value)
{
    processor.setLastController(controller);
    const ControllerMapping* map = processor.controllerMapping();
    // Without a map every controller counts as unmapped. The value -1 fails both range tests
    // below, so only the listeners hear it.
    const std::int32_t target = map != nullptr ? map->entry(controller) : ControllerMapping::unmapped;
    if (target >= ControllerMapping::extraTargetBase) {
        // An entry of 0x100002 gives k = 2. The map may name more targets than the processor has,
        // hence the checks on count and pointer.
        const std::int32_t k = target - ControllerMapping::extraTargetBase;
        if (k < processor.controllerTargetCount())
            if (MidiControllerTarget* t = processor.controllerTarget(k))
                t->controllerChanged(value);
    } else if (target >= 0 && target < processor.controllerParameterCount()) {
        // Data bytes above 127 come only from broken senders; keep the
        // parameter inside its range anyway.
        processor.setParameterFromController(target, std::clamp(value, 0.0f, 1.0f));
    }
    AbstractChannelEventReceiver::controlChange(controller, rawValue, value);
}

void DefaultChannelEventReceiver::noteOff(int note, float velocity)
{
    processor.noteOff(note, velocity);
    AbstractChannelEventReceiver::noteOff(note, velocity);
}

void DefaultChannelEventReceiver::noteOn(int note, float velocity)
{
    processor.noteOn(note, velocity);
    AbstractChannelEventReceiver::noteOn(note, velocity);
}

void DefaultChannelEventReceiver::programChange(std::int32_t bank, std::int32_t program)
{
    processor.programChangeReceived(bank, program);
}

// --- AbstractMusicEventReceiver ---------------------------------------------

void AbstractMusicEventReceiver::setChannelReceiver(int entry, AbstractChannelEventReceiver* receiver)
{
    if (entry >= 0 && entry < entryCount)
        entries[static_cast<std::size_t>(entry)].set(receiver);
}

void AbstractMusicEventReceiver::setEntryOwner(PropertyOwner* owner)
{
    for (Entry& e : entries)
        e.setOwner(owner);
}

// --- DefaultEventReceiver ---------------------------------------------------

DefaultEventReceiver::DefaultEventReceiver(MidiProcessorHost& processor)
    : channel(this, 0, 0, 16), receiver(processor), host(processor)
{
    // With the owner set first, filling entry 0 already calls propertyChanged, which ignores
    // everything but the channel property. Entry 0 matches the initial channel and
    // previousChannel, both 0.
    setEntryOwner(this);
    setChannelReceiver(0, &receiver);
}

DefaultEventReceiver::~DefaultEventReceiver()
{
    // The entries belong to the base class and outlive the receiver member, so its pointer is
    // taken out first.
    setChannelReceiver(previousChannel, nullptr);
}

void DefaultEventReceiver::propertyChanged(AbstractProperty* property)
{
    // setChannelReceiver below makes the entries notify this same method; this test ends those
    // nested calls.
    if (property != &channel)
        return;
    const int now = channel.get();
    if (now == previousChannel)
        return;
    // Emptied before the new entry is filled: with the receiver in entry 0 and a channel entry at
    // once, dispatch would deliver that channel's messages twice.
    setChannelReceiver(previousChannel, nullptr);
    setChannelReceiver(now, &receiver);
    previousChannel = now;
}

// --- MidiDecoder ------------------------------------------------------------

void MidiDecoder::receive(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    if (eventReceiver == nullptr)
        return;
    // Raw bytes go out ahead of all filtering, so entry 0 also sees system messages and stray data
    // bytes.
    if (AbstractChannelEventReceiver* all = eventReceiver->channelReceiver(0))
        all->rawMessage(status, data1, data2);
    if (status >= 0xF0) {
        if (status == systemReset)
            if (SystemResetListener* l = eventReceiver->systemResetListener())
                l->systemReset();
        return;
    }
    if (status < 0x80)
        return;
    dispatch(0, status, data1, data2);
    // The low four bits count channels from 0, the entries from 1: status 0x93 goes to entry 4.
    dispatch((status & 0x0F) + 1, status, data1, data2);
}

void MidiDecoder::dispatch(int entry, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    AbstractChannelEventReceiver* r = eventReceiver->channelReceiver(entry);
    if (r == nullptr)
        return;
    // Only messages that arrive while the entry has a receiver update its bank.
    std::int32_t& bank = banks[static_cast<std::size_t>(entry)];
    switch ((status >> 4) - 8) {
    case noteOffMessage:
        r->noteOff(data1, data2 * by127);
        break;
    case noteOnMessage:
        if (data2 == 0)
            r->noteOff(data1, 0.0f);
        else
            r->noteOn(data1, data2 * by127);
        break;
    case polyPressureMessage:
        r->polyPressure(data1, data2 * by127);
        break;
    case controlChangeMessage:
        // Each half replaces its own seven bits and keeps the other: MSB 1 and then LSB 2 give 128
        // and then 130. Bank select and all notes off do not reach controlChange, so they cannot
        // move a mapped parameter.
        if (data1 == bankSelectMsb)
            bank = data2 * 128 + (bank & 0x7F);
        else if (data1 == bankSelectLsb)
            bank = ((bank >> 7) & 0x7F) * 128 + data2;
        else if (data1 == allNotesOff)
            r->noteOff(0, 0.0f); // note 0 stands for all notes
        else
            r->controlChange(data1, data2, data2 * by127);
        break;
    case programChangeMessage:
        r->programChange(bank, data1);
        break;
    case channelPressureMessage:
        r->channelPressure(data1 * by127);
        break;
    case pitchBendMessage:
        // The two data bytes form a 14-bit number, low seven bits first: 0 gives -0.5, and 16383
        // (both bytes 127) gives 0.5.
        r->pitchBend(static_cast<float>(data1 + data2 * 128) / 16383.0f - 0.5f);
        break;
    default:
        break;
    }
}
