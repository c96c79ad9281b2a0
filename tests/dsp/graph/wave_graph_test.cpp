// Pull rule, handing on of blocks, constant blocks, multi-producers and channels.
#include "dsp/graph/wave.h"
#include "wave_test_nodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace wavetest;
using wave::BasicBlock;
using wave::Environment;
using wave::Producer;

TEST(WaveGraph, TwoConsumersCauseOneRenderPerFrame)
{
    Environment env(256, true);
    CountingSource src(&env);
    GainFilter a(&env, 2.0f);
    GainFilter b(&env, 3.0f);
    a.setInput(&src);
    b.setInput(&src);

    for (int frame = 1; frame <= 3; ++frame) {
        env.advanceFrame();
        BasicBlock<float>* ya = a.pull(8);
        BasicBlock<float>* yb = b.pull(8);
        EXPECT_EQ(src.calls, frame);
        EXPECT_EQ(src.output(), src.block());
        EXPECT_FLOAT_EQ(ya->data()[5], 12.0f);
        EXPECT_FLOAT_EQ(yb->data()[5], 18.0f);
        // A second pull in the same frame renders nothing and returns the same block.
        EXPECT_EQ(a.pull(8), ya);
        EXPECT_EQ(a.calls, frame);
        env.processBlock(8, 0);
    }
    EXPECT_EQ(src.modes[0], wave::modePull);
}

TEST(WaveGraph, NeverPulledProducerReadsZeroBlock)
{
    Environment env(256, true);
    CountingSource src(&env, 5.0f);
    GainFilter unconnected(&env, 4.0f);

    EXPECT_EQ(src.output(), env.zeroBlock());
    EXPECT_TRUE(src.output()->isConstant());
    EXPECT_EQ(src.currentValue(), 0.0f);

    // Before the first advanceFrame the frame counter matches the initial stamp.
    EXPECT_EQ(src.pull(4), env.zeroBlock());
    EXPECT_EQ(src.calls, 0);

    // A filter without input reads the zero block.
    env.advanceFrame();
    BasicBlock<float>* y = unconnected.pull(4);
    EXPECT_EQ(y, unconnected.block());
    EXPECT_TRUE(y->isConstant());
    EXPECT_EQ(unconnected.currentValue(), 0.0f);
}

TEST(WaveGraph, ForwardersHandBlocksOnWithoutCopying)
{
    Environment env(256, true);
    CountingSource src(&env);
    wave::Forwarder fwd(&env);
    fwd.setInput(&src);
    EXPECT_EQ(fwd.block(), nullptr);

    GainFilter holder(&env, 1.0f); // only its input pointer is used
    holder.setInput(&src);
    wave::InputForwarder inner(&env, nullptr);
    Producer* held = &src;
    wave::InputForwarder viaPointer(&env, &held);

    env.advanceFrame();
    EXPECT_EQ(fwd.pull(16), src.block());
    EXPECT_EQ(viaPointer.pull(16), src.block());
    EXPECT_EQ(inner.pull(16), env.zeroBlock());
    EXPECT_EQ(src.calls, 1);
    EXPECT_FLOAT_EQ(fwd.currentValue(), 1.0f);

    // The held pointer is read at every pull.
    held = nullptr;
    env.advanceFrame();
    EXPECT_EQ(viaPointer.pull(16), env.zeroBlock());
    EXPECT_EQ(fwd.lastFrame(), 1u);
}

TEST(WaveGraph, NullInputResetsFilter)
{
    Environment env(256, true);
    CountingSource src(&env);
    GainFilter g(&env, 1.0f);
    g.setInput(&src);
    EXPECT_EQ(g.resets, 0);
    g.setInput(nullptr);
    EXPECT_EQ(g.resets, 1);
    EXPECT_EQ(g.input(), nullptr);
}

TEST(WaveGraph, ConstantFlag)
{
    Environment env(256, true);
    BasicBlock<float> fresh(&env);
    EXPECT_EQ(fresh.flags, 0);
    EXPECT_EQ(fresh.size(), 256);

    CountingSource level(&env, 0.5f, true);
    GainFilter g(&env, 4.0f);
    g.setInput(&level);
    env.advanceFrame();
    BasicBlock<float>* y = g.pull(5);
    ASSERT_TRUE(y->isConstant());
    // Writers of constant blocks fill every sample a four-sample loop reads.
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(y->data()[i], 2.0f) << i;

    // The flag follows the writer frame by frame.
    level.constant = false;
    env.advanceFrame();
    EXPECT_FALSE(g.pull(5)->isConstant());

    wave::ConstValueBlock c(12, -3.0f);
    EXPECT_TRUE(c.isConstant());
    for (float v : c)
        EXPECT_EQ(v, -3.0f);
    c.setValue(7.0f);
    EXPECT_EQ(c[11], 7.0f);

    EXPECT_TRUE(env.zeroBlock()->isConstant());
    for (float v : *env.zeroBlock())
        EXPECT_EQ(v, 0.0f);
}

TEST(WaveGraph, BlocksAreAlignedAndResizeKeepsSamples)
{
    Environment env(64, false);
    wave::SubEnvironment sub(&env);
    BasicBlock<float> b(&sub);
    BasicBlock<double> d(&sub);
    wave::ConstValueBlock c(&sub, 0.25f);
    EXPECT_EQ(b.size(), 64);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % 32, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(d.data()) % 32, 0u);
    for (int i = 0; i < 64; ++i) {
        b[i] = static_cast<float>(i);
        d[i] = i * 0.5;
    }

    sub.setFactor(4);
    ASSERT_EQ(b.size(), 256);
    ASSERT_EQ(d.size(), 256);
    ASSERT_EQ(c.size(), 256);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(b[i], static_cast<float>(i));
        EXPECT_EQ(d[i], i * 0.5);
    }
    for (int i = 64; i < 256; ++i)
        EXPECT_EQ(b[i], 0.0f);
    for (float v : c)
        EXPECT_EQ(v, 0.25f);

    sub.setFactor(2);
    EXPECT_EQ(b.size(), 128);
    EXPECT_EQ(b[63], 63.0f);
}

TEST(WaveGraph, HeapBuiltNodesStartOnACacheLine)
{
    // A pull reads a producer's stamp and output block: on one line only if
    // the object starts on one. Mixed sizes, so the heap hands out varied addresses.
    Environment env(64, true);
    std::vector<std::unique_ptr<wave::Component>> nodes;
    std::vector<std::unique_ptr<std::uint8_t[]>> spacers;
    auto onLine = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 64 == 0; };
    for (int i = 0; i < 24; ++i) {
        spacers.push_back(std::make_unique<std::uint8_t[]>(std::size_t(8 + 24 * i)));
        switch (i % 4) {
        case 0: nodes.push_back(std::make_unique<CountingSource>(&env)); break;
        case 1: nodes.push_back(std::make_unique<GainFilter>(&env, 2.0f)); break;
        case 2: nodes.push_back(std::make_unique<wave::Forwarder>(&env)); break;
        default: nodes.push_back(std::make_unique<wave::MultiForwarder>(&env, 1 + i % 7)); break;
        }
        ASSERT_TRUE(onLine(nodes.back().get())) << i;
        if (auto* m = dynamic_cast<wave::MultiForwarder*>(nodes.back().get())) {
            for (int k = 0; k < m->outputCount(); ++k)
                ASSERT_TRUE(onLine(m->output(k))) << i << " " << k;
        }
    }
    // Built the plain way too, through a base pointer deleted as the base.
    wave::Producer* p = new GainFilter(&env, 0.5f);
    EXPECT_TRUE(onLine(p));
    delete p;

    // Still a working graph.
    auto* src = static_cast<CountingSource*>(nodes[0].get());
    auto* gain = static_cast<GainFilter*>(nodes[1].get());
    gain->setInput(src);
    env.advanceFrame();
    const float* y = gain->pull(8)->data();
    EXPECT_FLOAT_EQ(y[3], 2.0f * (src->start + 3.0f));
    EXPECT_EQ(src->calls, 1);
    env.processBlock(8, 0);
}

TEST(WaveGraph, FilterInputSharesTheFirstCacheLine)
{
    // A filter's produce reads its input pointer before anything else: with
    // the producer fields in 56 bytes it lies on the line a pull already read.
    static_assert(sizeof(wave::Producer) <= 56);
    static_assert(sizeof(wave::Filter) <= 64);
    static_assert(sizeof(wave::InputForwarder) <= 64);

    struct Probe : wave::Filter
    {
        using Filter::Filter;
        void process(BasicBlock<float>* in, BasicBlock<float>*, int, int) override { setOutput(in); }
        const void* inputField() const { return &inputProducer; }
    };
    Environment env(64, true);
    auto probe = std::make_unique<Probe>(&env);
    const auto base = reinterpret_cast<std::uintptr_t>(probe.get());
    const auto field = reinterpret_cast<std::uintptr_t>(probe->inputField());
    EXPECT_LE(field + sizeof(void*) - base, 64u);

    // The packed kind and flags still read back as set.
    CountingSource src(&env);
    src.setAlwaysRun(wave::runLast);
    EXPECT_EQ(src.positionKind(), wave::runLast);
    src.setAlwaysRun(wave::runAfterFront);
    EXPECT_EQ(src.positionKind(), wave::runAfterFront);
    EXPECT_TRUE(src.isAlwaysRun());
    EXPECT_TRUE(src.isEnabled());
    probe->setInput(&src);
    env.advanceFrame();
    const BasicBlock<float>* out = probe->pull(8);
    EXPECT_EQ(out, src.output());
    EXPECT_EQ(src.calls, 1);
    env.processBlock(8, 0);
    EXPECT_EQ(src.calls, 1);
}

TEST(WaveGraph, MultiProducerRendersAllOutputsOnce)
{
    Environment env(256, true);
    CountingSource src(&env, 1.0f);
    SplitFilter split(&env);
    for (int i = 0; i < 3; ++i)
        split.setInput(i, &src);
    EXPECT_EQ(split.outputCount(), 3);

    env.advanceFrame();
    BasicBlock<float>* y2 = split.output(2)->pull(8);
    EXPECT_EQ(y2, src.block()); // handed on
    EXPECT_EQ(split.calls, 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(split.output(i)->lastFrame(), env.frame()) << i;
    EXPECT_EQ(split.output(0)->output(), split.block(0));
    EXPECT_EQ(split.output(1)->pull(8), split.block(1));
    EXPECT_EQ(split.output(0)->pull(8), split.block(0));
    EXPECT_EQ(split.calls, 1);
    EXPECT_EQ(src.calls, 1);
    EXPECT_FLOAT_EQ(split.output(1)->currentValue(), 2.0f);
    EXPECT_FLOAT_EQ(split.outputValue(1), 2.0f);
    EXPECT_FLOAT_EQ(split.block(1)->data()[3], 8.0f);

    // Resetting an output resets the owner.
    split.output(2)->reset();
    EXPECT_EQ(split.resets, 1);

    env.advanceFrame();
    split.output(0)->pull(8);
    EXPECT_EQ(split.calls, 2);
}

TEST(WaveGraph, MultiForwarderHandsOnItsInputs)
{
    Environment env(256, true);
    CountingSource a(&env, 1.0f);
    CountingSource b(&env, 10.0f);
    wave::MultiForwarder fwd(&env, 3);
    EXPECT_EQ(fwd.block(0), nullptr);
    fwd.setInput(0, &a);
    fwd.setInput(1, &b);
    // Input 2 stays unconnected and reads as the zero block.

    env.advanceFrame();
    EXPECT_EQ(fwd.output(1)->pull(4), b.block());
    EXPECT_EQ(fwd.output(0)->output(), a.block());
    EXPECT_EQ(fwd.output(2)->output(), env.zeroBlock());
}

TEST(WaveGraph, MultiForwarderOfAnyWidthHandsOnEachInput)
{
    // Widths within and beyond the slots a multi-producer keeps in itself.
    for (int n : {1, 4, 5, 9}) {
        Environment env(64, true);
        std::vector<std::unique_ptr<CountingSource>> sources;
        wave::MultiForwarder fwd(&env, n);
        ASSERT_EQ(fwd.outputCount(), n);
        for (int i = 0; i < n; ++i) {
            sources.push_back(std::make_unique<CountingSource>(&env, float(i + 1)));
            fwd.setInput(i, sources.back().get());
        }
        env.advanceFrame();
        fwd.output(n - 1)->pull(4);
        for (int i = 0; i < n; ++i) {
            const std::size_t k = static_cast<std::size_t>(i);
            EXPECT_EQ(fwd.input(i), sources[k].get()) << n << " " << i;
            EXPECT_EQ(fwd.block(i), nullptr) << n << " " << i;
            EXPECT_EQ(fwd.output(i)->index(), i) << n << " " << i;
            EXPECT_EQ(fwd.output(i)->lastFrame(), env.frame()) << n << " " << i;
            EXPECT_EQ(fwd.output(i)->output(), sources[k]->block()) << n << " " << i;
            EXPECT_EQ(fwd.currentBlock(i), sources[k]->block()) << n << " " << i;
            EXPECT_EQ(sources[k]->calls, 1) << n << " " << i;
        }
    }
}

TEST(WaveGraph, ChannelsJoinAMultiFilterIntoSingleChains)
{
    Environment env(256, true);
    CountingSource left(&env, 1.0f);
    CountingSource right(&env, 100.0f);
    SwapFilter swap(&env);
    wave::MultiFilter::Channel ch0(&env, 0);
    wave::MultiFilter::Channel ch1(&env, 1);
    ch0.setInput(&left);
    ch1.setInput(&right);

    // Without owner a channel passes its input through.
    env.advanceFrame();
    EXPECT_EQ(ch0.pull(4), left.block());
    EXPECT_EQ(ch0.lastFrame(), env.frame());

    ch0.setOwner(&swap);
    ch1.setOwner(&swap);
    EXPECT_EQ(swap.input(0), ch0.inputForwarder());
    EXPECT_EQ(swap.input(1), ch1.inputForwarder());

    GainFilter after0(&env, 1.0f);
    after0.setInput(&ch0);
    env.advanceFrame();
    EXPECT_FLOAT_EQ(after0.pull(4)->data()[0], 100.0f);
    EXPECT_EQ(ch1.pull(4), left.block());
    EXPECT_EQ(swap.calls, 1);
    EXPECT_EQ(left.calls, 2);
    EXPECT_EQ(right.calls, 1);

    // Attaching to another multi-filter clears the slot in the previous one.
    SwapFilter other(&env);
    ch1.setOwner(&other);
    EXPECT_EQ(swap.input(1), nullptr);
    EXPECT_EQ(other.input(1), ch1.inputForwarder());
    ch1.setOwner(nullptr);
    EXPECT_EQ(other.input(1), nullptr);
    env.advanceFrame();
    EXPECT_EQ(ch1.pull(4), right.block());

    // An index the owner lacks leaves the channel passing through.
    wave::MultiFilter::Channel ch5(&env, 5);
    ch5.setInput(&right);
    ch5.setOwner(&swap);
    EXPECT_EQ(ch5.owner(), nullptr);
    EXPECT_EQ(ch5.pull(4), right.block());
}

TEST(WaveGraph, AChannelMovedToAnotherOwnerReadsThatOwnersOutput)
{
    Environment env(64, true);
    CountingSource left(&env, 1.0f);
    CountingSource right(&env, 100.0f);
    SwapFilter first(&env);
    SwapFilter second(&env);
    wave::MultiFilter::Channel ch0(&env, 0);
    wave::MultiFilter::Channel ch1(&env, 1);
    ch0.setInput(&left);
    ch1.setInput(&right);
    ch0.setOwner(&first);
    ch1.setOwner(&first);

    env.advanceFrame();
    EXPECT_EQ(ch1.pull(4), left.block());
    EXPECT_EQ(first.calls, 1);

    // Moved: the new owner's output, built from its own inputs (slot 0 unset
    // reads the zero block); the old owner is not run again.
    ch1.setOwner(&second);
    env.advanceFrame();
    EXPECT_EQ(ch1.pull(4), env.zeroBlock());
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.output(1)->lastFrame(), env.frame());

    // Back to the first owner, then detached: each frame reads the owner it has.
    ch1.setOwner(&first);
    env.advanceFrame();
    EXPECT_EQ(ch1.pull(4), left.block());
    EXPECT_EQ(first.calls, 2);
    ch1.setOwner(nullptr);
    env.advanceFrame();
    EXPECT_EQ(ch1.pull(4), right.block());
    EXPECT_EQ(first.calls, 2);
}

TEST(WaveGraph, InputCopiesHostSamplesAndNeverOverreads)
{
    Environment env(256, true);
    wave::Input in(&env);
    std::vector<float> host(10);
    for (int i = 0; i < 10; ++i)
        host[static_cast<std::size_t>(i)] = static_cast<float>(i + 1);

    in.setReadPointer(host.data(), 10);
    env.advanceFrame();
    BasicBlock<float>* y = in.pull(6);
    EXPECT_EQ(y, in.block());
    EXPECT_FALSE(y->isConstant());
    EXPECT_EQ(y->data()[5], 6.0f);
    EXPECT_EQ(in.remaining(), 4);
    EXPECT_EQ(in.readPointer(), host.data() + 6);

    // Pulling more than remains: the rest is silence.
    env.advanceFrame();
    y = in.pull(6);
    EXPECT_EQ(y->data()[3], 10.0f);
    EXPECT_EQ(y->data()[4], 0.0f);
    EXPECT_EQ(y->data()[5], 0.0f);
    EXPECT_EQ(in.remaining(), 0);

    in.setReadPointer(nullptr, 0);
    env.advanceFrame();
    EXPECT_EQ(in.pull(3)->data()[0], 0.0f);
}

// A chain Input -> x2 -> x0.5 -> x3 pulled with every block size the owner
// may use, checked sample by sample against the host data.
TEST(WaveGraph, AnyBlockSize)
{
    for (int count : {1, 3, 7, 64, 129, 255, 256}) {
        Environment env(256, true);
        wave::Input in(&env);
        GainFilter g1(&env, 2.0f), g2(&env, 0.5f), g3(&env, 3.0f);
        g1.setInput(&in);
        g2.setInput(&g1);
        g3.setInput(&g2);

        std::vector<float> host(static_cast<std::size_t>(count) * 5);
        for (std::size_t i = 0; i < host.size(); ++i)
            host[i] = static_cast<float>((i * 37) % 101) - 50.0f;

        for (int frame = 0; frame < 5; ++frame) {
            env.advanceFrame();
            in.setReadPointer(host.data() + frame * count, count);
            BasicBlock<float>* y = g3.pull(count);
            for (int i = 0; i < count; ++i)
                ASSERT_FLOAT_EQ(y->data()[i], 3.0f * host[static_cast<std::size_t>(frame * count + i)])
                    << "count " << count << " frame " << frame << " sample " << i;
            env.processBlock(count, 0);
        }
        EXPECT_EQ(env.samplePosition(), static_cast<uint64_t>(count) * 5);
        EXPECT_EQ(env.frame(), 5u);
    }
}

} // namespace
