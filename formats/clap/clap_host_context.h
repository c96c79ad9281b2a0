#pragma once
// The extension tables of state, preset-load, track-info and project-location.
#include <cstdint>

// Largest state or preset file taken in; anything bigger is refused unread.
inline constexpr std::uint64_t clapMaxStateBytes = 16u * 1024u * 1024u;

// The table for one of the four extension ids (current and compatible
// spellings), else null.
const void* clapHostContextExtension(const char* id);
