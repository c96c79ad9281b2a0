#pragma once
// The product's AAX identity: values hosts use to tell the maker's effects
// apart. All of them are ours to choose; they live here and nowhere else.
#include <cstdint>

// The maker as hosts show it.
inline constexpr const char* aaxManufacturerName = "Kelvarine";
// The maker's four-character manufacturer code.
inline constexpr const char* aaxManufacturerCode = "KlVn";
// Start of every effect ID, ending in a dot.
inline constexpr const char* aaxEffectIdPrefix = "com.kelvarine.";
// The maker's product-family prefix and its two-letter short form, used for
// the shortest effect names.
inline constexpr const char* aaxFamilyPrefix = "Kelvarine";
inline constexpr const char* aaxFamilyShortForm = "Kv";
// One character per channel layout 0..28 for plug-in IDs: the first character
// of a surround component's ID and the second of an input/output pair's. None
// is the first character of the plug-in code, so surround IDs never meet the
// plain code of the stereo component.
inline constexpr char aaxLayoutCharacters[] = "0123456789ABCDEFGHIJKLMNOPRST";
static_assert(sizeof(aaxLayoutCharacters) == 29 + 1);
