#pragma once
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
