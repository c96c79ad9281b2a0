#pragma once
// Position <-> normalised value maps of the main controls: each pair gives
// the useful part of a parameter's range more travel on its knob or slider.
// Position-to-value maps run when the user moves the control, the
// value-to-position maps when the parameter changes from outside.

float thresholdPositionToValue(float position);
float thresholdValueToPosition(float value);

// The level meter around the Threshold knob: dB in, dB out, so that the
// meter lines up with the knob's bent scale.
float thresholdMeterLevelToScale(float level);
float thresholdMeterScaleToLevel(float level);

// The Lookahead slider runs backwards: position 0 is the longest lookahead.
float lookaheadPositionToValue(float position);
float lookaheadValueToPosition(float value);
// With a smaller Maximum Lookahead the full travel covers only that maximum.
float lookaheadPositionToValue1ms(float position);
float lookaheadValueToPosition1ms(float value);
float lookaheadPositionToValue2ms(float position);
float lookaheadValueToPosition2ms(float value);
float lookaheadPositionToValue5ms(float position);
float lookaheadValueToPosition5ms(float value);
float lookaheadPositionToValue10ms(float position);
float lookaheadValueToPosition10ms(float value);

// Position 0 is the softest knee.
float kneePositionToValue(float position);
float kneeValueToPosition(float value);

// The Dry Gain link group: knob position <-> linear gain.
float gainKnobPositionToGain(float position);
float gainKnobGainToPosition(float gain);
