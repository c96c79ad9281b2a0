// Names with a number in them for tests.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// "<prefix><n><suffix>", built by appends: GCC 12 at -O3 misreads a literal
// joined to a temporary string as overlapping copies (-Wrestrict).
inline std::string numberedName(std::string_view prefix, int n, std::string_view suffix = {})
{
    std::string name(prefix);
    name += std::to_string(n);
    name += suffix;
    return name;
}

} // namespace testsupport
