#pragma once
// Placeholder until the colour type lands; replaced on merge.
#include <cstdint>

namespace gui {

struct Color
{
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    constexpr bool operator==(const Color&) const = default;
};

} // namespace gui
