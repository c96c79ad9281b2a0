#pragma once
// Which metadata value of a preset an edit concerns.
#include <cstdint>

namespace Preset {

enum MetaValue : std::int32_t {
    NAME = 0,
    AUTHOR = 1,
    DESCRIPTION = 2,
    TAGS = 3,
};

} // namespace Preset
