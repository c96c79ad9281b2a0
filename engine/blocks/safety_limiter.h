#pragma once
// Gain that keeps the side-chain audition near the threshold. Its input is the
// largest magnitude of all channels' audition signals; its output is one linear
// gain in 0 .. 1 that every channel applies, so the channels keep their balance.
#include "core/events/property.h"
#include "dsp/graph/wave.h"
#include "engine/blocks/averaging.h"
#include "engine/blocks/capacitor.h"
#include "engine/blocks/detector.h"

class SafetyLimiter : public wave::Filter, public PropertyOwner
{
public:
    explicit SafetyLimiter(wave::Environment* environment);
    ~SafetyLimiter() override;

    void reset() override {}
    void process(wave::Block* input, wave::Block* output, int count, int mode) override;
    void propertyChanged(AbstractProperty* property) override;

    Property<float> attackTime{this, 1.0f};    // ms
    Property<float> holdTime{this, 50.0f};     // ms
    Property<float> releaseTime{this, 250.0f}; // ms
    Property<float> threshold{this, -1.0f};    // dB

    // The inner chain, for inspection.
    Detector& detector() { return *detectorBlock; }
    PeakHold& peakHold() { return *peakHoldBlock; }
    Capacitor& capacitor() { return *capacitorBlock; }

private:
    wave::InputForwarder* forwarder;
    Detector* detectorBlock;
    PeakHold* peakHoldBlock;
    Capacitor* capacitorBlock;
};
