/*
 * Checks the speaker tables, in which a layout number picks a row of descriptors and a set number
 * picks the channels of that row that belong together. Two helpers turn a row and a set's channels
 * into vectors, so that cases can list whole results. Selected layouts are compared with
 * written-out codes and counts, and then a sweep over the layout rows checks that the descriptors,
 * the stored counts and the counts returned by getLayoutChannels agree. The last tests go from
 * sets to channels, from single descriptors to sets, and from sets to their names.
 */
#include "core/channel_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace chl;

namespace {

// Copies only the used part of the row, since the entries after the channel count are zero. The
// layout indexes the table directly, so layoutNone must not be passed here: it has no channels,
// while each row of the table has at least one.
std::vector<int> descriptorsOf(int layout)
{
    return {speakerDescriptors[layout], speakerDescriptors[layout] + getLayoutChannels(layout)};
}

// Channels of a layout that belong to a speaker set.
std::vector<int> members(int layout, int set)
{
    std::vector<int> r;
    // Walks the channels upwards, so expected lists must be in ascending order to compare equal.
    for (int c = 0; c < getLayoutChannels(layout); ++c)
        if (speakerMatchesAngle(speakerDescriptor(layout, c), set))
            r.push_back(c);
    return r;
}

} // namespace

TEST(ChannelLayout, DescriptorsOfSelectedLayouts)
{
    // The order of the codes is part of the expectation, because vectors compare element by
    // element. The two sides of a pair stand next to each other and share their low byte, as in
    // 0x021E and 0x041E.
    struct Case { int layout; std::vector<int> codes; } cases[] = {
        {layoutMono, {0x0100}},
        {layoutStereo, {0x021E, 0x041E}},
        {layoutLcrs, {0x021E, 0x041E, 0x0900, 0x09B4}},
        {layout51, {0x021E, 0x041E, 0x026E, 0x046E, 0x0900, 0x1100}},
        {layout71FrontCentres, {0x022D, 0x042D, 0x0216, 0x0416, 0x0287, 0x0487, 0x0900, 0x1100}},
        {layout714, {0x021E, 0x041E, 0x025A, 0x045A, 0x0287, 0x0487, 0x222D, 0x242D, 0x2287, 0x2487, 0x0900,
                     0x1100}},
        {layout916Wide, {0x021E, 0x041E, 0x023C, 0x043C, 0x025A, 0x045A, 0x0287, 0x0487, 0x222D, 0x242D, 0x225A,
                         0x245A, 0x2287, 0x2487, 0x0900, 0x1100}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(descriptorsOf(c.layout), c.codes) << "layout " << c.layout;
}

TEST(ChannelLayout, CountsOfSelectedLayouts)
{
    // Mono has one channel but counts no centre, while LCRS counts two, 0x0900 and 0x09B4.
    struct Case { int layout, channels, centres, lfe, tops; } cases[] = {
        {layoutNone, 0, 0, 0, 0}, {layoutMono, 1, 0, 0, 0}, {layoutStereo, 2, 0, 0, 0},
        {layoutQuad, 4, 0, 0, 0}, {layoutLcrs, 4, 2, 0, 0}, {layout51, 6, 1, 1, 0},
        {layout61, 7, 2, 1, 0},   {layout512, 8, 1, 1, 2},  {layout714, 12, 1, 1, 4},
        {layout916Wide, 16, 1, 1, 6},
    };
    for (const auto& c : cases) {
        // Starting at -1 makes an output that is never written fail, even where 0 is expected, as
        // for layoutNone.
        int centres = -1, lfe = -1, tops = -1;
        EXPECT_EQ(getLayoutChannels(c.layout, centres, lfe, tops), c.channels) << c.layout;
        EXPECT_EQ(centres, c.centres) << c.layout;
        EXPECT_EQ(lfe, c.lfe) << c.layout;
        EXPECT_EQ(tops, c.tops) << c.layout;
    }
}

TEST(ChannelLayout, TablesAreConsistentForEveryLayout)
{
    // Typed out apart from the library's own table, so that a wrong count there cannot confirm
    // itself. If layoutCount grows and no number is added here, the new element is 0 and the
    // assertion on n stops the test.
    const int counts[layoutCount] = {1, 2, 3, 4, 4, 5, 6, 6, 7, 7, 7, 8, 8, 13, 14,
                                     15, 16, 8, 10, 9, 10, 11, 12, 13, 14, 13, 14, 15, 16};
    for (int l = 0; l < layoutCount; ++l) {
        int centres, lfe, tops;
        const int n = getLayoutChannels(l, centres, lfe, tops);
        // Stops the test on a mismatch, because n decides below which entries are read as speakers
        // and which as padding.
        ASSERT_EQ(n, counts[l]);
        EXPECT_EQ(layoutChannelCounts[l], n);
        int seenCentres = 0, seenLfe = 0, seenTops = 0, left = 0, right = 0;
        // Runs over the full row width instead of stopping at n, so that stray descriptors behind
        // the last channel are found.
        for (int c = 0; c < maxLayoutChannels; ++c) {
            const int d = speakerDescriptors[l][c];
            if (c >= n) {
                EXPECT_EQ(d, 0) << l << ":" << c;
                continue;
            }
            EXPECT_NE(d, 0);
            seenCentres += (d & speakerCentreLine) != 0;
            seenLfe += (d & speakerLfe) != 0;
            seenTops += (d & speakerTop) != 0;
            // Pairs: a left speaker is followed by the right one at the same azimuth.
            if (d & speakerLeft) {
                ++left;
                // Has to stop the test, because the next line reads entry c + 1, which for a left
                // speaker in the last channel would be padding or lie past the row.
                ASSERT_LT(c + 1, n);
                EXPECT_EQ(speakerDescriptors[l][c + 1], (d & ~speakerLeft) | speakerRight);
            }
            right += (d & speakerRight) != 0;
        }
        EXPECT_EQ(seenCentres, centres) << l;
        EXPECT_EQ(seenLfe, lfe) << l;
        EXPECT_EQ(seenTops, tops) << l;
        EXPECT_EQ(left, right) << l;
        // Paired channels come first, then centres and the LFE last.
        if (l != layoutMono) {
            // What remains without centres and LFE must be whole pairs: 5.1 gives 6 - 1 - 1 = 4,
            // which is two left speakers times 2. Mono is left out because its single channel is
            // neither a centre nor half of a pair, which would give 1 against 0.
            EXPECT_EQ(n - centres - lfe, 2 * left) << l;
        }
        if (lfe) {
            EXPECT_EQ(speakerDescriptors[l][n - 1], 0x1100) << l;
        }
    }
    // Channel 2 is one past the end of stereo. It yields 0, the same value the sweep requires of
    // padding.
    EXPECT_EQ(speakerDescriptor(layoutStereo, 2), 0);
    EXPECT_EQ(speakerDescriptor(layoutNone, 0), 0);
    EXPECT_EQ(getLayoutChannels(layoutNone), 0);
}

TEST(SpeakerSet, MembershipInLayouts)
{
    // Sets overlap, and the front set takes in the front centre: in 5.1 it holds channels 0, 1 and
    // 4. Mono belongs to neither the front nor the centre set. The same set can sit at different
    // channels, as with the side surrounds at 2 and 3 in 7.1.4 but at 4 and 5 in 9.1.6, where the
    // wide pair comes before them.
    struct Case { int layout, set; std::vector<int> channels; } cases[] = {
        {layoutMono, speakersAll, {0}},
        {layoutMono, speakersAllExceptLfe, {0}},
        {layoutMono, speakersFront, {}},
        {layoutMono, speakersCentre, {}},
        {layoutStereo, speakersLeftRight, {0, 1}},
        {layoutStereo, speakersFront, {0, 1}},
        {layout51, speakersLfe, {5}},
        {layout51, speakersAllExceptLfe, {0, 1, 2, 3, 4}},
        {layout51, speakersFront, {0, 1, 4}},
        {layout51, speakersCentre, {4}},
        {layout51, speakersSurround, {2, 3}},
        {layout51, speakersAllTops, {}},
        {layoutLcrs, speakersCentreSurround, {3}},
        {layoutLcrs, speakersFront, {0, 1, 2}},
        {layout71FrontCentres, speakersFrontCentrePair, {2, 3}},
        {layout71FrontCentres, speakersLeftRight, {0, 1}},
        {layout714, speakersAllTops, {6, 7, 8, 9}},
        {layout714, speakersTopFront, {6, 7}},
        {layout714, speakersTopRear, {8, 9}},
        {layout714, speakersSurroundRear, {4, 5}},
        {layout714, speakersSurroundSide, {2, 3}},
        {layout716, speakersTopSide, {8, 9}},
        {layout916Wide, speakersWide, {2, 3}},
        {layout916Wide, speakersSurroundSide, {4, 5}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(members(c.layout, c.set), c.channels) << "layout " << c.layout << " set " << c.set;
}

TEST(SpeakerSet, SingleSpeakers)
{
    auto setsOf = [](int speaker) {
        std::vector<int> r;
        // Starts one below the first set and ends at speakerSetCount, so numbers at both ends are
        // tried as well. No expected list holds -1, so that number must match nothing.
        for (int s = -1; s <= speakerSetCount; ++s)
            if (speakerMatchesAngle(speaker, s))
                r.push_back(s);
        return r;
    };
    // The LFE is the only one of these speakers that is not in set 1.
    EXPECT_EQ(setsOf(0x1100), (std::vector<int>{0, 4}));              // LFE
    EXPECT_EQ(setsOf(0x225A), (std::vector<int>{0, 1, 2, 14}));       // top left at 90
    EXPECT_EQ(setsOf(0x0100), (std::vector<int>{0, 1}));              // mono
    EXPECT_EQ(setsOf(0x0900), (std::vector<int>{0, 1, 3, 5}));        // centre
    // Unlike the front centre above, this one is in neither set 3 nor set 5.
    EXPECT_EQ(setsOf(0x09B4), (std::vector<int>{0, 1, 12}));          // centre surround
    EXPECT_EQ(setsOf(0x042D), (std::vector<int>{0, 1, 3, 6}));        // right at 45
}

TEST(SpeakerSet, Names)
{
    // Both name arrays are indexed by the set constants, so reordering the constants means
    // reordering the arrays too. A name added or dropped in the middle would shift the later ones,
    // which the checks on speakersTopRear would show.
    EXPECT_STREQ(speakerSetShortNames[speakersAllExceptLfe], "All (-LFE)");
    EXPECT_STREQ(speakerSetLongNames[speakersFront], "L/C/R (Front + Center)");
    EXPECT_STREQ(speakerSetShortNames[speakersTopRear], "Ltr/Rtr");
    EXPECT_STREQ(speakerSetLongNames[speakersCentreSurround], "Cs or S (Center Surround)");
    EXPECT_STREQ(speakerSetLongNames[speakersTopRear], "Ltr/Rtr (Top Surround Rear)");
}
