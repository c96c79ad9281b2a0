#pragma once
// The variant a VST 2 instance takes from the library's path, and the host
// name the VST 3 objects read their host quirks from.
#include <cstdint>
#include <string>

namespace Steinberg {
class FUnknown;
}

// Bit 0 mono, bit 1 side chain.
using VariantFlags = std::uint32_t;
inline constexpr VariantFlags variantMono = 0x1;
inline constexpr VariantFlags variantSideChain = 0x2;

// The words "Mono" and "SC" inside the last parenthesised group of the whole
// path (folders included) give the flags; name is the path without that group.
void parseModuleVariant(const std::string& path, std::string& name, VariantFlags& flags);

// The host application's name, each UTF-16 unit narrowed to its low byte (so
// only ASCII compares reliably), at most 127 characters; empty without one.
std::string getHostName(Steinberg::FUnknown* context);
