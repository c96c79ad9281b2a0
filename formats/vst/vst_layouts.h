#pragma once
// The channel layouts as the VST formats name them: the VST 3 speaker
// arrangement, the VST 2 speaker arrangement type (negative: none) and the
// host channel each processor channel slot takes (the processor keeps the
// front pair first, then the other pairs, then centre and LFE).
#include <cstdint>

struct VstLayout
{
    std::int32_t channels;
    std::uint64_t arrangement;
    std::int32_t vst2Type;
    std::int8_t order[16];
    const char* name;
};

inline constexpr int vstLayoutCount = 29;
extern const VstLayout vstLayouts[vstLayoutCount];

// The arrangement of a single centre speaker.
inline constexpr std::uint64_t centreSpeakerArrangement = 0x4;

// The name of an arrangement for bus names: a layout's own, "Mono" for the
// single centre speaker, else "Unknown".
const char* speakerArrangementName(std::uint64_t arrangement);
