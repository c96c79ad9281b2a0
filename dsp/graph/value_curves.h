#pragma once
// Small pure mappings between a parameter's stored value, its control position,
// the value the signal graph uses and the value shown. Parameter definitions
// keep them as plain function pointers, one per direction.

float complementValue(float x); // 1 - x

float log2Value(float x); // log2, for frequencies kept as log2 Hz
float exp2Value(float x); // 2^x

// Log2 Hz with a floor that reaches 0 Hz: above -3 it is 2^x; from -5.643856 to -3
// it falls linearly from 0.125 Hz to 0; below that it is 0.
float expFreqWithZeroToHz(float x);
float hzToExpFreqWithZero(float hz);

// Gain sliders -1 ... 1: silence ... +36 dB with 0 dB at the centre; below -21.6 dB
// a quadratic segment takes the value continuously down to silence.
float normalizedToGain(float x);
float gainToNormalized(float gain);

float decibelsToGain(float db);
float gainToDecibels(float gain); // -180 for silence and below

float octavesToSemitones(float x);
float semitonesToOctaves(float x);

// The "Ratio" control: position 0 ... 1 to the stored value 0 ... 1 and back.
float ratioPositionToValue(float position);
float ratioValueToPosition(float value);

// Knobs whose centre region is widened (slope 1/3 between 0.4 and 0.6).
float knobCentreCurve(float x);
float knobCentreCurveInverse(float x);

// Linear interpolation in a table with ascending xs: clamps to the first and last
// y outside the table. An empty table gives 0.
float interpolateLinearTable(float x, const float* xs, const float* ys, int count);
