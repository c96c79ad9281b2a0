#pragma once
// Eight-wide forms of element-wise kernels for processors with AVX2, picked
// at run time. Each runs the four-wide form's operations in the same order on
// twice the lanes (no fused multiply-add), so every sample gets the bits the
// four-wide form gives it. They work on whole groups of eight and return how
// many samples they did; the caller does the rest.

// Whether this processor and its OS run AVX2 code.
bool vectorAvx2Available();

int vectorGainToDecibelsAvx2(const float* in, float* out, int count);
int vectorDecibelsToGainAvx2(const float* in, float* out, int count);
