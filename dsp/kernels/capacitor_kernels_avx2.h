#pragma once
// The level-dependent capacitor kernels built for processors with AVX2 and
// fused multiply-add, picked at run time by the kernels in vector_kernels.h
// (same arguments, same results but for last-place roundings).
#include "dsp/kernels/vector_kernels.h"

// Whether this processor and its OS run AVX2 and FMA code.
bool capacitorFusedAvailable();
// Whether the kernels take the fused forms where available (default true);
// tests turn it off to run the plain forms on any processor.
void capacitorUseFused(bool use);
bool capacitorFusedInUse();

void capacitorLinkedFused(const float* const in[2], const float* const attack[2], const float* const release[2],
                          const float* const extraAttack[2], const float* const extraRelease[2], float* const out[2],
                          float attackShape, float releaseShape, float scale, double state[2], int count);
void capacitorLinkedTwiceFused(const CapacitorPair& first, const CapacitorPair& second, float scale, int count);
void capacitorLinkedWithPlainFused(const CapacitorPair& linked, const PlainCapacitorPair& plain, float scale,
                                   int count);
void capacitorLinkedWithSlewFused(const CapacitorPair& linked, SlewLimiterPair& slew, float scale, int count);
void capacitorLinkedWithSlewFilledFused(const CapacitorPair& linked, SlewLimiterPair& slew,
                                        const CapacitorPartsFill& ahead, float scale, int count);
// Calls of capacitorLinkedWithSlewFilledFused that made the knee parts
// beside the recursion (tests check that the form runs).
long capacitorSlewKneeRuns();
// Those of them whose four parts shared one set of knee settings.
long capacitorSlewKneeSharedRuns();
void capacitorLinkedFilledFused(const CapacitorPair& linked, const CapacitorPartsFill& ahead, float scale,
                                 int count);
void capacitorChainFused(const CapacitorChainStage* stages, int n, float scale, int count);
void capacitorPlainChainFused(const PlainCapacitorPair& first, const PlainCapacitorPair& second, int count);
void capacitorChainThenFused(const CapacitorChainStage* stages, float scale, const CapacitorPieceFill& after,
                             int count);
// Whether vectorCapacitorChain runs the two linked stages of a three-stage
// chain in their fixed-times form on this processor (the fused forms in
// use, both with fixed times, one at least weighted, a linked first stage
// with fixed times too): in one wide register, or an unweighted stage then
// a weighted one in loops with shorter steps. Runs on any processor.
bool capacitorChainJoins(const CapacitorChainStage* stages, int n);
// How many calls have taken that form so far, so tests see it run.
long capacitorChainJoinedRuns();
void capacitorTwiceThenWithPlainFused(const CapacitorPair& first, const CapacitorPair& second,
                                      const CapacitorPieceFill& between, const CapacitorPair& linked,
                                      const PlainCapacitorPair& plain, float scale, int count);
// Whether vectorCapacitorTwiceThenWithPlain runs the second and the linked
// pair in one wide register on this processor (the fused forms in use, all
// times fixed, both pairs with extras). Runs on any processor.
bool capacitorTwiceThenWithPlainJoins(const CapacitorPair& first, const CapacitorPair& second,
                                      const CapacitorPair& linked);
// How many calls have taken that wide form so far, so tests see it run.
long capacitorTwiceThenWithPlainJoinedRuns();
// How many of those, of two pieces or more, made the fill's curve parts
// beside the recursions.
long capacitorTwiceThenWithPlainStagedRuns();
// Whether joined calls with curve parts on whole groups of four (at least
// two) run the later pairs eight samples behind the first, the parts made
// four at a time, rather than sixteen behind (default true; the same bits
// either way). Tests turn it off to compare the two.
void capacitorTwiceThenWithPlainUseQuads(bool use);
// How many joined calls with curve parts took that form so far.
long capacitorTwiceThenWithPlainQuadRuns();
// How many joined calls with curve parts ran the second and the linked
// pair without the divisor's floor (their times and extras keep every
// divisor above it).
long capacitorTwiceThenWithPlainUnflooredRuns();
// How many calls eight behind had the second and the linked pair's times
// and extras keep every finite divisor's exponential at a zero truncation
// (long times, as at high rates), so their steps skip the entry's product.
long capacitorTwiceThenWithPlainZeroTruncationRuns();
void capacitorPlainThenLinkedFused(const PlainCapacitorPair& plain, const CapacitorPieceFill& between,
                                   const CapacitorPair& linked, float scale, int count);
