#pragma once
#include <cstddef>
#include <cstring>

// Pairs a with b both ways through the member `partner` (b null, or a
// itself, dissolves a's pairing). An earlier partner of either that still
// points back lets go, so no node is left pointing at one that moved on.
template <class T>
void pairBothWays(T* a, T* b, T* T::*partner)
{
    if (a->*partner != nullptr && (a->*partner)->*partner == a)
        (a->*partner)->*partner = nullptr;
    a->*partner = b == a ? nullptr : b;
    if (b == nullptr || b == a)
        return;
    if (b->*partner != nullptr && b->*partner != a && (b->*partner)->*partner == b)
        (b->*partner)->*partner = nullptr;
    b->*partner = a;
}

// Whether a linked partner's run read the same count samples: bit for bit,
// the same block needing no compare.
inline bool sameSamples(const float* a, const float* b, int count)
{
    return a == b || std::memcmp(a, b, sizeof(float) * std::size_t(count)) == 0;
}

// Whether two floats have the same bits.
inline bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}
