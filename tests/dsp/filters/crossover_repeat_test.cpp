// A joint low/high pair whose frequency holds repeats its last block's
// coefficient run without computing it again; its output must stay that of
// lone filters, which compute every block, through everything that ends a
// held stretch: frequency jumps and glides, slope changes, resets, enable
// ramps, structure switches, held and non-finite input, changing block sizes.
#include "dsp/filters/crossover.h"
#include "dsp/graph/wave.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using Slope = CrossoverFilter::Slope;
using Response = CrossoverFilter::Response;

// Counts the blocks whose coefficients were computed.
class CountingCrossover : public CrossoverFilter
{
public:
    using CrossoverFilter::CrossoverFilter;

    void computeCoefficients(int count, BiquadState& state) override
    {
        ++computed;
        CrossoverFilter::computeCoefficients(count, state);
    }

    int computed = 0;
};

std::vector<float> programme(std::size_t n)
{
    std::vector<float> x(n);
    std::uint32_t seed = 77;
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        x[i] = static_cast<float>((seed >> 16) & 0x7fff) / 16384.0f - 1.0f;
    }
    std::fill(x.begin() + 3000, x.begin() + 3600, 0.25f); // held input
    std::fill(x.begin() + 5000, x.begin() + 7000, 0.0f);  // silence
    x[9000] = std::numeric_limits<float>::quiet_NaN();
    x[9500] = std::numeric_limits<float>::infinity();
    x[11000] = 3e38f;
    return x;
}

enum class Event
{
    jump,
    glide,
    slope,
    reset,
    disable,
    enable,
    stateVariable,
    directForm,
};

struct Move
{
    std::size_t at;
    Event event;
};

constexpr Move moves[] = {
    {1000, Event::jump},      {2000, Event::glide},   {4000, Event::slope},       {6000, Event::reset},
    {8000, Event::disable},   {8600, Event::enable},  {10000, Event::stateVariable}, {10500, Event::directForm},
    {12000, Event::slope},    {13000, Event::jump},
};

void apply(Event e, CrossoverFilter& f, int step)
{
    switch (e) {
    case Event::jump: f.frequency.setValue(step == 0 ? 11.0f : 7.5f, 0.0f); break;
    case Event::glide: f.frequency.setValue(9.0f, 20.0f); break;
    case Event::slope: f.slope = step == 0 ? Slope::Db48 : Slope::Db24; break;
    case Event::reset: f.reset(); break;
    case Event::disable: f.enabled = false; break;
    case Event::enable: f.enabled = true; break;
    case Event::stateVariable: f.setStructure(BiquadStructure::StateVariable); break;
    case Event::directForm: f.setStructure(BiquadStructure::DirectForm); break;
    }
}

struct Case
{
    float rate;
    std::vector<int> blocks; // cycled, one per frame
};

TEST(CrossoverRepeatedRuns, HeldPairMatchesLoneFiltersBitForBit)
{
    testsupport::MxcsrGuard guard;
    const Case cases[] = {
        {44100.0f, {1}}, {48000.0f, {37}}, {96000.0f, {256}}, {48000.0f, {1, 37, 256, 3, 64, 200}},
    };
    const std::vector<float> x = programme(14000);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, first block " << c.blocks[0]);
        wave::Environment env(256, true);
        env.setSampleRate(c.rate);
        wave::Input input(&env);
        CountingCrossover low(&env), high(&env);
        CrossoverFilter loneLow(&env), loneHigh(&env);
        CrossoverFilter* all[] = {&low, &high, &loneLow, &loneHigh};
        for (CrossoverFilter* f : all) {
            f->response = f == &low || f == &loneLow ? Response::LowPass : Response::HighPass;
            f->slope = Slope::Db24;
            f->frequency.setValue(8.0f, 0.0f);
            f->setInput(&input);
        }
        low.setPartner(&high);
        high.setPartner(&low);
        low.link(2);

        std::vector<float> out[4];
        std::size_t pos = 0, frames = 0;
        int move = 0, step = 0;
        while (pos < x.size()) {
            const int n = int(std::min<std::size_t>(std::size_t(c.blocks[frames % c.blocks.size()]), x.size() - pos));
            while (move < int(std::size(moves)) && pos >= moves[move].at) {
                for (CrossoverFilter* f : all)
                    apply(moves[move].event, *f, step);
                step = moves[move].event == Event::jump || moves[move].event == Event::slope ? step + 1 : step;
                ++move;
            }
            env.advanceFrame();
            input.setReadPointer(x.data() + pos, n);
            for (int k = 0; k < 4; ++k) {
                const wave::Block* b = all[k]->pull(n);
                for (int i = 0; i < n; ++i)
                    out[k].push_back(b->isConstant() ? b->data()[0] : b->data()[i]);
            }
            env.processBlock(n, 0);
            pos += std::size_t(n);
            ++frames;
        }
        for (int k = 0; k < 2; ++k)
            for (std::size_t i = 0; i < x.size(); ++i)
                ASSERT_EQ(std::memcmp(&out[k][i], &out[k + 2][i], sizeof(float)), 0)
                    << (k == 0 ? "low" : "high") << " sample " << i << ": " << out[k][i] << " " << out[k + 2][i];
        // Most blocks held: their coefficients were not computed again.
        EXPECT_LT(low.computed, int(frames) / 2);
        EXPECT_EQ(low.computed, high.computed);
    }
}

} // namespace
