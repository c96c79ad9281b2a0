#pragma once
// One MIDI event as it travels between the plug-in object, the processor and
// the editor: three message bytes and the sample offset of the event within
// the next processed block.
#include <cstdint>
#include <type_traits>

struct MidiRecord
{
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::int32_t sampleOffset = 0;
};
static_assert(std::is_trivially_copyable_v<MidiRecord>);

class MidiMessageReceiver
{
public:
    virtual void receive(const MidiRecord& message) = 0;

protected:
    ~MidiMessageReceiver() = default;
};
