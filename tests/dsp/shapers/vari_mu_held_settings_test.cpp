// Held settings of the vari-mu cell: a cell whose settings hold skips reading
// them until a setting changes. Its twin reads the same settings through
// connected sources every block; both give the same bits, lone and paired,
// through ramps, jumps, a ramp reset, an unread stretch and a rate change.
#include "dsp/shapers/vari_mu_compressor.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"
#include "support/test_random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using testsupport::BlockRunner;

// Fixes the numbering that lows, highs, starts, the script and the external sources share: 0 knee,
// 1 threshold, 2 ratio, 3 attack, 4 release. A change of order here must be made in all of them; k
// must stay within 0 to 4.
FloatParameterBus* setting(VariMuCompressor& c, int k)
{
    FloatParameterBus* buses[] = {&c.kneeWidth, &c.threshold, &c.ratio, &c.attackTime, &c.releaseTime};
    return buses[k];
}

const float lows[5] = {0.0f, -60.0f, 1.0f, 0.0f, 0.0f};
const float highs[5] = {72.0f, 0.0f, 100.0f, 10.0f, 10.0f};
const float starts[5] = {6.0f, -24.0f, 4.0f, 0.002f, 0.08f};

// Before `frame`: setting `index` to value over rampMs; -2 resets the ramps,
// -4 changes the sample rate to value.
struct Event
{
    int frame;
    int index;
    float value;
    // Zero jumps to the value at once and a negative time asks for the automatic ramp. Events with
    // a negative index ignore it.
    float rampMs;
};

const Event script[] = {
    {20, 1, -30.0f, -1.0f}, // automatic ramp after held blocks
    {24, 2, 8.0f, 0.0f},    // a jump while it ramps: held again once the ramp ends
    {60, 0, 0.0f, 5.0f},
    {75, 4, 0.3f, -1.0f},
    {90, 1, -12.0f, -1.0f}, // after the unread stretch below
    {110, -2, 0.0f, 0.0f},
    {111, 3, 0.01f, -1.0f},
    {150, 2, 2.0f, 3.0f},
    {200, -4, 44100.0f, 0.0f},
    {203, 1, -40.0f, -1.0f},
};
constexpr int frames = 240;
// Half open: frames 80 to 85 are not read, which leaves 234 of the 240 to compare.
constexpr int unreadFrom = 80, unreadTo = 86;

struct Rig
{
    explicit Rig(bool paired) : runner(48000.0f)
    {
        // The fixed seed and one shared signal give all four cells the same input, long enough for
        // the largest block of 256.
        testsupport::TestRandom rnd(23);
        std::vector<float> x = rnd.whiteNoise(std::size_t(frames) * 256);
        // Loudness changes every 3000 samples: 0.9, then 0.05, then 0.9 twice, so the envelope
        // both rises and falls. Runs of single samples use only the first 240 and stay loud.
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] *= (i / 3000) % 3 == 1 ? 0.05f : 0.9f;
        for (Cells* c : {&subject, &twin})
            for (int s = 0; s < 2; ++s) {
                c->cell[s] = std::make_unique<VariMuCompressor>(&runner.env);
                VariMuCompressor& v = *c->cell[s];
                v.maxGainReduction.set(30.0f);
                v.setInput(runner.input(x));
                for (int k = 0; k < 5; ++k) {
                    setting(v, k)->setSmoothedValueRange(lows[k], highs[k]);
                    setting(v, k)->setValue(starts[k], 0.0f);
                }
            }
        if (paired)
            for (Cells* c : {&subject, &twin}) {
                // Links are set in both directions and stay within one set of cells, so a subject
                // is never paired with a twin.
                c->cell[0]->partner = c->cell[1].get();
                c->cell[1]->partner = c->cell[0].get();
            }
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < 5; ++k) {
                auto& e = external[s][k];
                e = std::make_unique<FloatParameterSource>(&runner.env, starts[k]);
                e->parameter.setRange(lows[k], highs[k]);
                // Only the twin's settings are connected. The subject keeps its buses' own
                // sources, the case in which reading can be skipped.
                setting(*twin.cell[s], k)->connect(e.get());
            }
    }

    // Returns how many read frames left the subject's first threshold source unrendered, or -1 at
    // the first differing sample.
    int run(int count)
    {
        int skipped = 0;
        std::size_t pos = 0;
        std::vector<std::vector<float>> ys(4, std::vector<float>(std::size_t(frames) * std::size_t(count)));
        for (int f = 0; f < frames; ++f, pos += std::size_t(count)) {
            // Events apply before their frame renders. The whole table is scanned each time, so
            // its order matters only between events of the same frame.
            for (const Event& ev : script) {
                if (ev.frame != f)
                    continue;
                if (ev.index >= 0) {
                    for (int s = 0; s < 2; ++s) {
                        // The subject's bus and the twin's external source get the same value and
                        // ramp time in the same frame, so any difference comes from how the cell
                        // reads them.
                        setting(*subject.cell[s], ev.index)->setValue(ev.value, ev.rampMs);
                        external[s][ev.index]->setValue(ev.value, ev.rampMs);
                    }
                } else if (ev.index == -2) {
                    runner.env.resetProducers(wave::resetRamps);
                } else {
                    runner.env.setSampleRate(ev.value);
                }
            }
            // In an unread frame no cell is pulled, yet the runner still runs the frame and the
            // input position moves on.
            const bool read = f < unreadFrom || f >= unreadTo;
            std::vector<wave::Producer*> outputs;
            if (read)
                outputs = {subject.cell[0].get(), subject.cell[1].get(), twin.cell[0].get(), twin.cell[1].get()};
            runner.frame(outputs, pos, count, read ? &ys : nullptr);
            if (!read)
                continue;
            for (int s = 0; s < 2; ++s)
                for (int i = 0; i < count; ++i) {
                    const float a = ys[std::size_t(s)][pos + std::size_t(i)];
                    const float b = ys[std::size_t(2 + s)][pos + std::size_t(i)];
                    // Compares bits, since a float comparison would let -0 pass for +0 and call
                    // two identical NaNs different.
                    if (std::memcmp(&a, &b, sizeof a) != 0) {
                        ADD_FAILURE() << "frame " << f << " side " << s << " sample " << i << ": " << a << " vs " << b;
                        return -1;
                    }
                }
            // A source whose last frame is not the current one was not rendered in it, which means
            // the cell relied on its held values.
            skipped += subject.cell[0]->threshold.ownSource().lastFrame() != runner.env.frame() ? 1 : 0;
        }
        return skipped;
    }

    struct Cells
    {
        std::unique_ptr<VariMuCompressor> cell[2];
    };
    // The runner stands first because the cells are built on its environment, which must also
    // outlive them.
    BlockRunner runner;
    Cells subject, twin;
    std::unique_ptr<FloatParameterSource> external[2][5];
};

TEST(VariMuHeldSettings, GiveTheBitsOfSettingsReadEveryBlock)
{
    testsupport::MxcsrGuard guard;
    for (bool paired : {false, true})
        for (int count : {1, 37, 256}) {
            Rig rig(paired);
            const int skipped = rig.run(count);
            // Equal output alone would also pass if the subject read its settings in every block.
            // Requiring over 100 skipped frames of 234 shows that holding took place; the -1 of a
            // mismatch fails here too.
            EXPECT_GT(skipped, 100) << "held settings were read every block (paired " << paired << ", block " << count
                                    << ")";
        }
}

} // namespace
