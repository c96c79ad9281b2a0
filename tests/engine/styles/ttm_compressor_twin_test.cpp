// Twins in a linked TTM pair: the second channel's nodes hand on the first
// channel's blocks only while both would make the same ones, and the pair's
// outputs keep every bit of a pair that computes both channels in full.
#include "engine/styles/ttm_compressor.h"
#include "engine/blocks/capacitor_lanes_avx2.h"
#include "engine/blocks/mid_side_stereo_processor_channel.h"
#include "engine/blocks/twin_filter.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace {

using testsupport::BlockRunner;

// Noise whose level steps between loud, quiet and silent stretches.
std::vector<float> steppedProgramme(std::size_t n, std::size_t stretch, std::uint32_t seed)
{
    // The table index moves on once per stretch and wraps after six. With a stretch of 700,
    // samples 0 to 699 are at 0.5, 700 to 1399 at 0.002, and 2800 to 3499 are exactly zero.
    static const float levels[] = {0.5f, 0.002f, 1.0f, 0.05f, 0.0f, 0.3f};
    std::vector<float> v = testsupport::noise(n, 1.0f, seed);
    for (std::size_t i = 0; i < n; ++i)
        v[i] *= levels[(i / stretch) % 6];
    return v;
}

// One row of settings for a StereoPair. The constructor reads the link amount, knee, hold and
// look-ahead, run() reads the reset position, and the test body checks the takes.
struct PairCase
{
    const char* name;
    float linkAmount;   // 0.5: fully linked
    float rightKnee;    // < 0: as the left channel
    float hold;         // ms
    float lookahead;    // ms
    long resetRightAt;  // sample position, < 0: never
    // -1 drops the check on the count alone; the outputs of such a row must still match bit for
    // bit.
    int detectorTakes;  // 1: some, 0: none, -1: either
};

// A stereo pair wired as the channel graph does it: per band a linker behind
// the link ports and a mid/side processor whose ports carry the gains.
struct StereoPair
{
    // The linked flag decides whether right->link(left) is called and nothing else. The band
    // linkers and processors are wired either way and keep c.linkAmount, so an unlinked pair still
    // shares them.
    StereoPair(const PairCase& c, bool twinning, float rate, bool linked = true) : runner(rate)
    {
        wave::Environment* env = &runner.env;
        left = std::make_unique<TTMCompressor>(env, 0);
        right = std::make_unique<TTMCompressor>(env, 1);
        TTMCompressor* side[2] = {left.get(), right.get()};
        for (int b = 0; b < 3; ++b) {
            linkers.emplace_back(env);
            linkers.back().linkAmount.setValue(c.linkAmount, 0.0f);
            // The processor is given the address of the linker made just above, so the linker has
            // to exist first.
            processors.emplace_back(&linkers.back());
            for (int ch = 0; ch < 2; ++ch) {
                linkPorts.emplace_back(env, ch);
                linkPorts.back().setOwner(&linkers.back());
                side[ch]->setBandLinkPort(b, &linkPorts.back());
                // This port goes to one channel, while the two made after the inner loop are
                // handed to both.
                ports.emplace_back(&processors.back(), ch, ch);
                side[ch]->setBandChannelInput(b, &ports.back());
            }
            ports.emplace_back(&processors.back(), -1, 2);
            MidSideStereoProcessorChannel* mid = &ports.back();
            ports.emplace_back(&processors.back(), -1, 3);
            MidSideStereoProcessorChannel* sideGain = &ports.back();
            for (TTMCompressor* t : side) {
                t->setBandMidInput(b, mid);
                t->setBandSideInput(b, sideGain);
            }
        }
        for (TTMCompressor* t : side) {
            t->hold = c.hold;
            t->lookahead = c.lookahead;
        }
        // A knee of its own makes the right channel's settings differ from the left's, which must
        // stop the takes. A negative value leaves both at the default.
        if (c.rightKnee >= 0.0f)
            right->knee = c.rightKnee;
        if (linked)
            right->link(left.get());
        // Set through the left channel, after the link. With false, the first test expects no take
        // in either channel.
        left->setTwinning(twinning);
    }

    // ownDetector: each channel's detector splitter reads a signal of its own.
    std::vector<std::vector<float>> run(const PairCase& c, std::size_t n, int block,
                                        const std::function<void(std::size_t)>& before = {}, bool ownDetector = false)
    {
        // Stretches of 700 and 1100 put the level steps of the two inputs at different places: at
        // sample 1000 the left is in its 0.002 stretch and the right still in its 0.5 one. The
        // fixed seeds give two compared pairs the same input.
        wave::Input* ia = runner.input(steppedProgramme(n, 700, 31));
        wave::Input* ib = runner.input(steppedProgramme(n, 1100, 32));
        left->setInput(0, ia);
        // Unless ownDetector is set, the detector input is the very producer that feeds the audio
        // input, not a copy of it.
        left->setInput(1, ownDetector ? runner.input(steppedProgramme(n, 900, 33)) : ia);
        right->setInput(0, ib);
        right->setInput(1, ownDetector ? runner.input(steppedProgramme(n, 500, 34)) : ib);
        std::vector<wave::Producer*> outs;
        // The order is fixed, so an index means the same node in two compared pairs. Outputs 0 to
        // 5 come from the channels, three apiece, and 6 to 17 from the processors, four apiece:
        // "output 7" in a failure is output 1 of the first band's processor.
        for (TTMCompressor* t : {left.get(), right.get()})
            for (int o = 0; o < 3; ++o)
                outs.push_back(t->output(o));
        for (MidSideStereoProcessor& p : processors)
            for (int g = 0; g < 4; ++g)
                outs.push_back(p.output(g));
        return runner.run(outs, n, block, [&](std::size_t pos) {
            // True for the one block that contains the position, so the reset lands on that
            // block's start: position 2500 resets before sample 2304 with blocks of 256, and
            // exactly at 2500 with blocks of 1. It precedes the caller's hook, which therefore
            // sees the right channel already reset.
            if (c.resetRightAt >= 0 && pos <= std::size_t(c.resetRightAt) &&
                std::size_t(c.resetRightAt) < pos + std::size_t(block))
                right->resetState();
            if (before)
                before(pos);
        });
    }

    // Frames in which a node of either channel handed on its twin's block.
    long detectorTakes()
    {
        // Sums twelve detectors, two per band and channel, so a single frame can add more than
        // one. That is why the tests compare the sum with zero and not with a number of frames.
        long n = 0;
        for (TTMCompressor* t : {left.get(), right.get()})
            for (int b = 0; b < 3; ++b)
                n += t->band(b).downwardDetector().copiedBlockCount() + t->band(b).upwardDetector().copiedBlockCount();
        return n;
    }

    // Declared first, so the environment is built before the nodes that are given its address and
    // destroyed after them.
    BlockRunner runner;
    std::unique_ptr<TTMCompressor> left, right;
    // These are deques because emplace_back leaves existing elements where they are. Styles,
    // processors and ports are handed addresses in one pass of the band loop that must stay valid
    // through the next; a growing vector would leave them dangling.
    std::deque<MidSideStereoLinker> linkers;
    std::deque<MidSideStereoProcessor> processors;
    std::deque<wave::MultiFilter::Channel> linkPorts;
    std::deque<MidSideStereoProcessorChannel> ports;
};

// The first three rows give both channels equal settings and must show takes, even with a reset on
// the way. The knee row must show none, and the last three change the link amount without fixing
// the count.
const PairCase pairCases[] = {
    {"fully linked", 0.5f, -1.0f, 0.0f, 0.0f, -1, 1},
    {"fully linked, hold and look-ahead", 0.5f, -1.0f, 30.0f, 4.0f, -1, 1},
    {"fully linked, one channel reset", 0.5f, -1.0f, 0.0f, 0.0f, 2500, 1},
    {"fully linked, other knee", 0.5f, 6.0f, 0.0f, 0.0f, -1, 0},
    // Where both channels rest in silence, their levels agree again.
    {"partly linked", 0.2f, -1.0f, 0.0f, 0.0f, -1, -1},
    {"unlinked", 0.0f, -1.0f, 0.0f, 0.0f, -1, -1},
    {"towards mid/side", 0.75f, -1.0f, 0.0f, 0.0f, -1, -1},
};

// Restores the wide smoother lanes when a test ends.
struct WideLanes
{
    // The lane choice is a global switch. The destructor also runs when an ASSERT leaves the test
    // early, so the two-lane form can't leak into later tests. It sets true, whatever was chosen
    // before.
    explicit WideLanes(bool use) { capacitorUseWideLanes(use); }
    ~WideLanes() { capacitorUseWideLanes(true); }
};

TEST(TTMCompressorTwins, LinkedPairKeepsEveryBitOfComputingBoth)
{
    testsupport::MxcsrGuard guard;
    const std::size_t n = 4000;
    // Both forms of the level smoothers' shared runs.
    for (bool wide : {true, false}) {
        WideLanes lanes(wide);
        for (const PairCase& c : pairCases)
            for (float rate : {44100.0f, 96000.0f})
                for (int block : {1, 7, 64, 256}) {
                    SCOPED_TRACE(testing::Message() << c.name << ", rate " << rate << ", block " << block
                                                    << (wide ? ", wide lanes" : ", two-lane form"));
                    // Both pairs get the same case and signals, and each has an environment of its
                    // own. The twinning flag is the one difference, so a deviating bit comes from
                    // a take.
                    StereoPair twinned(c, true, rate), full(c, false, rate);
                    const auto y = twinned.run(c, n, block);
                    const auto z = full.run(c, n, block);
                    ASSERT_EQ(y.size(), z.size());
                    // memcmp looks at bit patterns, so a zero of the other sign fails here
                    // although == would accept it.
                    for (std::size_t o = 0; o < y.size(); ++o)
                        ASSERT_EQ(std::memcmp(y[o].data(), z[o].data(), n * sizeof(float)), 0) << "output " << o;
                    // The reference has to compute both channels itself; with takes of its own,
                    // the comparison above would prove little.
                    EXPECT_EQ(full.detectorTakes(), 0);
                    // Other settings: each channel makes its own.
                    if (c.detectorTakes >= 0) {
                        // A row with 1 needs at least one take in the whole run, and a row with 0
                        // fails on the first.
                        EXPECT_EQ(twinned.detectorTakes() > 0, c.detectorTakes == 1) << twinned.detectorTakes();
                    }
                }
    }
}

// ------------------------------------------------------- held splitter pairs

struct HeldSplitCase
{
    const char* name;
    // Passed to the StereoPair constructor; the linkers' amount stays at 0.5 in both kinds of row.
    bool linked;
    bool ownDetector;  // the detector splitters read other signals than the audio ones
    long moveLeftAt;   // sample position the left channel's crossovers start to move, < 0: never
    long resetRightAt; // sample position, < 0: never
};

// Twinning stays on in both pairs here, and they differ in setHeldSplitRendering alone. Equal
// outputs show that held rendering gives the samples of separate pulls while crossovers rest, move
// or follow a reset.
TEST(TTMCompressorTwins, HeldSplitterPairsKeepEveryBitOfTheirPulls)
{
    const HeldSplitCase cases[] = {
        {"linked", true, false, -1, -1},
        {"linked, detectors on their own signals", true, true, -1, -1},
        {"linked, crossovers of one channel move", true, false, 1200, -1},
        {"linked, one channel reset", true, false, -1, 2500},
        {"unlinked", false, false, -1, -1},
        {"unlinked, crossovers of one channel move", false, true, 1200, 2500},
    };
    testsupport::MxcsrGuard guard;
    const std::size_t n = 4000;
    for (const HeldSplitCase& h : cases)
        for (int block : {1, 7, 64, 256}) {
            SCOPED_TRACE(testing::Message() << h.name << ", block " << block);
            const PairCase c = {h.name, 0.5f, -1.0f, 0.0f, 0.0f, h.resetRightAt, -1};
            StereoPair held(c, true, 44100.0f, h.linked), pulled(c, true, 44100.0f, h.linked);
            for (TTMCompressor* t : {pulled.left.get(), pulled.right.get()})
                t->setHeldSplitRendering(false);
            // Builds a hook bound to one pair. The two pairs need one each, because the hook moves
            // the left channel of the pair it captured, and both must move in the same block. The
            // capture is by reference, so the pair has to outlive its run.
            auto mover = [&h, block](StereoPair& pair) {
                return [&h, &pair, block](std::size_t pos) {
                    // Lets through the single block that contains the position: with blocks of 64,
                    // 1200 falls in the one from 1152 to 1215. The ramp is thus started once.
                    if (h.moveLeftAt < 0 || pos > std::size_t(h.moveLeftAt) ||
                        std::size_t(h.moveLeftAt) >= pos + std::size_t(block))
                        return;
                    // Both splitters of the channel, a ramp over several blocks.
                    for (MultiBand* s : {&pair.left->audioSplitter(), &pair.left->detectorSplitter()}) {
                        s->crossover(0).frequency.setValue(7.5f, 5.0f);
                        s->crossover(1).frequency.setValue(10.5f, 5.0f);
                    }
                };
            };
            const auto y = held.run(c, n, block, mover(held), h.ownDetector);
            const auto z = pulled.run(c, n, block, mover(pulled), h.ownDetector);
            ASSERT_EQ(y.size(), z.size());
            for (std::size_t o = 0; o < y.size(); ++o)
                ASSERT_EQ(std::memcmp(y[o].data(), z[o].data(), n * sizeof(float)), 0) << "output " << o;
            // Shows that the held path really ran, in the unlinked rows too. Without this, two
            // pairs that both pulled could pass the comparison.
            EXPECT_GT(held.left->heldSplitRenders() + held.right->heldSplitRenders(), 0);
            EXPECT_EQ(pulled.left->heldSplitRenders() + pulled.right->heldSplitRenders(), 0);
        }
}

struct PartnerSkipCase
{
    const char* name;
    bool linked;
    long moveLeftAt;   // < 0: never
    long resetRightAt; // < 0: never
    // True asks for at least one such block in the run, false for none.
    bool hits;         // some frame's second channel skips its held pairs
};

TEST(TTMCompressorTwins, SecondChannelSkipsHeldPairsOnlyWhenAllWereRenderedAsTwins)
{
    const PartnerSkipCase cases[] = {
        {"linked", true, -1, -1, true},
        {"linked, crossovers of one channel move", true, 1200, -1, true},
        {"linked, one channel reset", true, -1, 2500, true},
        {"unlinked", false, -1, -1, false},
    };
    testsupport::MxcsrGuard guard;
    const std::size_t n = 4000;
    for (const PartnerSkipCase& h : cases)
        for (int block : {1, 7, 64, 256}) {
            SCOPED_TRACE(testing::Message() << h.name << ", block " << block);
            const PairCase c = {h.name, 0.5f, -1.0f, 0.0f, 0.0f, h.resetRightAt, -1};
            // Both splitters of the left channel start a ramp over several blocks.
            auto move = [&h, block](StereoPair& p, std::size_t pos) {
                // Same window as in the test before, but the pair is a parameter, so one lambda
                // serves both pairs.
                if (h.moveLeftAt < 0 || pos > std::size_t(h.moveLeftAt) ||
                    std::size_t(h.moveLeftAt) >= pos + std::size_t(block))
                    return;
                for (MultiBand* s : {&p.left->audioSplitter(), &p.left->detectorSplitter()}) {
                    s->crossover(0).frequency.setValue(7.5f, 5.0f);
                    s->crossover(1).frequency.setValue(10.5f, 5.0f);
                }
            };
            StereoPair pair(c, true, 44100.0f, h.linked);
            // The verdict of each block, read before the next one.
            std::vector<std::pair<std::size_t, bool>> verdicts;
            bool both = false;
            // run() calls this ahead of a block, so the flags still tell of the block that began
            // at pos - block; at pos 0 there is none to record. They are read before move(), so
            // that a ramp starting now can't change the verdict of the finished block.
            const auto y = pair.run(c, n, block, [&](std::size_t pos) {
                const bool l = pair.left->renderedPartnerSplitters(), r = pair.right->renderedPartnerSplitters();
                both = both || (l && r);
                if (pos > 0)
                    verdicts.emplace_back(pos - std::size_t(block), l || r);
                move(pair, pos);
            });
            // Two flags for the same block would mean that each channel had rendered for the
            // other, leaving no second channel to skip.
            EXPECT_FALSE(both);
            // Counts the skipping blocks that overlap [from, to). With blocks of 256 and the range
            // 1200 to 1201, the block from 1024 to 1279 is the one that overlaps. The whole &&
            // chain is the condition of ?:, so a block adds 1 or 0.
            auto hitsIn = [&verdicts, block](long from, long to) {
                long hits = 0;
                for (const auto& v : verdicts)
                    hits += long(v.first) + block > from && long(v.first) < to && v.second ? 1 : 0;
                return hits;
            };
            EXPECT_EQ(hitsIn(0, long(n)) > 0, h.hits);
            // A setting that moves the crossovers, and a reset, end the skips
            // for their frame; held again, the skips return.
            for (long at : {h.moveLeftAt, h.resetRightAt})
                if (at >= 0) {
                    // A range of one sample picks the very block whose hook made the change.
                    EXPECT_EQ(hitsIn(at, at + 1), 0);
                    // 300 samples are about 6.8 ms at 44100 Hz, time for the crossovers to be held
                    // again. Overlap counts, so after a move at 1200 with blocks of 256 the search
                    // begins with the block at 1280.
                    EXPECT_GT(hitsIn(at + 300, long(n)), 0);
                }
            // The skipping pair keeps every bit of one that makes each call.
            StereoPair pulled(c, true, 44100.0f, h.linked);
            for (TTMCompressor* t : {pulled.left.get(), pulled.right.get()})
                t->setHeldSplitRendering(false);
            // The reference must make the same move at the same positions, but records no
            // verdicts.
            const auto z = pulled.run(c, n, block, [&](std::size_t pos) { move(pulled, pos); });
            ASSERT_EQ(y.size(), z.size());
            for (std::size_t o = 0; o < y.size(); ++o)
                ASSERT_EQ(std::memcmp(y[o].data(), z[o].data(), n * sizeof(float)), 0) << "output " << o;
        }
}

// ---------------------------------------------------------------- single nodes

// Hands on a prepared block.
class BlockSource : public wave::Source
{
public:
    BlockSource(wave::Environment* environment, std::vector<float> samples)
        : wave::Source(environment), samples(std::move(samples))
    {
    }
    // Starts from sample 0 in each frame, so successive frames repeat the same block. The count
    // must not exceed the vector's size, which is 256 in these tests.
    void produce(wave::Block* block, int count, int) override
    {
        for (int i = 0; i < count; ++i)
            block->data()[i] = samples[std::size_t(i)];
        // Readers take the first sample of a constant block for the whole of it, so varying
        // samples must be marked as not constant.
        block->setConstant(false);
    }
    std::vector<float> samples;
};

struct NodeCase
{
    const char* name;
    // Value 1 separates the producer's identity from its content: a take is expected there too, so
    // the samples decide and not the pointer.
    int otherInput;        // 0: the same producer, 1: another with the same samples, 2: other samples
    bool otherConversion;  // the twin converts the other way
    bool twinRunsFirst;    // else the twin runs after
    bool takes;
};

TEST(TTMCompressorTwins, ConverterTakesTheTwinsBlockOnlyWhenItWouldMakeIt)
{
    const NodeCase cases[] = {
        {"same producer", 0, false, true, true},
        {"same samples", 1, false, true, true},
        {"other samples", 2, false, true, false},
        {"other conversion", 0, true, true, false},
        {"twin not run yet", 0, false, false, false},
    };
    testsupport::MxcsrGuard guard;
    for (const NodeCase& c : cases)
        for (int count : {1, 13, 256}) {
            SCOPED_TRACE(testing::Message() << c.name << ", count " << count);
            BlockRunner r(48000.0f);
            std::vector<float> x = testsupport::noise(256, 40.0f, 9);
            std::vector<float> other = x;
            // Changes the last sample of the block, index 12 for a count of 13, so a comparison
            // that stopped short would let the take through.
            other[std::size_t(count - 1)] += 1.0f;
            BlockSource a(&r.env, x), b(&r.env, c.otherInput == 2 ? other : x);
            DBConverter first(&r.env), second(&r.env), reference(&r.env);
            for (DBConverter* f : {&first, &second, &reference})
                f->conversion = DBConverter::decibelsToLinear;
            if (c.otherConversion)
                first.conversion = DBConverter::linearToDecibels;
            first.setInput(&a);
            second.setInput(c.otherInput == 0 ? static_cast<wave::Producer*>(&a) : &b);
            // The reference has the second's input and conversion but no link, so it computes what
            // the second would have made alone.
            reference.setInput(second.input());
            second.link(&first);
            r.env.advanceFrame();
            // Left out in the last row: the first then has no block of this frame to hand on, and
            // the second must compute its own.
            if (c.twinRunsFirst)
                first.pull(count);
            const wave::Block* y = second.pull(count);
            const wave::Block* want = reference.pull(count);
            // A case runs one frame, so the count is exactly 1 or 0.
            EXPECT_EQ(second.copiedBlockCount(), c.takes ? 1 : 0);
            EXPECT_EQ(std::memcmp(y->data(), want->data(), std::size_t(count) * sizeof(float)), 0);
            r.env.processBlock(count, 0);
        }
}

TEST(TTMCompressorTwins, DetectorTakesTheTwinsBlockOnlyFromTheSameStateAndSettings)
{
    struct DetectorCase
    {
        const char* name;
        float otherThreshold; // the second's threshold, dB
        bool secondOpen;      // the second's expander state before the frame
        bool takes;
    };
    const DetectorCase cases[] = {
        {"same settings and state", -20.0f, false, true},
        {"other threshold", -19.0f, false, false},
        {"other expander state", -20.0f, true, false},
    };
    testsupport::MxcsrGuard guard;
    for (const DetectorCase& c : cases)
        for (int count : {1, 13, 256}) {
            SCOPED_TRACE(testing::Message() << c.name << ", count " << count);
            BlockRunner r(48000.0f);
            // Levels in dB on both sides of the threshold.
            std::vector<float> x = testsupport::noise(256, 30.0f, 4);
            for (float& v : x)
                v -= 20.0f;
            BlockSource a(&r.env, x);
            Detector first(&r.env), second(&r.env), reference(&r.env);
            for (Detector* d : {&first, &second, &reference}) {
                d->purpose = Detector::expander;
                d->domain = GainChangeDomain::decibels;
                d->threshold.setValue(-20.0f, 0.0f);
                d->ratio.setValue(1.5f, 0.0f);
                d->range.setValue(30.0f, 0.0f);
                d->knee.setValue(6.0f, 0.0f);
                d->hysteresis.setValue(3.0f, 0.0f);
                d->setInput(&a);
            }
            // The second and the reference change together while the first keeps -20 dB, so the
            // reference still shows the right result when the take is refused.
            second.threshold.setValue(c.otherThreshold, 0.0f);
            reference.threshold.setValue(c.otherThreshold, 0.0f);
            // The first keeps its initial state, which has to be closed for the first row's take
            // to happen.
            second.expanderOpen = reference.expanderOpen = c.secondOpen;
            second.link(&first);
            // The second frame starts from the states the first one left behind, so a state lost
            // in a take would also show in the samples here.
            for (int frame = 0; frame < 2; ++frame) {
                r.env.advanceFrame();
                first.pull(count);
                const wave::Block* y = second.pull(count);
                const wave::Block* want = reference.pull(count);
                const float* ys = y->data();
                const float* ws = want->data();
                // Either block may be marked constant, and then its first sample stands for the
                // whole. Reading through the flag compares the values whichever form the blocks
                // have.
                for (int i = 0; i < count; ++i)
                    ASSERT_EQ(y->isConstant() ? ys[0] : ys[i], want->isConstant() ? ws[0] : ws[i]) << i;
                // A take replaces the second's own computation, so the expander state and steady
                // value have to come along with the samples.
                EXPECT_EQ(second.expanderOpen, reference.expanderOpen);
                EXPECT_EQ(second.steadyStateValue(), reference.steadyStateValue());
                r.env.processBlock(count, 0);
                // From the same state on the states stay the same; only the
                // first frame starts from the case's state.
                if (frame == 0) {
                    EXPECT_EQ(second.copiedBlockCount(), c.takes ? 1 : 0);
                }
            }
        }
}

} // namespace
