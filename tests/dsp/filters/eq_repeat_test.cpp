// A joint pair of bands whose inputs hold repeats its last block's
// coefficient run without computing it again; its output must stay that of
// a pair that computes every block, through everything that ends a held
// stretch: frequency jumps and glides, gain and Q moves (inside and outside
// the design tolerance), gains that fade the band, shape and slope changes,
// per-sample gain, resets, enable ramps, rate changes, held and non-finite
// input, changing block sizes.
#include "dsp/filters/eq_filter.h"
#include "dsp/graph/wave.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"
#include "support/repeat_programme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <vector>

namespace {

using Proto = AnalogFilterPrototype;

// Counts the blocks whose coefficients were computed.
class CountingEQ : public EQFilter
{
public:
    CountingEQ(wave::Environment* env) : EQFilter(env, 4, 0) {}

    void computeCoefficients(int count, BiquadState& state) override
    {
        ++computed;
        EQFilter::computeCoefficients(count, state);
    }

    int computed = 0;
};

// Computes every block, as a band that cannot tell a repeat.
class ComputingEQ : public EQFilter
{
public:
    ComputingEQ(wave::Environment* env) : EQFilter(env, 4, 0) {}

    bool repeatsCoefficients(int, const BiquadState&) override { return false; }
};

// The shared programme with a negative zero and a subnormal.
std::vector<float> programme(std::size_t n, std::uint32_t seed)
{
    std::vector<float> x = testsupport::repeatProgramme(n, seed);
    x[11500] = -0.0f;
    x[11501] = 1e-40f;
    return x;
}

enum class Event
{
    jump,
    glide,
    gainWithinTolerance,
    gainStep,
    gainFade, // below 0.05 dB: the band mixes in
    gainBack,
    qStep,
    slope,
    shape,
    perSampleGain,
    blockGain,
    reset,
    disable,
    enable,
    rate,
};

struct Move
{
    std::size_t at;
    Event event;
};

constexpr Move moves[] = {
    {1000, Event::jump},           {1500, Event::gainWithinTolerance}, {2000, Event::glide},
    {2600, Event::gainStep},       {3300, Event::qStep},               {4000, Event::slope},
    {4600, Event::gainFade},       {5200, Event::gainBack},            {6000, Event::reset},
    {6500, Event::shape},          {7200, Event::perSampleGain},       {7800, Event::blockGain},
    {8000, Event::disable},        {8600, Event::enable},              {10000, Event::rate},
    {12000, Event::slope},         {12500, Event::shape},              {13000, Event::jump},
};

struct Setting
{
    Proto::Shape shape;
    float slope;
    Proto::Shape otherShape; // taken at the shape changes
};

void apply(Event e, EQFilter& f, const Setting& s, int step)
{
    switch (e) {
    case Event::jump: f.frequency.setValue(step % 2 == 0 ? 11.0f : 8.5f, 0.0f); break;
    case Event::glide: f.frequency.setValue(9.0f, 20.0f); break;
    case Event::gainWithinTolerance: f.gain.setValue(std::nextafter(-0.116f, 0.0f), 0.0f); break;
    case Event::gainStep: f.gain.setValue(3.0f, 0.0f); break;
    case Event::gainFade: f.gain.setValue(0.02f, 0.0f); break;
    case Event::gainBack: f.gain.setValue(-0.116f, 5.0f); break;
    case Event::qStep: f.q.setValue(0.7f, 0.0f); break;
    case Event::slope: f.slope = step % 2 == 0 ? s.slope + 2.0f : s.slope; break;
    case Event::shape: f.shape = step % 2 == 0 ? s.otherShape : s.shape; break;
    case Event::perSampleGain: f.perSampleGain = true; break;
    case Event::blockGain: f.perSampleGain = false; break;
    case Event::reset: f.reset(); break;
    case Event::disable: f.enabled = false; break;
    case Event::enable: f.enabled = true; break;
    case Event::rate: break; // the environment's
    }
}

struct Case
{
    float rate;
    std::vector<int> blocks; // cycled, one per frame
};

// Two linked pairs on one environment: one repeats held runs, the other
// computes every block; each filter's output kept sample by sample. Linked
// by shared coefficients (mode 1), the computing pair takes render's full
// path every block: a dry multiplier of one changes no bit but keeps it off
// the steady path.
struct PairsRig
{
    PairsRig(float rate, Proto::Shape shape, float slope, int linkMode = 2) : env(256, true), one(&env, 1.0f)
    {
        env.setSampleRate(rate);
        for (int k = 0; k < 2; ++k) {
            held.emplace_back(&env);
            every.emplace_back(&env);
        }
        for (auto& f : held)
            all.push_back(&f);
        for (auto& f : every)
            all.push_back(&f);
        for (std::size_t k = 0; k < all.size(); ++k) {
            EQFilter* f = all[k];
            f->coefficientCalculation = EQFilter::Matched;
            f->shape = shape;
            f->slope = slope;
            f->frequency.setValue(9.781359672546387f, -1.0f);
            f->gain.setValue(-0.116f, -1.0f);
            f->q.setValue(0.25f, -1.0f);
            f->perSampleGain = false;
            f->enabled = true;
            f->setInput(&inputs[k % 2]);
        }
        for (auto* pair : {static_cast<EQFilter*>(&held[0]), static_cast<EQFilter*>(&every[0])}) {
            EQFilter* other = pair == &held[0] ? static_cast<EQFilter*>(&held[1]) : &every[1];
            pair->setPartner(other);
            other->setPartner(pair);
            pair->link(linkMode);
        }
        if (linkMode == 1)
            for (auto& f : every)
                f.state().setDryMultiplier(&one);
        out.resize(all.size());
    }

    void frame(const std::vector<float> x[2], std::size_t pos, int n)
    {
        env.advanceFrame();
        for (int side = 0; side < 2; ++side)
            inputs[side].setReadPointer(x[side].data() + pos, n);
        for (std::size_t k = 0; k < all.size(); ++k) {
            const wave::Block* b = all[k]->pull(n);
            for (int i = 0; i < n; ++i)
                out[k].push_back(b->isConstant() ? b->data()[0] : b->data()[i]);
        }
        env.processBlock(n, 0);
    }

    void expectSameBits() const
    {
        for (std::size_t k = 0; k < 2; ++k)
            for (std::size_t i = 0; i < out[k].size(); ++i)
                ASSERT_EQ(std::memcmp(&out[k][i], &out[k + 2][i], sizeof(float)), 0)
                    << "side " << k << " sample " << i << ": " << out[k][i] << " " << out[k + 2][i];
    }

    wave::Environment env;
    wave::ConstValueBlock one;
    wave::Input inputs[2] = {wave::Input(&env), wave::Input(&env)};
    std::deque<CountingEQ> held;   // [side]
    std::deque<ComputingEQ> every; // [side]
    std::vector<EQFilter*> all;    // held ones, then computing ones
    std::vector<std::vector<float>> out;
};

// Applies every move due by `pos` to all the rig's filters.
void applyMovesDue(PairsRig& rig, const Setting& s, float rate, std::size_t pos, int& move, int& step)
{
    while (move < int(std::size(moves)) && pos >= moves[move].at) {
        const Event e = moves[move].event;
        if (e == Event::rate)
            rig.env.setSampleRate(rate == 96000.0f ? 48000.0f : 96000.0f);
        for (EQFilter* f : rig.all)
            apply(e, *f, s, step);
        if (e == Event::jump || e == Event::slope || e == Event::shape)
            ++step;
        ++move;
    }
}

TEST(EQRepeatedRuns, HeldPairMatchesAPairComputingEveryBlock)
{
    testsupport::MxcsrGuard guard;
    const Setting settings[] = {
        {Proto::TiltShelf, 1.0f, Proto::Bell}, // the tilt of a feedback detector
        {Proto::Bell, 3.0f, Proto::HighShelf},
        {Proto::HighPass, 1.0f, Proto::LowPass}, // no gain input
    };
    const Case cases[] = {
        {44100.0f, {1}}, {48000.0f, {37}}, {96000.0f, {256}}, {48000.0f, {1, 37, 256, 3, 64, 200}},
    };
    // Held from 14000 on: the last stretch repeats whatever the block size.
    const std::vector<float> x[2] = {programme(30000, 77), programme(30000, 91)};
    for (const Setting& s : settings)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "shape " << int(s.shape) << ", " << c.rate << " Hz, first block "
                                            << c.blocks[0]);
            PairsRig rig(c.rate, s.shape, s.slope);
            std::deque<CountingEQ>& held = rig.held;
            std::size_t pos = 0, frames = 0;
            int move = 0, step = 0;
            const std::size_t length = x[0].size();
            while (pos < length) {
                const int n =
                    int(std::min<std::size_t>(std::size_t(c.blocks[frames % c.blocks.size()]), length - pos));
                applyMovesDue(rig, s, c.rate, pos, move, step);
                rig.frame(x, pos, n);
                pos += std::size_t(n);
                ++frames;
            }
            ASSERT_NO_FATAL_FAILURE(rig.expectSameBits());
            // Most blocks held: their coefficients were not computed again.
            EXPECT_LT(held[0].computed, int(frames) / 2);
            EXPECT_EQ(held[0].computed, held[1].computed);
        }
}

// A shared-coefficient pair without a twin: its steady blocks skip render's
// bookkeeping and its held ones computeCoefficients; both channels must keep
// the bits of the pair that takes the full path every block.
TEST(EQRepeatedRuns, HeldSharedPairMatchesThePairsFullPath)
{
    testsupport::MxcsrGuard guard;
    const Setting settings[] = {
        {Proto::LowPass, 0.0f, Proto::HighPass}, // one section
        {Proto::Bell, 3.0f, Proto::HighShelf},
        {Proto::HighPass, 1.0f, Proto::LowPass},
    };
    const Case cases[] = {
        {44100.0f, {1}}, {48000.0f, {37}}, {96000.0f, {256}}, {48000.0f, {1, 37, 256, 3, 64, 200}},
    };
    const std::vector<float> x[2] = {programme(30000, 17), programme(30000, 29)};
    for (const Setting& s : settings)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "shape " << int(s.shape) << ", " << c.rate << " Hz, first block "
                                            << c.blocks[0]);
            PairsRig rig(c.rate, s.shape, s.slope, 1);
            std::size_t pos = 0, frames = 0;
            int move = 0, step = 0;
            while (pos < x[0].size()) {
                const int n =
                    int(std::min<std::size_t>(std::size_t(c.blocks[frames % c.blocks.size()]), x[0].size() - pos));
                applyMovesDue(rig, s, c.rate, pos, move, step);
                rig.frame(x, pos, n);
                pos += std::size_t(n);
                ++frames;
            }
            ASSERT_NO_FATAL_FAILURE(rig.expectSameBits());
            EXPECT_EQ(rig.held[0].state().linkMode(), 1);
            // The first filter pulled designs for both: most blocks held.
            EXPECT_LT(rig.held[0].computed, int(frames) / 2);
        }
}

// An input that creeps in steps each within the design tolerance of the last
// step: the held pair redesigns in the frames the computing pair does, once
// the steps add up beyond the last design, not at each step.
TEST(EQRepeatedRuns, CreepingInputRedesignsWhenItsStepsAddUp)
{
    testsupport::MxcsrGuard guard;
    const struct
    {
        bool gainCreeps; // else Q
        float from;
        int ulps; // a step, within the tolerance (2^-23 absolute)
    } creeps[] = {{false, 0.75f, 2}, {true, -0.116f, 12}};
    const std::vector<float> x[2] = {programme(24000, 5), programme(24000, 6)};
    for (const auto& cr : creeps)
        for (int block : {1, 37, 64, 256}) {
            SCOPED_TRACE(testing::Message() << (cr.gainCreeps ? "gain" : "q") << ", block " << block);
            PairsRig rig(48000.0f, Proto::Bell, 3.0f);
            testsupport::ConstantSource creeping(&rig.env, cr.from);
            for (EQFilter* f : rig.all) {
                if (!cr.gainCreeps)
                    f->gain.setValue(12.0f, -1.0f);
                (cr.gainCreeps ? f->gain : f->q).connect(&creeping);
            }
            std::size_t pos = 0;
            std::uint64_t computedDesigns = rig.every[0].designCount();
            while (pos < x[0].size()) {
                const int n = int(std::min<std::size_t>(std::size_t(block), x[0].size() - pos));
                // A step every 2048 samples.
                if (pos / 2048 != (pos + std::size_t(n)) / 2048 || pos == 0)
                    for (int u = 0; u < cr.ulps; ++u)
                        creeping.value = std::nextafter(creeping.value, 100.0f);
                rig.frame(x, pos, n);
                pos += std::size_t(n);
            }
            ASSERT_NO_FATAL_FAILURE(rig.expectSameBits());
            computedDesigns = rig.every[0].designCount() - computedDesigns;
            EXPECT_EQ(rig.held[0].designCount(), rig.every[0].designCount());
            // Twelve steps: about one design for each two, not one for each.
            EXPECT_GE(computedDesigns, 4u);
            EXPECT_LT(computedDesigns, 12u);
        }
}

} // namespace
