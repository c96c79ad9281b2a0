#pragma once
// Plain smoother pairs (two channels each, fixed coefficients) built for
// AVX2, picked at run time where capacitorFusedInUse() holds: two pairs
// share one wide register and samples move to and from the blocks four at
// a time. Every lane is bit for bit the baseline loop's: y moves by c (x - y)
// towards x, c the attack coefficient for a rise, else the release one, a
// coefficient of 1 jumping to x (no fused steps).
#include "dsp/kernels/vector_kernels.h"

struct PlainPairLanes
{
    const float* in[2];
    float* out[2];
    double ka[2], kr[2];
    double* states;
};

// n pairs (1 to 4) in one loop. With firstTwoShare pairs 0 and 1 read the
// same inputs. No pair's inputs may overlap another pair's outputs (a pair
// may run in place): four samples are read before their outputs are stored.
void plainPairsAvx2(const PlainPairLanes* lanes, int n, bool firstTwoShare, int count);

// Two hold recursions, one a lane, with hold times fixed over the run: a
// peak at or above y (or a y that is not finite) sets y and from to it;
// otherwise y moves by k (peak - y) towards it, k being what
// release (context, lane, from) gives on the first sample of each release
// (and the first of the run). Bit for bit the scalar recursion; y, from and k
// carry over between runs.
struct HoldPairLanes
{
    const float* peak[2];
    float* out[2];
    double y[2], from[2], k[2];
    double (*release)(void* context, int lane, double from);
    void* context;
};
void holdPairAvx2(HoldPairLanes& lanes, int count);
