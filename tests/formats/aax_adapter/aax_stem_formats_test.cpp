// Stem formats and channel mapping, against the cases that matter and against
// a recomputation from the speaker codes written out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/channel_layout.h"
#include "formats/aax/aax_stem_formats.h"

namespace {

using Codes = std::vector<std::int32_t>;

// The row is taken by value, so extending it leaves the base row as it was.
Codes with(Codes codes, std::int32_t extra)
{
    codes.push_back(extra);
    return codes;
}

// The speaker codes of the 29 layouts, in their internal channel order.
const std::vector<Codes>& speakerCodes()
{
    // Built once, on the first call. Rows made by with() copy an earlier row, so t[5] must be
    // filled before t[6].
    static const std::vector<Codes> table = [] {
        std::vector<Codes> t(29);
        // The low byte is the azimuth, 0x1E being 30 degrees. 0x0200 and 0x0400 tell the two sides
        // apart, 0x2000 marks a top speaker, and 0x1100 is the LFE.
        t[0] = {0x0100};
        t[1] = {0x021E, 0x041E};
        t[2] = {0x021E, 0x041E, 0x0900};
        t[3] = {0x022D, 0x042D, 0x0287, 0x0487};
        t[4] = {0x021E, 0x041E, 0x0900, 0x09B4};
        t[5] = {0x021E, 0x041E, 0x026E, 0x046E, 0x0900};
        t[6] = with(t[5], 0x1100);
        t[7] = {0x021E, 0x041E, 0x026E, 0x046E, 0x0900, 0x09B4};
        t[8] = with(t[7], 0x1100);
        t[9] = {0x022D, 0x042D, 0x0216, 0x0416, 0x0287, 0x0487, 0x0900};
        t[10] = {0x021E, 0x041E, 0x025A, 0x045A, 0x0287, 0x0487, 0x0900};
        t[11] = with(t[9], 0x1100);
        t[12] = with(t[10], 0x1100);
        t[13] = {0x021E, 0x041E, 0x0216, 0x0416, 0x025A, 0x045A, 0x0287, 0x0487, 0x222D, 0x242D, 0x2287, 0x2487,
            0x0900};
        t[14] = with(t[13], 0x1100);
        t[15] = {0x021E, 0x041E, 0x0216, 0x0416, 0x025A, 0x045A, 0x0287, 0x0487, 0x222D, 0x242D, 0x225A, 0x245A,
            0x2287, 0x2487, 0x0900};
        t[16] = with(t[15], 0x1100);
        t[17] = {0x021E, 0x041E, 0x026E, 0x046E, 0x225A, 0x245A, 0x0900, 0x1100};
        t[18] = {0x021E, 0x041E, 0x026E, 0x046E, 0x222D, 0x242D, 0x2287, 0x2487, 0x0900, 0x1100};
        t[19] = {0x021E, 0x041E, 0x025A, 0x045A, 0x0287, 0x0487, 0x225A, 0x245A, 0x0900};
        t[20] = with(t[19], 0x1100);
        t[21] = {0x021E, 0x041E, 0x025A, 0x045A, 0x0287, 0x0487, 0x222D, 0x242D, 0x2287, 0x2487, 0x0900};
        t[22] = with(t[21], 0x1100);
        t[23] = {0x021E, 0x041E, 0x025A, 0x045A, 0x0287, 0x0487, 0x222D, 0x242D, 0x225A, 0x245A, 0x2287, 0x2487,
            0x0900};
        t[24] = with(t[23], 0x1100);
        t[25] = {0x021E, 0x041E, 0x023C, 0x043C, 0x025A, 0x045A, 0x0287, 0x0487, 0x222D, 0x242D, 0x2287, 0x2487,
            0x0900};
        t[26] = with(t[25], 0x1100);
        t[27] = {0x021E, 0x041E, 0x023C, 0x043C, 0x025A, 0x045A, 0x0287, 0x0487, 0x222D, 0x242D, 0x225A, 0x245A,
            0x2287, 0x2487, 0x0900};
        t[28] = with(t[27], 0x1100);
        return t;
    }();
    return table;
}

struct Groups
{
    int centre = 0, lfe = 0, top = 0, bed = 0;
};

// The bed is what remains after the other groups. Layout 18 has 10 codes with one centre, one LFE
// and four tops, which leaves a bed of 4. The rear centre 0x09B4 counts as centre, too.
Groups groupsOf(const Codes& codes)
{
    Groups g;
    for (std::int32_t c : codes) {
        if (c == 0x1100)
            ++g.lfe;
        else if ((c & 0x2000) != 0)
            ++g.top;
        else if ((c & 0xFF00) == 0x0900)
            ++g.centre;
    }
    g.bed = int(codes.size()) - g.centre - g.lfe - g.top;
    return g;
}

bool expectedCompatible(int in, int out)
{
    // Mono and stereo go into any layout, even stereo into mono and each into itself.
    if (in == 0 || in == 1)
        return true;
    const Codes& a = speakerCodes()[in];
    const Codes& b = speakerCodes()[out];
    // Strictly smaller, so from layout 2 on no layout is compatible with itself.
    if (a.size() < b.size()) {
        auto from = b.begin();
        bool subset = true;
        for (std::int32_t c : a) {
            auto at = std::find(from, b.end(), c);
            if (at == b.end()) {
                subset = false;
                break;
            }
            // The search goes on from the last match, so the input's codes must appear in the
            // output in the same order, with gaps allowed.
            from = at;
        }
        if (subset)
            return true;
    }
    // From layout 17 on, a failed subset test can still pass by counts, but never into layout 17
    // itself.
    if (in < 17 || out <= 17)
        return false;
    // Centres are not compared. 17 into 18 passes with beds of 4 and 4, tops of 2 and 4 and one
    // LFE each, though 18 lacks the top sides of 17. 20 into 23 fails because 23 has no LFE.
    const Groups gi = groupsOf(a), go = groupsOf(b);
    return a.size() < b.size() && go.bed >= gi.bed && go.top >= gi.top && go.lfe >= gi.lfe;
}

// Gives the host channel of the input that feeds output speaker j, or -1 for silence. j counts in
// the output's internal order, while positions turns an internal input index into a host position.
int expectedSource(int in, int out, int j, const std::int32_t* positions)
{
    const Codes& b = speakerCodes()[out];
    const std::int32_t c = b[j];
    if (in == 0) {
        const bool centre = std::count(b.begin(), b.end(), 0x0900) > 0;
        if (centre)
            return c == 0x0900 ? 0 : -1;
        // Without a centre, mono goes to both front speakers at 30 or 45 degrees. The single code
        // of mono, 0x0100, matches neither, so mono into mono gives -1.
        return (c & 0xFF) == 0x1E || (c & 0xFF) == 0x2D ? ((c & 0x2000) == 0 ? 0 : -1) : -1;
    }
    const Codes& a = speakerCodes()[in];
    auto at = std::find(a.begin(), a.end(), c);
    if (at != a.end())
        return positions[at - a.begin()];
    const bool top = (c & 0x2000) != 0;
    const int azimuth = c & 0xFF;
    if (!top || (azimuth != 0x2D && azimuth != 0x87))
        return -1;
    // Keeps the top and side bits and swaps the azimuth for 90 degrees: 0x222D and 0x2287 both
    // become 0x225A.
    const std::int32_t sideTop = (c & 0x2600) | 0x5A;
    // An output with top sides of its own already receives that signal there, so its top front and
    // rear stay silent.
    if (std::find(b.begin(), b.end(), sideTop) != b.end())
        return -1;
    auto side = std::find(a.begin(), a.end(), sideTop);
    return side != a.end() ? positions[side - a.begin()] : -1;
}

// The other tests compute their expectations from the table above, so it must match the program's
// own layouts code by code.
TEST(AaxStemFormats, SpeakerCodesAgreeWithTheLayoutTable)
{
    for (int layout = 0; layout < 29; ++layout) {
        const Codes& codes = speakerCodes()[layout];
        ASSERT_EQ(stemSpeakerCount(layout), int(codes.size())) << layout;
        EXPECT_LE(stemSpeakerCount(layout), 16);
        for (std::size_t k = 0; k < codes.size(); ++k)
            EXPECT_EQ(chl::speakerDescriptor(layout, int(k)), codes[k]) << layout << " " << k;
    }
    EXPECT_EQ(stemSpeakerCount(-1), 0);
}

TEST(AaxStemFormats, StemsAndChannelOrders)
{
    struct Case
    {
        int layout;
        std::uint32_t stem;
    };
    // The low half of a stem is its speaker count: layout 28 has 0x0010, which is 16. 0xFF9C0000
    // stands for no stem and is given for layouts 13 and 16 as well as for the indices -1 and 29
    // outside the table.
    const Case cases[] = {{0, 0x00000001}, {1, 0x00010002}, {2, 0x00020003}, {3, 0x00040004}, {4, 0x00030004},
        {10, 0x000B0007}, {11, 0x000A0008}, {13, 0xFF9C0000}, {16, 0xFF9C0000}, {17, 0x00160008}, {20, 0x000D000A},
        {23, 0x0023000D}, {28, 0x001E0010}, {-1, 0xFF9C0000}, {29, 0xFF9C0000}};
    for (const Case& c : cases) {
        EXPECT_EQ(aaxStemFormat(c.layout), c.stem) << c.layout;
        // Layouts 13 and 16 do not survive the round trip, as their shared value leads back to -1.
        EXPECT_EQ(layoutOfStemFormat(c.stem), c.stem == 0xFF9C0000 ? -1 : c.layout) << c.layout;
    }
    // Every order row is a permutation of the layout's host positions.
    for (int layout = 0; layout < 29; ++layout) {
        if (aaxStemFormat(layout) == 0xFF9C0000)
            continue;
        const std::int32_t* order = aaxChannelOrder(layout);
        ASSERT_NE(order, nullptr);
        std::vector<std::int32_t> row(order, order + stemSpeakerCount(layout));
        // After sorting, a permutation reads 0, 1, 2 and so on; a repeated or missing position
        // shows up as a mismatch.
        std::sort(row.begin(), row.end());
        for (std::size_t k = 0; k < row.size(); ++k)
            EXPECT_EQ(row[k], std::int32_t(k)) << layout;
    }
    EXPECT_EQ(aaxChannelOrder(-1), nullptr);
}

TEST(AaxStemFormats, MonoFeedsTheCentreOrTheFrontPair)
{
    const std::int32_t* mono = aaxChannelOrder(0);
    const int lcr[] = {-1, -1, 0};
    for (int j = 0; j < 3; ++j)
        EXPECT_EQ(mapStemChannel(0, 2, j, mono), lcr[j]) << j;
    const int quad[] = {0, 0, -1, -1};
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(mapStemChannel(0, 3, j, mono), quad[j]) << j;
    EXPECT_EQ(mapStemChannel(0, 1, 0, mono), 0);
    EXPECT_EQ(mapStemChannel(0, 1, 1, mono), 0);
    EXPECT_EQ(mapStemChannel(0, 0, 0, mono), -1);
}

TEST(AaxStemFormats, CompatibilityCases)
{
    EXPECT_TRUE(isStemFormatCompatible(5, 6));
    EXPECT_FALSE(isStemFormatCompatible(6, 5));
    EXPECT_TRUE(isStemFormatCompatible(17, 18));
    EXPECT_TRUE(isStemFormatCompatible(20, 24));
    EXPECT_TRUE(isStemFormatCompatible(0, 28));
    EXPECT_TRUE(isStemFormatCompatible(1, 0));
    EXPECT_FALSE(isStemFormatCompatible(-1, 5));
    EXPECT_FALSE(isStemFormatCompatible(5, 5));
}

TEST(AaxStemFormats, TopSpeakersFallBackToTheTopSidesOfTheirSide)
{
    // Layout 17 into 18: the four top speakers take 17's top sides by side.
    const std::int32_t* from17 = aaxChannelOrder(17);
    // Listed in the internal order of layout 18, with host positions of layout 17 as values.
    // Entries 4 and 6, top front and top rear of one side, both read position 6.
    const int expected18[] = {0, 2, 3, 4, 6, 7, 6, 7, 1, 5};
    for (int j = 0; j < 10; ++j)
        EXPECT_EQ(mapStemChannel(17, 18, j, from17), expected18[j]) << j;
    // Layout 20 into 24: 24 has top sides of its own, so top front and rear stay silent.
    const std::int32_t* from20 = aaxChannelOrder(20);
    // Entries 8 and 9 are the top sides that both layouts have, so they map directly.
    const int expected24[] = {0, 2, 3, 4, 5, 6, -1, -1, 8, 9, -1, -1, 1, 7};
    for (int j = 0; j < 14; ++j)
        EXPECT_EQ(mapStemChannel(20, 24, j, from20), expected24[j]) << j;
}

TEST(AaxStemFormats, EveryPairAgreesWithARecomputation)
{
    for (int in = 0; in < 29; ++in) {
        for (int out = 0; out < 29; ++out) {
            SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out));
            EXPECT_EQ(isStemFormatCompatible(in, out), expectedCompatible(in, out));
            // expectedSource reads this row for layouts without a stem too, so an order is needed
            // for all 29.
            const std::int32_t* positions = aaxChannelOrder(in);
            // The mapping is compared for incompatible pairs as well, since it does not depend on
            // the compatibility answer.
            for (int j = 0; j < stemSpeakerCount(out); ++j)
                EXPECT_EQ(mapStemChannel(in, out, j, positions), expectedSource(in, out, j, positions)) << j;
        }
    }
}

} // namespace
