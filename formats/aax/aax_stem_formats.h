#pragma once
// How the host's stem formats meet the 29 channel layouts: the stem of each
// layout, the position of each processor channel in the host's channel arrays,
// which input stem may feed which output stem and which input channel feeds an
// output speaker. Constant data and pure functions, callable from any thread.
#include <cstdint>

// The stem format of a layout (AAX_eStemFormat_None for layouts 13 to 16 and
// for anything outside 0..28).
std::uint32_t aaxStemFormat(std::int32_t layout);
// The layout whose stem this is, or -1.
std::int32_t layoutOfStemFormat(std::uint32_t stem);
// For each processor channel of the layout in its internal order, its position
// in the host's channel-pointer arrays (stemSpeakerCount entries). Null outside 0..28.
const std::int32_t* aaxChannelOrder(std::int32_t layout);

// The layout's channel count; 0 for -1 (and anything outside 0..28).
std::int32_t stemSpeakerCount(std::int32_t layout);
// Whether a component may take the input layout's stem for the output layout's stem.
bool isStemFormatCompatible(std::int32_t inputLayout, std::int32_t outputLayout);
// The entry of positions (the input layout's channel order row) that feeds
// processor channel j of the output layout, or -1 for silence.
std::int32_t mapStemChannel(std::int32_t inputLayout, std::int32_t outputLayout, std::int32_t j,
    const std::int32_t* positions);
