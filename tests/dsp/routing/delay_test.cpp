/*
 * Checks a ring-buffer delay line, and the graph filter that carries one, against plain models
 * that are easy to follow. The line tests put the same samples into the line and into a growing
 * record, then compare reads at some delay with that record, exactly where no rounding is
 * involved. The filter tests drive the frame cycle by hand, advanceFrame, then the pulls, then
 * processBlock, with small sources in place of a real graph. That cycle matters, because a block
 * in which nobody pulls the filter empties its ring. Paired filters are judged against unpaired
 * twins given the same input and settings.
 */
#include "dsp/routing/delay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "support/alloc_hook.h"

namespace {

using wave::Delay;
using wave::DelayFilter;
using wave::Environment;

// Deterministic test signal, never zero so silence is recognisable.
float signal(std::int64_t n)
{
    // For n >= 0 the result lies between 1 and 2.996. The whole pattern repeats only after 997 * 5
    // = 4985 samples, so a block read from the wrong place in a ring shows up as a mismatch. A
    // negative n would give negative remainders, so callers guard against it.
    return 1.0f + 0.001f * float(n % 997) + 0.25f * float((n * 7) % 5);
}

// Everything written since the last clear, as the ground truth for reads.
struct History
{
    std::vector<float> samples;

    float at(std::int64_t index) const
    {
        // Indices before the first sample or past the newest give 0, which is what the line itself
        // must return for history it does not hold. Tests can therefore ask for any index without
        // a range check.
        return index >= 0 && index < std::int64_t(samples.size()) ? samples[std::size_t(index)] : 0.0f;
    }
    std::int64_t size() const { return std::int64_t(samples.size()); }
};

// Sends the next count samples of the signal to both the line and the record. The signal is
// indexed by the record's size, so it runs on from block to block and starts again at signal(0)
// once a test clears the record.
void writeBlock(Delay& delay, History& history, int count)
{
    std::vector<float> block(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        block[std::size_t(i)] = signal(history.size() + i);
    delay.write(block.data(), count);
    // Appended only after the write, since the loop above takes history.size() as the index of the
    // block's first sample.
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
    // The ring size is maxDelay + blockSize raised to a power of two: 1000 + 256 = 1256 gives
    // 2048, while 768 + 256 = 1024 is already a power and stays. A sum of 0 still gives a ring of
    // 1.
    const Case cases[] = {{1000, 256, 2048}, {0, 256, 256}, {1, 256, 512}, {768, 256, 1024},
                          {1000, 4, 1024}, {0, 0, 1}, {5000, 64, 8192}};
    for (const Case& c : cases) {
        Environment env(c.blockSize, true);
        Delay delay(&env, c.maxDelay);
        EXPECT_EQ(delay.ringSize(), c.ringSize) << c.maxDelay << " at " << c.blockSize;
        EXPECT_EQ(delay.base(), c.ringSize);
        // With the delay still at 0, readOffset is base - 0 - 1, one sample behind the base.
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

    // Prefilled with -1, a value neither silence nor the signal can give, so a sample the read
    // failed to fill is noticed.
    std::vector<float> out(64, -1.0f);
    // A read of count samples at delay d covers the record from size - d - count onwards. Here
    // that is 64 - 10 - 64 = -10, so the first ten samples come from before the first write and
    // the eleventh is sample 0.
    delay.read(10, out.data(), 64);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(out[std::size_t(i)], 0.0f) << i;
    for (int i = 10; i < 64; ++i)
        EXPECT_EQ(out[std::size_t(i)], history.samples[std::size_t(i - 10)]) << i;

    // Reading does not consume anything: a second read after the same write is measured from the
    // same newest sample.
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
        // The ring is 300 + 256 = 556 raised to 1024, so the loop runs until at least 3072 samples
        // have gone in, three times round.
        for (int block = 0; history.size() < 3 * delay.ringSize(); ++block) {
            // Every third block is one sample short, so blocks of 256 or 7 do not keep landing on
            // the same write points. Blocks of 1 stay at 1, as one less would be an empty write.
            const int count = blockSize == 1 ? 1 : (block % 3 == 2 ? blockSize - 1 : blockSize);
            writeBlock(delay, history, count);
            // A delay of count reads the block just before the newest one. The longest reach, 300
            // + 256 = 556 samples, still lies within the ring of 1024.
            for (int d : {0, 1, count, 129, maxDelay}) {
                delay.read(d, out.data(), count);
                for (int i = 0; i < count; ++i)
                    ASSERT_EQ(out[std::size_t(i)], history.at(history.size() - d - count + i))
                        << "block size " << blockSize << " block " << block << " delay " << d << " sample " << i;
            }
        }
        // The fill count stops at the ring size, although three times as much was written.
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
    // One round writes 1 + 2 + ... + 40 = 820 samples, which is 52 past a multiple of 64. The
    // rounds therefore start at write points 0, 52 and 40, and each length meets the ring's end at
    // different places.
    for (int round = 0; round < 3; ++round)
        for (int count = 1; count <= 40; ++count) {
            for (int i = 0; i < count; ++i) {
                // Unsigned arithmetic wraps by definition, so the sequence is the same on every
                // run and a failure can be repeated.
                seed = seed * 1664525u + 1013904223u;
                std::uint32_t bits = seed;
                switch (seed % 7) {
                case 0: bits = 0x80000000u; break; // -0
                case 1: bits = 0x7FC01234u; break; // quiet NaN with a payload
                case 2: bits = 0x00000123u; break; // denormal
                default: break;
                }
                // The bits are copied rather than converted, and later compared as integers: as
                // floats, a NaN would not equal itself and -0 would equal +0.
                std::memcpy(&block[std::size_t(i)], &bits, sizeof bits);
                written.push_back(bits);
            }
            delay.write(block.data(), count);
            // The first write has nothing before it, so back is 1 - 1 = 0. Later it settles at 16,
            // and 16 + 40 = 56 stays within the 64 samples held.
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
                // In a full ring the write position is the next slot to be overwritten, so it must
                // hold the sample written 64 before the end. A copy that ran one sample too far
                // would have replaced it.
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
    // Comparing bits tells +0 from -0 and lets a NaN match itself, neither of which == does.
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
        // Neighbouring entries test the change of held value: 0 and -0 compare equal as floats but
        // differ in bits, NaN differs even from itself, and 0.5 comes twice so that a value also
        // returns after the moving signal.
        const float values[] = {0.0f, -0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f, 0.0f};
        int step = 0;
        // Compares the newest count samples, and those at three longer delays, with the record. It
        // returns void, as ASSERT_EQ requires, and captures by reference so that it sees the
        // current step and history.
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
                // Blocks 3, 8, 13 and so on of a run go in through writeConstant and the others
                // through write, so both paths must agree on what counts as the same held value.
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
                // Two moving blocks, a held one, then two moving ones. The held block is at most
                // 256 samples in a ring of 1024, so the ring still holds other samples and the
                // block has to be stored.
                if (b == 2) {
                    std::fill(block.begin(), block.begin() + blockSize, v);
                    delay.write(block.data(), blockSize);
                    history.samples.insert(history.samples.end(), std::size_t(blockSize), v);
                } else
                    writeBlock(delay, history, blockSize);
                check(blockSize);
            }
            // Step 4 held NaN, so a ring that was not really emptied would give NaN or old signal
            // where the empty record gives 0.
            if (step == 4) {
                delay.clear();
                history.samples.clear();
                check(blockSize);
            }
            if (step == 6) {
                // Going to 301 and back leaves the ring at 1024 (557 and 556 both round up to it),
                // yet each change of the maximum must drop the history. The record is emptied to
                // match.
                delay.setMaxDelay(301);
                delay.setMaxDelay(300);
                history.samples.clear();
                check(blockSize);
            }
        }
    }
}

// Reads with a separate delay for each sample, checked against linear interpolation worked out in
// double from the record.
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
            // t is the exact point read, c the older neighbour and f the weight of the newer one.
            // With now at 101 and a delay of 0.37, t is 100.63, so the result is sample 100 plus
            // 0.63 of the step to sample 101.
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
        // Delays up to 0.618 count as 0, since the fraction cannot be kept in range there without
        // a sample newer than the newest. Written as a negated test, so a NaN delay also becomes
        // 0.
        if (!(d > 0.618f))
            d = 0.0f;
        std::int64_t whole = std::int64_t(d);
        float fraction = d - float(whole);
        // Borrows one whole sample to lift a small fraction into range. A delay of 2.3 becomes
        // whole 1 and fraction 1.3, giving eta = -0.3 / 2.3, about -0.13. A delay of 0 becomes
        // whole -1 and fraction 1, so eta is 0 and the result is exactly the current sample.
        if (fraction < 0.618f) {
            whole -= 1;
            fraction += 1.0f;
        }
        const float eta = (1.0f - fraction) / (1.0f + fraction);
        const std::int64_t k = now - whole;
        // Samples newer than the newest read as silence.
        const float xk = k < history.size() ? history.at(k) : 0.0f;
        // y on the right is the previous output, so samples must be taken in order, and the state
        // passed in must be the last output of the block before.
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
        // The state runs on through all blocks, and the delay pattern changes with each one, so
        // the filter also meets jumps between whole and fractional delays with a state left by the
        // other kind.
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
        // The state handed back is the last output itself, bit for bit, with no other memory kept
        // by the caller.
        EXPECT_EQ(state, out.back());
    }
}

// A delay of 1.5 keeps its fraction at 1.5, so eta is (1 - 1.5) / (1 + 1.5) = -0.2. Starting from
// a state of 0.5, the outputs are -0.1, 0.58, 1.316 and 2.6632.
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

    // 30 + 256 still rounds up to 512, so the ring keeps its size, yet the history must go: it is
    // the change of maximum that clears, not a change of ring size.
    delay.setMaxDelay(30);
    EXPECT_EQ(delay.maxDelay(), 30);
    EXPECT_EQ(delay.delay(), 30) << "the delay follows a smaller maximum";
    EXPECT_EQ(delay.ringSize(), 512);
    EXPECT_EQ(delay.readOffset(), delay.base() - 30 - 1);
    EXPECT_EQ(delay.filled(), 0);
    delay.read(0, out.data(), 64);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);

    // Delays outside the range are clamped to 0 and to the current maximum rather than refused.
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
    // 100 + 2048 = 2148 rounds up to 4096. Only the environment is touched: the line has to follow
    // its block size without a call of its own, and unlike setMaxDelay this keeps the history.
    sub.setFactor(8); // maximum block 2048
    EXPECT_EQ(delay.ringSize(), 4096);
    EXPECT_EQ(delay.base(), 4096);
    EXPECT_GT(delay.filled(), 0) << "history is kept";

    for (int i = 0; i < 36; ++i)
        writeBlock(delay, history, 100);
    // A precondition of the next step: shrinking to 512 says little unless the write point first
    // lies outside the smaller ring.
    ASSERT_GT(delay.writePosition(), 512);
    sub.setFactor(1);
    EXPECT_EQ(delay.ringSize(), 512);
    EXPECT_LT(delay.writePosition(), 512);
    EXPECT_LE(delay.filled(), 512);

    // Still a working line afterwards.
    std::vector<float> out(64);
    // 20 * 64 = 1280 samples go round the ring of 512 more than twice, so what the last read
    // returns depends only on writes made after the shrink.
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
    // The write point moves on by the full length although only the last 8 samples can stay: 3 +
    // 21 = 24 brings it back to 0, and 13 more take it to 5.
    EXPECT_EQ(delay.writePosition(), 24 % 8);
    float out[4];
    // Delay 4 with 4 samples reads the older half of the ring, where leftovers from a badly cut
    // long write would show.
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
        // Counts samples produced, not frames, so it stands still in a frame where nobody pulls.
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
            // Nobody pulls the source in a skipped frame, so its position is moved by hand to keep
            // the signal in step with the frames.
            source.position += blockSize;
        }
        env.processBlock(blockSize, 0);
        return out;
    }

    // Declared first because the source and the filter take its address when built. Members are
    // destroyed in reverse order, so it also outlives both.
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
        // At least 3000 samples for every block size, more than the ring of 1000 + 256 raised to
        // 2048, so each run wraps at least once.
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
                // The first sample the cleared ring receives. With blocks of 7 a missed block
                // gives restart = 287, so output stays silent up to sample 296 and sample 297 is
                // signal(287). A sample from before the gap would show up as non-zero in that
                // stretch.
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
        // The samples of x are read one by one with no check for a constant block, so x must be a
        // producer that fills its whole block.
        const float* a = x->pull(count)->data();
        // Here the loop closes: this pulls the delay, whose input is this very object. It works
        // only because the delay in Feedback mode gives its output without first pulling that
        // input.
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
        // The delay must be no shorter than a block, because the block being computed is not in
        // the ring yet. At 300 this holds for all three sizes.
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
                // Built from the outputs actually seen, not from a second model, so rounding
                // errors do not pile up. The sum stays below 2.996 / (1 - 0.5), about 6.
                const double expected = signal(std::int64_t(n)) + 0.5 * (n >= std::size_t(d) ? y[n - std::size_t(d)] : 0.0);
                ASSERT_NEAR(out->data()[i], expected, 1e-4) << "block size " << blockSize << " sample " << n;
                y.push_back(out->data()[i]);
            }
            env.processBlock(blockSize, 0);
        }
    }
}

// Blocks of one of four kinds: moving samples, one held value, a block
// flagged constant (only its first sample counts), or NaN, denormal and
// signed-zero bits among the samples. offset sets two sources apart.
class ScriptedSource : public wave::Source
{
public:
    ScriptedSource(Environment* env, float offset) : wave::Source(env), offset(offset) {}

    void produce(wave::BasicBlock<float>* block, int count, int) override
    {
        float* out = block->data();
        block->setConstant(kind == 2);
        for (int i = 0; i < count; ++i) {
            const float moving = signal(position + i) + offset;
            switch (kind) {
            case 1: out[i] = 0.25f + offset; break;
            // The samples after the first are set to 9, so a reader that ignores the constant flag
            // gets values that are plainly wrong.
            case 2: out[i] = i == 0 ? 0.5f + offset : 9.0f; break;
            case 3: {
                const int k = int((position + i) % 4);
                out[i] = k == 0 ? std::numeric_limits<float>::quiet_NaN()
                                : (k == 1 ? 1e-40f + offset * 1e-42f : (k == 2 ? -0.0f : moving));
                break;
            }
            default: out[i] = moving; break;
            }
        }
        position += count;
    }

    int kind = 0;
    std::int64_t position = 0;
    float offset;
};

// Hands on the block of one of two producers.
class Picker : public wave::Source
{
public:
    Picker(Environment* env, wave::Producer* a, wave::Producer* b) : wave::Source(env), a(a), b(b) {}

    // Passes on the chosen producer's block instead of filling its own, so constant flags and odd
    // bit patterns arrive unchanged.
    void produce(wave::BasicBlock<float>*, int count, int) override { setOutput((useB ? b : a)->pull(count)); }

    bool useB = false;

private:
    wave::Producer* a;
    wave::Producer* b;
};

bool sameBits(const wave::BasicBlock<float>* x, const wave::BasicBlock<float>* y, int count)
{
    // Compares all count samples, even those of a block flagged constant, and needs bits because
    // NaN and -0 occur in the input.
    return std::memcmp(x->data(), y->data(), sizeof(float) * std::size_t(count)) == 0;
}

// Each paired line gives the bits of a line on its own fed the same blocks,
// through delay changes 0 -> n -> 0, inputs that part and meet again, pulls
// out of order, missed blocks, a reset, and outside clears and resizes.
TEST(DelayFilter, FollowersReadAsLinesOfTheirOwn)
{
    for (int blockSize : {1, 37, 256}) {
        Environment env(256, true);
        env.setSampleRate(48000.0f);
        ScriptedSource a(&env, 0.0f);
        ScriptedSource b(&env, 0.125f);
        Picker pick1(&env, &a, &b);
        Picker pick2(&env, &a, &b);
        DelayFilter leader(&env, 300), follower1(&env, 300), follower2(&env, 300);
        // The plain filters never call follow. Each setting and each missed block below is applied
        // to a filter and its plain twin alike, so any difference in output can come only from the
        // pairing.
        DelayFilter plainLeader(&env, 300), plain1(&env, 300), plain2(&env, 300);
        leader.setInput(&a);
        plainLeader.setInput(&a);
        follower1.setInput(&pick1);
        plain1.setInput(&pick1);
        follower2.setInput(&pick2);
        plain2.setInput(&pick2);
        follower1.follow(&leader);
        follower2.follow(&leader);

        int mirrored = 0;
        for (int frame = 0; frame < 240; ++frame) {
            const int kind = frame % 50 < 30 ? 0 : (frame % 50 < 38 ? 1 : (frame % 50 < 44 ? 2 : 3));
            a.kind = kind;
            b.kind = kind;
            // For 15 frames follower 1 gets the other source, so its history parts from the
            // leader's and meets it again at frame 75. Follower 2 parts for single frames: 20, 61,
            // 102 and so on.
            pick1.useB = frame >= 60 && frame < 75;
            pick2.useB = frame % 41 == 20;
            const int d0 = frame >= 30 && frame < 50 ? 5 : 0;
            const bool near = (frame >= 20 && frame < 45) || (frame >= 58 && frame < 66);
            const int d1 = near ? 13 : (frame >= 80 && frame < 100 ? 300 : 0);
            const int d2 = frame >= 10 && frame < 120 ? 3 : (frame >= 200 ? 1 : 0);
            for (DelayFilter* f : {&leader, &plainLeader})
                f->delay().setDelay(d0);
            for (DelayFilter* f : {&follower1, &plain1})
                f->delay().setDelay(d1);
            for (DelayFilter* f : {&follower2, &plain2})
                f->delay().setDelay(d2);
            if (frame == 110 || frame == 190)
                env.resetProducers(wave::resetEnabled);
            if (frame == 150)
                for (DelayFilter* f : {&leader, &plainLeader})
                    f->delay().clear();
            if (frame == 170)
                for (DelayFilter* f : {&follower2, &plain2})
                    f->delay().setMaxDelay(280);
            if (frame == 175)
                for (DelayFilter* f : {&follower2, &plain2})
                    f->delay().setMaxDelay(300);

            env.advanceFrame();
            // Frames 158, 175, 192, 209 and 226 follow from the second condition. At frame 175 the
            // follower's early pull falls together with the resize of follower 2.
            const bool followerFirst = frame == 118 || (frame > 150 && frame % 17 == 5);
            const bool leaderMissed = frame == 130;
            const bool secondMissed = frame > 130 && frame % 23 == 11;
            const wave::BasicBlock<float>* f1 = followerFirst ? follower1.pull(blockSize) : nullptr;
            if (!leaderMissed) {
                const wave::BasicBlock<float>* l = leader.pull(blockSize);
                ASSERT_TRUE(sameBits(l, plainLeader.pull(blockSize), blockSize))
                    << "block size " << blockSize << " frame " << frame;
            }
            if (f1 == nullptr)
                f1 = follower1.pull(blockSize);
            mirrored += follower1.mirrors() ? 1 : 0;
            ASSERT_TRUE(sameBits(f1, plain1.pull(blockSize), blockSize))
                << "block size " << blockSize << " frame " << frame;
            if (!secondMissed) {
                const wave::BasicBlock<float>* f2 = follower2.pull(blockSize);
                mirrored += follower2.mirrors() ? 1 : 0;
                ASSERT_TRUE(sameBits(f2, plain2.pull(blockSize), blockSize))
                    << "block size " << blockSize << " frame " << frame;
            }
            if (leaderMissed || secondMissed || followerFirst) {
                // Pulled or not, the sources move on with the frame.
                a.pull(blockSize);
                b.pull(blockSize);
            }
            env.processBlock(blockSize, 0);
        }
        // Guards against a hollow pass: if the followers always fell back to lines of their own,
        // the comparisons above would still hold.
        EXPECT_GT(mirrored, 20) << "block size " << blockSize;
    }
}

// A follower whose leader goes away keeps the history the leader held for it.
TEST(DelayFilter, FollowerKeepsItsHistoryWhenTheLeaderGoes)
{
    for (int blockSize : {1, 37, 256}) {
        Environment env(256, true);
        env.setSampleRate(48000.0f);
        ScriptedSource a(&env, 0.0f);
        DelayFilter follower(&env, 300), plain(&env, 300);
        auto leader = std::make_unique<DelayFilter>(&env, 300);
        leader->setInput(&a);
        follower.setInput(&a);
        plain.setInput(&a);
        follower.follow(leader.get());
        for (int frame = 0; frame < 60; ++frame) {
            // The leader is destroyed while still paired. The delay jumps to 250 in that same
            // frame, so with blocks of 37 the whole output, and with 256 the first 250 samples,
            // come from before the leader went.
            if (frame == 40)
                leader.reset();
            if (frame >= 40)
                for (DelayFilter* f : {&follower, &plain})
                    f->delay().setDelay(frame == 40 ? 250 : (frame < 50 ? 7 : 0));
            env.advanceFrame();
            if (leader)
                leader->pull(blockSize);
            const wave::BasicBlock<float>* f = follower.pull(blockSize);
            if (frame == 39) {
                EXPECT_TRUE(follower.mirrors());
            }
            ASSERT_TRUE(sameBits(f, plain.pull(blockSize), blockSize))
                << "block size " << blockSize << " frame " << frame;
            env.processBlock(blockSize, 0);
        }
        EXPECT_FALSE(follower.mirrors());
    }
}

TEST(DelayFilter, PairingIsRefusedAcrossEnvironmentsAndChains)
{
    Environment env(64, true), other(64, true);
    DelayFilter leader(&env, 100), follower(&env, 100), third(&env, 100), fourth(&env, 100), stranger(&other, 100);
    // A refused call reports nothing and changes nothing, so the third filter can still join the
    // leader later. Had the stranger been accepted, it would have taken the second of two places
    // and the third would fail its check below.
    follower.follow(&leader);
    third.follow(&follower); // a follower leads no one
    stranger.follow(&leader);
    leader.follow(&third); // a leader follows no one
    third.follow(&leader);
    fourth.follow(&leader); // two followers at most
    ScriptedSource a(&env, 0.0f);
    for (DelayFilter* f : {&leader, &follower, &third, &fourth})
        f->setInput(&a);
    // The pairs are run for a few blocks on a common input before mirrors() is asked, as it tells
    // whether a follower is sharing the leader's history at that time.
    for (int frame = 0; frame < 3; ++frame) {
        env.advanceFrame();
        for (DelayFilter* f : {&leader, &follower, &third, &fourth})
            f->pull(64);
        env.processBlock(64, 0);
    }
    EXPECT_FALSE(leader.mirrors());
    EXPECT_TRUE(follower.mirrors());
    EXPECT_TRUE(third.mirrors());
    EXPECT_FALSE(fourth.mirrors());
    follower.follow(nullptr);
    EXPECT_FALSE(follower.mirrors());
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
    // The loop pulls the filter directly rather than through rig.frame(), whose returned vector
    // would itself allocate. The line and the buffers are built before the counter for the same
    // reason.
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
