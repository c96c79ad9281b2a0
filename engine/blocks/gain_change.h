#pragma once
// Types shared by the dynamics blocks of the gain computers.
#include <cstdint>

// Domain of a dynamics block's input and output.
enum class GainChangeDomain : std::int32_t
{
    linear = 0,
    decibels = 1,
};

// A block that knows the value its output rests at for a silent input; a
// smoother settles towards it.
class SteadyStateSource
{
public:
    virtual ~SteadyStateSource() = default;
    virtual float steadyStateValue() const = 0;
};
