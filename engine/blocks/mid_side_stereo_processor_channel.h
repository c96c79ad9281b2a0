#pragma once
// One channel's port on a MidSideStereoProcessor: its input becomes the
// processor's gain input of one pair side, and its output is one of the
// processor's four gains (0 first channel, 1 second channel, 2 mid, 3 side).
#include "dsp/routing/stereo_processing.h"
#include "dsp/graph/wave.h"

class MidSideStereoProcessorChannel : public wave::Filter
{
public:
    // slot 0 or 1 registers the port's input as that pair side's gain; a
    // negative slot (the mid and side ports) registers nothing.
    MidSideStereoProcessorChannel(MidSideStereoProcessor* processor, int slot, int output);
    ~MidSideStereoProcessorChannel() override;

    void reset() override {}
    // Pulls the input, then the processor's output, in one call.
    void produce(wave::Block* block, int count, int mode) override;
    void process(wave::Block* input, wave::Block* output, int count, int mode) override;

    MidSideStereoProcessor* processor() const { return owner; }
    int slot() const { return inputSlot; }
    int outputNumber() const { return outputIndex; }
    wave::InputForwarder* inputForwarder() { return &forwarder; }

private:
    MidSideStereoProcessor* owner;
    int inputSlot;
    int outputIndex;
    wave::InputForwarder forwarder;
};
