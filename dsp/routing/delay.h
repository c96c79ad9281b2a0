#pragma once
// Ring-buffer delay lines: integer, linear fractional and allpass fractional
// reads over a power-of-two ring, and a graph filter around one.
#include <cstdint>

#include "dsp/graph/wave.h"

namespace wave {

class DelayFilterBase;
struct DelayPairing;

// Read side shared by every delay line implementation.
class AbstractDelay
{
public:
    // out[i] = the sample written delay + count - i samples before the write position.
    virtual void read(int delay, float* out, int count) = 0;
    // Per-sample delays in samples, linear interpolation.
    virtual void readFractional(const float* delays, float* out, int count) = 0;
    // Per-sample delays, first-order allpass interpolation; state holds the previous output.
    virtual void readAllpass(const float* delays, float* out, float& state, int count) = 0;
    virtual ~AbstractDelay() = default;
};

class Delay : public Component, public AbstractDelay, public DynamicMaxBlockSizeListener
{
public:
    Delay(Environment* environment, int maxDelay);
    ~Delay() override;

    Delay(const Delay&) = delete;
    Delay& operator=(const Delay&) = delete;

    void write(const float* samples, int count);
    // Writes count copies of value.
    void writeConstant(float value, int count);
    void read(int delay, float* out, int count) override;
    void readFractional(const float* delays, float* out, int count) override;
    void readAllpass(const float* delays, float* out, float& state, int count) override;

    // Resizes the ring and restarts with silent history; nothing when unchanged.
    void setMaxDelay(int maxDelay);
    // Keeps the history; only the ring size follows the new block size.
    void maxBlockSizeChanged() override;

    // Empties the line: history reads as silence again.
    void clear();

    // The delay used by DelayFilter and by owners that keep their delay here;
    // clamped to [0, maximum delay]. Also updates the read offset.
    void setDelay(int delay);
    int delay() const { return delaySamples; }
    int maxDelay() const { return maximumDelay; }
    int ringSize() const { return mask + 1; }
    int filled() const { return filledCount; }
    int base() const { return basePosition; }
    void setBase(int base)
    {
        basePosition = base;
        readOffsetSamples = basePosition - delaySamples - 1;
    }
    int readOffset() const { return readOffsetSamples; }
    int writePosition() const { return writeIndex; }
    const float* ringData() const { return ring.data(); }
    Environment* environment() const { return env; }

private:
    friend class DelayFilterBase;
    friend struct DelayPairing;

    // What a write changes besides the ring's samples.
    struct Bookkeeping
    {
        int writeIndex = 0;
        int filledCount = 0;
        int heldRun = 0;
        std::uint32_t heldBits = 0;
    };
    Bookkeeping bookkeeping() const { return {writeIndex, filledCount, heldRun, heldBits}; }

    // write's body; inline in the delay filter, which writes every block.
    inline void writeSamples(const float* samples, int count);
    // writeConstant's and clear's bodies, for the delay filter's own use.
    void putConstant(float value, int count);
    void clearRing();
    void readRing(int delay, float* out, int count) const;
    // Before a call from outside the filter that owns this line: a line that
    // shares its ring with another filter's takes its own state first.
    void outsideUse(bool changes)
    {
        if (pairing != nullptr)
            settleMirrors(changes);
    }
    void settleMirrors(bool changes);
    static int ringSizeFor(int maxDelay, int maxBlockSize);
    void resizeRing(int newSize);
    // Held input (silence): once the whole ring holds one value, writing it
    // again only moves the write position and a read is that value.
    bool ringHolds(std::uint32_t bits) const { return heldRun >= mask + 1 && filledCount > mask && bits == heldBits; }
    inline void noteWrite(bool repeats, std::uint32_t bits, int count);
    float ringAtCapped(int index) const;

    Environment* env;
    AlignedBuffer<float> ring;
    int delaySamples = 0;
    int mask = 0;
    int maximumDelay = 0;
    int filledCount = 0;
    int basePosition = 0;
    int readOffsetSamples = 0;
    int writeIndex = 0;
    std::uint32_t heldBits = 0; // the value of the newest heldRun samples
    int heldRun = 0;            // newest samples written as one value, up to the ring size
    DelayPairing* pairing = nullptr; // while the owning filter leads or follows another
};

// A delay placed in a graph. In feedback mode the input is written after the
// graph has been read (end-of-block pass), so the output may feed back into its
// own input; the filter must then be an always-run producer of the front group
// and its delay at least the block length.
class DelayFilterBase : public FilterBase
{
public:
    enum Mode { Normal = 0, Feedback = 1 };

    DelayFilterBase(Environment* environment, int maxDelay);
    ~DelayFilterBase() override;

    DelayFilterBase(const DelayFilterBase&) = delete;
    DelayFilterBase& operator=(const DelayFilterBase&) = delete;

    // Lets this line keep no ring of its own while it is fed the very blocks
    // `leader` was fed earlier in the same frame since both last started
    // empty: it then reads the leader's ring, and takes a copy of it when the
    // blocks part. Only between lines of one environment and ring size; a
    // leader follows no other and takes two followers at most (a refused
    // pairing leaves the line on its own). nullptr ends the pairing.
    void follow(DelayFilterBase* leader);
    // Whether this line reads the leader's ring now.
    bool mirrors() const { return mirroring; }

    Delay& delay() { return line; }
    const Delay& delay() const { return line; }
    int mode() const { return filterMode; }
    void setMode(int mode) { filterMode = mode; }

    void produce(BasicBlock<float>* block, int count, int mode) override;
    void reset() override {}

protected:
    // Reads count samples of the line into block.
    virtual void process(BasicBlock<float>* block, int count) = 0;

    // The reads' line: the leader's while this line mirrors it.
    inline const Delay& history() const;
    // Reads count samples at this line's delay from history().
    void readHistory(float* out, int count) const { history().readRing(line.delay(), out, count); }

    // Set by subclasses whose process at delay 0 reads back the block just
    // written (a plain read): produce may then hand the input on.
    bool passesAtZero = false;

private:
    // Pairing (see follow), kept beside the flag above.
    bool mirroring = false;
    std::uint32_t syncedWrites = 0; // the leader's writes when this line last matched them

    friend class Delay;

    // Writes the input block to the line.
    inline void writeInput(const BasicBlock<float>* in, int count);
    // Whether this frame's write may be left to the leader (and then mirrors).
    inline bool followsWrite(const BasicBlock<float>* in, int count, bool stale);
    // Ends mirroring: the leader's state (before its write of this frame
    // when it is a write ahead) becomes this line's own.
    void takeOwnRing();
    void settle(bool changes);

    Delay line;
    int filterMode = Normal;
    std::uint64_t lastProcessedPosition = 0;
};

// A leader line and its followers; allocated while the pairing stands.
struct DelayPairing
{
    DelayFilterBase* leader = nullptr;
    DelayFilterBase* followers[2] = {nullptr, nullptr};
    // The leader's newest write: its block, count and frame, whether the line
    // started empty then, the state before it, and the writes so far.
    const BasicBlock<float>* block = nullptr;
    int count = 0;
    std::uint32_t frame = 0;
    std::uint32_t writes = 0;
    bool fresh = false;
    Delay::Bookkeeping before;
};

inline const Delay& DelayFilterBase::history() const
{
    return mirroring ? line.pairing->leader->line : line;
}

class DelayFilter : public DelayFilterBase
{
public:
    DelayFilter(Environment* environment, int maxDelay);

protected:
    void process(BasicBlock<float>* block, int count) override;
};

} // namespace wave

// The allpass read loop of a delay ring of mask + 1 samples, of which the first
// `filled` are valid history; `first` is the ring position (plus a multiple of
// the ring size) of the sample that delay 0 reads for out[0].
void vectorDelayReadAllpass(const float* ring, int mask, int filled, std::int64_t first, const float* delays,
                            float* out, float& state, int count);
