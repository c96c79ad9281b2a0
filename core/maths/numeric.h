#pragma once
// Small numeric helpers shared across the library.
#include <cmath>
#include <cstdint>

// Mantissa fields (low 52 bits) of the doubles 2^(i/2048), i = 0..2047; built at load.
// Powers of two are assembled from an entry and an exponent field.
inline constexpr int fastExp2TableSize = 2048;
extern std::uint64_t fastExp2Mantissas[fastExp2TableSize];
// The same entries as whole doubles in [1, 2) (their exponent field 1023).
extern double fastExp2Entries[fastExp2TableSize];

// ln 2 / 2048: the exponent step between neighbouring entries of fastExp2Mantissas.
inline constexpr double fastExp2Step = 0.0003384507717577858;

// ln 10 / 20: a level of x dB is the gain exp(x * decibelsToNepers).
inline constexpr double decibelsToNepers = 0.1151292546497023;

// Transfer-function pair of controls whose display is square-law.
inline float square(float x) { return x * x; }
inline float squareRoot(float x) { return std::sqrt(x); }
