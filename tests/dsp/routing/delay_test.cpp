#include "dsp/routing/delay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "support/alloc_hook.h"

namespace {

using wave::Delay;
using wave::DelayFilter;
using wave::Environment;

// Deterministic test signal, never zero so silence is recognisable.
float signal(std::int64_t n)
{
    return 1.0f + 0.001f * float(n % 997) + 0.25f * float((n * 7) % 5);
}

// Everything written since the last clear, as the ground truth for reads.
struct History
{
    std::vector<float> samples;

    float at(std::int64_t index) const
    {
        return index >= 0 && index < std::int64_t(samples.size()) ? samples[std::size_t(index)] : 0.0f;
    }
    std::int64_t size() const { return std::int64_t(samples.size()); }
};

void writeBlock(Delay& delay, History& history, int count)
{
    std::vector<float> block(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        block[std::size_t(i)] = signal(history.size() + i);
    delay.write(block.data(), count);
    history.samples.insert(history.samples.end(), block.begin(), block.end());
}

TEST(Delay, RingHoldsMaximumDelayPlusOneBlockRoundedToPowerOfTwo)
{
    struct Case
    {
        int maxDelay;
        int blockSize;
        int ringSize;
    };
    const Case cases[] = {{1000, 256, 2048}, {0, 256, 256}, {1, 256, 512}, {768, 256, 1024},
                          {1000, 4, 1024}, {0, 0, 1}, {5000, 64, 8192}};
    for (const Case& c : cases) {
        Environment env(c.blockSize, true);
        Delay delay(&env, c.maxDelay);
        EXPECT_EQ(delay.ringSize(), c.ringSize) << c.maxDelay << " at " << c.blockSize;
        EXPECT_EQ(delay.base(), c.ringSize);
        EXPECT_EQ(delay.readOffset(), c.ringSize - 1);
        EXPECT_EQ(delay.filled(), 0);
    }
}

TEST(Delay, FreshLineReadsUnwrittenHistoryAsSilence)
{
    Environment env(256, true);
    Delay delay(&env, 1000);
    History history;
    writeBlock(delay, history, 64);

    std::vector<float> out(64, -1.0f);
    delay.read(10, out.data(), 64);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(out[std::size_t(i)], 0.0f) << i;
    for (int i = 10; i < 64; ++i)
        EXPECT_EQ(out[std::size_t(i)], history.samples[std::size_t(i - 10)]) << i;

    delay.read(0, out.data(), 64);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(out[std::size_t(i)], history.samples[std::size_t(i)]) << i;
}

// Long runs wrap the ring many times, so reads cross the ring's end and the
// write point; every read is checked against the full history.
TEST(Delay, IntegerReadsMatchHistoryAcrossTheWrapPoint)
{
    for (int blockSize : {1, 7, 256}) {
        Environment env(256, true);
        const int maxDelay = 300;
        Delay delay(&env, maxDelay);
        History history;
        std::vector<float> out(256);
        for (int block = 0; history.size() < 3 * delay.ringSize(); ++block) {
            const int count = blockSize == 1 ? 1 : (block % 3 == 2 ? blockSize - 1 : blockSize);
            writeBlock(delay, history, count);
            for (int d : {0, 1, count, 129, maxDelay}) {
                delay.read(d, out.data(), count);
                for (int i = 0; i < count; ++i)
                    ASSERT_EQ(out[std::size_t(i)], history.at(history.size() - d - count + i))
                        << "block size " << blockSize << " block " << block << " delay " << d << " sample " << i;
            }
        }
        EXPECT_EQ(delay.filled(), delay.ringSize());
    }
}

// Every write length up to past the short-copy bound, at write points all
// round a small ring, so both parts of a wrapped write take every length; the
// ring keeps the written bits (-0, NaN payloads, denormals) as they came.
TEST(Delay, WritesOfEveryShortLengthKeepTheirBitsAcrossTheWrap)
{
    Environment env(8, true);
    Delay delay(&env, 40); // ring of 64
    ASSERT_EQ(delay.ringSize(), 64);
    std::vector<std::uint32_t> written;
    std::vector<float> block(64), out(64);
    std::uint32_t seed = 7;
    for (int round = 0; round < 3; ++round)
        for (int count = 1; count <= 40; ++count) {
            for (int i = 0; i < count; ++i) {
                seed = seed * 1664525u + 1013904223u;
                std::uint32_t bits = seed;
                switch (seed % 7) {
                case 0: bits = 0x80000000u; break; // -0
                case 1: bits = 0x7FC01234u; break; // quiet NaN with a payload
                case 2: bits = 0x00000123u; break; // denormal
                default: break;
                }
                std::memcpy(&block[std::size_t(i)], &bits, sizeof bits);
                written.push_back(bits);
            }
            delay.write(block.data(), count);
            const int back = std::min<int>(16, int(written.size()) - count); // back + count within the ring
            delay.read(back, out.data(), count);
            for (int i = 0; i < count; ++i) {
                std::uint32_t got = 0;
                std::memcpy(&got, &out[std::size_t(i)], sizeof got);
                ASSERT_EQ(got, written[written.size() - std::size_t(back + count - i)])
                    << "round " << round << " count " << count << " sample " << i;
            }
            // The slot after the run, the oldest, is untouched by the copy.
            if (written.size() >= 64) {
                std::uint32_t oldest = 0;
                std::memcpy(&oldest, delay.ringData() + delay.writePosition(), sizeof oldest);
                ASSERT_EQ(oldest, written[written.size() - 64]) << "round " << round << " count " << count;
            }
        }
}

// Held input (runs of one value longer than the ring, as in silence) leaves
// the ring untouched once it holds nothing else; reads stay bit for bit those
// of the history, through value changes (+0 after -0, NaN), constant writes,
// moving signal, clears and a new maximum delay.
TEST(Delay, HeldRunsReadAsTheHistoryBitForBit)
{
    auto bitsOf = [](float v) {
        std::uint32_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    for (int blockSize : {1, 37, 256}) {
        Environment env(256, true);
        Delay delay(&env, 300);
        History history;
        std::vector<float> out(256), block(256);
        const float values[] = {0.0f, -0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f, 0.0f};
        int step = 0;
        auto check = [&](int count) {
            for (int d : {0, 1, 129, 300}) {
                delay.read(d, out.data(), count);
                for (int i = 0; i < count; ++i)
                    ASSERT_EQ(bitsOf(out[std::size_t(i)]), bitsOf(history.at(history.size() - d - count + i)))
                        << blockSize << " step " << step << " delay " << d << " sample " << i;
            }
        };
        for (float v : values) {
            ++step;
            // A run of v over twice the ring, partly as constant writes.
            for (int n = 0; n < 2 * delay.ringSize() + 100; n += blockSize) {
                if ((n / blockSize) % 5 == 3) {
                    delay.writeConstant(v, blockSize);
                } else {
                    std::fill(block.begin(), block.begin() + blockSize, v);
                    delay.write(block.data(), blockSize);
                }
                history.samples.insert(history.samples.end(), std::size_t(blockSize), v);
                check(blockSize);
            }
            // Moving signal with one held block inside.
            for (int b = 0; b < 5; ++b) {
                if (b == 2) {
                    std::fill(block.begin(), block.begin() + blockSize, v);
                    delay.write(block.data(), blockSize);
                    history.samples.insert(history.samples.end(), std::size_t(blockSize), v);
                } else
                    writeBlock(delay, history, blockSize);
                check(blockSize);
            }
            if (step == 4) {
                delay.clear();
                history.samples.clear();
                check(blockSize);
            }
            if (step == 6) {
                delay.setMaxDelay(301);
                delay.setMaxDelay(300);
                history.samples.clear();
                check(blockSize);
            }
        }
    }
}

TEST(Delay, FractionalReadInterpolatesLinearly)
{
    Environment env(256, true);
    Delay delay(&env, 500);
    History history;
    std::vector<float> out(64);
    std::vector<float> delays(64);
    for (int block = 0; block < 30; ++block) {
        writeBlock(delay, history, 64);
        // Half a sample: the mean of the current and the previous sample.
        std::fill(delays.begin(), delays.end(), 0.5f);
        delay.readFractional(delays.data(), out.data(), 64);
        for (int i = 0; i < 64; ++i) {
            const std::int64_t now = history.size() - 64 + i;
            ASSERT_NEAR(out[std::size_t(i)], 0.5f * (history.at(now) + history.at(now - 1)), 1e-6f) << block << " " << i;
        }
        // Sweeping delays across whole and fractional values.
        for (int i = 0; i < 64; ++i)
            delays[std::size_t(i)] = 0.37f * float(i) + 3.1f * float(block % 5);
        delay.readFractional(delays.data(), out.data(), 64);
        for (int i = 0; i < 64; ++i) {
            const double t = double(history.size() - 64 + i) - double(delays[std::size_t(i)]);
            const double c = std::floor(t);
            const double f = t - c;
            const double x0 = history.at(std::int64_t(c));
            const double x1 = history.at(std::int64_t(c) + 1);
            ASSERT_NEAR(out[std::size_t(i)], x0 + (x1 - x0) * f, 2e-5) << block << " " << i;
        }
    }
}

// First-order allpass interpolation as defined: the fraction is kept in
// [0.618, 1.618) and the filter runs over the ring samples k and k - 1.
std::vector<float> allpassReference(const History& history, const std::vector<float>& delays, float& state)
{
    const std::int64_t n = std::int64_t(delays.size());
    std::vector<float> out(delays.size());
    float y = state;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t now = history.size() - n + i;
        float d = delays[std::size_t(i)];
        if (!(d > 0.618f))
            d = 0.0f;
        std::int64_t whole = std::int64_t(d);
        float fraction = d - float(whole);
        if (fraction < 0.618f) {
            whole -= 1;
            fraction += 1.0f;
        }
        const float eta = (1.0f - fraction) / (1.0f + fraction);
        const std::int64_t k = now - whole;
        // Samples newer than the newest read as silence.
        const float xk = k < history.size() ? history.at(k) : 0.0f;
        y = (xk - y) * eta + history.at(k - 1);
        out[std::size_t(i)] = y;
    }
    state = y;
    return out;
}

TEST(Delay, AllpassReadWholeDelaysAreExactAndFractionsFollowTheAllpass)
{
    Environment env(256, true);
    Delay delay(&env, 400);
    History history;
    std::vector<float> out(32);
    float state = 0.0f;
    float referenceState = 0.0f;
    for (int block = 0; block < 50; ++block) {
        writeBlock(delay, history, 32);
        std::vector<float> delays(32);
        const int pattern = block % 4;
        for (int i = 0; i < 32; ++i)
            delays[std::size_t(i)] = pattern == 0 ? 0.0f : pattern == 1 ? 1.0f : pattern == 2 ? 1.5f : 2.3f + 0.11f * float(i);
        delay.readAllpass(delays.data(), out.data(), state, 32);
        const std::vector<float> expected = allpassReference(history, delays, referenceState);
        for (int i = 0; i < 32; ++i) {
            const std::int64_t now = history.size() - 32 + i;
            if (pattern == 0) {
                ASSERT_EQ(out[std::size_t(i)], history.at(now)) << "delay 0 gives the current sample";
            }
            if (pattern == 1) {
                ASSERT_EQ(out[std::size_t(i)], history.at(now - 1)) << "delay 1 gives the previous sample";
            }
            ASSERT_NEAR(out[std::size_t(i)], expected[std::size_t(i)], 1e-5f) << block << " " << i;
        }
        EXPECT_EQ(state, out.back());
    }
}

TEST(Delay, AllpassHalfSampleUsesMinusOneFifth)
{
    Environment env(256, true);
    Delay delay(&env, 16);
    const float input[4] = {1.0f, 2.0f, 4.0f, 8.0f};
    delay.write(input, 4);
    const float delays[4] = {1.5f, 1.5f, 1.5f, 1.5f};
    float out[4];
    float state = 0.5f;
    delay.readAllpass(delays, out, state, 4);
    // y = (x[n] - y[n-1]) * -0.2 + x[n-1]
    float y = 0.5f;
    const float previous[4] = {0.0f, 1.0f, 2.0f, 4.0f};
    for (int i = 0; i < 4; ++i) {
        y = (input[i] - y) * -0.2f + previous[i];
        EXPECT_FLOAT_EQ(out[i], y) << i;
    }
}

TEST(Delay, SetMaxDelayKeepsHistoryOnlyWhenUnchanged)
{
    Environment env(256, true);
    Delay delay(&env, 100);
    History history;
    writeBlock(delay, history, 64);
    delay.setDelay(40);

    delay.setMaxDelay(100);
    std::vector<float> out(64);
    delay.read(0, out.data(), 64);
    EXPECT_EQ(out[5], history.samples[5]);

    delay.setMaxDelay(30);
    EXPECT_EQ(delay.maxDelay(), 30);
    EXPECT_EQ(delay.delay(), 30) << "the delay follows a smaller maximum";
    EXPECT_EQ(delay.ringSize(), 512);
    EXPECT_EQ(delay.readOffset(), delay.base() - 30 - 1);
    EXPECT_EQ(delay.filled(), 0);
    delay.read(0, out.data(), 64);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);

    delay.setDelay(-5);
    EXPECT_EQ(delay.delay(), 0);
    delay.setDelay(1000);
    EXPECT_EQ(delay.delay(), 30);
}

TEST(Delay, BlockSizeChangeResizesWithoutClearingAndShrinkingStaysInsideTheRing)
{
    Environment root(256, false);
    wave::SubEnvironment sub(&root);
    Delay delay(&sub, 100);
    EXPECT_EQ(delay.ringSize(), 512);

    History history;
    for (int i = 0; i < 6; ++i)
        writeBlock(delay, history, 80);
    sub.setFactor(8); // maximum block 2048
    EXPECT_EQ(delay.ringSize(), 4096);
    EXPECT_EQ(delay.base(), 4096);
    EXPECT_GT(delay.filled(), 0) << "history is kept";

    for (int i = 0; i < 36; ++i)
        writeBlock(delay, history, 100);
    ASSERT_GT(delay.writePosition(), 512);
    sub.setFactor(1);
    EXPECT_EQ(delay.ringSize(), 512);
    EXPECT_LT(delay.writePosition(), 512);
    EXPECT_LE(delay.filled(), 512);

    // Still a working line afterwards.
    std::vector<float> out(64);
    for (int i = 0; i < 20; ++i) {
        writeBlock(delay, history, 64);
        delay.read(50, out.data(), 64);
    }
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(out[std::size_t(i)], history.at(history.size() - 50 - 64 + i));
}

TEST(Delay, WritesLongerThanTheRingKeepTheNewestSamples)
{
    Environment env(4, true);
    Delay delay(&env, 4); // ring of 8
    History history;
    writeBlock(delay, history, 3);
    writeBlock(delay, history, 21);
    EXPECT_EQ(delay.filled(), 8);
    EXPECT_EQ(delay.writePosition(), 24 % 8);
    float out[4];
    delay.read(4, out, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[i], history.at(history.size() - 8 + i));
    delay.writeConstant(0.5f, 13);
    EXPECT_EQ(delay.writePosition(), (24 + 13) % 8);
    delay.read(4, out, 4);
    for (float v : out)
        EXPECT_EQ(v, 0.5f);
}

// A producer that plays the test signal, counting from the first pull.
class SignalSource : public wave::Source
{
public:
    explicit SignalSource(Environment* env) : wave::Source(env) {}

    void produce(wave::BasicBlock<float>* block, int count, int) override
    {
        block->setConstant(false);
        for (int i = 0; i < count; ++i)
            block->data()[i] = signal(position + i);
        position += count;
    }

    std::int64_t position = 0;
};

// Runs frames of the given size; returns the filter output of every frame
// concatenated, with skipped frames left out of the pull.
struct FilterRig
{
    explicit FilterRig(int blockSize, int maxDelay) : env(256, true), source(&env), filter(&env, maxDelay)
    {
        env.setSampleRate(48000.0f);
        filter.setInput(&source);
        this->blockSize = blockSize;
    }

    std::vector<float> frame(bool pull = true)
    {
        env.advanceFrame();
        std::vector<float> out;
        if (pull) {
            const wave::BasicBlock<float>* block = filter.pull(blockSize);
            out.assign(block->data(), block->data() + blockSize);
        } else {
            source.position += blockSize;
        }
        env.processBlock(blockSize, 0);
        return out;
    }

    Environment env;
    SignalSource source;
    DelayFilter filter;
    int blockSize;
};

TEST(DelayFilter, DelaysItsInputAcrossBlocks)
{
    for (int blockSize : {1, 7, 256}) {
        FilterRig rig(blockSize, 1000);
        rig.filter.delay().setDelay(300);
        std::int64_t n = 0;
        for (int frame = 0; frame < 3000 / blockSize + 4; ++frame) {
            const std::vector<float> out = rig.frame();
            for (int i = 0; i < blockSize; ++i, ++n)
                ASSERT_EQ(out[std::size_t(i)], n >= 300 ? signal(n - 300) : 0.0f)
                    << "block size " << blockSize << " sample " << n;
        }
    }
}

TEST(DelayFilter, MissedBlockOrResetClearsTheRing)
{
    for (int blockSize : {1, 7, 256}) {
        for (bool viaReset : {false, true}) {
            FilterRig rig(blockSize, 1000);
            rig.filter.delay().setDelay(10);
            for (int frame = 0; frame < 40; ++frame)
                rig.frame();
            std::int64_t restart = 0;
            if (viaReset) {
                rig.env.resetProducers(wave::resetEnabled);
                restart = rig.source.position;
            } else {
                rig.frame(false); // nobody pulls the filter for one block
                restart = rig.source.position;
            }
            std::int64_t n = restart;
            for (int frame = 0; frame < 40; ++frame) {
                const std::vector<float> out = rig.frame();
                for (int i = 0; i < blockSize; ++i, ++n)
                    ASSERT_EQ(out[std::size_t(i)], n - 10 >= restart ? signal(n - 10) : 0.0f)
                        << "block size " << blockSize << (viaReset ? " reset" : " missed") << " sample " << n;
            }
        }
    }
}

// y[n] = x[n] + 0.5 y[n - d]: the delay's output feeds its own input.
class FeedbackSum : public wave::Source
{
public:
    FeedbackSum(Environment* env, wave::Producer* x, wave::Producer* feedback)
        : wave::Source(env), x(x), feedback(feedback)
    {
    }

    void produce(wave::BasicBlock<float>* block, int count, int) override
    {
        const float* a = x->pull(count)->data();
        const wave::BasicBlock<float>* b = feedback->pull(count);
        block->setConstant(false);
        for (int i = 0; i < count; ++i)
            block->data()[i] = a[i] + 0.5f * (b->isConstant() ? b->data()[0] : b->data()[i]);
    }

private:
    wave::Producer* x;
    wave::Producer* feedback;
};

TEST(DelayFilter, FeedbackModeWritesAfterTheGraphWasRead)
{
    for (int blockSize : {1, 7, 256}) {
        Environment env(256, true);
        SignalSource source(&env);
        DelayFilter delay(&env, 1000);
        delay.setMode(DelayFilter::Feedback);
        delay.delay().setDelay(std::max(blockSize, 300));
        delay.setAlwaysRun(wave::runFront);
        FeedbackSum sum(&env, &source, &delay);
        delay.setInput(&sum);

        const int d = delay.delay().delay();
        std::vector<double> y;
        for (int frame = 0; frame < 2000 / blockSize + 3; ++frame) {
            env.advanceFrame();
            const wave::BasicBlock<float>* out = sum.pull(blockSize);
            for (int i = 0; i < blockSize; ++i) {
                const std::size_t n = y.size();
                const double expected = signal(std::int64_t(n)) + 0.5 * (n >= std::size_t(d) ? y[n - std::size_t(d)] : 0.0);
                ASSERT_NEAR(out->data()[i], expected, 1e-4) << "block size " << blockSize << " sample " << n;
                y.push_back(out->data()[i]);
            }
            env.processBlock(blockSize, 0);
        }
    }
}

TEST(DelayFilter, ProcessingDoesNotAllocate)
{
    FilterRig rig(64, 1000);
    rig.filter.delay().setDelay(100);
    rig.frame(); // first blocks may settle
    Delay line(&rig.env, 500);
    std::vector<float> buffer(64, 0.25f);
    std::vector<float> delays(64, 3.3f);
    float state = 0.0f;

    testsupport::AllocationCounter counter;
    for (int frame = 0; frame < 50; ++frame) {
        rig.env.advanceFrame();
        rig.filter.pull(64);
        rig.env.processBlock(64, 0);
        line.write(buffer.data(), 64);
        line.read(200, buffer.data(), 64);
        line.readFractional(delays.data(), buffer.data(), 64);
        line.readAllpass(delays.data(), buffer.data(), state, 64);
    }
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
