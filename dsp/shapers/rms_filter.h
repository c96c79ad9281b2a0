#pragma once
// Moving mean square (or its root) over a window of up to a fixed length.
#include "core/events/property.h"
#include "dsp/routing/delay.h"
#include "dsp/graph/float_parameter.h"
#include "dsp/graph/wave.h"

#include <cstdint>

class RMSFilter : public wave::Filter, public PropertyOwner
{
public:
    enum Domain : std::int32_t
    {
        meanSquare = 0,
        rootMeanSquare = 1,
    };

    // longestWindowMs bounds the window and sizes the delay line.
    RMSFilter(wave::Environment* environment, float longestWindowMs);

    void process(wave::Block* input, wave::Block* output, int count, int mode) override;
    // Sizes the line for the longest window at the current rate and empties it.
    void reset() override;
    void propertyChanged(AbstractProperty* property) override;

    // Output gain; the mean square is scaled by its square.
    Property<float> gain{this, 1.0f};
    Property<Domain> domain{nullptr, meanSquare};
    // Window in ms: 1 + floor(window * rate / 1000) samples.
    FloatParameterBus windowTime;

    float longestWindow() const { return longestMs; }
    int windowLength() const { return length; }
    double runningSum() const { return sum; }

private:
    int longestWindowSamples() const;

    float longestMs;
    wave::Delay squares;
    int length = 0; // current window in samples; 0 forces a restart
    float scale = 0.0f;
    double sum = 0.0;
    std::int64_t written = 0; // squares written since the last restart
    std::int64_t zeroSquares = 0; // of them, the newest that were all zero
};
