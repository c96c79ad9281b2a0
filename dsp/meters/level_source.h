#pragma once
// The view through which meters and displays read a level: a level meter, a
// loudness measurement or a display-side copy of either. Values are in dB (or
// LUFS / LU for loudness sources); -180 means silence.
#include <cstdint>

class ILevelSource
{
public:
    // Whether the source follows maxima (levels) or minima (gain reduction).
    // Any value other than maximumType counts as a minimum-type source.
    enum Detection : std::int32_t
    {
        minimumType = 0,
        maximumType = 1,
    };

    enum Info : std::int32_t
    {
        currentLevel = 0,
        heldPeak = 1,
        maximumLevel = 2, // since the last reset
        loudnessRange = 3,
        loudnessRangeLow = 4, // low end of the loudness range
    };

    static constexpr float silence = -180.0f;

    virtual ~ILevelSource() = default;

    virtual Detection detection() = 0;
    virtual float level(Info info) = 0;
    virtual void resetPeak() = 0;
    virtual void resetClip() = 0;
};
