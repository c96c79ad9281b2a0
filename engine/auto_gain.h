#pragma once
// The gain corrections the processor applies outside the gain computer: the
// Auto Gain make-up, the wet-path correction of the Upward and TTM styles,
// the correction of the gain their meters show, and the look-ahead the
// channels use. All are functions of the current parameter values.
#include "engine/styles/quellix_v1_style.h"
#include "plugin/parameters/quellix_parameters.h"

// The look-ahead in ms the channels use: 0 while the side chain is auditioned.
float effectiveLookaheadMs(const QuellixParameters& p);
// Linear gain of the gain-reduction display (1 but for Upward and TTM).
float displayGainCorrection(const QuellixParameters& p, QuellixV1Style* const* v1Styles);
// Linear gain of the wet path (1 but for Upward and TTM).
float wetGainCorrection(const QuellixParameters& p, QuellixV1Style* const* v1Styles);

struct AutoGainSettings
{
    float display = 1.0f; // every channel's display gain
    float makeUp = 1.0f;  // every channel's make-up gain outside a stereo pair
    // Stereo: the make-up gains of the pair owner, mid, side, left, right.
    float mid = 1.0f, side = 1.0f, left = 1.0f, right = 1.0f;
};

// The corrections for a layout of channelCount channels.
AutoGainSettings computeAutoGain(const QuellixParameters& p, int channelCount, QuellixV1Style* const* v1Styles);
