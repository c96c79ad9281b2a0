/*
 * Registers a forwarder of its own input with the shared processor, and on each run hands on the
 * block that the chosen processor output delivers. The processor must outlive a port that has a
 * slot, because the destructor still calls it.
 */
#include "engine/blocks/mid_side_stereo_processor_channel.h"

#include <algorithm>

MidSideStereoProcessorChannel::MidSideStereoProcessorChannel(MidSideStereoProcessor* processor, int slot,
                                                             int output)
    : wave::Filter(processor->environment(), wave::noOwnBlock)
    , owner(processor)
    , inputSlot(slot == 0 || slot == 1 ? slot : -1)
    , outputIndex(std::clamp(output, 0, 3))
    , forwarder(processor->environment(), &inputProducer)
{
    // Any slot other than 0 or 1 was stored as -1, so that port only reads an output.
    if (inputSlot >= 0)
        owner->setInput(inputSlot, &forwarder);
}

MidSideStereoProcessorChannel::~MidSideStereoProcessorChannel()
{
    // The processor must not keep pulling a forwarder that is gone.
    if (inputSlot >= 0 && owner->input(inputSlot) == &forwarder)
        owner->setInput(inputSlot, nullptr);
}

void MidSideStereoProcessorChannel::produce(wave::Block*, int count, int)
{
    pullInput(count);
    setOutput(owner->output(outputIndex)->pull(count));
    stamp();
}

void MidSideStereoProcessorChannel::process(wave::Block*, wave::Block*, int count, int)
{
    setOutput(owner->output(outputIndex)->pull(count));
    stamp();
}
