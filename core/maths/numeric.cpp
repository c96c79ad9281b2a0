#include "core/maths/numeric.h"

#include "core/maths/static_tables.h"

#include <cstring>

// Each on a page of its own start: the capacitor loops read them beside
// stack buffers, and Smooth's loop took 0.7 % longer at block 64 with the
// mantissas 64 bytes past a page boundary.
alignas(4096) std::uint64_t fastExp2Mantissas[fastExp2TableSize];
alignas(4096) double fastExp2Entries[fastExp2TableSize];

namespace {

void buildFastExp2Mantissas()
{
    for (int i = 0; i < fastExp2TableSize; ++i) {
        const double v = std::exp(i * fastExp2Step);
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        fastExp2Mantissas[i] = bits & ((std::uint64_t(1) << 52) - 1);
        fastExp2Entries[i] = v;
    }
}

} // namespace

QX_STATIC_TABLE(StaticTableOrder::fastExp2Mantissas, fastExp2Mantissas, buildFastExp2Mantissas, nullptr);
