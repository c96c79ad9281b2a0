#pragma once
// Three plain smoother pairs on the signed squares of four knee detector
// parts, the parts made beside the smoothers' recursions (AVX2 only).
#include "dsp/kernels/vector_kernels.h"

// Pairs 0 and 1 smooth x |x| of knee parts 0 and 1 (lane 0 the part 0 side,
// lane 1 the part 1 side), pair 2 that of parts 2 and 3. Each pair steps as
// Capacitor's plain run: per lane y += k (x - y) in double, k = attack[lane]
// when x > y else release[lane] (1 jumps to x), y rounded to float for out.
struct PlainKneePairs
{
    // The parts over whole groups of eight; the caller has filled the
    // samples after the last such group (vectorDetectorKneeFixed).
    CapacitorKneeParts knee;
    float* out[3][2];
    double attack[3][2], release[3][2];
    double state[3][2];
};

// Whether the parts' settings suit the kernel: parts 0 and 1 alike in knee
// form, parts 2 and 3 too, no range that needs the exponent's clamp. Runs on
// any processor.
bool plainKneePairsFit(const CapacitorKneeParts& knee);
// Whether part 1 reads part 0's input with part 0's settings (the linked
// detectors of a pair): the kernel then makes part 0 once for both.
bool plainKneePartsShared(const CapacitorKneeParts& knee);
// Runs p over count samples, the parts over [0, whole) (whole a multiple of
// eight, at most count), when plainKneePairsFit and AVX2 allow; outputs,
// parts and states are bit for bit those of vectorDetectorKneeFixed, the
// square and the plain run in turn. No output may overlap a part's input or
// output. False, having run nothing, otherwise.
bool vectorPlainPairsOnKneeSquaresAvx2(PlainKneePairs& p, int whole, int count);
// Calls that ran, for tests.
long plainKneePairsRuns();
