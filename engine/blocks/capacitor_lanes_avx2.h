#pragma once
// Up to four plain one-pole smoothers (fixed coefficients, no shaping) in the
// lanes of one wide register, for processors with AVX2, picked at run time by
// Capacitor. Each lane runs the two-lane form's operations in its order (no
// fused multiply-add), so every output and state has that form's bits.

struct CapacitorPlainLane
{
    const float* in;
    float* out;
    double attack;  // coefficient (1: follows at once)
    double release;
    double* state;
};

// Runs lanes[0 .. n) (n from 1 to 4) over count samples. Only where
// capacitorLanesWide() says so.
void capacitorPlainLanesAvx2(const CapacitorPlainLane* lanes, int n, int count);

// Whether Capacitor takes the wide form: AVX2 on this processor, unless
// tests turned it off to run the two-lane form.
bool capacitorLanesWide();
void capacitorUseWideLanes(bool use);
