#pragma once
// Eight-wide forms of element-wise kernels for processors with AVX2, picked
// at run time. Each runs the four-wide form's operations in the same order on
// twice the lanes (no fused multiply-add), so every sample gets the bits the
// four-wide form gives it. They work on whole groups of eight and return how
// many samples they did; the caller does the rest.

namespace vectorcpu {
// Asked once when the library loads: the kernels look it up many times a call.
extern const bool avx2;
} // namespace vectorcpu

// Whether this processor and its OS run AVX2 code.
inline bool vectorAvx2Available()
{
    return vectorcpu::avx2;
}

// out[j] = c + d * float(p0 + double(j) * step): a straight segment whose
// phase is exact at every sample, four phases a step in double.
int vectorRampAvx2(float c, float d, double p0, double step, float* out, int count);
int vectorGainToDecibelsAvx2(const float* in, float* out, int count);
int vectorDecibelsToGainAvx2(const float* in, float* out, int count);
// out = -vectorGainToDecibels (1 - in), the float 1 - in first, in one pass.
int vectorReductionToDecibelsAvx2(const float* in, float* out, int count);
// vectorReductionToDecibelsAvx2 of two inputs into two outputs (none of
// them overlapping) over whole groups of eight; returns the samples done.
int vectorReductionToDecibelsPairAvx2(const float* in0, const float* in1, float* out0, float* out1, int count);
// x |x| and sign(x) sqrt|x| (the four-wide forms' operations lane by lane)
// over whole groups of eight; each returns the samples done.
int vectorSignedSquareAvx2(const float* in, float* out, int count);
int vectorSignedRootAvx2(const float* in, float* out, int count);
// vectorGainToDecibelsAvx2 of vectorSignedRootAvx2's output in one pass: the
// magnitude of sign(x) sqrt|x| is sqrt|x| bit for bit (NaN stays NaN).
int vectorRootToDecibelsAvx2(const float* in, float* out, int count);

// vectorDetectorKnee on whole groups of eight.
int vectorDetectorKneeAvx2(const float* x, const float* threshold, const float* kneeWidth, const float* ratio,
                           const float* range, float* out, int count);

// vectorDetectorKneeFixed on whole groups of eight.
int vectorDetectorKneeFixedAvx2(const float* x, float threshold, float kneeWidth, float ratio, float range, float* out,
                                int count);

// The downward or upward detector curve with moving settings on linear
// levels (see Detector::process), on whole groups of eight: level =
// max(dB(x), -180); the knee, the ratio (downward: from 100 up the whole
// excess), the range knee and the range as the four-wide curve takes them;
// g = exp(b * scaleOut) and out = g, or 1 - g when oneMinus. Settings in the
// order threshold, ratio, knee, range knee, range; a step of 0 reads one value.
struct DetectorCurveSettings
{
    const float* values[5];
    int steps[5];
    float scaleOut;
    bool upward;
    bool oneMinus;
};
int vectorDetectorCurveAvx2(const float* in, float* out, int count, const DetectorCurveSettings& c);
// The same curve on levels in dB, out = b in dB (scaleOut and oneMinus unused).
int vectorDetectorCurveDecibelsAvx2(const float* level, float* out, int count, const DetectorCurveSettings& c);
// vectorDetectorCurveAvx2 over all count samples: a last part group runs
// padded (each lane is computed on its own).
void vectorDetectorCurveAllAvx2(const float* in, float* out, int count, const DetectorCurveSettings& c);

// A gain from two envelopes applied to x, per sample as scalar steps give it:
// e = std::max (|b| gb, |a| ga) (a NaN |a| ga gives |b| gb), c = e clamped to
// [low, high] (NaN: low), gain = (c - low) (atHigh - atLow) / (high - low)
// + atLow, out = x gain; e and the gain are stored too.
struct EnvelopeGain
{
    float ga, gb;
    float low, high, atLow, atHigh;
};
void vectorEnvelopeGainAvx2(const float* a, const float* b, const float* x, float* envelope, float* gain, float* out,
                            int count, const EnvelopeGain& g);

// The logarithmic detector curve with constant settings on whole groups of
// eight (see Detector::processConstantSettings): level = x (linearIn) or
// exp(x * scaleIn); b = open ? max(dB(|factor * level| + 1), -180), -180 where
// that sum is at most 1e-10 : 0; b clamped to [0, range]; then, when
// linearOut, g = exp(b * scaleOut) and out = g, or 1 - g when oneMinus.
struct DetectorLogCurve
{
    float scaleIn;
    float factor;
    float range;
    float scaleOut;
    bool open;
    bool linearIn;
    bool linearOut;
    bool oneMinus;
};
int vectorDetectorLogarithmicAvx2(const float* in, float* out, int count, const DetectorLogCurve& c);

// Mid/side gains on a left/right pair, per sample: mid = (x + y) * 0.5 * m,
// side = (y - x) * 0.5 * s, out0 = mid - side, out1 = mid + side; m and s read
// one value when their flag says constant. out0/out1 may be x/y (in place).
int vectorMidSideGainsAvx2(const float* x, const float* y, const float* m, bool mConstant, const float* s,
                           bool sConstant, float* out0, float* out1, int count);
// Left/right to mid/side, out0 = (x + y) * 0.5, out1 = (y - x) * 0.5; or
// back (toMidSide false), out0 = x - y, out1 = x + y. In place allowed.
int vectorMidSideConvertAvx2(const float* x, const float* y, bool toMidSide, float* out0, float* out1, int count);

// vectorMaxAbs (maximum) or vectorMinAbs over the whole groups of eight,
// `peak` the start on entry and the result on return. Which lane holds what
// leaves the result alone: NaN samples never win, |x| is never -0. Returns
// how many samples it took; the rest continue from peak.
int vectorPeakMagnitudeAvx2(const float* x, int count, bool maximum, float& peak);
