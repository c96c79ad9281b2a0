#pragma once
// A MIDI record into the processor: its main queue unless the MIDI gate
// parameter is on, and its second queue when it has one. Audio thread; never blocks.
#include <cmath>

#include "plugin/generic_plugin_processor.h"
#include "plugin/midi/midi_record.h"

inline void pushMidiRecord(GenericPluginProcessor& processor, const MidiRecord& record)
{
    bool gated = false;
    if (const AbstractPluginParameter* gate = processor.midiStateParameter())
        gated = std::lround(gate->value()) != 0;
    if (!gated)
        processor.midiQueue().push(record);
    if (LockFreeQueue<MidiRecord>* second = processor.displayEventQueue())
        second->push(record);
}
