#pragma once
// Value types of the side-chain equaliser band parameters.
#include <cstdint>

// Where in the stereo image a band works.
enum StereoPlacement : std::int32_t
{
    stereoPlacementStereo = 2,
    stereoPlacementMid = 3,
    stereoPlacementSide = 4,
};

// Stand-ins until the filter design types are available.
enum EQBandShape : std::int32_t
{
};
enum EQBandSlope : std::int32_t
{
};
