/*
 * Describes each channel of a layout as one integer, an azimuth in the low byte with position
 * flags above it, and answers questions about those integers. The tables are constant and share
 * the layout number as index, so a new layout needs an entry at the same position in each of them,
 * and the separate counts must agree with its descriptor row. A caller typically takes a
 * descriptor from speakerDescriptor and passes it to speakerMatchesAngle to learn whether a
 * speaker group covers that channel. The lookup functions check their indices, while direct access
 * to the exported tables does not.
 */
#include "core/channel_layout.h"

namespace chl {

namespace {

// These helpers put the angle in the low byte, so it must stay below 256 or it would spill into
// the flags. L(30) gives 0x21E and R(30) gives 0x41E: the side is only in the flag, which lets one
// azimuth test match both speakers of a pair.
constexpr std::int32_t L(int a) { return a | speakerLeft; }
constexpr std::int32_t R(int a) { return a | speakerRight; }
constexpr std::int32_t TL(int a) { return a | speakerLeft | speakerTop; }
constexpr std::int32_t TR(int a) { return a | speakerRight | speakerTop; }
// Mono has azimuth 0 but no centre-line flag, so it is not counted as a centre and belongs to
// neither the centre nor the L/C/R group.
constexpr std::int32_t M = speakerSingle;
constexpr std::int32_t C = speakerSingle | speakerCentreLine;
// The rear centre carries the centre-line flag too, which is why LCRS, 6.0 and 6.1 have two
// centres in the table below. Its azimuth of 180 tells it apart from C at 0.
constexpr std::int32_t Cs = 180 | speakerSingle | speakerCentreLine;
// LFE also has azimuth 0; leaving out the centre-line flag is what keeps it from matching as a
// centre.
constexpr std::int32_t LFE = speakerSingle | speakerLfe;

// Centre-line, LFE and top channel counts per layout.
constexpr std::int32_t layoutCentres[layoutCount] = {0, 0, 1, 0, 2, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1,
                                                      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
constexpr std::int32_t layoutLfes[layoutCount] = {0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 1,
                                                   0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
// The three counts do not overlap, so the rest are floor speakers off the centre line. Layout 22
// (7.1.4) has 12 channels: 1 centre, 1 LFE and 4 tops leave 6, the pairs at 30, 90 and 135
// degrees.
constexpr std::int32_t layoutTops[layoutCount] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4,
                                                   6, 6, 2, 4, 2, 2, 4, 4, 6, 6, 4, 4, 6, 6};

} // namespace

const std::int32_t layoutChannelCounts[layoutCount] = {1, 2, 3, 4, 4, 5, 6, 6, 7, 7, 7, 8, 8, 13, 14,
                                                       15, 16, 8, 10, 9, 10, 11, 12, 13, 14, 13, 14, 15, 16};

// Apart from mono, a row lists its pairs first, left before right and floor before top, then C, Cs
// and LFE as far as present. The column is the channel index, so reordering a row reassigns
// channels. Short rows are filled with zeros by the initialiser.
const std::int32_t speakerDescriptors[layoutCount][maxLayoutChannels] = {
    /* 0 mono */ {M},
    /* 1 stereo */ {L(30), R(30)},
    /* 2 LCR */ {L(30), R(30), C},
    /* 3 quadraphonic */ {L(45), R(45), L(135), R(135)},
    /* 4 LCRS */ {L(30), R(30), C, Cs},
    /* 5 5.0 */ {L(30), R(30), L(110), R(110), C},
    /* 6 5.1 */ {L(30), R(30), L(110), R(110), C, LFE},
    /* 7 6.0 */ {L(30), R(30), L(110), R(110), C, Cs},
    /* 8 6.1 */ {L(30), R(30), L(110), R(110), C, Cs, LFE},
    /* 9 7.0 front centres */ {L(45), R(45), L(22), R(22), L(135), R(135), C},
    /* 10 7.0 */ {L(30), R(30), L(90), R(90), L(135), R(135), C},
    /* 11 7.1 front centres */ {L(45), R(45), L(22), R(22), L(135), R(135), C, LFE},
    /* 12 7.1 */ {L(30), R(30), L(90), R(90), L(135), R(135), C, LFE},
    /* 13 9.0.4 front centres */
    {L(30), R(30), L(22), R(22), L(90), R(90), L(135), R(135), TL(45), TR(45), TL(135), TR(135), C},
    /* 14 9.1.4 front centres */
    {L(30), R(30), L(22), R(22), L(90), R(90), L(135), R(135), TL(45), TR(45), TL(135), TR(135), C, LFE},
    /* 15 9.0.6 front centres */
    {L(30), R(30), L(22), R(22), L(90), R(90), L(135), R(135), TL(45), TR(45), TL(90), TR(90), TL(135),
     TR(135), C},
    /* 16 9.1.6 front centres */
    {L(30), R(30), L(22), R(22), L(90), R(90), L(135), R(135), TL(45), TR(45), TL(90), TR(90), TL(135),
     TR(135), C, LFE},
    /* 17 5.1.2 */ {L(30), R(30), L(110), R(110), TL(90), TR(90), C, LFE},
    /* 18 5.1.4 */ {L(30), R(30), L(110), R(110), TL(45), TR(45), TL(135), TR(135), C, LFE},
    /* 19 7.0.2 */ {L(30), R(30), L(90), R(90), L(135), R(135), TL(90), TR(90), C},
    /* 20 7.1.2 */ {L(30), R(30), L(90), R(90), L(135), R(135), TL(90), TR(90), C, LFE},
    /* 21 7.0.4 */ {L(30), R(30), L(90), R(90), L(135), R(135), TL(45), TR(45), TL(135), TR(135), C},
    /* 22 7.1.4 */ {L(30), R(30), L(90), R(90), L(135), R(135), TL(45), TR(45), TL(135), TR(135), C, LFE},
    /* 23 7.0.6 */
    {L(30), R(30), L(90), R(90), L(135), R(135), TL(45), TR(45), TL(90), TR(90), TL(135), TR(135), C},
    /* 24 7.1.6 */
    {L(30), R(30), L(90), R(90), L(135), R(135), TL(45), TR(45), TL(90), TR(90), TL(135), TR(135), C, LFE},
    /* 25 9.0.4 wide pair */
    {L(30), R(30), L(60), R(60), L(90), R(90), L(135), R(135), TL(45), TR(45), TL(135), TR(135), C},
    /* 26 9.1.4 wide pair */
    {L(30), R(30), L(60), R(60), L(90), R(90), L(135), R(135), TL(45), TR(45), TL(135), TR(135), C, LFE},
    /* 27 9.0.6 wide pair */
    {L(30), R(30), L(60), R(60), L(90), R(90), L(135), R(135), TL(45), TR(45), TL(90), TR(90), TL(135),
     TR(135), C},
    /* 28 9.1.6 wide pair */
    {L(30), R(30), L(60), R(60), L(90), R(90), L(135), R(135), TL(45), TR(45), TL(90), TR(90), TL(135),
     TR(135), C, LFE},
};

// Indexed by SpeakerSet, like the long names below, so both lists must follow the order of that
// enum. A missing entry would still compile and leave a null pointer at the end.
const char* const speakerSetShortNames[speakerSetCount] = {
    "All", "All (-LFE)", "All Tops", "L/C/R", "LFE", "Center", "L/R", "Lc/Rc",
    "Lw/Rw", "Lss/Rss", "Ls/Rs", "Lsr/Rsr", "Cs", "Ltf/Rtf", "Lts/Rts", "Ltr/Rtr",
};

const char* const speakerSetLongNames[speakerSetCount] = {
    "All Speakers",
    "All (excl. LFE)",
    "All Top Speakers",
    "L/C/R (Front + Center)",
    "LFE",
    "Center",
    "L/R (Front)",
    "Lc/Rc (Front Center)",
    "Lw/Rw (Wide)",
    "Lss/Rss (Surround Side)",
    "Ls/Rs (Surround)",
    "Lsr/Rsr (Surround Rear)",
    "Cs or S (Center Surround)",
    "Ltf/Rtf (Top Surround Front)",
    "Lts/Rts (Top Surround)",
    "Ltr/Rtr (Top Surround Rear)",
};

// The outputs are written on every path, so callers need not initialise them. Layout 8 (6.1)
// returns 7 with 2 centres, 1 LFE and no tops.
int getLayoutChannels(int layout, int& centres, int& lfe, int& tops)
{
    if (layout < 0 || layout >= layoutCount) {
        centres = lfe = tops = 0;
        return 0;
    }
    centres = layoutCentres[layout];
    lfe = layoutLfes[layout];
    tops = layoutTops[layout];
    return layoutChannelCounts[layout];
}

int getLayoutChannels(int layout)
{
    return layout < 0 || layout >= layoutCount ? 0 : layoutChannelCounts[layout];
}

std::int32_t speakerDescriptor(int layout, int channel)
{
    // The channel is checked against the row width, not the layout's own count: channel 5 of LCR
    // passes and reads a filler zero. Zero still matches the groups speakersAll and
    // speakersAllExceptLfe, so loops should stop at the layout's channel count.
    if (layout < 0 || layout >= layoutCount || channel < 0 || channel >= maxLayoutChannels)
        return 0;
    return speakerDescriptors[layout][channel];
}

// Angles are compared exactly, with no tolerance, so an azimuth that is new to the table joins no
// angle-based group until a case here names it. The surrounds of 5.1 at 110 degrees match only
// speakersSurround among those groups, and the 90 degree pair of 7.1 only speakersSurroundSide.
bool speakerMatchesAngle(std::int32_t speaker, std::int32_t speakerSet)
{
    const int azimuth = speaker & speakerAzimuthMask;
    const bool top = (speaker & speakerTop) != 0;
    const bool lfe = (speaker & speakerLfe) != 0;
    const bool centreLine = (speaker & speakerCentreLine) != 0;
    // Top speakers reuse floor azimuths: TL(45) and L(45) have the same low byte. Without this
    // test the top front pair would also count as L/R.
    const bool floorAt = !top;
    switch (speakerSet) {
    case speakersAll: return true;
    case speakersAllExceptLfe: return !lfe;
    case speakersAllTops: return top;
    case speakersFront:
        // The front pair stands at 30 degrees in most layouts but at 45 in quadraphonic and the
        // 7.x layouts with front centres, so both angles are accepted. Azimuth 0 needs the
        // centre-line flag because mono and LFE have that angle too.
        return floorAt && ((centreLine && azimuth == 0) || azimuth == 30 || azimuth == 45);
    case speakersLfe: return lfe;
    case speakersCentre: return centreLine && azimuth == 0;
    case speakersLeftRight: return floorAt && (azimuth == 30 || azimuth == 45);
    case speakersFrontCentrePair: return floorAt && azimuth == 22;
    case speakersWide: return floorAt && azimuth == 60;
    case speakersSurroundSide: return floorAt && azimuth == 90;
    case speakersSurround: return floorAt && azimuth == 110;
    case speakersSurroundRear: return floorAt && azimuth == 135;
    case speakersCentreSurround: return centreLine && azimuth == 180;
    case speakersTopFront: return top && azimuth == 45;
    case speakersTopSide: return top && azimuth == 90;
    case speakersTopRear: return top && azimuth == 135;
    default: return false;
    }
}

} // namespace chl
