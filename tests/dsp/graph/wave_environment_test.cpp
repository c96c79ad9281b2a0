// Environments: the always-run pass, resets, the idle test, sample rates and
// sub-environments.
#include "dsp/graph/wave.h"
#include "wave_test_nodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace wavetest;
using wave::BasicBlock;
using wave::Environment;
using wave::Producer;
using wave::SubEnvironment;

TEST(WaveAlwaysRun, ListOrderFollowsPositionKinds)
{
    Environment env(256, true);
    CountingSource a(&env), b(&env), c(&env), d(&env), e(&env);
    a.setAlwaysRun(wave::runFront);
    b.setAlwaysRun(wave::runFront);
    c.setAlwaysRun(wave::runAfterFront);
    d.setAlwaysRun(wave::runLast);
    e.setAlwaysRun(wave::runAfterFront);

    // Front producers are inserted at the head, so b lands before a. After-front producers go
    // directly behind the front group, so e lands before c. Last producers are appended.
    const std::vector<Producer*> expected{&b, &a, &e, &c, &d};
    EXPECT_EQ(env.alwaysRunList(), expected);
    EXPECT_EQ(env.frontCount(), 2);

    // Moving a producer to another kind removes it from its old place.
    b.setAlwaysRun(wave::runLast);
    const std::vector<Producer*> moved{&a, &e, &c, &d, &b};
    EXPECT_EQ(env.alwaysRunList(), moved);
    // The move must also lower the front count, since that count marks where after-front producers
    // are inserted.
    EXPECT_EQ(env.frontCount(), 1);
    EXPECT_EQ(b.positionKind(), wave::runLast);
}

TEST(WaveAlwaysRun, FrontRunsTwiceOthersOnlyWhenNotPulled)
{
    Environment env(256, true);
    CountingSource front(&env), afterFront(&env), last(&env), plain(&env);
    front.setAlwaysRun(wave::runFront);
    afterFront.setAlwaysRun(wave::runAfterFront);
    last.setAlwaysRun(wave::runLast);

    // Frame 1: everything pulled.
    env.advanceFrame();
    front.pull(16);
    afterFront.pull(16);
    last.pull(16);
    plain.pull(16);
    env.processBlock(16, 0);
    // One call comes from the pull and one from the pass: a front producer is rendered again in
    // processBlock even though its frame stamp is current. The other listed producers are skipped
    // once pulled.
    EXPECT_EQ(front.calls, 2);
    EXPECT_EQ(front.modes[0], wave::modePull);
    EXPECT_EQ(front.modes[1], wave::modeFront);
    EXPECT_EQ(afterFront.calls, 1);
    EXPECT_EQ(last.calls, 1);
    EXPECT_EQ(plain.calls, 1);

    // Frame 2: nothing pulled; always-run producers still advance.
    env.advanceFrame();
    env.processBlock(16, 0);
    EXPECT_EQ(front.calls, 3);
    EXPECT_EQ(front.modes[2], wave::modeFront);
    EXPECT_EQ(afterFront.calls, 2);
    EXPECT_EQ(afterFront.modes[1], wave::modeAlwaysRun);
    EXPECT_EQ(last.modes[1], wave::modeAlwaysRun);
    EXPECT_EQ(afterFront.lastCount, 16);
    // A visit from the pass leaves the same state as a pull: the producer's own block as output
    // and the current frame as stamp.
    EXPECT_EQ(last.output(), last.block());
    EXPECT_EQ(last.lastFrame(), env.frame());
    EXPECT_EQ(plain.calls, 1);
}

// A display-only producer is visited while the display is active and in the
// first pass after it turned inactive (a skipped pass waits for the next);
// the others keep their visits and their order.
TEST(WaveAlwaysRun, DisplayOnlyProducersRunWhileADisplayReads)
{
    Environment env(256, true);
    SubEnvironment sub(&env);
    CountingSource before(&env), shown(&env), after(&env), subShown(&sub);
    before.setAlwaysRun(wave::runLast);
    shown.setAlwaysRun(wave::runLast);
    after.setAlwaysRun(wave::runLast);
    subShown.setAlwaysRun(wave::runLast);
    shown.setDisplayOnly(true);
    subShown.setDisplayOnly(true);
    EXPECT_TRUE(shown.isDisplayOnly());
    auto frame = [&](int flags = 0) {
        env.advanceFrame();
        env.processBlock(16, flags);
    };
    // With no display active the pass goes over the display-only producers, while their neighbours
    // in the list are visited as usual.
    frame();
    EXPECT_EQ(before.calls, 1);
    EXPECT_EQ(after.calls, 1);
    EXPECT_EQ(shown.calls, 0);
    EXPECT_EQ(subShown.calls, 0);
    env.advanceFrame();
    shown.pull(16); // a pull still produces it
    env.processBlock(16, 0);
    EXPECT_EQ(shown.calls, 1);

    // The flag set on the root reaches the sub-environment as well, so subShown gains the same two
    // visits as shown.
    env.setStartupFlag(true);
    frame();
    frame();
    EXPECT_EQ(shown.calls, 3);
    EXPECT_EQ(subShown.calls, 2);
    EXPECT_EQ(before.calls, 4);

    env.setStartupFlag(false);
    frame(wave::skipGraph); // no pass: the last visit waits
    EXPECT_EQ(shown.calls, 3);
    EXPECT_EQ(subShown.calls, 2);
    // Clearing a flag that is already clear must not cancel the visit still owed from the skipped
    // pass.
    env.setStartupFlag(false);
    frame();
    EXPECT_EQ(shown.calls, 4);
    EXPECT_EQ(subShown.calls, 3);
    frame();
    frame();
    EXPECT_EQ(shown.calls, 4);
    EXPECT_EQ(subShown.calls, 3);
    // Four visits before the flag was cleared, none in the skipped pass and three after it make
    // seven.
    EXPECT_EQ(before.calls, 7);
    EXPECT_EQ(after.calls, 7);

    // Off again: visited every pass, in its place.
    shown.setDisplayOnly(false);
    frame();
    EXPECT_EQ(shown.calls, 5);
    const std::vector<wave::Producer*>& list = env.alwaysRunList();
    // subShown is in the sub-environment's own list, so the root holds three. Being display-only
    // never took shown out of the list, which is why it still sits in the middle.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1], &shown);
}

TEST(WaveAlwaysRun, SkipFlagStillAdvancesPositionsAndChildren)
{
    Environment env(256, true);
    SubEnvironment sub(&env);
    sub.setFactor(4);
    CountingSource rootRun(&env), subRun(&sub);
    rootRun.setAlwaysRun(wave::runLast);
    subRun.setAlwaysRun(wave::runFront);

    env.advanceFrame();
    env.processBlock(10, wave::skipGraph);
    EXPECT_EQ(rootRun.calls, 0);
    EXPECT_EQ(subRun.calls, 0);
    // Skipping the graph saves the producer visits but not the clock: 10 root samples are 10 * 4 =
    // 40 in the child, and both positions must move together.
    EXPECT_EQ(env.samplePosition(), 10u);
    EXPECT_EQ(sub.samplePosition(), 40u);

    env.advanceFrame();
    env.processBlock(10, 0);
    EXPECT_EQ(rootRun.calls, 1);
    EXPECT_EQ(subRun.calls, 1);
    EXPECT_EQ(subRun.lastCount, 40);
}

TEST(WaveAlwaysRun, EnablingAndDisabling)
{
    Environment env(256, true);
    CountingSource a(&env), b(&env), c(&env);
    a.setAlwaysRun(wave::runFront);
    b.setAlwaysRun(wave::runFront);
    c.setAlwaysRun(wave::runLast);
    a.registerForReset();

    a.setEnabled(false);
    // Disabling a front producer has to lower the front count along with removing the entry; the
    // repeated call below must not lower it a second time.
    EXPECT_EQ(env.frontCount(), 1);
    EXPECT_EQ(env.alwaysRunList(), (std::vector<Producer*>{&b, &c}));
    a.setEnabled(false); // unchanged: nothing
    EXPECT_EQ(env.frontCount(), 1);

    // Disabled producers leave the always-run pass but still produce when pulled.
    env.advanceFrame();
    env.processBlock(8, 0);
    EXPECT_EQ(a.calls, 0);
    env.advanceFrame();
    a.pull(8);
    EXPECT_EQ(a.calls, 1);

    // Enabling inserts at the front again and resets a producer of the reset list.
    a.setEnabled(true);
    EXPECT_EQ(env.alwaysRunList(), (std::vector<Producer*>{&a, &b, &c}));
    EXPECT_EQ(env.frontCount(), 2);
    // Neither the disabling nor the pull reset it, so this one reset comes from enabling it again.
    EXPECT_EQ(a.resets, 1);
    // Switching b off and on also moves it to the head, ahead of a. The last list in this test
    // relies on that order.
    b.setEnabled(false);
    b.setEnabled(true);
    EXPECT_EQ(b.resets, 0); // not in the reset list

    // A disabled producer made always-run joins the list when enabled.
    CountingSource d(&env);
    // The position kind is remembered while the producer is disabled, but the list stays at three
    // entries until it is enabled.
    d.setEnabled(false);
    d.setAlwaysRun(wave::runAfterFront);
    EXPECT_EQ(env.alwaysRunList().size(), 3u);
    d.setEnabled(true);
    EXPECT_EQ(env.alwaysRunList(), (std::vector<Producer*>{&b, &a, &d, &c}));
}

TEST(WaveAlwaysRun, DestroyedProducerLeavesTheLists)
{
    Environment env(256, true);
    CountingSource keep(&env);
    keep.setAlwaysRun(wave::runFront);
    {
        // Inserted ahead of keep, so its destructor has to take out the head entry, lower the
        // front count and clear its place in the reset list.
        CountingSource gone(&env);
        gone.setAlwaysRun(wave::runFront);
        gone.registerForReset();
        EXPECT_EQ(env.frontCount(), 2);
    }
    EXPECT_EQ(env.frontCount(), 1);
    EXPECT_EQ(env.alwaysRunList(), (std::vector<Producer*>{&keep}));
    EXPECT_TRUE(env.resetList().empty());
}

// Root and child each hold an enabled and a disabled stateful producer.
struct ResetTree
{
    // Member order matters: producers are declared after their environments and so are destroyed
    // first, while the lists they leave still exist.
    Environment root{256, true};
    SubEnvironment child{&root};
    CountingSource rootOn{&root}, rootOff{&root}, childOn{&child}, childOff{&child};

    ResetTree()
    {
        for (CountingSource* p : {&rootOn, &rootOff, &childOn, &childOff})
            p->registerForReset();
        rootOff.setEnabled(false);
        childOff.setEnabled(false);
        // Clears whatever the setup caused, so that a test counts the resets of its own call
        // alone.
        rootOn.resets = rootOff.resets = childOn.resets = childOff.resets = 0;
        root.advanceFrame();
        // Moves both positions to 32, which makes a recorded reset position distinguishable from
        // the initial 0. The child has factor 1 and therefore also stands at 32.
        root.processBlock(32, 0);
    }
};

TEST(WaveReset, KindsResetTheRightProducers)
{
    struct Case
    {
        int kind;
        int rootOn, rootOff, childOn, childOff;
        bool rootProducerPos, childRampPos, childProducerPos;
    };
    // The ramp kind touches no producer and records ramp positions in root and child alone. The
    // local kind stops at the root, so the child keeps both of its positions at 0.
    const Case cases[] = {
        {wave::resetEnabled, 1, 0, 1, 0, true, true, true},
        {wave::resetAll, 1, 1, 1, 1, true, true, true},
        {wave::resetRamps, 0, 0, 0, 0, false, true, false},
        {wave::resetEnabledLocal, 1, 0, 0, 0, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // A fresh tree for each kind, since counts and positions left by one reset would hide what
        // the next one does.
        ResetTree t;
        t.root.resetProducers(c.kind);
        EXPECT_EQ(t.rootOn.resets, c.rootOn);
        EXPECT_EQ(t.rootOff.resets, c.rootOff);
        EXPECT_EQ(t.childOn.resets, c.childOn);
        EXPECT_EQ(t.childOff.resets, c.childOff);
        // Expected for all four kinds, which is why the table has no column for it.
        EXPECT_EQ(t.root.rampResetPosition(), 32u);
        EXPECT_EQ(t.root.producerResetPosition(), c.rootProducerPos ? 32u : 0u);
        EXPECT_EQ(t.child.rampResetPosition(), c.childRampPos ? 32u : 0u);
        EXPECT_EQ(t.child.producerResetPosition(), c.childProducerPos ? 32u : 0u);
    }
}

TEST(WaveReset, RegisterForResetOnceAndResetIfEnabled)
{
    Environment env(256, true);
    CountingSource p(&env);
    p.registerForReset();
    p.registerForReset();
    // The second registration must not add a second entry, or one reset pass would reset the
    // producer twice.
    EXPECT_EQ(env.resetList().size(), 1u);
    EXPECT_TRUE(p.isInResetList());
    p.resetIfEnabled();
    p.setEnabled(false);
    p.resetIfEnabled();
    EXPECT_EQ(p.resets, 1);
}

TEST(WaveIdle, IdleTest)
{
    Environment empty(256, true);
    EXPECT_TRUE(empty.isIdle());

    Environment root(256, true);
    SubEnvironment child(&root);
    CountingSource rootTail(&root), childTail(&child), notListed(&root);
    rootTail.registerForReset();
    childTail.registerForReset();
    notListed.idle = false; // not in the reset list: never asked
    EXPECT_TRUE(root.isIdle());

    childTail.idle = false;
    // The question travels downwards: a busy child keeps its parent from being idle, while a busy
    // root below leaves the child idle.
    EXPECT_FALSE(child.isIdle());
    EXPECT_FALSE(root.isIdle());
    childTail.idle = true;
    rootTail.idle = false;
    EXPECT_TRUE(child.isIdle());
    EXPECT_FALSE(root.isIdle());
}

TEST(WaveSampleRate, ChangeResetsAndNotifies)
{
    Environment root(256, true);
    SubEnvironment child(&root);
    child.setFactor(2);
    CountingSource on(&root), off(&root), inChild(&child);
    for (CountingSource* p : {&on, &off, &inChild})
        p->registerForReset();
    off.setEnabled(false);
    // Registration and disabling are over; from here the counters show what the rate change does.
    on.resets = off.resets = inChild.resets = 0;
    root.advanceFrame();
    root.processBlock(20, 0);

    int notified = 0;
    void* sender = nullptr;
    root.sampleRateChanged.addHandler([&](void* s) {
        ++notified;
        sender = s;
    });
    int childNotified = 0;
    // Handlers may take the sender or, as here, no argument at all.
    child.sampleRateChanged.addHandler([&] { ++childNotified; });

    root.setSampleRate(48000.0f);
    EXPECT_EQ(root.sampleRate(), 48000.0f);
    EXPECT_EQ(child.sampleRate(), 96000.0f);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(sender, &root);
    EXPECT_EQ(childNotified, 1);
    EXPECT_EQ(on.resets, 1);
    EXPECT_EQ(off.resets, 1); // enabled or not
    // A lower bound, so the test does not fix how many times one rate change may reset a producer
    // in a child.
    EXPECT_GE(inChild.resets, 1);
    EXPECT_EQ(root.rampResetPosition(), 20u);
    EXPECT_EQ(root.producerResetPosition(), 20u);
    // The 20 root samples processed above are 40 at factor 2, and the child records the reset on
    // its own scale.
    EXPECT_EQ(child.producerResetPosition(), 40u);

    // A change of 2^-23 or less neither resets nor notifies; children still follow.
    const int resetsBefore = on.resets;
    root.setSampleRate(48000.0f);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(on.resets, resetsBefore);

    Environment small(256, true);
    SubEnvironment smallChild(&small);
    smallChild.setFactor(3);
    small.setSampleRate(1.0f);
    int smallNotified = 0;
    small.sampleRateChanged.addHandler([&] { ++smallNotified; });
    // 8388608 is 2^23, so this is the next float above 1 and the change equals the threshold
    // exactly. The new rate is stored and passed to the child, but no handler runs.
    small.setSampleRate(1.0f + 1.0f / 8388608.0f);
    EXPECT_EQ(smallNotified, 0);
    EXPECT_EQ(smallChild.sampleRate(), 3.0f * small.sampleRate());
    EXPECT_NE(small.sampleRate(), 1.0f);
}

TEST(WaveSubEnvironment, FixedRootBlockSizeFollowsFactor)
{
    for (int factor : {1, 2, 4, 8, 16, 32}) {
        SCOPED_TRACE(factor);
        Environment root(256, true);
        root.setSampleRate(48000.0f);
        SubEnvironment sub(&root);
        EXPECT_EQ(sub.factor(), 1);
        EXPECT_EQ(sub.sampleRate(), 48000.0f);
        ASSERT_EQ(root.children().size(), 1u);

        CountingSource rootState(&root);
        rootState.registerForReset();
        rootState.resets = 0;
        root.advanceFrame();
        root.processBlock(24, 0);

        sub.setFactor(factor);
        EXPECT_EQ(sub.maxBlockSize(), 256);
        // With a fixed root the sub-environment keeps the maximum of 256 and the root shrinks
        // instead: factor 8 leaves it 32 samples.
        EXPECT_EQ(root.blockSize(), 256 / factor);
        EXPECT_EQ(sub.sampleRate(), 48000.0f * static_cast<float>(factor));
        // Expected for factor 1 too, so setting the factor resets the root's registered producers
        // even when the value stays the same.
        EXPECT_EQ(rootState.resets, 1);
        EXPECT_EQ(root.rampResetPosition(), 24u);
        EXPECT_EQ(root.producerResetPosition(), 24u);

        // Root -> oversampled x3 gain -> root, pulled with the root's block size.
        wave::Input in(&root);
        HoldUpsampler up(&sub);
        GainFilter gain(&sub, 3.0f);
        PickDecimator down(&root, &sub);
        up.setInput(&in);
        gain.setInput(&up);
        down.setInput(&gain);
        CountingSource subRun(&sub);
        subRun.setAlwaysRun(wave::runLast);
        EXPECT_EQ(up.block()->size(), 256);

        const int count = root.blockSize();
        std::vector<float> host(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            host[static_cast<std::size_t>(i)] = static_cast<float>(i % 17) - 8.0f;
        // The 24 samples processed earlier have already moved this position, so the check below
        // compares the difference.
        const uint64_t subStart = sub.samplePosition();
        root.advanceFrame();
        EXPECT_EQ(sub.frame(), root.frame());
        in.setReadPointer(host.data(), count);
        BasicBlock<float>* y = down.pull(count);
        for (int i = 0; i < count; ++i)
            ASSERT_FLOAT_EQ(y->data()[i], 3.0f * host[static_cast<std::size_t>(i)]) << i;
        // The oversampled block is rendered in one call, not once for each root sample.
        EXPECT_EQ(gain.calls, 1);
        root.processBlock(count, 0);
        // The root's count is 256 / factor, so the child's share comes to 256 for each factor
        // tried.
        EXPECT_EQ(subRun.lastCount, count * factor);
        EXPECT_EQ(sub.samplePosition() - subStart, static_cast<uint64_t>(count * factor));
    }
}

TEST(WaveSubEnvironment, FreeRootResizesBlocks)
{
    Environment root(64, false);
    SubEnvironment sub(&root);
    EXPECT_FALSE(sub.isFixed());
    EXPECT_EQ(sub.maxBlockSize(), 64);
    // The zero block is sized for the largest factor from the start, 32 * 64 = 2048, and so needs
    // no growth when the factor rises.
    EXPECT_EQ(sub.zeroBlock()->size(), 32 * 64);
    GainFilter g(&sub, 1.0f);
    wave::MultiForwarder m(&sub, 2);
    SplitFilter s(&sub);
    EXPECT_EQ(g.block()->size(), 64);

    sub.setFactor(8);
    // A free root keeps its 64 samples and the sub-environment grows to 64 * 8 = 512. Blocks of
    // producers that already exist, including each output of a multi-producer, must be resized
    // with it.
    EXPECT_EQ(sub.maxBlockSize(), 512);
    EXPECT_EQ(g.block()->size(), 512);
    EXPECT_EQ(s.block(2)->size(), 512);
    EXPECT_EQ(root.blockSize(), 64);

    // The zero and scratch blocks hold 32 x the parent's maximum: larger factors are capped.
    sub.setFactor(64);
    EXPECT_EQ(sub.factor(), 32);
    // The lower end is limited as well: a factor of 0 becomes 1, so the child's rate and block
    // size cannot collapse to zero.
    sub.setFactor(0);
    EXPECT_EQ(sub.factor(), 1);
}

TEST(WaveSubEnvironment, NestedFixedChainKeepsEveryCountInRange)
{
    Environment root(256, true);
    SubEnvironment mid(&root);
    SubEnvironment inner(&mid);
    mid.setFactor(2);
    // The inner factor has to shrink both levels above it: 256 / 4 = 64 for mid, then 64 / 2 = 32
    // for the root.
    inner.setFactor(4);
    EXPECT_EQ(mid.blockSize(), 64);
    EXPECT_EQ(root.blockSize(), 32);
    CountingSource deep(&inner);
    deep.setAlwaysRun(wave::runLast);
    root.advanceFrame();
    EXPECT_EQ(inner.frame(), 1u);
    root.processBlock(root.blockSize(), 0);
    // A full root block of 32 passes through factors 2 and 4 and arrives as 256, exactly the
    // innermost maximum.
    EXPECT_EQ(deep.lastCount, 256);
    EXPECT_EQ(inner.sampleRate(), 8.0f * root.sampleRate());
}

TEST(WaveSubEnvironment, FlagsReachDescendantsAndChildrenLeave)
{
    Environment root(256, true);
    auto child = std::make_unique<SubEnvironment>(&root);
    auto grandChild = std::make_unique<SubEnvironment>(child.get());
    EXPECT_EQ(grandChild->parent(), child.get());
    root.setStartupFlag(true);
    EXPECT_TRUE(grandChild->isDisplayActive());
    root.setStartupFlag(false);
    EXPECT_FALSE(child->isDisplayActive());

    // Destroyed from the innermost outwards, because each environment removes itself from its
    // parent's child list and needs that parent alive.
    grandChild.reset();
    EXPECT_TRUE(child->children().empty());
    child.reset();
    EXPECT_TRUE(root.children().empty());
}

TEST(WaveTeardown, RequestResetLeavesListsAlone)
{
    auto root = std::make_unique<Environment>(256, true);
    auto sub = std::make_unique<SubEnvironment>(root.get());
    auto a = std::make_unique<CountingSource>(root.get());
    auto b = std::make_unique<CountingSource>(sub.get());
    a->setAlwaysRun(wave::runFront);
    a->registerForReset();
    b->setAlwaysRun(wave::runLast);

    // Marks the whole tree as being torn down. From then on a destroyed producer no longer removes
    // itself from the lists.
    root->requestReset();
    EXPECT_TRUE(root->isTearingDown());
    EXPECT_TRUE(sub->isTearingDown());
    a.reset();
    b.reset();
    // The entries outlive their producers here, so the sizes may be read but the pointers must not
    // be followed, and no pass may run any more.
    EXPECT_EQ(root->alwaysRunList().size(), 1u);
    EXPECT_EQ(root->resetList().size(), 1u);
    EXPECT_EQ(root->frontCount(), 1);
    // Sub-environments still leave their parent during teardown, unlike producers.
    sub.reset();
    EXPECT_TRUE(root->children().empty());
    root.reset();
}

TEST(WaveEnvironment, AdvanceFrameReachesEveryDescendant)
{
    Environment root(256, true);
    SubEnvironment a(&root), b(&root);
    SubEnvironment aa(&a);
    // Advanced on the root alone; aa sits two levels down and must still show the same frame,
    // since producers compare their stamp with their own environment's counter.
    root.advanceFrame();
    root.advanceFrame();
    for (const Environment* e : {static_cast<Environment*>(&root), static_cast<Environment*>(&a),
                                 static_cast<Environment*>(&b), static_cast<Environment*>(&aa)})
        EXPECT_EQ(e->frame(), 2u);
    EXPECT_EQ(root.producerCount(), 0);
    EXPECT_EQ(root.scratchBlock(0)->size(), 256);
    // Two users of scratch space can hold both blocks at once without overwriting each other.
    EXPECT_NE(root.scratchBlock(0), root.scratchBlock(1));
}

// A producer whose unread blocks only count samples: the environment hands
// its count over before the count can run away, and no sample is lost.
class TallySource : public wave::Source
{
public:
    // Opts in to counting: visits from the pass then add up samples instead of rendering a block
    // nobody reads.
    explicit TallySource(Environment* e) : Source(e) { setCountingVisits(true); }
    void produce(BasicBlock<float>* block, int count, int mode) override
    {
        // A call in the always-run mode with a count of 0 asks for no samples; it exists so that
        // the producer collects its count.
        if (count == 0 && mode == wave::modeAlwaysRun)
            ++handOvers;
        // Collected on each call, not just on a handover, so that a normal render would also
        // account for the samples skipped before it.
        taken += takeCountedSamples();
        block->fillConstant(0.0f, count);
    }
    int32_t unread() const { return countedSamples(); }
    int handOvers = 0;
    int64_t taken = 0;
};

TEST(WaveAlwaysRun, CountingProducersHandOverLongUnreadStretches)
{
    Environment env(256, true);
    TallySource tally(&env);
    tally.setAlwaysRun(wave::runAfterFront);
    // The tally is never pulled, so 6000 * 61 = 366000 samples build up through counted visits,
    // enough to force handovers.
    const int frames = 6000, block = 61;
    int32_t largest = 0;
    for (int f = 0; f < frames; ++f) {
        env.advanceFrame();
        env.processBlock(block, 0);
        // Sampled after each pass, when the count is at its highest before the next frame start
        // can hand it over.
        largest = std::max(largest, tally.unread());
    }
    EXPECT_GT(tally.handOvers, 0);
    // Folded at least every 16 frames, handed over at the next frame start.
    EXPECT_LE(largest, wave::countingVisitLimit + 17 * block);
    // Samples already collected plus those still pending must equal the total, so a handover
    // neither drops nor repeats any.
    EXPECT_EQ(tally.taken + tally.unread(), int64_t(frames) * block);
}

} // namespace
