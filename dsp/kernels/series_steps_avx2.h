#pragma once
// Element-wise steps between smoother stages built for AVX2, picked at run
// time where capacitorFusedInUse() holds; every sample is the four-wide
// baseline's, bit for bit.

// For i in [begin, end) rounded up to whole groups of four from begin:
// in[i] = max (|detector[i]|, |x[i]|) (a NaN |x| passes, as maxps gives),
// release[i] = 0 + (base + sign (x) |x|^5.5 * gain), the power as
// m^4 * m * sqrt (m) in float.
void seriesMaxAndPowerAvx2(const float* x, const float* detector, float* in, float* release, float base, float gain,
                           int begin, int end);
