// While every side-chain band rests, the last band hands on the chain's input
// in one visit; bands switched on after a long rest must sound as if each band
// had been visited every block.
#include "engine/quellix_test_host.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using testsupport::Host;
using testsupport::programme;

// Visits every band every block, as before the chain was passed over.
void visitEveryBand(QuellixProcessor& p)
{
    for (int c = 0; c < p.channelCount(); ++c)
        p.channel(c)->sideChainEq[QuellixProcessor::QuellixChannel::eqBandCount - 1]->setChain(nullptr, 0);
}

struct Step
{
    int band;
    float used, enabled;
    StereoPlacement placement;
};

struct Case
{
    std::int32_t layout;
    int block;
    unsigned csr;
};

std::vector<std::vector<float>> render(const Case& k, bool everyBand, const std::vector<Step>& steps)
{
    testsupport::MxcsrGuard guard;
    _mm_setcsr(k.csr);
    QuellixProcessor p(k.layout);
    Host host(p);
    host.setRate(48000.0f);
    host.set(p.styleParam, float(p.styleParam.indexOfValue(styleClassic)));
    for (int b : {1, 4}) {
        EQParameterSet& set = *p.sideChainEqParams.bandSet(b);
        host.set(set.frequency, b == 1 ? 7.5f : 11.5f);
        host.set(set.gain, b == 1 ? 12.0f : -9.0f);
    }
    if (everyBand)
        visitEveryBand(p);
    const std::size_t part = 4801; // each stretch, not a multiple of any block
    const auto in = programme(host.channels, part * (steps.size() + 1), 48000.0f);
    std::vector<std::vector<float>> out(std::size_t(host.channels));
    auto runPart = [&](std::size_t i) {
        std::vector<std::vector<float>> piece(std::size_t(host.channels));
        for (int c = 0; c < host.channels; ++c)
            piece[std::size_t(c)].assign(in[std::size_t(c)].begin() + std::ptrdiff_t(i * part),
                                         in[std::size_t(c)].begin() + std::ptrdiff_t((i + 1) * part));
        const auto o = host.run(piece, k.block);
        for (int c = 0; c < host.channels; ++c)
            out[std::size_t(c)].insert(out[std::size_t(c)].end(), o[std::size_t(c)].begin(), o[std::size_t(c)].end());
    };
    runPart(0);
    // Resting, the first band is passed over; visited, it runs with the last.
    for (int c = 0; c < host.channels; ++c) {
        const auto& bands = p.channel(c)->sideChainEq;
        EXPECT_EQ(bands.front()->lastFrame() == bands.back()->lastFrame(), everyBand) << "channel " << c;
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EQParameterSet& set = *p.sideChainEqParams.bandSet(steps[i].band);
        host.set(set.stereoPlacement, float(set.stereoPlacement.indexOfValue(steps[i].placement)));
        host.set(set.used, steps[i].used);
        host.set(set.enabled, steps[i].enabled);
        runPart(i + 1);
    }
    return out;
}

TEST(QuellixSideChainEqRest, BandsSwitchedOnAfterARestSoundAsWithEveryBandVisited)
{
    // On after a long rest, off, a second band on and off, on again on one side
    // of the pair only (mid placement), then everything off.
    const std::vector<Step> steps = {
        {1, 1.0f, 1.0f, stereoPlacementStereo}, {1, 1.0f, 0.0f, stereoPlacementStereo},
        {4, 1.0f, 1.0f, stereoPlacementStereo}, {4, 0.0f, 1.0f, stereoPlacementStereo},
        {1, 1.0f, 1.0f, stereoPlacementMid},    {1, 1.0f, 0.0f, stereoPlacementMid},
        {4, 1.0f, 1.0f, stereoPlacementSide},   {4, 1.0f, 0.0f, stereoPlacementSide},
    };
    const unsigned plain = _mm_getcsr() & ~0x8040u;
    for (std::int32_t layout : {chl::layoutMono, chl::layoutStereo})
        for (int block : {1, 37, 256})
            for (unsigned csr : {plain, plain | 0x8040u}) {
                const Case k{layout, block, csr};
                SCOPED_TRACE(testing::Message() << "layout " << layout << " block " << block << " csr " << csr);
                const auto resting = render(k, false, steps);
                const auto visited = render(k, true, steps);
                ASSERT_EQ(resting.size(), visited.size());
                for (std::size_t c = 0; c < resting.size(); ++c) {
                    ASSERT_EQ(resting[c].size(), visited[c].size());
                    EXPECT_EQ(std::memcmp(resting[c].data(), visited[c].data(), resting[c].size() * sizeof(float)), 0)
                        << "channel " << c;
                }
            }
}

// The band must actually change the output, or the comparison above shows nothing.
TEST(QuellixSideChainEqRest, SwitchedOnBandChangesTheOutput)
{
    const Case k{chl::layoutStereo, 256, _mm_getcsr()};
    const auto off = render(k, false, {{1, 0.0f, 1.0f, stereoPlacementStereo}});
    const auto on = render(k, false, {{1, 1.0f, 1.0f, stereoPlacementStereo}});
    EXPECT_NE(std::memcmp(off[0].data(), on[0].data(), off[0].size() * sizeof(float)), 0);
}

} // namespace
