// A joint low/high pair whose frequency holds repeats its last block's
// coefficient run without computing it again; its output must stay that of
// lone filters, which compute every block, through everything that ends a
// held stretch: frequency jumps and glides, slope changes, resets, enable
// ramps, structure switches, held and non-finite input, changing block sizes.
#include "dsp/filters/crossover.h"
#include "dsp/graph/wave.h"
#include "support/mxcsr_guard.h"
#include "support/repeat_programme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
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

// pairs joint low/high pairs (each on its own input; two are twins, whose
// steady blocks run in one pass) against lone filters, bit for bit.
void expectHeldPairsMatchLoneFilters(int pairs)
{
    testsupport::MxcsrGuard guard;
    const Case cases[] = {
        {44100.0f, {1}}, {48000.0f, {37}}, {96000.0f, {256}}, {48000.0f, {1, 37, 256, 3, 64, 200}},
    };
    // The second input scaled: held stretches and non-finite samples where the first has them.
    std::vector<float> x[2] = {testsupport::repeatProgramme(14000, 77), testsupport::repeatProgramme(14000, 77)};
    for (float& v : x[1])
        v *= -0.5f;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << pairs << " pairs, " << c.rate << " Hz, first block " << c.blocks[0]);
        wave::Environment env(256, true);
        env.setSampleRate(c.rate);
        std::deque<wave::Input> inputs;
        std::deque<CountingCrossover> joint;   // [2 * pair + side]
        std::deque<CrossoverFilter> lone;      // [2 * pair + side]
        std::vector<CrossoverFilter*> all;     // joint ones, then lone ones
        for (int p = 0; p < pairs; ++p)
            inputs.emplace_back(&env);
        for (int k = 0; k < 2 * pairs; ++k) {
            joint.emplace_back(&env);
            lone.emplace_back(&env);
        }
        for (auto& f : joint)
            all.push_back(&f);
        for (auto& f : lone)
            all.push_back(&f);
        for (int k = 0; k < 4 * pairs; ++k) {
            CrossoverFilter* f = all[std::size_t(k)];
            f->response = k % 2 == 0 ? Response::LowPass : Response::HighPass;
            f->slope = Slope::Db24;
            f->frequency.setValue(8.0f, 0.0f);
            f->setInput(&inputs[std::size_t((k / 2) % pairs)]);
        }
        for (int p = 0; p < pairs; ++p) {
            joint[2 * p].setPartner(&joint[2 * p + 1]);
            joint[2 * p + 1].setPartner(&joint[2 * p]);
            joint[2 * p].link(2);
        }
        if (pairs == 2)
            for (int side = 0; side < 2; ++side) {
                joint[side].setTwin(&joint[2 + side]);
                joint[2 + side].setTwin(&joint[side]);
            }

        std::vector<std::vector<float>> out(all.size());
        std::size_t pos = 0, frames = 0;
        int move = 0, step = 0;
        const std::size_t length = x[0].size();
        while (pos < length) {
            const int n = int(std::min<std::size_t>(std::size_t(c.blocks[frames % c.blocks.size()]), length - pos));
            while (move < int(std::size(moves)) && pos >= moves[move].at) {
                for (CrossoverFilter* f : all)
                    apply(moves[move].event, *f, step);
                step = moves[move].event == Event::jump || moves[move].event == Event::slope ? step + 1 : step;
                ++move;
            }
            env.advanceFrame();
            for (int p = 0; p < pairs; ++p)
                inputs[std::size_t(p)].setReadPointer(x[p].data() + pos, n);
            for (std::size_t k = 0; k < all.size(); ++k) {
                const wave::Block* b = all[k]->pull(n);
                for (int i = 0; i < n; ++i)
                    out[k].push_back(b->isConstant() ? b->data()[0] : b->data()[i]);
            }
            env.processBlock(n, 0);
            pos += std::size_t(n);
            ++frames;
        }
        for (std::size_t k = 0; k < 2 * std::size_t(pairs); ++k)
            for (std::size_t i = 0; i < length; ++i)
                ASSERT_EQ(std::memcmp(&out[k][i], &out[k + 2 * std::size_t(pairs)][i], sizeof(float)), 0)
                    << "filter " << k << " sample " << i << ": " << out[k][i] << " "
                    << out[k + 2 * std::size_t(pairs)][i];
        // Most blocks held: their coefficients were not computed again.
        for (int p = 0; p < pairs; ++p) {
            EXPECT_LT(joint[2 * p].computed, int(frames) / 2);
            EXPECT_EQ(joint[2 * p].computed, joint[2 * p + 1].computed);
        }
    }
}

TEST(CrossoverRepeatedRuns, HeldPairMatchesLoneFiltersBitForBit)
{
    expectHeldPairsMatchLoneFilters(1);
}

TEST(CrossoverRepeatedRuns, HeldTwinPairsMatchLoneFiltersBitForBit)
{
    expectHeldPairsMatchLoneFilters(2);
}

} // namespace
