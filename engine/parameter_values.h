#pragma once
// How the engine reads the product's parameters on the audio thread: the
// real value (the value map applied) of continuous ones, menus and switches
// through indexedValue(), and the rules several blocks share.
#include "plugin/parameters/quellix_parameters.h"

// Linear gains for levels, milliseconds for times, dB for Threshold.
template <class P>
float realValue(const P& parameter)
{
    return parameter.valueToPlain(parameter.value());
}

// Whether a parameterChanged index (-1: every parameter) concerns a parameter.
inline bool matches(int index, int parameter)
{
    return index == -1 || index == parameter;
}

// Host Sync and MIDI trigger with pulses instead of the audio.
inline bool isPulseTrigger(TriggerInput input)
{
    return input == triggerHostSync || input == triggerMidi;
}

// The stereo link amount in use: fully linked (0.5) for the pulse triggers.
inline float stereoLinkAmount(const QuellixParameters& p)
{
    return isPulseTrigger(p.sideChainInputParam.indexedValue()) ? 0.5f : p.stereoLinkParam.value();
}
