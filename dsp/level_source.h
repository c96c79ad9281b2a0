#pragma once
// What meters and level labels read: a level in dB (or LUFS) by kind, and two
// resets. Silence reads -180.
#include <cstdint>

class ILevelSource
{
public:
    enum Detection : std::int32_t
    {
        Minimum = 0, // follows minima, like gain reduction
        Maximum = 1  // follows maxima, like a level meter
    };

    enum Info : std::int32_t
    {
        Current = 0,
        HeldPeak = 1,
        MaximumSinceReset = 2,
        LoudnessRange = 3,
        LoudnessRangeLow = 4
    };
    static constexpr int infoCount = 5;
    static constexpr float silence = -180.0f;

    virtual Detection detection() const = 0;
    virtual float level(Info info) = 0;
    virtual void resetPeak() = 0;
    virtual void resetClip() = 0;
    virtual ~ILevelSource() = default;
};
