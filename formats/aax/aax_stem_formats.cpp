/*
 * Translates between internal channel layouts and host stem formats using two constant tables
 * indexed by layout. The reverse lookup searches through the forward one, so the two cannot
 * disagree. Compatibility and channel mapping compare speaker codes from chl::speakerDescriptors,
 * and the mapper turns a match into a host position through the order row its caller passes in.
 * Layouts out of range are caught before a table is indexed.
 */
#include "formats/aax/aax_stem_formats.h"

#include "core/channel_layout.h"
#include "sdk/aax/aax_types.h"

namespace {

// Both tables below need their rows in layout order. A row left out at the end would be
// zero-filled and pass for format index 0 rather than for no stem.
constexpr std::int32_t layoutTotal = chl::layoutCount;
constexpr std::int32_t noStem = -100;

struct StemEntry
{
    std::int32_t formatIndex; // noStem: none
    // Entry j is the host position of processor channel j; entries past the layout's channel count
    // are unused zeros.
    std::int32_t order[chl::maxLayoutChannels];
};

const StemEntry stemTable[layoutTotal] = {
    /* 0 */ {0, {0}},
    /* 1 */ {1, {0, 1}},
    /* 2 */ {2, {0, 2, 1}},
    /* 3 */ {4, {0, 1, 2, 3}},
    /* 4 */ {3, {0, 2, 1, 3}},
    /* 5 */ {5, {0, 2, 3, 4, 1}},
    /* 6 */ {6, {0, 2, 3, 4, 1, 5}},
    /* 7 */ {7, {0, 2, 3, 5, 1, 4}},
    /* 8 */ {8, {0, 2, 3, 5, 1, 4, 6}},
    /* 9 */ {9, {0, 4, 1, 3, 5, 6, 2}},
    /* 10 */ {11, {0, 2, 3, 4, 5, 6, 1}},
    /* 11 */ {10, {0, 4, 1, 3, 5, 6, 2, 7}},
    /* 12 */ {12, {0, 2, 3, 4, 5, 6, 1, 7}},
    /* 13 */ {noStem, {0}},
    /* 14 */ {noStem, {0}},
    /* 15 */ {noStem, {0}},
    /* 16 */ {noStem, {0}},
    /* 17 */ {22, {0, 2, 3, 4, 6, 7, 1, 5}},
    /* 18 */ {24, {0, 2, 3, 4, 6, 7, 8, 9, 1, 5}},
    /* 19 */ {20, {0, 2, 3, 4, 5, 6, 7, 8, 1}},
    /* 20 */ {13, {0, 2, 3, 4, 5, 6, 8, 9, 1, 7}},
    /* 21 */ {25, {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1}},
    /* 22 */ {26, {0, 2, 3, 4, 5, 6, 8, 9, 10, 11, 1, 7}},
    /* 23 */ {35, {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1}},
    /* 24 */ {36, {0, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 1, 7}},
    /* 25 */ {27, {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1}},
    /* 26 */ {28, {0, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 1, 9}},
    /* 27 */ {29, {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 1}},
    /* 28 */ {30, {0, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 1, 9}},
};

// Centre, LFE and top speakers per layout, for the compatibility rule.
struct SpeakerGroups
{
    std::int32_t centre;
    std::int32_t lfe;
    std::int32_t top;
};

// Layouts 4, 7 and 8 count two centre speakers.
const SpeakerGroups groupTable[layoutTotal] = {
    /* 0 */ {0, 0, 0}, /* 1 */ {0, 0, 0}, /* 2 */ {1, 0, 0}, /* 3 */ {0, 0, 0}, /* 4 */ {2, 0, 0},
    /* 5 */ {1, 0, 0}, /* 6 */ {1, 1, 0}, /* 7 */ {2, 0, 0}, /* 8 */ {2, 1, 0}, /* 9 */ {1, 0, 0},
    /* 10 */ {1, 0, 0}, /* 11 */ {1, 1, 0}, /* 12 */ {1, 1, 0}, /* 13 */ {1, 0, 4}, /* 14 */ {1, 1, 4},
    /* 15 */ {1, 0, 6}, /* 16 */ {1, 1, 6}, /* 17 */ {1, 1, 2}, /* 18 */ {1, 1, 4}, /* 19 */ {1, 0, 2},
    /* 20 */ {1, 1, 2}, /* 21 */ {1, 0, 4}, /* 22 */ {1, 1, 4}, /* 23 */ {1, 0, 6}, /* 24 */ {1, 1, 6},
    /* 25 */ {1, 0, 4}, /* 26 */ {1, 1, 4}, /* 27 */ {1, 0, 6}, /* 28 */ {1, 1, 6},
};

constexpr std::int32_t frontCentre = 0x0900;
constexpr std::int32_t topFrontLeft = 0x222D;
constexpr std::int32_t topFrontRight = 0x242D;
constexpr std::int32_t topSideLeft = 0x225A;
constexpr std::int32_t topSideRight = 0x245A;
constexpr std::int32_t topRearLeft = 0x2287;
constexpr std::int32_t topRearRight = 0x2487;

bool validLayout(std::int32_t layout)
{
    return layout >= 0 && layout < layoutTotal;
}

// What remains after centre, LFE and top speakers: 14 - 1 - 1 - 6 = 6 for layout 24. The table is
// indexed unchecked, so callers validate the layout first.
std::int32_t bed(std::int32_t layout)
{
    const SpeakerGroups& g = groupTable[layout];
    return stemSpeakerCount(layout) - g.centre - g.lfe - g.top;
}

// Position of the speaker among the layout's speakers, or -1.
std::int32_t findSpeaker(std::int32_t layout, std::int32_t code)
{
    const std::int32_t count = stemSpeakerCount(layout);
    for (std::int32_t k = 0; k < count; ++k)
        if (chl::speakerDescriptors[layout][k] == code)
            return k;
    return -1;
}

// Must agree with the centre column of groupTable.
bool hasCentre(std::int32_t layout)
{
    return layout == 2 || (layout >= 4 && layout < layoutTotal);
}

} // namespace

std::uint32_t aaxStemFormat(std::int32_t layout)
{
    if (!validLayout(layout) || stemTable[layout].formatIndex == noStem)
        return AAX_eStemFormat_None;
    return AAX_STEM_FORMAT(stemTable[layout].formatIndex, stemSpeakerCount(layout));
}

std::int32_t layoutOfStemFormat(std::uint32_t stem)
{
    // Without this test None would match layout 13, the first one without a stem.
    if (stem == AAX_eStemFormat_None)
        return -1;
    for (std::int32_t layout = 0; layout < layoutTotal; ++layout)
        if (aaxStemFormat(layout) == stem)
            return layout;
    return -1;
}

const std::int32_t* aaxChannelOrder(std::int32_t layout)
{
    return validLayout(layout) ? stemTable[layout].order : nullptr;
}

std::int32_t stemSpeakerCount(std::int32_t layout)
{
    return validLayout(layout) ? chl::layoutChannelCounts[layout] : 0;
}

bool isStemFormatCompatible(std::int32_t in, std::int32_t out)
{
    // Layouts 0 and 1 are accepted for any output, even one out of range.
    if (in == 0 || in == 1)
        return true;
    if (!validLayout(in) || !validLayout(out))
        return false;
    const std::int32_t cin = stemSpeakerCount(in);
    const std::int32_t cout = stemSpeakerCount(out);
    if (cin != 0 && cin < cout) {
        // An ordered subset: each input speaker found at or after the previous one.
        std::int32_t from = 0;
        bool all = true;
        for (std::int32_t k = 0; k < cin && all; ++k) {
            const std::int32_t code = chl::speakerDescriptors[in][k];
            std::int32_t found = -1;
            for (std::int32_t p = from; p < cout; ++p) {
                if (chl::speakerDescriptors[out][p] == code) {
                    found = p;
                    break;
                }
            }
            if (found < 0)
                all = false;
            else
                from = found;
        }
        if (all)
            return true;
    }
    // Second rule, for inputs from 17 and outputs above 17, by counts alone: layout 18 (bed 4, LFE
    // 1, top 4) may feed 22 (6, 1, 4), while 23 (6, 0, 6) fails against 26 (8, 1, 4), which has
    // fewer top speakers.
    if (in < 17 || out <= 17)
        return false;
    return cin < cout && bed(out) >= bed(in) && groupTable[out].top >= groupTable[in].top
        && groupTable[out].lfe >= groupTable[in].lfe;
}

// Layout 0 feeds the centre if the output has one, otherwise the speakers with the four codes
// listed, and needs no positions. j is checked before it indexes the descriptors; an invalid
// output layout has 0 channels, so it fails that check too.
std::int32_t mapStemChannel(std::int32_t in, std::int32_t out, std::int32_t j, const std::int32_t* positions)
{
    if (j < 0 || j >= stemSpeakerCount(out))
        return -1;
    const std::int32_t c = chl::speakerDescriptors[out][j];
    if (in == 0) {
        if (hasCentre(out))
            return c == frontCentre ? 0 : -1;
        return c == 0x021E || c == 0x041E || c == 0x022D || c == 0x042D ? 0 : -1;
    }
    if (!validLayout(in) || positions == nullptr)
        return -1;
    const std::int32_t k = findSpeaker(in, c);
    // k counts in processor order and positions turns it into a host position: speaker 1 of layout
    // 2 gives 2 with that layout's row.
    if (k >= 0)
        return positions[k];
    // A missing top front or top rear speaker takes the input's top side of its
    // side, unless the output has that top side speaker itself.
    std::int32_t side = 0;
    if (c == topFrontLeft || c == topRearLeft)
        side = topSideLeft;
    else if (c == topFrontRight || c == topRearRight)
        side = topSideRight;
    if (side == 0 || findSpeaker(out, side) >= 0)
        return -1;
    // Top front and top rear of one side can thus read the same input channel.
    const std::int32_t s = findSpeaker(in, side);
    return s >= 0 ? positions[s] : -1;
}
