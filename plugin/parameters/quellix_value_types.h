#pragma once
// Value types of the product's switches and menus. Their numeric values are
// what listeners and the processor receive; hosts and presets see indices.
#include <cstdint>

// The fourteen compressor styles. The "Style" menu lists them in another
// order and maps its entries to these values through a table.
enum CompressorStyle : std::int32_t
{
    styleClean = 0,
    styleClassic = 1,
    styleOpto = 2,
    styleVocal = 3,
    styleMastering = 4,
    styleBus = 5,
    stylePunch = 6,
    stylePumping = 7,
    styleSmooth = 8,
    styleVersatile = 9,
    styleVariMu = 10,
    styleOpEl = 11,
    styleUpward = 12,
    styleTtm = 13,
};

inline constexpr int compressorStyleCount = 14;

// The Style menu's order: menu position -> CompressorStyle value.
inline constexpr std::int32_t styleDisplayOrder[compressorStyleCount] = {0, 9, 8, 6, 12, 13, 11, 10, 1, 2, 3, 4, 5, 7};

enum OversamplingMode : std::int32_t
{
    oversamplingOff = 0,
    oversampling2x = 1,
    oversampling4x = 2,
    oversampling8x = 3,
    oversampling16x = 4,
    oversampling32x = 5,
};

// Full scale of the level meters: 9, 18, 36, 72 or 90 dB.
enum MeterScale : std::int32_t
{
    meterScale9dB = 0,
    meterScale18dB = 1,
    meterScale36dB = 2,
    meterScale72dB = 3,
    meterScale90dB = 4,
};

// Note length of the host-synchronised trigger.
enum HostTriggerSync : std::int32_t
{
    hostTriggerWholeNote = 0,
    hostTriggerHalfNote = 1,
    hostTriggerQuarterNote = 2,
    hostTriggerEighthNote = 3,
    hostTriggerSixteenthNote = 4,
};

// Source of the side-chain trigger.
enum TriggerInput : std::int32_t
{
    triggerInternal = 0,
    triggerExternal = 1,
    triggerHostSync = 2,
    triggerMidi = 3,
};

enum CharacterMode : std::int32_t
{
    characterOff = 0,
    characterTube = 1,
    characterDiode = 2,
    characterBright = 3,
};

enum CharacterRouting : std::int32_t
{
    characterPreCompression = 0,
    characterPostCompression = 1,
};
