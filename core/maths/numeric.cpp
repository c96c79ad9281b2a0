#include "core/maths/numeric.h"

#include "core/maths/static_tables.h"

#include <cstring>

std::uint64_t fastExp2Mantissas[fastExp2TableSize];
alignas(64) double fastExp2Entries[fastExp2TableSize];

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
