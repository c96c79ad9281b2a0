#pragma once
// Value types of the side-chain equaliser band parameters.
#include <cstdint>

#include "dsp/filters/eq_filter.h"

// Where in the stereo image a band works.
enum StereoPlacement : std::int32_t
{
    stereoPlacementStereo = 2,
    stereoPlacementMid = 3,
    stereoPlacementSide = 4,
};

// The band's slope, 0 ... 9 = 6, 12, 18, 24, 30, 36, 48, 72, 96 dB/oct and
// brickwall: the equaliser band filter's own slope type.
using EQBandSlope = EQFilter::Slope;
