#pragma once
// The system's own pseudo-random numbers: a linear congruential generator with
// the classic 15-bit output range 0 .. 32767. Objects that need a seed take it
// from the process-wide generator below; nothing ever reseeds it except a
// caller that asks to.
#include <cstdint>

class RandomGenerator
{
public:
    static constexpr std::int32_t maximum = 32767;

    constexpr explicit RandomGenerator(std::uint32_t seed = 1) : s(seed) {}

    void seed(std::uint32_t value) { s = value; }
    std::uint32_t state() const { return s; }

    // Next value in 0 .. maximum.
    std::int32_t next()
    {
        s = step(s);
        return output(s);
    }

    static constexpr std::uint32_t step(std::uint32_t state) { return state * 214013u + 2531011u; }
    static constexpr std::int32_t output(std::uint32_t state)
    {
        return static_cast<std::int32_t>((state >> 16) & 0x7fffu);
    }

private:
    std::uint32_t s;
};

// The process-wide generator (seed 1 until someone seeds it). Safe to call from
// any thread; each call consumes one value.
std::int32_t sharedRandom();
void seedSharedRandom(std::uint32_t seed);
