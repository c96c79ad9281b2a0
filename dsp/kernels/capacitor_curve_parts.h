#pragma once
// Element-wise steps between the stages of vectorCapacitorTwiceThenWithPlain
// that its fused form may make itself, beside the recursions.

// Per lane k (0, 1) of the later stages' inputs, from the first two pairs'
// outputs a and b: the envelope gain of vectorEnvelopeGainAvx2 on x, then
// the downward detector curve of vectorDetectorCurveAvx2 (oneMinus) on the
// reduced level, with a fixed knee, ratio and range and no range knee:
//   e = max(|a| ga, |b| gb), gain = (clamp(e, low, high) - low)
//   (atHigh - atLow) / (high - low) + atLow, level = x gain (e, gain and
//   level are stored), out = 1 - exp(scaleOut curve(dB(level) - threshold)),
// the threshold one value (moving false) or one a sample.
struct CapacitorCurveParts
{
    const float* a[2];
    const float* b[2];
    const float* x[2];
    float* envelope[2];
    float* gain[2];
    float* level[2];
    float* out[2];
    const float* threshold[2];
    bool moving[2];
    float ga[2], gb[2], low[2], high[2], atLow[2], atHigh[2];
    float ratio[2], knee[2], range[2], scaleOut[2];
};
